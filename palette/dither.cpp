// SPDX-License-Identifier: GPL-3.0-or-later
// Dithering after libimagequant's method (its remap_to_palette_floyd,
// get_dithered_pixel and update_dither_map), in its float arithmetic, the
// work shared out in fixed bands of rows.
#include "palette/dither.hpp"

#include <algorithm>
#include <new>
#include <span>

#include "palette/bands.hpp"
#include "palette/contrast.hpp"
#include "palette/pixels.hpp"

namespace palette {
namespace {

// A colour's channels at libimagequant's gamma; our pixels are all opaque,
// so alpha takes no part.
struct Colour3 {
    float r, g, b;
};

Colour3 colour3(Rgb c) {
    const FColour f = to_f(c);
    return {f.r, f.g, f.b};
}

// libimagequant's colour difference of opaque colours, summed in the order
// its SSE code sums: green + (red + blue).
float difference(const Colour3& entry, const Colour3& p) {
    const float dr = entry.r - p.r, dg = entry.g - p.g, db = entry.b - p.b;
    return dg * dg + (dr * dr + db * db);
}

// The palette as the dithering works with it.
struct Context {
    Pixels pixels;
    const DitherPalette& palette;
    std::vector<Colour3> entries;

    bool is_key(Rgb c) const { return palette.key && c == *palette.key; }
    std::uint8_t key_index() const { return static_cast<std::uint8_t>(palette.key_index); }
};

// The exact nearest searched entry by `difference`, ties to the lowest
// index. Colour space (-0.125 .. 1.125 a channel, where dithered colours
// stay) is cut into 32 × 32 × 32 cells; a cell's candidates are the entries
// that can be nearest to some point of it (worked out on first use, with a
// margin for rounding), nearest first, each with a bound below its
// difference to any colour of the cell: a colour is matched against its
// cell's candidates until the bound passes the best difference found.
// Colours outside the cells are matched against every entry.
class Search {
  public:
    Search(const std::vector<Colour3>& entries, const std::array<bool, 256>& searched)
        : entries_(entries), cell_first_(k_cells, k_unbuilt), cell_count_(k_cells, 0) {
        for (std::size_t i = 0; i < entries.size(); ++i)
            if (searched[i]) searched_.push_back(static_cast<std::uint8_t>(i));
        candidates_.reserve(std::size_t{1} << 16);
    }

    int find(const Colour3& p) {
        const float at[3] = {(p.r - k_low) * k_per_unit, (p.g - k_low) * k_per_unit,
                             (p.b - k_low) * k_per_unit};
        for (const float v : at)
            if (!(v >= 0.f && v < static_cast<float>(k_side))) return best_of_all(p);
        const std::size_t cell = (static_cast<std::size_t>(at[0]) << 10) |
                                 (static_cast<std::size_t>(at[1]) << 5) |
                                 static_cast<std::size_t>(at[2]);
        if (cell_first_[cell] == k_unbuilt) build(cell);
        return best_in(std::span(candidates_.data() + cell_first_[cell], cell_count_[cell]), p);
    }

  private:
    static constexpr int k_side = 32;
    static constexpr std::size_t k_cells = k_side * k_side * k_side;
    static constexpr float k_low = -0.125f;
    static constexpr float k_per_unit = 25.6f;  // 32 cells over 1.25
    static constexpr std::uint32_t k_unbuilt = 0xFFFFFFFFu;

    struct Candidate {
        float bound;  // at most its difference to any colour of the cell
        std::uint8_t index;
    };

    int best_in(std::span<const Candidate> among, const Colour3& p) const {
        int best = among[0].index;
        float best_difference = difference(entries_[best], p);
        for (std::size_t i = 1; i < among.size() && among[i].bound <= best_difference; ++i) {
            const int e = among[i].index;
            const float d = difference(entries_[e], p);
            if (d < best_difference || (d == best_difference && e < best))
                best_difference = d, best = e;
        }
        return best;
    }

    int best_of_all(const Colour3& p) const {
        int best = searched_[0];
        float best_difference = difference(entries_[best], p);
        for (const std::uint8_t e : searched_) {
            const float d = difference(entries_[e], p);
            if (d < best_difference) best_difference = d, best = e;
        }
        return best;
    }

    void build(std::size_t cell);

