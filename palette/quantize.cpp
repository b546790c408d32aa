// SPDX-License-Identifier: GPL-3.0-or-later
#include "palette/quantize.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "palette/contrast.hpp"
#include "palette/dither.hpp"
#include "palette/histogram.hpp"
#include "palette/liq.hpp"
#include "palette/liq_memory.hpp"
#include "palette/pixels.hpp"
#include "palette/team.hpp"

namespace palette {
namespace {

// libimagequant's count of a picture's colours (ours follows its rules, see
// histogram.hpp) is first made at full precision and, when they are more
// than its table holds (2^17 + 6 × 2^18 entries at speed 4), made again at 7
// bits a channel. A picture of more pixels than
// that may have that many colours, and the first count would most likely be
// in vain (it is the longest step for a photo): such a picture is counted at
// 7 bits from the start (without dithering: a dithered picture keeps the
// palette libimagequant always gave it). The palette is refined on the picture itself
// afterwards (two steps of k-means, see map_reduced), which gives back the bit and
// a little more.
constexpr std::uint64_t k_histogram_entries =
    (std::uint64_t{1} << 17) + 6 * (std::uint64_t{1} << 18);

base::Error reduction_out_of_memory() {
    return out_of_memory("not enough memory for colour reduction");
}

base::Error no_usable_palette() {
    return base::make_error(base::ErrorKind::malformed, "libimagequant gave no usable palette");
}

base::Error no_key_place() {
    return base::make_error(base::ErrorKind::malformed,
                            "libimagequant kept no place for the key colour");
}

// The settings of a reduction to `colours` colours of a picture of `pixels`
// pixels; dithered, the palette is libimagequant's as it always was.
base::Status set_up(liq_attr* attr, int colours, std::size_t pixels, bool dither) {
    liq_error error = liq_set_max_colors(attr, colours);
    if (error == LIQ_OK) error = liq_set_speed(attr, k_speed);
    if (error == LIQ_OK && !dither && pixels > k_histogram_entries)
        error = liq_set_min_posterization(attr, 1);
    if (error != LIQ_OK) return liq_failure("its settings", error);
    return {};
}

// libimagequant's palette as it chose it, up to `colours` entries.
base::Status take_palette(const liq_palette* chosen, int colours, Quantized& q) {
    if (!chosen || chosen->count < 1 || chosen->count > static_cast<unsigned>(colours))
        return no_usable_palette();
    q.count = chosen->count;
    for (unsigned i = 0; i < chosen->count; ++i) {
        const liq_color& e = chosen->entries[i];
        q.colours[i] = pack(e.r, e.g, e.b);
    }
    return {};
}

// libimagequant's palette as dithering takes it: with a key colour, its
// transparent entry stands for the key, and other pixels take neither it
// nor an entry of the key's colour nor a transparent one (but for a palette
// of nothing else).
base::Status dither_palette(const liq_palette& chosen, std::optional<Rgb> key, DitherPalette& p) {
    for (unsigned i = 0; i < chosen.count; ++i) {
        const liq_color& e = chosen.entries[i];
        p.colours.push_back(pack(e.r, e.g, e.b));
        p.searched[i] = !key || (e.a != 0 && p.colours.back() != *key);
        if (key && e.a == 0 && p.key_index < 0) p.key_index = static_cast<int>(i);
    }
    if (!key) return {};
    if (p.key_index < 0) return no_key_place();
    p.key = key;
    const auto key_at = static_cast<std::size_t>(p.key_index);
    p.colours[key_at] = *key;
    if (std::none_of(p.searched.begin(), p.searched.end(), [](bool s) { return s; })) {
        for (std::size_t i = 0; i < chosen.count; ++i) p.searched[i] = i != key_at;
        if (chosen.count == 1) p.searched[key_at] = true;
    }
    return {};
}

// The picture dithered onto libimagequant's palette by dither_to_indices, as
// libimagequant would remap it (level 1.0, its contrast maps telling where
// dithering shows), the palette refined on the way for pictures of up to
// 2000 × 2000 pixels; for larger ones the error libimagequant measured for
// its palette sets the limit on errors.
base::Status remap_dithered(Pixels pixels, ReduceOptions options, liq_result* result,
                            std::vector<std::uint8_t>& edges, unsigned char* indices,
                            Quantized& q) {
    const liq_palette* chosen = liq_get_palette(result);
    if (base::Status s = take_palette(chosen, options.colours, q); !s) return s;
    if (LiqMemory::refused()) return reduction_out_of_memory();
    DitherPalette p;
    if (base::Status s = dither_palette(*chosen, options.key, p); !s) return s;
    DitherOptions settings;
    settings.refine = true;
    // libimagequant's error in its units: the standard one is 65536 / 6 times it.
    settings.palette_error = std::max(0.0, liq_get_quantization_error(result)) * 6.0 / 65536.0;
    if (base::Status s = dither_to_indices(pixels, p, edges, settings, indices); !s) return s;
    std::copy(p.colours.begin(), p.colours.end(), q.colours.begin());
    return {};
}

// Without dithering: libimagequant's palette, its transparent entry (with a
// key colour) standing for the key, refined and mapped by map_reduced.
base::Status map_undithered(Pixels pixels, ReduceOptions options, liq_result* result,
                            unsigned char* indices, Quantized& q) {
    const liq_palette* chosen = liq_get_palette(result);
    if (base::Status s = take_palette(chosen, options.colours, q); !s) return s;
    if (LiqMemory::refused()) return reduction_out_of_memory();
    unsigned key_index = chosen->count;
    for (unsigned i = 0; options.key && i < chosen->count && key_index == chosen->count; ++i)
        if (chosen->entries[i].a == 0) key_index = i;
    if (options.key && key_index == chosen->count) return no_key_place();
    if (options.key) q.colours[key_index] = *options.key;
    return map_reduced(pixels, q, options.key, key_index, indices);
}

// libimagequant's palette for the picture, from its colours counted by us
// on the team (each pixel weighing its byte of the noise map, when there is
// one; the map is let go once they are counted) as libimagequant would have
// counted them.
base::Status choose_palette(Pixels pixels, ReduceOptions options, liq_attr* attr,
                            std::vector<std::uint8_t>& noise, LiqResult& result) {
    CountRules rules = count_rules(attr);
    std::vector<CountedColour> colours;
    const std::uint8_t* importance = noise.empty() ? nullptr : noise.data();
    if (base::Status s = count_colours(pixels, options.key, importance, rules, colours); !s)
        return s;
    std::vector<std::uint8_t>().swap(noise);
    const LiqHistogram histogram(liq_histogram_create(attr));
    if (!histogram) return reduction_out_of_memory();
    // The key colour's place: a transparent entry the palette always keeps.
    if (options.key) {
        const liq_error error =
            liq_histogram_add_fixed_color(histogram.get(), liq_color{0, 0, 0, 0}, 0.0);
        if (error != LIQ_OK) return liq_failure("its settings", error);
    }
    if (base::Status s = add_counted(histogram.get(), attr, colours, pixels, rules.ignorebits); !s)
        return s;
    std::vector<CountedColour>().swap(colours);
    liq_result* quantized = nullptr;
    const liq_error error = liq_histogram_quantize(histogram.get(), attr, &quantized);
    result.reset(quantized);
    if (error != LIQ_OK) return liq_failure("choosing the palette", error);
    if (!result)
        return base::make_error(base::ErrorKind::malformed, "libimagequant chose no palette");
    return {};
}

// quantize's work, with the team started and the reserve held.
base::Status quantize_into(Pixels pixels, ReduceOptions options, unsigned char* indices,
                           Quantized& q) {
    const std::size_t count = pixel_count(pixels);
    const LiqAttr attr(liq_attr_create_with_allocator(LiqMemory::allocate, LiqMemory::release));
    if (!attr) return reduction_out_of_memory();
    if (base::Status s = set_up(attr.get(), options.colours, count, options.dither); !s) return s;
    ContrastMaps maps;
    if (base::Status s = make_contrast_maps(pixels, options.key, maps); !s) return s;
    // Only dithering reads the edges map.
    if (!options.dither) std::vector<std::uint8_t>().swap(maps.edges);
    LiqResult result;
    if (base::Status s = choose_palette(pixels, options, attr.get(), maps.noise, result); !s)
        return s;
    if (!options.dither) return map_undithered(pixels, options, result.get(), indices, q);
    return remap_dithered(pixels, options, result.get(), maps.edges, indices, q);
}

}  // namespace

base::Status quantize(Pixels pixels, ReduceOptions options, unsigned char* indices, Quantized& q) {
    return with_team([&]() -> base::Status {
        const LiqMemory memory(pixel_count(pixels));
        if (!memory.reserved()) return reduction_out_of_memory();
        return quantize_into(pixels, options, indices, q);
    });
}

}  // namespace palette
