// SPDX-License-Identifier: GPL-3.0-or-later
// SharedPalette (palette.hpp): the colours of several pictures as they come,
// exactly while they are few enough, in libimagequant's histogram too.
#include <algorithm>
#include <cassert>
#include <unordered_set>
#include <vector>

#include "palette/liq.hpp"
#include "palette/palette.hpp"
#include "palette/pixels.hpp"
#include "palette/team.hpp"

namespace palette {

// The colours of the pictures as they come, up to one past the limit.
struct SharedPalette::State {
    int colours = 256;
    std::optional<Rgb> key;
    LiqAttr attr;
    LiqHistogram histogram;
    std::vector<Rgb> exact;  // first occurrences while they fit
    std::unordered_set<Rgb> seen;
    bool over = false;          // more than `colours` colours together
    std::uint64_t sum[3] = {};  // for a palette of one colour: the mean of all pixels
    std::uint64_t pixels = 0;

    void note(Rgb c) {
        if (over || !seen.insert(c).second) return;
        if (exact.size() == static_cast<std::size_t>(colours)) {
            over = true;
            seen.clear();
            return;
        }
        exact.push_back(c);
    }

    // Each colour noted in pixel order: the bottom row first.
    void note_colours(Pixels p) {
        const std::size_t width = static_cast<std::size_t>(p.width);
        for (int y = p.height - 1; y >= 0 && !over; --y) {
            const std::uint32_t* row = p.data + static_cast<std::size_t>(y) * width;
            std::uint32_t previous = k_alpha;  // no colour has alpha bits
            for (std::size_t x = 0; x < width && !over; ++x) {
                if ((row[x] & k_rgb) == previous) continue;
                previous = row[x] & k_rgb;
                note(previous);
            }
        }
    }

    void add_to_sum(Pixels p) {
        const std::size_t count = pixel_count(p);
        for (std::size_t i = 0; i < count; ++i) {
            sum[0] += static_cast<std::uint64_t>(red(p.data[i]));
            sum[1] += static_cast<std::uint64_t>(green(p.data[i]));
            sum[2] += static_cast<std::uint64_t>(blue(p.data[i]));
        }
        pixels += count;
    }

    base::Status add_to_histogram(Pixels p);
    base::Status quantize_histogram(std::vector<Rgb>& palette);
};

// libimagequant's part of add(); runs on the reduction team.
base::Status SharedPalette::State::add_to_histogram(Pixels p) {
    if (!attr) {
        attr.reset(liq_attr_create());
        if (!attr) return out_of_memory("not enough memory for colour reduction");
        liq_error error = liq_set_max_colors(attr.get(), std::max(colours, 2));
        if (error == LIQ_OK) error = liq_set_speed(attr.get(), k_speed);
        if (error != LIQ_OK) return liq_failure("its settings", error);
        histogram.reset(liq_histogram_create(attr.get()));
        if (!histogram) return out_of_memory("not enough memory for the colours of the pictures");
    }
    OpaqueAlpha opaque(p.data, pixel_count(p), key);
    const LiqImage image(liq_image_create_rgba(attr.get(), p.data, p.width, p.height, 0.0));
    if (!image) return image_refused();
    const liq_error error = liq_histogram_add_image(histogram.get(), attr.get(), image.get());
    if (error != LIQ_OK) return liq_failure("counting the colours", error);
    return {};
}

// libimagequant's palette of the histogram, the key first; runs on the reduction team.
base::Status SharedPalette::State::quantize_histogram(std::vector<Rgb>& palette) {
    liq_error error = LIQ_OK;
    if (key) error = liq_histogram_add_fixed_color(histogram.get(), liq_color{0, 0, 0, 0}, 0.0);
    if (error != LIQ_OK) return liq_failure("its settings", error);
    liq_result* quantized = nullptr;
    error = liq_histogram_quantize(histogram.get(), attr.get(), &quantized);
    const LiqResult result(quantized);
    if (error != LIQ_OK) return liq_failure("choosing the palette", error);
    if (!result)
        return base::make_error(base::ErrorKind::malformed, "libimagequant chose no palette");
    const liq_palette* chosen = liq_get_palette(result.get());
    if (!chosen || chosen->count < 1 || chosen->count > 256)
        return base::make_error(base::ErrorKind::malformed, "libimagequant gave no usable palette");
    if (key) palette.push_back(*key);
    for (unsigned i = 0; i < chosen->count; ++i) {
        const liq_color& e = chosen->entries[i];
        if (e.a == 0 && key) continue;  // the key's place, already first
        palette.push_back(pack(e.r, e.g, e.b));
    }
    return {};
}

SharedPalette::SharedPalette(int colours, std::optional<Rgb> key) : state_(new State) {
    assert(colours >= 1 && colours <= 256);
    state_->colours = std::clamp(colours, 1, 256);  // the exact colours stay within a palette
    state_->key = key;
    if (key) state_->note(*key);
}

SharedPalette::~SharedPalette() = default;

base::Status SharedPalette::add(Pixels pixels) {
    State& s = *state_;
    if (base::Status checked = check_picture(pixels); !checked) return checked;
    s.note_colours(pixels);
    if (s.colours == 1) {
        s.add_to_sum(pixels);
        return {};
    }
    return with_team([&] { return s.add_to_histogram(pixels); });
}

base::Result<std::vector<Rgb>> SharedPalette::choose() {
    State& s = *state_;
    if (!s.over) {
        if (s.exact.empty())
            return base::make_error(base::ErrorKind::malformed, "the pictures have no pixels");
        return s.exact;
    }
    if (s.key && s.colours < 2) {
        return base::make_error(base::ErrorKind::malformed,
                                "a key colour leaves no room in a palette of 1 colour");
    }
    if (s.colours == 1) {
        const std::uint64_t n = s.pixels;
        auto mean = [n](std::uint64_t v) { return static_cast<int>((v + n / 2) / n); };
        return std::vector<Rgb>{pack(mean(s.sum[0]), mean(s.sum[1]), mean(s.sum[2]))};
    }
    std::vector<Rgb> palette;
    if (base::Status s2 = with_team([&] { return s.quantize_histogram(palette); }); !s2)
        return s2.error();
    return palette;
}

}  // namespace palette