    const std::vector<Colour3>& entries_;
    std::vector<std::uint8_t> searched_;
    std::vector<std::uint32_t> cell_first_;
    std::vector<std::uint16_t> cell_count_;
    std::vector<Candidate> candidates_;
};

// In doubles, the cell widened a little: the nearest point of each entry to
// the cell and the farthest; the least farthest bounds the candidates. The
// bounds kept are a little below the nearest points' differences, so that
// rounding in floats never puts a difference under its bound.
void Search::build(std::size_t cell) {
    const std::size_t index[3] = {cell >> 10, (cell >> 5) & 31, cell & 31};
    constexpr double size = 1.25 / k_side, margin = 1e-4;
    double nearest[256];
    double bound = 1e30;
    for (const std::uint8_t e : searched_) {
        const float v[3] = {entries_[e].r, entries_[e].g, entries_[e].b};
        double near = 0, far = 0;
        for (int ch = 0; ch < 3; ++ch) {
            const double lo = k_low + static_cast<double>(index[ch]) * size - margin;
            const double hi = lo + size + 2 * margin;
            const double inside = std::clamp<double>(v[ch], lo, hi) - v[ch];
            const double outer = std::max(v[ch] - lo, hi - v[ch]);
            near += inside * inside;
            far += outer * outer;
        }
        nearest[e] = near;
        bound = std::min(bound, far);
    }
    const std::size_t first = candidates_.size();
    for (const std::uint8_t e : searched_)
        if (nearest[e] <= bound * (1 + 1e-5))
            candidates_.push_back({static_cast<float>(nearest[e] * (1 - 1e-5)), e});
    std::sort(candidates_.begin() + static_cast<std::ptrdiff_t>(first), candidates_.end(),
              [](const Candidate& a, const Candidate& b) {
                  return a.bound < b.bound || (a.bound == b.bound && a.index < b.index);
              });
    cell_first_[cell] = static_cast<std::uint32_t>(first);
    cell_count_[cell] = static_cast<std::uint16_t>(candidates_.size() - first);
}

// What the undithered mapping adds up in a band: the error of its pixels and,
// for each entry, the sums of the pixels nearest to it (red, green, blue, count).
struct BandSums {
    double error = 0;
    std::array<std::array<double, 4>, 256> entries{};
};

// libimagequant's plain remapping: every pixel its nearest entry.
void map_band(const Context& c, Search& search, Rows rows, std::uint8_t* indices, BandSums& sums) {
    const std::size_t w = static_cast<std::size_t>(c.pixels.width);
    Rgb previous = 0;
    int index = -1;
    float diff = 0;
    Colour3 f{};
    for (std::size_t i = static_cast<std::size_t>(rows.first) * w; i < rows.end * w; ++i) {
        const Rgb colour = c.pixels.data[i] & k_rgb;
        if (c.is_key(colour)) {
            indices[i] = c.key_index();
            continue;
        }
        if (index < 0 || colour != previous) {
            previous = colour;
            f = colour3(colour);
            index = search.find(f);
            diff = difference(c.entries[static_cast<std::size_t>(index)], f);
        }
        indices[i] = static_cast<std::uint8_t>(index);
        sums.error += diff;
        std::array<double, 4>& e = sums.entries[static_cast<std::size_t>(index)];
        e[0] += f.r, e[1] += f.g, e[2] += f.b, e[3] += 1;
    }
}

// The undithered mapping in bands; the sums of each band (k_band_rows rows) apart.
bool map_undithered(const Context& c, std::uint8_t* indices, std::vector<BandSums>& sums) {
    sums.assign(static_cast<std::size_t>(band_count(c.pixels)), BandSums{});
    return for_each_band(c.pixels, [&] {
        return [&, search = Search(c.entries, c.palette.searched)](Rows rows) mutable {
            map_band(c, search, rows, indices,
                     sums[static_cast<std::size_t>(rows.first / k_band_rows)]);
        };
    });
}

// libimagequant's dither map from the undithered indices: along each run of
// one index on a row, the more of the run's pixels and their neighbours above
// and below share the index, the more the run is dithered (its quirks kept:
// the pixel that ends a run takes the run's share).
void dither_map_row(const std::uint8_t* indices, std::uint8_t* edges, int w, int h, int y) {
    const std::uint8_t* row = indices + static_cast<std::size_t>(y) * w;
    std::uint8_t* out = edges + static_cast<std::size_t>(y) * w;
    std::uint8_t last = row[0];
    int last_col = 0;
    for (int col = 1; col < w; ++col) {
        const std::uint8_t px = row[col];
        if (px == last && col != w - 1) continue;
        int neighbours = 10 * (col - last_col);
        for (int i = last_col; i < col; ++i) {
            if (y > 0 && row[i - w] == last) neighbours += 15;
            if (y < h - 1 && row[i + w] == last) neighbours += 15;
        }
        const float share = 1.f - 20.f / static_cast<float>(20 + neighbours);
        for (; last_col <= col; ++last_col) {
            const float e = static_cast<float>(out[last_col] + 128) * (255.f / (255 + 128));
            out[last_col] = static_cast<std::uint8_t>(e * share);
        }
        last = px;
    }
}

bool make_dither_map(const Context& c, const std::uint8_t* indices,
                     std::vector<std::uint8_t>& edges) {
    return for_each_band(c.pixels, [&] {
        return [&](Rows rows) {
            for (int y = rows.first; y < rows.end; ++y)
                dither_map_row(indices, edges.data(), c.pixels.width, c.pixels.height, y);
        };
    });
}

// libimagequant's k-means step after the undithered mapping: each entry
// moves to the mean of its pixels (the bands' sums added in band order), one
// without pixels takes its channels from the entries after it; then every
// entry is rounded to levels. The key's entry stays.
void refine(const std::vector<BandSums>& sums, DitherPalette& palette, std::vector<Colour3>& f) {
    const std::size_t n = palette.colours.size();
    const auto fixed = [&](std::size_t i) {
        return palette.key && static_cast<int>(i) == palette.key_index;
    };
    if (palette.key) f[static_cast<std::size_t>(palette.key_index)] = {0.f, 0.f, 0.f};
    for (std::size_t i = 0; i < n; ++i) {
        if (fixed(i)) continue;
        double r = 0, g = 0, b = 0, total = 0;
        for (const BandSums& band : sums) {
            r += band.entries[i][0], g += band.entries[i][1], b += band.entries[i][2];
            total += band.entries[i][3];
        }
        if (total > 0) {
            f[i] = {static_cast<float>(r / total), static_cast<float>(g / total),
                    static_cast<float>(b / total)};
        } else {
            f[i] = {f[(i + 2) % n].r, f[(i + 3) % n].g, f[(i + 4) % n].b};
        }
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (fixed(i)) continue;
        palette.colours[i] = pack(level_of(f[i].r), level_of(f[i].g), level_of(f[i].b));
        f[i] = colour3(palette.colours[i]);
    }
    if (palette.key) f[static_cast<std::size_t>(palette.key_index)] = colour3(*palette.key);
}

// How strongly the dithering runs: libimagequant's settings at level 1.0.
struct Strength {
    float base;               // a pixel's share of the error, times its dither map byte if any
    const std::uint8_t* map;  // the dither map, or null
    float max_error;          // errors above this spread less
};

// libimagequant's get_dithered_pixel: the pixel plus its share of the error,
// cut back where it would overflow a channel by more than 0.1, less of it
// where the error is large, and none where it is too small to show.
Colour3 dithered(float level, float max_error, const Colour3& error, const Colour3& px) {
    const float s[3] = {error.r * level, error.g * level, error.b * level};
    const float v[3] = {px.r, px.g, px.b};
    float ratio = 1.0f;
    for (int ch = 0; ch < 3; ++ch) {
        if (v[ch] + s[ch] > 1.1f) {
            ratio = std::min(ratio, (1.1f - v[ch]) / s[ch]);
        } else if (v[ch] + s[ch] < -0.1f) {
            ratio = std::min(ratio, (-0.1f - v[ch]) / s[ch]);
        }
    }
    const float size = s[0] * s[0] + s[1] * s[1] + s[2] * s[2];
    if (size > max_error) {
        ratio *= 0.8f;
    } else if (size < 2.f / 256.f / 256.f) {
        return px;
    }
    return {px.r + s[0] * ratio, px.g + s[1] * ratio, px.b + s[2] * ratio};
}

// The error of this row (one cell of margin at each end) and of the next.
struct ErrorRows {
    std::vector<Colour3> current, next;
};

// Floyd–Steinberg's shares: 7/16 ahead on this row, 1/16 below ahead, 5/16
// below, 3/16 below behind (`ahead` and `behind` are cells).
void spread(ErrorRows& e, std::size_t ahead, std::size_t cell, std::size_t behind, Colour3 err) {
    auto add = [](Colour3& to, const Colour3& from, float share) {
        to.r += from.r * share, to.g += from.g * share, to.b += from.b * share;
    };
    add(e.current[ahead], err, 7.f / 16.f);
    add(e.next[ahead], err, 1.f / 16.f);
    add(e.next[cell], err, 5.f / 16.f);
    add(e.next[behind], err, 3.f / 16.f);
}

// One row dithered, left to right on even rows (of the picture), right to
// left on odd ones; indices are written when `write`.
void dither_row(const Context& c, const Strength& s, Search& search, ErrorRows& e, int y,
                std::uint8_t* indices, bool write) {
    const std::size_t w = static_cast<std::size_t>(c.pixels.width);
    const bool forward = y % 2 == 0;
    const std::size_t row = static_cast<std::size_t>(y) * w;
    std::fill(e.next.begin(), e.next.end(), Colour3{0.f, 0.f, 0.f});
    for (std::size_t k = 0; k < w; ++k) {
        const std::size_t x = forward ? k : w - 1 - k;
        const Rgb colour = c.pixels.data[row + x] & k_rgb;
        if (c.is_key(colour)) {
            if (write) indices[row + x] = c.key_index();
            continue;
        }
        const float level = s.map ? s.base * static_cast<float>(s.map[row + x]) : s.base;
        const Colour3 want = dithered(level, s.max_error, e.current[x + 1], colour3(colour));
        const int index = search.find(want);
        if (write) indices[row + x] = static_cast<std::uint8_t>(index);
        const Colour3& got = c.entries[static_cast<std::size_t>(index)];
        Colour3 err = {want.r - got.r, want.g - got.g, want.b - got.b};
        if (err.r * err.r + err.g * err.g + err.b * err.b > s.max_error)
            err = {err.r * 0.75f, err.g * 0.75f, err.b * 0.75f};
        if (forward) {
            spread(e, x + 2, x + 1, x, err);
        } else {
            spread(e, x, x + 1, x + 2, err);
        }
    }
    std::swap(e.current, e.next);
}

bool dither_bands(const Context& c, const Strength& s, std::uint8_t* indices) {
    const std::size_t cells = static_cast<std::size_t>(c.pixels.width) + 2;
    return for_each_band(
        c.pixels,
        [&] {
            return [&, search = Search(c.entries, c.palette.searched),
                    e = ErrorRows{std::vector<Colour3>(cells), std::vector<Colour3>(cells)}](
                       Rows rows) mutable {
                std::fill(e.current.begin(), e.current.end(), Colour3{0.f, 0.f, 0.f});
                for (int y = std::max(0, rows.first - k_dither_lead_rows); y < rows.end; ++y)
                    dither_row(c, s, search, e, y, indices, y >= rows.first);
            };
        },
        k_dither_band_rows);
}

// libimagequant's limit on the errors that spread in full, from the error
// of the undithered mapping.
float max_dither_error(float palette_error) {
    return static_cast<float>(std::max(static_cast<double>(palette_error) * 2.4, 8.0 / 256.0));
}

// The undithered mapping where libimagequant makes one (and refines the
// palette, and makes the dither map), or where the error must be measured.
bool undithered_first(const Context& c, DitherPalette& palette, std::vector<std::uint8_t>& edges,
                      DitherOptions options, std::uint8_t* indices, std::vector<Colour3>& f,
                      float& error) {
    const bool with_map = !edges.empty() && pixel_count(c.pixels) <= k_dither_map_pixels;
    error = static_cast<float>(options.palette_error);
    if (!with_map && options.palette_error >= 0) return true;
    std::vector<BandSums> sums;
    if (!map_undithered(c, indices, sums)) return false;
    double total = 0;
    for (const BandSums& band : sums) total += band.error;
    error = static_cast<float>(total / static_cast<double>(pixel_count(c.pixels)));
    if (!with_map) return true;
    if (!make_dither_map(c, indices, edges)) return false;
    if (options.refine) refine(sums, palette, f);
    return true;
}

}  // namespace

base::Status dither_to_indices(Pixels pixels, DitherPalette& palette,
                               std::vector<std::uint8_t>& edges, DitherOptions options,
                               std::uint8_t* indices) {
    const std::size_t n = palette.colours.size();
    if (n == 0 || n > 256 ||
        std::none_of(palette.searched.begin(), palette.searched.begin() + n,
                     [](bool s) { return s; }))
        return base::make_error(base::ErrorKind::malformed, "no palette entry to dither onto");
    bool done = false;
    try {
        std::vector<Colour3> f;
        for (const Rgb colour : palette.colours) f.push_back(colour3(colour));
        Context c{pixels, palette, f};
        float error = 0;
        if (undithered_first(c, palette, edges, options, indices, c.entries, error)) {
            // Level 1.0: libimagequant's transform of it leaves 1, then 15/16
            // keeps small errors from building up.
            const float base = (edges.empty() ? 1.f : 1.f / 255.f) * (15.f / 16.f);
            const Strength s{base, edges.empty() ? nullptr : edges.data(), max_dither_error(error)};
            done = dither_bands(c, s, indices);
        }
    } catch (const std::bad_alloc&) {
    }
    if (done) return {};
    return out_of_memory("not enough memory for dithering the picture");
}

}  // namespace palette
