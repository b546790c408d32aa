// SPDX-License-Identifier: GPL-3.0-or-later
// GIF files made in the tests with giflib's encoder: a screen, its frames,
// their tables, placements, transparency and disposal; and pictures written
// as colour letters to compare with.
#pragma once

#include <gif_lib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/decoders/decoder_harness.hpp"

namespace decoder_tests {

struct Frame {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    bool interlace = false;
    std::vector<Rgb> local;            // its own colour table; none when empty
    std::vector<std::uint8_t> pixels;  // row 0 first
    int transparent = -1;              // index a graphic control extension marks transparent
    int disposal = 0;                  // what becomes of the frame after it is shown
};

struct GifFile {
    int width = 0;
    int height = 0;
    std::vector<Rgb> global;  // none when empty
    int background = 0;
    std::vector<Frame> frames;
};

inline int write_bytes_to(GifFileType* gif, const GifByteType* data, int n) {
    auto* out = static_cast<Bytes*>(gif->UserData);
    out->insert(out->end(), data, data + n);
    return n;
}

// A giflib colour map of the colours, padded with black to a power of two.
inline ColorMapObject* colour_map(const std::vector<Rgb>& colours) {
    if (colours.empty()) return nullptr;
    int size = 2;
    while (size < static_cast<int>(colours.size())) size *= 2;
    std::vector<GifColorType> entries(static_cast<std::size_t>(size), GifColorType{0, 0, 0});
    for (std::size_t i = 0; i < colours.size(); ++i) {
        entries[i] = GifColorType{static_cast<GifByteType>(colours[i]),
                                  static_cast<GifByteType>(colours[i] >> 8),
                                  static_cast<GifByteType>(colours[i] >> 16)};
    }
    return GifMakeMapObject(size, entries.data());
}

// The order in which an interlaced frame's rows are stored.
inline std::vector<int> stored_rows(int height, bool interlace) {
    std::vector<int> rows;
    if (!interlace) {
        for (int y = 0; y < height; ++y) rows.push_back(y);
        return rows;
    }
    for (const auto& [first, step] :
         {std::pair{0, 8}, std::pair{4, 8}, std::pair{2, 4}, std::pair{1, 2}})
        for (int y = first; y < height; y += step) rows.push_back(y);
    return rows;
}

inline Bytes make_gif(const GifFile& layout) {
    Bytes out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, write_bytes_to, &error);
    if (!gif) {
        ADD_FAILURE() << "EGifOpen: " << error;
        return out;
    }
    EGifSetGifVersion(gif, true);
    ColorMapObject* global = colour_map(layout.global);
    bool ok =
        EGifPutScreenDesc(gif, layout.width, layout.height, 8, layout.background, global) == GIF_OK;
    for (const Frame& f : layout.frames) {
        if (f.transparent >= 0 || f.disposal != 0) {
            const GifByteType control[4] = {
                static_cast<GifByteType>((f.disposal << 2) | (f.transparent >= 0 ? 1 : 0)), 0, 0,
                static_cast<GifByteType>(std::max(f.transparent, 0))};
            ok = ok && EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, control) == GIF_OK;
        }
        ColorMapObject* local = colour_map(f.local);
        // giflib's writer drops the last frame's local table without freeing
        // it when the next frame has none.
        if (!local && gif->Image.ColorMap) {
            GifFreeMapObject(gif->Image.ColorMap);
            gif->Image.ColorMap = nullptr;
        }
        ok = ok &&
             EGifPutImageDesc(gif, f.left, f.top, f.width, f.height, f.interlace, local) == GIF_OK;
        GifFreeMapObject(local);
        std::vector<GifPixelType> line(static_cast<std::size_t>(f.width));
        for (int y : stored_rows(f.height, f.interlace)) {
            std::copy_n(f.pixels.begin() + static_cast<std::ptrdiff_t>(y) * f.width, f.width,
                        line.begin());
            ok = ok && EGifPutLine(gif, line.data(), f.width) == GIF_OK;
        }
    }
    GifFreeMapObject(global);
    if (!ok)
        ADD_FAILURE() << "giflib could not write the test file: " << GifErrorString(gif->Error);
    EGifCloseFile(gif, &error);
    return out;
}

constexpr Rgb k_red = rgb(255, 0, 0);
constexpr Rgb k_green = rgb(0, 255, 0);
constexpr Rgb k_blue = rgb(0, 0, 255);
constexpr Rgb k_white = rgb(255, 255, 255);
constexpr Rgb k_cyan = rgb(0, 200, 200);
constexpr Rgb k_magenta = rgb(200, 0, 200);
constexpr Rgb k_yellow = rgb(200, 200, 0);
constexpr Rgb k_grey = rgb(90, 90, 90);

inline const std::vector<Rgb> k_global = {k_red, k_green, k_blue, k_white};
inline const std::vector<Rgb> k_local = {k_cyan, k_magenta, k_yellow, k_grey};

inline Frame frame(int left, int top, int width, int height, std::vector<std::uint8_t> pixels) {
    Frame f;
    f.left = left;
    f.top = top;
    f.width = width;
    f.height = height;
    f.pixels = std::move(pixels);
    return f;
}

// Pixels of a picture given as colour letters, row 0 first: R G B W (the
// global table), c m y g (the local one), k black.
inline std::vector<Rgb> picture(const std::string& letters) {
    const std::map<char, Rgb> colour = {{'R', k_red},    {'G', k_green}, {'B', k_blue},
                                        {'W', k_white},  {'c', k_cyan},  {'m', k_magenta},
                                        {'y', k_yellow}, {'g', k_grey},  {'k', 0}};
    std::vector<Rgb> out;
    for (char l : letters) {
        if (l != ' ') out.push_back(colour.at(l));
    }
    return out;
}

inline GifFile screen(int width, int height, std::vector<Rgb> global, int background,
                      std::vector<Frame> frames) {
    return GifFile{width, height, std::move(global), background, std::move(frames)};
}

inline Frame with_local(Frame f, std::vector<Rgb> local) {
    f.local = std::move(local);
    return f;
}
inline Frame interlaced(Frame f) {
    f.interlace = true;
    return f;
}
inline Frame transparent(Frame f, int index) {
    f.transparent = index;
    return f;
}

inline Frame disposed(Frame f, int disposal) {
    f.disposal = disposal;
    return f;
}

inline const Frame k_all_red = frame(0, 0, 2, 2, {0, 0, 0, 0});
inline const Frame k_blue_dot = frame(0, 0, 1, 1, {2});
inline const Frame k_green_corner = frame(1, 1, 1, 1, {1});

}  // namespace decoder_tests
