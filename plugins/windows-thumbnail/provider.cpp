// SPDX-License-Identifier: GPL-3.0-or-later
// kpal-thumbnail.dll: Explorer's thumbnails of KPAL files. An in-process COM
// server whose one class is a thumbnail provider (IThumbnailProvider) that
// takes the file as a stream (IInitializeWithStream), so Explorer may run it
// in its isolated thumbnail process. The picture is drawn scaled to the size
// asked for, nearest neighbour, aspect kept, into a 32-bit bitmap without
// alpha.
#include <objbase.h>
#include <propsys.h>
#include <thumbcache.h>
#include <windows.h>

#include <new>

#include "dib.hpp"
#include "thumbnail.hpp"
#include "thumbnail_clsid.hpp"

namespace {

LONG g_objects = 0;  // live providers and factory locks: the DLL stays while any is

// The largest thumbnail drawn; Explorer scales a bitmap down itself.
constexpr UINT k_max_box = 4096;

// The stream Explorer hands over, as the reader's source.
class StreamSource final : public kpal_thumbnail::ByteSource {
  public:
    explicit StreamSource(IStream* stream) : stream_(stream) {}
    std::ptrdiff_t read(unsigned char* buffer, std::size_t size) override {
        ULONG got = 0;
        const HRESULT hr = stream_->Read(buffer, static_cast<ULONG>(size), &got);
        if (FAILED(hr)) {
            failure_ = hr;
            return -1;
        }
        return static_cast<std::ptrdiff_t>(got);
    }
    HRESULT failure() const { return failure_; }

  private:
    IStream* stream_;
    HRESULT failure_ = S_OK;
};

HRESULT result_of(kpal_status status, const StreamSource& source) {
    switch (status) {
        case KPAL_OK:
        case KPAL_NOT_ENOUGH_DATA:  // drawn as the viewer shows it, the rest black
            return S_OK;
        case KPAL_READ_ERROR:
            return FAILED(source.failure()) ? source.failure() : STG_E_READFAULT;
        case KPAL_OUT_OF_MEMORY:
            return E_OUTOFMEMORY;
        default:  // not a KPAL file, no picture size
            return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
    }
}

// A top-down 32-bit bitmap of the size; its pixels in *bits.
HBITMAP create_bitmap(kpal_thumbnail::Size size, void** bits) {
    const BITMAPINFO info = kpal_thumbnail::top_down_32bit(size.width, size.height);
    return CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, bits, nullptr, 0);
}

class Provider final : public IThumbnailProvider, public IInitializeWithStream {
  public:
    Provider() { InterlockedIncrement(&g_objects); }
    Provider(const Provider&) = delete;
    Provider& operator=(const Provider&) = delete;

    // IUnknown
    STDMETHODIMP QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, __uuidof(IThumbnailProvider))) {
            *out = static_cast<IThumbnailProvider*>(this);
        } else if (IsEqualIID(riid, __uuidof(IInitializeWithStream))) {
            *out = static_cast<IInitializeWithStream*>(this);
        } else {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override {
        return static_cast<ULONG>(InterlockedIncrement(&refs_));
    }
    STDMETHODIMP_(ULONG) Release() override {
        const LONG left = InterlockedDecrement(&refs_);
        if (left == 0) delete this;
        return static_cast<ULONG>(left);
    }

    // IInitializeWithStream: the file, once.
    STDMETHODIMP Initialize(IStream* stream, DWORD) override {
        if (!stream) return E_INVALIDARG;
        if (stream_) return HRESULT_FROM_WIN32(ERROR_ALREADY_INITIALIZED);
        stream->AddRef();
        stream_ = stream;
        return S_OK;
    }

    // IThumbnailProvider
    STDMETHODIMP GetThumbnail(UINT cx, HBITMAP* bitmap, WTS_ALPHATYPE* alpha) override {
        if (!bitmap || !alpha) return E_POINTER;
        *bitmap = nullptr;
        *alpha = WTSAT_RGB;
        if (!stream_) return E_UNEXPECTED;
        if (cx == 0) return E_INVALIDARG;
        // Nothing may leave a COM method as an exception.
        try {
            return draw(cx < k_max_box ? static_cast<int>(cx) : static_cast<int>(k_max_box),
                        bitmap);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
    }

  private:
    ~Provider() {
        if (stream_) stream_->Release();
        InterlockedDecrement(&g_objects);
    }

    HRESULT draw(int box, HBITMAP* bitmap) {
        // From the start of the file, also when asked a second time; a stream
        // that cannot seek is read from where it stands.
        const LARGE_INTEGER start{};
        stream_->Seek(start, STREAM_SEEK_SET, nullptr);
        StreamSource source(stream_);
        kpal_thumbnail::ThumbnailReader reader(source);
        const kpal_status head = reader.read_header();
        if (head != KPAL_OK) return result_of(head, source);
        const kpal_thumbnail::Size size =
            kpal_thumbnail::fit_box(reader.width(), reader.height(), box);
        void* bits = nullptr;
        HBITMAP made = create_bitmap(size, &bits);
        if (!made || !bits) {
            if (made) DeleteObject(made);
            return E_OUTOFMEMORY;
        }
        const HRESULT hr = result_of(reader.draw(size, static_cast<std::uint32_t*>(bits)), source);
        if (FAILED(hr)) {
            DeleteObject(made);
            return hr;
        }
        *bitmap = made;
        return S_OK;
    }

    LONG refs_ = 1;
    IStream* stream_ = nullptr;
};

class Factory final : public IClassFactory {
  public:
    STDMETHODIMP QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
            *out = static_cast<IClassFactory*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // One factory for the life of the DLL.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }

    STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        Provider* provider = new (std::nothrow) Provider();
        if (!provider) return E_OUTOFMEMORY;
        const HRESULT hr = provider->QueryInterface(riid, out);
        provider->Release();
        return hr;
    }
    STDMETHODIMP LockServer(BOOL lock) override {
        if (lock)
            InterlockedIncrement(&g_objects);
        else
            InterlockedDecrement(&g_objects);
        return S_OK;
    }
};

Factory g_factory;

}  // namespace

extern "C" {

STDAPI DllGetClassObject(REFCLSID clsid, REFIID riid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!IsEqualCLSID(clsid, kpal_thumbnail::k_clsid)) return CLASS_E_CLASSNOTAVAILABLE;
    return g_factory.QueryInterface(riid, out);
}

STDAPI DllCanUnloadNow() { return g_objects == 0 ? S_OK : S_FALSE; }

}  // extern "C"
