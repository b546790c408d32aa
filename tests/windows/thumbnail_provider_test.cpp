// SPDX-License-Identifier: GPL-3.0-or-later
// kpal-thumbnail.dll as Explorer uses it: the class named for .kpal files'
// thumbnails is created through COM, handed a file as an IStream and asked for
// a bitmap, whose pixels are compared with the picture scaled by nearest
// neighbour. Hostile files must give an error result or a picture, never a
// crash.
//
// The registration is the test's own (written into HKCU for the DLL of this
// build), or, with KPAL_THUMBNAIL_REGISTRY=HKCU or HKLM, the one the installer
// made.
#include <gtest/gtest.h>
#include <objbase.h>
#include <propsys.h>
#include <shlwapi.h>
#include <thumbcache.h>
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "dib.hpp"
#include "kpal.h"
#include "tests/plugins/windows-thumbnail/kpal_bytes.hpp"
#include "thumbnail_clsid.hpp"

namespace {

using Bytes = std::vector<unsigned char>;

// Red is in the high byte, the order that encode() takes apart and that Thumbnail::pixels holds.
constexpr std::uint32_t k_red = 0xFF0000, k_green = 0x00FF00, k_blue = 0x0000FF, k_white = 0xFFFFFF,
                        k_black = 0;

// The default value of this key is the CLSID of the class that makes the thumbnails; server_key()
// then leads from that CLSID to the DLL.
const wchar_t* const k_shell_ex =
    L"Software\\Classes\\.kpal\\ShellEx\\{e357fccd-a995-4576-b01f-234630154e96}";

// Where the registration is: the installer's (KPAL_THUMBNAIL_REGISTRY=HKCU or
// HKLM), or the test's own in HKCU.
bool installed_registration() { return std::getenv("KPAL_THUMBNAIL_REGISTRY") != nullptr; }
// Any value other than exactly "HKLM", and no value at all, means HKCU.
HKEY registration_root() {
    const char* v = std::getenv("KPAL_THUMBNAIL_REGISTRY");
    return v && std::string(v) == "HKLM" ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
}

// The length -1 makes the call convert the terminator too. One wide character per byte plus one is
// enough room, as UTF-8 never takes fewer bytes than UTF-16 takes units. The final resize drops
// the terminator, or leaves an empty string on failure.
std::wstring widen(const std::string& s) {
    std::wstring w(s.size() + 1, L'\0');
    const int n =
        MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, w.data(), static_cast<int>(w.size()));
    w.resize(n > 0 ? static_cast<std::size_t>(n - 1) : 0);
    return w;
}

// Writes to HKCU whatever registration_root() says, and creates the key if it is missing. A null
// name sets the key's default value. The size is in bytes and includes the terminator.
bool set_value(const std::wstring& key, const wchar_t* name, const std::wstring& value) {
    return RegSetKeyValueW(HKEY_CURRENT_USER, key.c_str(), name, REG_SZ, value.c_str(),
                           static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))) ==
           ERROR_SUCCESS;
}

// A missing key, a value that is not a string and one too long for the buffer all come back as an
// empty string, so callers need a single check. A null name reads the default value.
std::wstring get_value(HKEY root, const std::wstring& key, const wchar_t* name) {
    wchar_t buffer[1024];
    DWORD size = sizeof buffer;
    if (RegGetValueW(root, key.c_str(), name, RRF_RT_REG_SZ, nullptr, buffer, &size) !=
        ERROR_SUCCESS) {
        return L"";
    }
    return buffer;
}

std::wstring server_key(const std::wstring& clsid) {
    return L"Software\\Classes\\CLSID\\" + clsid + L"\\InprocServer32";
}

// Wine's ntdll exports this function and that of Windows does not.
bool under_wine() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

// The provider's class factory, got once for the whole suite.
IClassFactory* g_factory = nullptr;
// Stays null when COM itself loaded the DLL; TearDownTestSuite uses that to tell whether it has a
// library to check and free.
HMODULE g_server = nullptr;

