// SPDX-License-Identifier: GPL-3.0-or-later
#include "palette/mapping.hpp"

#include <algorithm>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "palette/contrast.hpp"
#include "palette/dither.hpp"
#include "palette/pixels.hpp"
#include "palette/team.hpp"

// The OpenMP runtime's calls, as team.cpp declares them.
extern "C" {
int omp_get_max_threads(void);
void omp_set_num_threads(int threads);
}

namespace palette {

void map_nearest(Pixels pixels, const Mapping& m, Nearest& nearest, Rows rows) {
    const std::size_t width = static_cast<std::size_t>(pixels.width);
    const std::size_t end = static_cast<std::size_t>(rows.end) * width;
    std::uint32_t previous = pixels.data[static_cast<std::size_t>(rows.first) * width] & k_rgb;
    int mapped = m.index_of(nearest, previous);
    for (std::size_t i = static_cast<std::size_t>(rows.first) * width; i < end; ++i) {
        const std::uint32_t c = pixels.data[i] & k_rgb;
        if (c != previous) {
            previous = c;
            mapped = m.index_of(nearest, c);
        }
        m.put(pixels, i, mapped);
    }
}

namespace {

// The dithering's view of a given palette: the key's first entry for key
// pixels, every entry of another colour for the others (all of them when the
// palette holds nothing but the key).
DitherPalette given_palette(std::span<const Rgb> palette, std::optional<Rgb> key, int key_index) {
    DitherPalette p;
    p.colours.assign(palette.begin(), palette.end());
    p.key = key;
    p.key_index = key_index;
    const bool only_key =
        key && std::all_of(palette.begin(), palette.end(), [&](Rgb c) { return c == *key; });
    for (std::size_t i = 0; i < palette.size(); ++i)
        p.searched[i] = !key || only_key || palette[i] != *key;
    return p;
}

// While it lives, the calling thread's OpenMP team is the thread alone: the
// loops over bands then run on it, one band after another, and start no
// threads (the runtime's setting is the thread's own).
class OnOneThread {
  public:
    OnOneThread() : threads_(omp_get_max_threads()) { omp_set_num_threads(1); }
    ~OnOneThread() { omp_set_num_threads(threads_); }
    OnOneThread(const OnOneThread&) = delete;
    OnOneThread& operator=(const OnOneThread&) = delete;

  private:
    int threads_;
};

// Pictures up to this size are dithered on the calling thread: a batch
// dithers several such pictures at once (one a worker), faster than one
// after another on the team, and one alone takes a few milliseconds.
constexpr std::uint64_t k_alone_pixels = 512 * 512;

// Dithered as a reduction is (dither_to_indices, its contrast maps made
// first), onto the palette as it is: small pictures here, larger ones on the team.
base::Status dither_onto(Pixels pixels, const Mapping& m, std::uint8_t* indices) {
    const auto work = [&]() -> base::Status {
        ContrastMaps maps;
        if (base::Status s = make_contrast_maps(pixels, m.key, maps); !s) return s;
        maps.noise = std::vector<std::uint8_t>();
        DitherPalette p = given_palette(m.palette, m.key, m.key_index);
        return dither_to_indices(pixels, p, maps.edges, DitherOptions{}, indices);
    };
    if (pixel_count(pixels) > k_alone_pixels) return with_team(work);
    const OnOneThread alone;
    return work();
}

// dither_onto writing the colours of the indices into the picture.
base::Status dither_in_place(Pixels pixels, const Mapping& m) {
    const std::size_t count = pixel_count(pixels);
    const std::unique_ptr<std::uint8_t[]> indices(new (std::nothrow) std::uint8_t[count]);
    if (!indices) return out_of_memory("not enough memory for the palette indices of dithering");
    if (base::Status s = dither_onto(pixels, m, indices.get()); !s) return s;
    for (std::size_t i = 0; i < count; ++i) pixels.data[i] = m.palette[indices[i]];
    return {};
}

}  // namespace

base::Status map_to_palette(Pixels pixels, std::span<const Rgb> palette, bool dither,
                            std::optional<Rgb> key) {
    return map_to_indices(pixels, palette, dither, key, nullptr);
}

base::Status map_to_indices(Pixels pixels, std::span<const Rgb> palette, bool dither,
                            std::optional<Rgb> key, std::uint8_t* indices) {
    if (palette.empty() || palette.size() > 256) {
        return base::make_error(
            base::ErrorKind::malformed,
            "the palette must have 1 to 256 colours, not " + std::to_string(palette.size()));
    }
    const auto key_at = key ? std::find(palette.begin(), palette.end(), *key) : palette.end();
    if (key && key_at == palette.end())
        return base::make_error(base::ErrorKind::malformed, "the key colour is not in the palette");
    if (base::Status s = check_picture(pixels); !s) return s;
    const Mapping m{palette, key, static_cast<int>(key_at - palette.begin()), indices};
    try {
        if (dither) return indices ? dither_onto(pixels, m, indices) : dither_in_place(pixels, m);
        Nearest nearest(palette, key);
        map_nearest(pixels, m, nearest, Rows{0, pixels.height});
    } catch (const std::bad_alloc&) {
        // The search tables are allocated before any pixel changes; so is
        // all the dithering needs, but for the team's work (with_team).
        return out_of_memory("not enough memory for mapping the picture onto its palette");
    }
    return {};
}

}  // namespace palette
