// SPDX-License-Identifier: GPL-3.0-or-later
// The picture window on Windows: a top-level window with a title bar, the
// window menu, a close box and a sizing border, at the screen's top-left
// corner, painted with GDI straight from the indices and the palette.
//
// Painting goes through a small 8-bit DIB whose colour table is the palette:
// the part of the picture that needs paint is copied into it band by band
// and handed to SetDIBitsToDevice, so no colour copy of the picture is ever
// made and the largest picture costs one band of screen memory.
#include "platform/window.hpp"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/win32/wide.hpp"

namespace platform {
namespace {

using base::ErrorKind;
using base::make_error;
using base::Status;

constexpr wchar_t k_class_name[] = L"KpalPictureWindow";
constexpr DWORD k_style = WS_CAPTION | WS_SYSMENU | WS_THICKFRAME;
constexpr DWORD k_ex_style = 0;
// Bytes of one band of the DIB: its rows are a part of the window's width, so
// bands of a wide window are few rows high.
constexpr std::size_t k_band_bytes = 256 * 1024;

base::Error windows_error(const std::string& what) {
    return make_error(ErrorKind::io, what + ": " + win32::error_text(::GetLastError()));
}

// The DPI functions of Windows 10 (1607 on); older systems get the classic ones.
using AdjustForDpi = BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT);
using DpiForWindow = UINT(WINAPI*)(HWND);

template <class F>
F user32_function(const char* name) {
    return reinterpret_cast<F>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"user32.dll"), name)));
}

// The outer size of a window whose inner area is width × height at dpi.
SIZE outer_size(int width, int height, UINT dpi) {
    RECT r{0, 0, width, height};
    static const auto adjust = user32_function<AdjustForDpi>("AdjustWindowRectExForDpi");
    if (!adjust || !adjust(&r, k_style, FALSE, k_ex_style, dpi))
        ::AdjustWindowRectEx(&r, k_style, FALSE, k_ex_style);
    return SIZE{r.right - r.left, r.bottom - r.top};
}

UINT dpi_of(HWND window) {
    static const auto dpi_for_window = user32_function<DpiForWindow>("GetDpiForWindow");
    const UINT dpi = dpi_for_window ? dpi_for_window(window) : 0;
    return dpi != 0 ? dpi : USER_DEFAULT_SCREEN_DPI;
}

// The picture's painter: the DIB header with the palette as its colour table
// and one band buffer.
class Painter {
  public:
    explicit Painter(const base::IndexedPicture& picture) : picture_(picture) {
        info_.resize(sizeof(BITMAPINFOHEADER) + 256 * sizeof(RGBQUAD));
        auto* header = reinterpret_cast<BITMAPINFOHEADER*>(info_.data());
        header->biSize = sizeof(BITMAPINFOHEADER);
        header->biPlanes = 1;
        header->biBitCount = 8;
        header->biCompression = BI_RGB;
        header->biClrUsed = 256;
        auto* table = reinterpret_cast<RGBQUAD*>(info_.data() + sizeof(BITMAPINFOHEADER));
        for (int i = 0; i < 256; ++i) {
            const base::Rgb c = picture.palette[static_cast<std::size_t>(i)];
            table[i] = RGBQUAD{static_cast<BYTE>(c >> 16), static_cast<BYTE>(c >> 8),
                               static_cast<BYTE>(c), 0};
        }
    }

    // Paints `area` (inner-area coordinates): the picture where it reaches,
    // the face colour beside and below it. Each pixel is painted once, so
    // nothing flickers while a border is dragged.
    void paint(HDC dc, const RECT& area) {
        const auto face = ::GetSysColorBrush(COLOR_BTNFACE);
        const RECT beside{std::max<LONG>(area.left, picture_.width), area.top, area.right,
                          area.bottom};
        if (beside.left < beside.right && beside.top < beside.bottom) ::FillRect(dc, &beside, face);
        const RECT below{area.left, std::max<LONG>(area.top, picture_.height),
                         std::min<LONG>(area.right, picture_.width), area.bottom};
        if (below.left < below.right && below.top < below.bottom) ::FillRect(dc, &below, face);
        const int left = std::max<int>(area.left, 0);
        const int right = std::min<int>(area.right, picture_.width);
        const int top = std::max<int>(area.top, 0);
        const int bottom = std::min<int>(area.bottom, picture_.height);
        if (left >= right || top >= bottom) return;
        // Rows hold data from the left up to data_width(y): all of them in a
        // whole picture; in one that ends early the rows above the last one
        // with data hold none, and that row part of it.
        int y = top;
        while (y < bottom) {
            const int data_width = picture_.data_width(y);
            int end = y + 1;
            while (end < bottom && picture_.data_width(end) == data_width) ++end;
            const int data_right = std::clamp(data_width, left, right);
            if (data_right > left) paint_indices(dc, left, data_right, y, end);
            if (data_right < right) {
                const RECT black{data_right, y, right, end};
                ::FillRect(dc, &black, static_cast<HBRUSH>(::GetStockObject(BLACK_BRUSH)));
            }
            y = end;
        }
    }