// Wine's COM finds classes only in HKLM (it does not merge HKCU\Software\Classes
// into HKEY_CLASSES_ROOT as Windows does): there the server a per-user
// registration names is loaded as COM would load it.
HRESULT factory_from_user_classes(const CLSID& clsid, const std::wstring& clsid_text) {
    // The path comes from the registry rather than from KPAL_THUMBNAIL_DLL, so the registration is
    // still put to the test on this route.
    const std::wstring dll = get_value(HKEY_CURRENT_USER, server_key(clsid_text), nullptr);
    g_server = dll.empty() ? nullptr : LoadLibraryW(dll.c_str());
    if (!g_server) return REGDB_E_CLASSNOTREG;
    using GetClassObject = HRESULT(WINAPI*)(REFCLSID, REFIID, void**);
    const auto get = reinterpret_cast<GetClassObject>(
        reinterpret_cast<void*>(GetProcAddress(g_server, "DllGetClassObject")));
    if (!get) return E_NOINTERFACE;
    return get(clsid, IID_IClassFactory, reinterpret_cast<void**>(&g_factory));
}

// The class Explorer asks for a .kpal file's thumbnail, and its factory.
HRESULT get_factory() {
    const std::wstring text = get_value(registration_root(), k_shell_ex, nullptr);
    CLSID clsid{};
    // A missing value and one that is not a CLSID are reported alike, as a class that is not
    // registered.
    if (text.empty() || FAILED(CLSIDFromString(text.c_str(), &clsid))) return REGDB_E_CLASSNOTREG;
    HRESULT hr = CoGetClassObject(clsid, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                                  reinterpret_cast<void**>(&g_factory));
    // The fallback needs all three conditions. On Windows a broken registration therefore still
    // fails the suite instead of being hidden by loading the DLL directly.
    if (hr == REGDB_E_CLASSNOTREG && registration_root() == HKEY_CURRENT_USER && under_wine()) {
        hr = factory_from_user_classes(clsid, text);
    }
    return hr;
}

class ThumbnailProvider : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // A single-threaded apartment matches the "Apartment" threading model registered below, so
        // COM hands out direct pointers on this thread rather than proxies.
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
        // With KPAL_THUMBNAIL_REGISTRY set nothing is written, so the tests see what the installer
        // left.
        if (!installed_registration()) {
            const std::wstring clsid = widen(KPAL_THUMBNAIL_CLSID_TEXT);
            std::wstring dll = widen(KPAL_THUMBNAIL_DLL);
            // The build may give the path with forward slashes; the registry gets the usual
            // Windows form.
            for (wchar_t& c : dll)
                if (c == L'/') c = L'\\';
            ASSERT_TRUE(set_value(k_shell_ex, nullptr, clsid));
            ASSERT_TRUE(set_value(server_key(clsid), nullptr, dll));
            ASSERT_TRUE(set_value(server_key(clsid), L"ThreadingModel", L"Apartment"));
        }
        // Must come after the values are written, since the lookup starts from them.
        const HRESULT hr = get_factory();
        ASSERT_TRUE(SUCCEEDED(hr)) << "no class factory: " << std::hex << hr;
    }
    static void TearDownTestSuite() {
        // The factory's code lives in the DLL, so it is released before FreeLibrary. It must also
        // go before DllCanUnloadNow is asked, or it could count as a live object itself.
        if (g_factory) g_factory->Release();
        g_factory = nullptr;
        if (g_server) {
            using CanUnloadNow = HRESULT(WINAPI*)();
            const auto can_unload = reinterpret_cast<CanUnloadNow>(
                reinterpret_cast<void*>(GetProcAddress(g_server, "DllCanUnloadNow")));
            // S_OK means that no object of the DLL is still in use, so a provider that a test or
            // the DLL failed to release shows up here. The check is made just when the test loaded
            // the DLL itself.
            EXPECT_TRUE(can_unload && can_unload() == S_OK) << "providers left alive";
            FreeLibrary(g_server);
            g_server = nullptr;
        }
        CoUninitialize();
        // The registration stays: tests of this suite run side by side in one
        // Wine prefix, each writing the same values before it reads them.
    }
};

// A provider from the registered class; nullptr when that fails.
IThumbnailProvider* create_provider() {
    // The caller owns the returned reference and must release it.
    IThumbnailProvider* provider = nullptr;
    if (!g_factory) return nullptr;
    const HRESULT hr = g_factory->CreateInstance(nullptr, __uuidof(IThumbnailProvider),
                                                 reinterpret_cast<void**>(&provider));
    EXPECT_TRUE(SUCCEEDED(hr)) << std::hex << hr;
    return SUCCEEDED(hr) ? provider : nullptr;
}

