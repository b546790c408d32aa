/*
 * Loads picture files into numbered slots and reads their pixels back. A load empties the slot,
 * then the signature decides whether the bitmap loader, the icon loader or the decoder chain makes
 * the bitmap that moves in. Each slot has a drawing target at the same index, and read_pixel goes
 * through the one that is current. All this state is shared at file level with no lock, so calls
 * must not overlap between threads.
 */
#include "converter/imageload/image.hpp"

#include <array>
#include <optional>
#include <unistd.h>

#include "converter/imageload/decoder_chain.hpp"
#include "platform/bmp_loader.hpp"
#include "platform/file.hpp"
#include "platform/icon_loader.hpp"
#include "platform/limits.hpp"

namespace imageload {

// Callers hold the address of this and not of the bitmap: it outlives the image, and bitmap is
// null while the number is empty.
struct DrawingTarget {
    const platform::Bitmap* bitmap = nullptr;
};

namespace {

using platform::Bitmap;
using platform::ErrorKind;
using platform::make_error;
using platform::Result;

std::array<std::optional<Bitmap>, k_max_images> g_images;
std::array<DrawingTarget, k_max_images> g_targets;
const DrawingTarget* g_current = nullptr;
platform::Error g_error;

bool valid_number(int number) { return number >= 0 && number < k_max_images; }

// The first bytes of the file, enough to tell the loaders apart.
Result<std::array<std::uint8_t, 6>> read_signature(const std::string& path, std::size_t& got) {
    auto fd = platform::open_regular_file(path);
    if (!fd) return fd.error();
    std::array<std::uint8_t, 6> start{};
    got = 0;
    // One read may return fewer bytes than asked, so the loop runs until six have come or the file
    // ends; a shorter file leaves got below six and zeros in the rest.
    while (got < start.size()) {
        const ssize_t n = ::read(fd.value(), start.data() + got, start.size() - got);
        if (n < 0) {
            ::close(fd.value());
            return make_error(ErrorKind::io, "read error");
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd.value());
    return start;
}

// Offers the file to each registered decoder in turn and decodes it with the
// first that accepts it.
Result<Bitmap> run_decoder_chain(const std::string& path) {
    auto opened = platform::open_regular_stream(path);
    if (!opened) return opened.error();
    platform::StreamPtr file(opened.value());
    const Decoder* selected = nullptr;
    int result = 0;
    // Drops the reason left by an earlier file, which would otherwise be reported for this one.
    clear_refusal();
    for (const Decoder& decoder : registered_decoders()) {
        // The check before this one may have moved the position, and each check expects the file
        // at its start.
        if (std::fseek(file.get(), 0, SEEK_SET) != 0) return make_error(ErrorKind::io, "cannot seek");
        result = decoder.check(file.get());
        if (result != 0) {
            selected = &decoder;
            break;
        }
    }
    if (!selected) {
        if (!last_refusal().empty()) return make_error(ErrorKind::malformed, last_refusal());
        return make_error(ErrorKind::unsupported,
                          "not a picture this program reads (BMP, ICO, JPEG, PNG or TGA)");
    }
    const int width = selected->get_width();
    const int height = selected->get_height();
    // Tested before the bitmap is created: 0 x 10 and 40000 x 10 both end here.
    if (width < 1 || height < 1 || width > platform::k_max_dimension || height > platform::k_max_dimension) {
        return make_error(ErrorKind::too_large, "picture size " + std::to_string(width) + " x " +
                                                    std::to_string(height) + " is outside 1 to 32767");
    }
    const auto layout = result == 2 ? platform::PixelFormat::bgrx32 : platform::PixelFormat::bgr24;
    auto bitmap = Bitmap::create(width, height, layout);
    if (!bitmap) return bitmap.error();
    selected->decode(bitmap.value().row(0), static_cast<int>(bitmap.value().row_step()));
    return bitmap;
}

Result<Bitmap> load_by_signature(const std::string& path) {
    std::size_t got = 0;
    auto start = read_signature(path, got);
    if (!start) return start.error();
    const auto& s = start.value();
    if (got >= 2 && s[0] == 'B' && s[1] == 'M') return platform::load_bitmap_file(path);
    std::optional<platform::Error> icon_error;
    // A refused icon does not end the search: its error waits while the chain is asked. It gives
    // way to a picture, and also to a malformed answer from a decoder that noted a refusal.
    if (platform::looks_like_icon_file({s.data(), got})) {
        auto icon = platform::load_icon_file(path);
        if (icon) return icon;
        icon_error = icon.error();
    }
    auto decoded = run_decoder_chain(path);
    // A file that looks like an icon but is not one is best explained by the icon's fault.
    if (!decoded && icon_error && decoded.error().kind == ErrorKind::unsupported) return *icon_error;
    return decoded;
}

}  // namespace

int load_image(int number, const std::string& path) {
    if (!valid_number(number)) {
        g_error = make_error(ErrorKind::io, "no such image number");
        return 0;
    }
    // Emptied before the load, so a failed load leaves the number without an image and not with
    // the old one.
    free_image(number);
    auto loaded = load_by_signature(path);
    if (!loaded) {
        g_error = loaded.error();
        return 0;
    }
    g_images[number] = std::move(loaded.value());
    // Taken after the move, so it points at the bitmap inside the slot; it holds until free_image
    // resets the slot.
    g_targets[number].bitmap = &*g_images[number];
    return 1;
}

const platform::Error& load_error() { return g_error; }

int image_width(int number) {
    return valid_number(number) && g_images[number] ? static_cast<std::int16_t>(g_images[number]->width()) : 0;
}

int image_height(int number) {
    return valid_number(number) && g_images[number] ? static_cast<std::int16_t>(g_images[number]->height()) : 0;
}

int image_depth(int number) { return valid_number(number) && g_images[number] ? g_images[number]->depth() : 0; }

const platform::Bitmap* image_bitmap(int number) {
    return valid_number(number) && g_images[number] ? &*g_images[number] : nullptr;
}

DrawingTarget* image_drawing_target(int number) {
    return valid_number(number) && g_images[number] ? &g_targets[number] : nullptr;
}

void start_drawing(DrawingTarget* target) {
    stop_drawing();
    g_current = target;
}

void stop_drawing() { g_current = nullptr; }

std::uint32_t read_pixel(int x, int y) {
    if (!g_current || !g_current->bitmap) return platform::k_no_pixel;
    return g_current->bitmap->pixel(x, y);
}

void free_image(int number) {
    if (!valid_number(number) || !g_images[number]) return;
    // Reloading a number passes here too, so drawing on it must be started again before read_pixel
    // gives its colours.
    if (g_current == &g_targets[number]) stop_drawing();
    g_targets[number].bitmap = nullptr;
    g_images[number].reset();
}

}  // namespace imageload