  private:
    // Columns left..right of rows top..bottom, every one with data.
    void paint_indices(HDC dc, int left, int right, int top, int bottom) {
        const int width = right - left;
        const std::size_t stride = (static_cast<std::size_t>(width) + 3) & ~std::size_t{3};
        const int band_rows = static_cast<int>(std::max<std::size_t>(1, k_band_bytes / stride));
        const int rows = std::min(band_rows, bottom - top);
        band_.resize(stride * static_cast<std::size_t>(rows));
        auto* header = reinterpret_cast<BITMAPINFOHEADER*>(info_.data());
        header->biWidth = width;
        for (int y = top; y < bottom; y += rows) {
            const int h = std::min(rows, bottom - y);
            for (int r = 0; r < h; ++r) {
                std::memcpy(band_.data() + static_cast<std::size_t>(r) * stride,
                            picture_.row(y + r) + left, static_cast<std::size_t>(width));
            }
            // A top-down DIB of exactly the band: row 0 is the band's top row.
            header->biHeight = -h;
            ::SetDIBitsToDevice(dc, left, y, static_cast<DWORD>(width), static_cast<DWORD>(h), 0, 0,
                                0, static_cast<UINT>(h), band_.data(),
                                reinterpret_cast<BITMAPINFO*>(info_.data()), DIB_RGB_COLORS);
        }
    }

    const base::IndexedPicture& picture_;
    std::vector<std::uint8_t> info_;
    std::vector<std::uint8_t> band_;
};

// BeginPaint and EndPaint around one WM_PAINT.
class PaintScope {
  public:
    explicit PaintScope(HWND window) : window_(window), dc_(::BeginPaint(window, &paint_)) {}
    ~PaintScope() { ::EndPaint(window_, &paint_); }
    PaintScope(const PaintScope&) = delete;
    PaintScope& operator=(const PaintScope&) = delete;
    HDC dc() const { return dc_; }
    const RECT& area() const { return paint_.rcPaint; }

  private:
    HWND window_;
    PAINTSTRUCT paint_{};
    HDC dc_;
};

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* painter = reinterpret_cast<Painter*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    switch (message) {
        case WM_NCCREATE: {
            const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
            ::SetWindowLongPtrW(window, GWLP_USERDATA,
                                reinterpret_cast<LONG_PTR>(create->lpCreateParams));
            break;
        }
        case WM_ERASEBKGND:
            return 1;  // WM_PAINT paints every pixel
        case WM_PAINT: {
            PaintScope scope(window);
            if (painter && scope.dc()) painter->paint(scope.dc(), scope.area());
            return 0;
        }
        case WM_SIZE:
            // What a larger window uncovers is painted at once, also while a
            // border is being dragged.
            ::UpdateWindow(window);
            return 0;
        case WM_DPICHANGED: {
            // On a screen of another DPI the inner area keeps its size in
            // pixels (the picture is never scaled); the frame takes the new DPI.
            RECT inner{};
            ::GetClientRect(window, &inner);
            const auto* suggested = reinterpret_cast<const RECT*>(lparam);
            const SIZE outer = outer_size(inner.right, inner.bottom, HIWORD(wparam));
            ::SetWindowPos(window, nullptr, suggested->left, suggested->top, outer.cx, outer.cy,
                           SWP_NOZORDER | SWP_NOACTIVATE);
            return 0;
        }
        case WM_CLOSE:
            ::DestroyWindow(window);
            return 0;
        case WM_DESTROY:
            ::PostQuitMessage(0);
            return 0;
        default:
            break;
    }
    // Clicks, keys and everything else get Windows' own handling, which
    // changes nothing in the picture.
    return ::DefWindowProcW(window, message, wparam, lparam);
}

// The window class, registered for the time the window is shown.
class WindowClass {
  public:
    explicit WindowClass(HINSTANCE instance) : instance_(instance) {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = window_procedure;
        wc.hInstance = instance;
        // The program's own icon (its first icon resource), if it has one.
        wc.hIcon = ::LoadIconW(instance, MAKEINTRESOURCEW(1));
        wc.hIconSm = static_cast<HICON>(
            ::LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON, ::GetSystemMetrics(SM_CXSMICON),
                         ::GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));
        wc.hCursor = ::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
        wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1));
        wc.lpszClassName = k_class_name;
        atom_ = ::RegisterClassExW(&wc);
    }
    ~WindowClass() {
        if (atom_) ::UnregisterClassW(k_class_name, instance_);
    }
    WindowClass(const WindowClass&) = delete;
    WindowClass& operator=(const WindowClass&) = delete;
    bool ok() const { return atom_ != 0; }

  private:
    HINSTANCE instance_;
    ATOM atom_ = 0;
};

struct WindowDestroyer {
    void operator()(HWND window) const noexcept {
        if (::IsWindow(window)) ::DestroyWindow(window);
    }
};
using WindowPtr = std::unique_ptr<std::remove_pointer_t<HWND>, WindowDestroyer>;

}  // namespace

Status show_picture(const base::IndexedPicture& picture, const WindowLook& look) {
    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    WindowClass window_class(instance);
    if (!window_class.ok()) return windows_error("cannot register the window class");

    Painter painter(picture);
    const std::wstring title = win32::widen(look.title);
    // Made hidden at the top-left corner, then sized for the DPI of the
    // screen it is on, so that the inner area has the asked size in pixels.
    WindowPtr window(::CreateWindowExW(k_ex_style, k_class_name, title.c_str(), k_style, 0, 0,
                                       look.inner_width, look.inner_height, nullptr, nullptr,
                                       instance, &painter));
    if (!window) return windows_error("cannot open the window");
    const SIZE outer = outer_size(look.inner_width, look.inner_height, dpi_of(window.get()));
    ::SetWindowPos(window.get(), nullptr, 0, 0, outer.cx, outer.cy, SWP_NOZORDER | SWP_NOACTIVATE);
    ::ShowWindow(window.get(), SW_SHOWNORMAL);
    ::UpdateWindow(window.get());

    MSG message{};
    for (;;) {
        const BOOL got = ::GetMessageW(&message, nullptr, 0, 0);
        if (got == 0) return {};  // WM_QUIT: the window was closed
        if (got < 0) return windows_error("cannot wait for window events");
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
}

}  // namespace platform