// The defaults describe a failure, so a thumbnail_of() that stops early cannot be taken for a
// success.
struct Thumbnail {
    HRESULT result = E_FAIL;
    bool bitmap_given = false;
    int width = 0;
    int height = 0;
    int bits_per_pixel = 0;
    WTS_ALPHATYPE alpha = WTSAT_UNKNOWN;
    std::vector<std::uint32_t> pixels;  // 0xRRGGBB, top row first
};

// The bitmap's pixels as Explorer reads them: top-down 32-bit.
void read_pixels(HBITMAP bitmap, Thumbnail& t) {
    BITMAP info{};
    if (!GetObjectW(bitmap, sizeof info, &info)) return;
    t.width = info.bmWidth;
    t.height = info.bmHeight;
    t.bits_per_pixel = info.bmBitsPixel;
    // GetDIBits converts to this layout, so the rows arrive top first whichever way the bitmap
    // stores them.
    BITMAPINFO want = kpal_thumbnail::top_down_32bit(t.width, t.height);
    // A 32-bit row needs no padding, so the pixels lie back to back and row y starts at y * width.
    t.pixels.assign(static_cast<std::size_t>(t.width) * t.height, 0);
    HDC dc = GetDC(nullptr);
    const int rows = GetDIBits(dc, bitmap, 0, static_cast<UINT>(t.height), t.pixels.data(), &want,
                               DIB_RGB_COLORS);
    ReleaseDC(nullptr, dc);
    EXPECT_EQ(rows, t.height);
    // Blue is the lowest byte of a 32-bit pixel, so on little-endian Windows each value reads as
    // 0xRRGGBB below a spare high byte. That byte is cleared so that the comparison covers colour
    // alone.
    for (std::uint32_t& p : t.pixels) p &= 0xFFFFFF;
}

// The file through an IStream, as Explorer hands it over.
Thumbnail thumbnail_of(const Bytes& file, UINT cx) {
    Thumbnail t;
    // A new provider is made per call because one object accepts Initialize just once.
    IThumbnailProvider* provider = create_provider();
    if (!provider) return t;
    IInitializeWithStream* init = nullptr;
    IStream* stream = SHCreateMemStream(file.data(), static_cast<UINT>(file.size()));
    EXPECT_NE(stream, nullptr);
    EXPECT_EQ(
        provider->QueryInterface(__uuidof(IInitializeWithStream), reinterpret_cast<void**>(&init)),
        S_OK);
    if (init && stream) {
        // Initialize is expected to succeed even for damaged files; what is wrong with them has to
        // show in the result of GetThumbnail.
        EXPECT_EQ(init->Initialize(stream, STGM_READ), S_OK);
        HBITMAP bitmap = nullptr;
        t.result = provider->GetThumbnail(cx, &bitmap, &t.alpha);
        t.bitmap_given = bitmap != nullptr;
        if (bitmap) {
            read_pixels(bitmap, t);
            // The bitmap belongs to the caller. Without this the tests that ask for hundreds of
            // thumbnails would pile up GDI objects.
            DeleteObject(bitmap);
        }
    }
    // The checks above are EXPECTs, which do not return, so these releases run even after a failed
    // one. A leaked reference would keep the DLL in use at the end of the suite.
    if (init) init->Release();
    if (stream) stream->Release();
    provider->Release();
    return t;
}

// A KPAL file from libkpal: colours 0xRRGGBB, indices top row first.
Bytes encode(int width, int height, const std::vector<std::uint32_t>& colours,
             const std::vector<unsigned char>& indices) {
    // indices must hold width * height entries, as no length is passed to the encoder. 0x0000FF is
    // stored as the palette bytes 0, 0, 255.
    kpal_info info{};
    info.width = width;
    info.height = height;
    info.colour_count = static_cast<int>(colours.size());
    for (std::size_t i = 0; i < colours.size(); ++i) {
        info.palette[i][0] = static_cast<unsigned char>(colours[i] >> 16);
        info.palette[i][1] = static_cast<unsigned char>(colours[i] >> 8);
        info.palette[i][2] = static_cast<unsigned char>(colours[i]);
    }
    // The bound gives a buffer large enough for the encoder; the real length is known afterwards,
    // and the rest is cut off so that no stray bytes follow the file.
    Bytes out(kpal_encode_bound(width, height, info.colour_count));
    std::size_t written = 0;
    EXPECT_EQ(kpal_encode(&info, indices.data(), out.data(), out.size(), &written), KPAL_OK);
    out.resize(written);
    return out;
}

