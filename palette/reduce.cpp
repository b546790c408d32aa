// SPDX-License-Identifier: GPL-3.0-or-later
// reduce_colours and reduce_to_indices (palette.hpp): the picture's own
// colours when they are few enough, its mean for one colour, else
// libimagequant's palette (quantize).
#include <algorithm>
#include <cassert>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "palette/palette.hpp"
#include "palette/pixels.hpp"
#include "palette/quantize.hpp"

namespace palette {
namespace {

// A reduction with libimagequant, the picture overwritten with the colours of its indices.
base::Status quantize_in_place(Pixels pixels, ReduceOptions options) {
    const std::size_t count = pixel_count(pixels);
    std::unique_ptr<unsigned char[]> indices(new (std::nothrow) unsigned char[count]);
    if (!indices)
        return out_of_memory("not enough memory for the palette indices of colour reduction");
    Quantized q;
    if (base::Status s = quantize(pixels, options, indices.get(), q); !s) return s;
    for (std::size_t i = 0; i < count; ++i) pixels.data[i] = q.colours[indices[i]];
    return {};
}

// The picture's own colours (at most 256) as a palette in order of first
// occurrence, top row first, and each pixel's index into it.
void index_own_colours(Pixels pixels, std::vector<Rgb>& palette, std::uint8_t* indices) {
    palette.clear();
    std::vector<std::pair<Rgb, std::uint8_t>> seen;
    const std::size_t count = pixel_count(pixels);
    for (std::size_t i = 0; i < count; ++i) {
        const Rgb c = pixels.data[i] & k_rgb;
        if (i > 0 && c == (pixels.data[i - 1] & k_rgb)) {
            indices[i] = indices[i - 1];
            continue;
        }
        auto at =
            std::find_if(seen.begin(), seen.end(), [c](const auto& e) { return e.first == c; });
        if (at == seen.end()) {
            seen.emplace_back(c, static_cast<std::uint8_t>(palette.size()));
            palette.push_back(c);
            at = seen.end() - 1;
        }
        indices[i] = at->second;
    }
}

}  // namespace

base::Status reduce_colours(Pixels pixels, ReduceOptions options) {
    assert(options.colours >= 1 && options.colours <= 256);
    if (options.key && options.colours < 2) {
        return base::make_error(base::ErrorKind::malformed,
                                "a key colour leaves no room in a palette of 1 colour");
    }
    if (base::Status s = check_picture(pixels); !s) return s;
    if (!has_more_colours_than(pixels, options.colours, options.key)) return {};
    if (options.colours == 1) {
        // libimagequant makes palettes of 2 colours or more.
        fill_with_mean(pixels);
        return {};
    }
    return quantize_in_place(pixels, options);
}

base::Status reduce_to_indices(Pixels pixels, ReduceOptions options, std::vector<Rgb>& palette,
                               std::uint8_t* indices) {
    assert(options.colours >= 1 && options.colours <= 256);
    if (base::Status s = check_picture(pixels); !s) return s;
    if (options.colours > 1 && has_more_colours_than(pixels, options.colours, options.key)) {
        Quantized q;
        if (base::Status s = quantize(pixels, options, indices, q); !s) return s;
        palette.assign(q.colours.begin(), q.colours.begin() + q.count);
        return {};
    }
    // Nothing for libimagequant to do: the colours as they are (one colour: the mean).
    if (base::Status s = reduce_colours(pixels, options); !s) return s;
    index_own_colours(pixels, palette, indices);
    return {};
}

}  // namespace palette