using testing_support::kpal_bytes;

TEST_F(ThumbnailProvider, IsRegisteredForKpalFilesAsAnApartmentServer) {
    // The CLSID read here is used for the two lookups below, so the test walks the same chain from
    // file extension to DLL that a thumbnail request takes.
    const std::wstring clsid = get_value(registration_root(), k_shell_ex, nullptr);
    EXPECT_EQ(clsid, widen(KPAL_THUMBNAIL_CLSID_TEXT));
    EXPECT_EQ(get_value(registration_root(), server_key(clsid), L"ThreadingModel"), L"Apartment");
    const std::wstring dll = get_value(registration_root(), server_key(clsid), nullptr);
    EXPECT_NE(GetFileAttributesW(dll.c_str()), INVALID_FILE_ATTRIBUTES)
        << "no DLL at the registered path";
}

struct PictureCase {
    const char* name;
    Bytes file;
    UINT cx;
    int width, height;
    std::vector<std::uint32_t> expected;  // top row first
};
// GoogleTest finds this overload by itself and prints the case's name instead of the raw bytes of
// the struct.
void PrintTo(const PictureCase& c, std::ostream* os) { *os << c.name; }

std::vector<std::uint32_t> repeat(std::uint32_t colour, std::size_t n) {
    return std::vector<std::uint32_t>(n, colour);
}
std::vector<std::uint32_t> join(std::initializer_list<std::vector<std::uint32_t>> parts) {
    std::vector<std::uint32_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
// Each of `rows` rows: `left` pixels of one colour, then the rest of another.
std::vector<std::uint32_t> halves(int rows, int left, std::uint32_t a, int right, std::uint32_t b) {
    std::vector<std::uint32_t> out;
    for (int y = 0; y < rows; ++y) out = join({out, repeat(a, left), repeat(b, right)});
    return out;
}

std::vector<PictureCase> picture_cases() {
    // A target pixel takes the source pixel under its centre. In TallScaledDown 4 rows become 2:
    // row 0 reads source row 1 (green), row 1 reads row 3 (white). In ScaledDownAspectKept 6 x 3
    // becomes 4 x 2, from columns 0, 2, 3, 5 and rows 0, 2. In kpal_bytes data the third argument
    // 1 goes with pairs of count and index, 0 with plain indices: {5, 0, 1, 1} is five red pixels
    // and one blue, filling the bottom row and then the top one, so blue ends up at the top right.
    return {
        {"WideScaledUp", encode(2, 1, {k_red, k_blue}, {0, 1}), 64, 64, 32,
         halves(32, 32, k_red, 32, k_blue)},
        {"RowsBottomFirstUnscaled",
         kpal_bytes(3, 2, 1, {k_red, k_blue}, {5, 0, 1, 1}),
         3,
         3,
         2,
         {k_red, k_red, k_blue, k_red, k_red, k_red}},
        {"TallScaledDown",
         encode(1, 4, {k_red, k_green, k_blue, k_white}, {0, 1, 2, 3}),
         2,
         1,
         2,
         {k_green, k_white}},
        {"ScaledDownAspectKept",
         encode(6, 3, {k_red, k_green, k_blue},
                {0, 0, 1, 1, 2, 2, 0, 0, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2}),
         4,
         4,
         2,
         {k_red, k_green, k_green, k_blue, k_blue, k_blue, k_blue, k_blue}},
        {"MissingPixelsBlack",
         kpal_bytes(3, 2, 1, {k_red, k_green}, {4, 1}),
         3,
         3,
         2,
         {k_green, k_black, k_black, k_green, k_green, k_green}},
        {"IndicesPastThePaletteBlack",
         kpal_bytes(2, 1, 0, {k_red, k_white}, {1, 9}),
         2,
         2,
         1,
         {k_white, k_black}},
    };
}

// Inherits the suite's setup and teardown, which run once more for this suite, with a factory of
// its own.
class ThumbnailPictures : public ThumbnailProvider,
                          public ::testing::WithParamInterface<PictureCase> {};

TEST_P(ThumbnailPictures, DrawsThePictureScaledByNearestNeighbour) {
    const PictureCase& c = GetParam();
    const Thumbnail t = thumbnail_of(c.file, c.cx);
    ASSERT_EQ(t.result, S_OK) << std::hex << t.result;
    ASSERT_TRUE(t.bitmap_given);
    EXPECT_EQ(t.alpha, WTSAT_RGB);
    EXPECT_EQ(t.bits_per_pixel, 32);
    // The sizes are asserted before the pixels, so a wrong size is reported as such and not as a
    // long list of differing colours.
    ASSERT_EQ(t.width, c.width);
    ASSERT_EQ(t.height, c.height);
    EXPECT_EQ(t.pixels, c.expected);
}

// The case name becomes part of the test name, so it must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Files, ThumbnailPictures, ::testing::ValuesIn(picture_cases()),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// A larger picture at Explorer's sizes: every pixel is the source pixel under
// its centre.
TEST_F(ThumbnailProvider, LargePictureAtExplorersSizes) {
    const int w = 300, h = 200;
    std::vector<std::uint32_t> colours;
    // The 200 colours all differ and fit in 24 bits (199 * 0x010307 is below 0x1000000), so
    // reading from a wrong palette entry changes the pixel.
    for (int i = 0; i < 200; ++i) colours.push_back(static_cast<std::uint32_t>(i * 0x010307));
    std::vector<unsigned char> indices(static_cast<std::size_t>(w) * h);
    // Colours change every 7 columns and shift by 3 with each row, so a picture drawn upside down
    // or from a neighbouring row does not match.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            indices[static_cast<std::size_t>(y) * w + x] =
                static_cast<unsigned char>((x / 7 + y * 3) % 200);
    const Bytes file = encode(w, h, colours, indices);
    // The first three sizes shrink the 300-pixel width and the last enlarges it.
    for (UINT cx : {32u, 96u, 256u, 1024u}) {
        const Thumbnail t = thumbnail_of(file, cx);
        ASSERT_EQ(t.result, S_OK);
        // The width is the longer side and takes all of cx; the height is rounded to the nearest
        // pixel. For cx 256, 200 * 256 / 300 is 170.67, so 171 rows are expected.
        const int tw = static_cast<int>(cx),
                  th = static_cast<int>((static_cast<long long>(h) * cx + w / 2) / w);
        ASSERT_EQ(t.width, tw);
        ASSERT_EQ(t.height, th);
        // Differences are counted so that a faulty scaling gives one failure, not one for each
        // pixel.
        int wrong = 0;
        for (int y = 0; y < th; ++y) {
            for (int x = 0; x < tw; ++x) {
                // The centre (x + 0.5) * w / tw in whole numbers. For tw 32, x 0 gives 300 / 64 =
                // 4 and x 31 gives 18900 / 64 = 295, so the result stays below w. The long long
                // factors keep the products from overflowing.
                const int sx = static_cast<int>((2LL * x + 1) * w / (2LL * tw));
                const int sy = static_cast<int>((2LL * y + 1) * h / (2LL * th));
                const std::uint32_t want = colours[indices[static_cast<std::size_t>(sy) * w + sx]];
                wrong += t.pixels[static_cast<std::size_t>(y) * tw + x] != want;
            }
        }
        EXPECT_EQ(wrong, 0) << "at cx " << cx;
    }
}

TEST_F(ThumbnailProvider, FollowsTheInterfaceRules) {
    IThumbnailProvider* provider = create_provider();
    ASSERT_NE(provider, nullptr);
    HBITMAP bitmap = nullptr;
    WTS_ALPHATYPE alpha{};
    EXPECT_EQ(provider->GetThumbnail(32, &bitmap, &alpha), E_UNEXPECTED) << "before Initialize";
    // The provider is still without a stream here, so E_POINTER shows that the missing bitmap
    // pointer is checked before the state.
    EXPECT_EQ(provider->GetThumbnail(32, nullptr, &alpha), E_POINTER);
    void* other = nullptr;
    // Stands for an interface the provider does not have; the factory is a separate object.
    EXPECT_EQ(provider->QueryInterface(IID_IClassFactory, &other), E_NOINTERFACE);
    IInitializeWithStream* init = nullptr;
    ASSERT_EQ(
        provider->QueryInterface(__uuidof(IInitializeWithStream), reinterpret_cast<void**>(&init)),
        S_OK);
    const Bytes file = encode(1, 1, {k_red}, {0});
    IStream* stream = SHCreateMemStream(file.data(), static_cast<UINT>(file.size()));
    // The refused null stream must not use up the one Initialize: the next call, with a real
    // stream, still succeeds, and the one after that is turned down.
    EXPECT_EQ(init->Initialize(nullptr, STGM_READ), E_INVALIDARG);
    EXPECT_EQ(init->Initialize(stream, STGM_READ), S_OK);
    EXPECT_EQ(init->Initialize(stream, STGM_READ), HRESULT_FROM_WIN32(ERROR_ALREADY_INITIALIZED));
    // A size of 0 is refused even with a valid file loaded, and the bitmap pointer stays null.
    EXPECT_EQ(provider->GetThumbnail(0, &bitmap, &alpha), E_INVALIDARG);
    EXPECT_EQ(bitmap, nullptr);
    for (int ask = 0; ask < 2; ++ask) {  // a second request reads the file again
        EXPECT_EQ(provider->GetThumbnail(8, &bitmap, &alpha), S_OK) << "request " << ask;
        EXPECT_NE(bitmap, nullptr);
        if (bitmap) DeleteObject(bitmap);
        // Cleared so that the handle just deleted cannot pass for the result of the next request.
        bitmap = nullptr;
    }
    init->Release();
    stream->Release();
    provider->Release();
}

struct HostileCase {
    const char* name;
    Bytes file;
};

TEST_F(ThumbnailProvider, FilesWithoutAPictureGiveAnErrorAndNoBitmap) {
    // The cases run from no bytes at all, through a wrong or cut-off header, to whole headers
    // whose width or height is zero or negative. Those last ones carry pixel data, so the size
    // alone has to be the reason for the error.
    const std::vector<HostileCase> cases = {
        {"empty", {}},
        {"other magic", {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"magic only", {'L', 'A', 'P', 'K'}},
        {"width 0", kpal_bytes(0, 5, 0, {k_red}, {0})},
        {"width -3", kpal_bytes(-3, 5, 1, {k_red}, {0, 0})},
        {"height 0", kpal_bytes(4, 0, 1, {k_red}, {0, 0})},
        {"negative height", kpal_bytes(4, -3, 1, {k_red}, {12, 0})},
    };
    for (const HostileCase& c : cases) {
        const Thumbnail t = thumbnail_of(c.file, 96);
        // All of them must give the same error code, and no bitmap may be handed out beside it.
        EXPECT_EQ(t.result, HRESULT_FROM_WIN32(ERROR_INVALID_DATA)) << c.name;
        EXPECT_FALSE(t.bitmap_given) << c.name;
    }
}

// The picture has 1,073,676,289 pixels, about 1 GB even at one byte each. A pair with count 0
// fills all that remains, here with index 1, so the whole thumbnail is blue.
TEST_F(ThumbnailProvider, HugePictureFromAFewBytesIsDrawnInBoundedMemory) {
    // 32767 x 32767 pixels from one pair with count 0: the picture is never held whole.
    const Thumbnail t = thumbnail_of(kpal_bytes(32767, 32767, 1, {k_red, k_blue}, {0, 1}), 256);
    ASSERT_EQ(t.result, S_OK);
    ASSERT_EQ(t.width, 256);
    ASSERT_EQ(t.height, 256);
    EXPECT_EQ(t.pixels, repeat(k_blue, 256 * 256));
}

TEST_F(ThumbnailProvider, DamagedFilesGiveAPictureOrAnErrorNeverACrash) {
    // One base holds handwritten pairs, one comes from the encoder and one holds plain indices, so
    // the damage reaches each form of pixel data.
    const std::vector<Bytes> bases = {
        kpal_bytes(3, 2, 1, {k_red, k_blue}, {5, 0, 1, 1}),
        encode(40, 30, {k_red, k_green, k_blue}, std::vector<unsigned char>(1200, 2)),
        kpal_bytes(5, 4, 0, {k_white, k_red}, Bytes(20, 1)),
    };
    // The fixed seed makes each run try the same files, so the number printed with a failure is
    // enough to find its case again.
    std::mt19937 random(21);
    for (int i = 0; i < 300; ++i) {
        Bytes f = bases[random() % bases.size()];
        testing_support::damage(f, random);
        // Sizes run from 1 to 300; 0 is left out because it is refused whatever the file holds.
        const Thumbnail t = thumbnail_of(f, 1 + random() % 300);
        // Success and error are both accepted, but they must agree with the bitmap: a success
        // without one, or an error that hands one out, fails. A crash would end the test program
        // itself.
        EXPECT_EQ(SUCCEEDED(t.result), t.bitmap_given) << "case " << i;
    }
}

}  // namespace
