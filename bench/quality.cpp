// SPDX-License-Identifier: GPL-3.0-or-later
#include "bench/quality.hpp"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <unordered_set>

namespace bench {
namespace {

// Little-endian: the bytes 10 20 (hex) read as 0x2010. There is no bounds check, so the caller
// must have made sure that both bytes exist.
unsigned u16(const Bytes& b, std::size_t at) { return b[at] | (b[at + 1] << 8); }
std::uint32_t u32(const Bytes& b, std::size_t at) {
    return u16(b, at) | (static_cast<std::uint32_t>(u16(b, at + 2)) << 16);
}

// unique_ptr calls its deleter for non-null pointers alone, so a failed fopen does not reach
// fclose.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// libpng reports errors by a long jump; this frame holds nothing with a destructor.
bool png_read_all(std::FILE* f, Decoded& out, std::vector<std::uint8_t>& row) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    // setjmp returns 0 when first called. An error in a later libpng call jumps back here with
    // another value, and the reader is freed on this path.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_init_io(png, f);
    png_read_info(png, info);
    // These settings bring the colour types down to one layout, three bytes a pixel. Expanding may
    // turn transparency into an alpha channel, which png_set_strip_alpha then removes.
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_strip_alpha(png);
    png_set_gray_to_rgb(png);
    // Makes the row size queried below reflect the transformations just set.
    png_read_update_info(png, info);
    out.width = static_cast<int>(png_get_image_width(png, info));
    out.height = static_cast<int>(png_get_image_height(png, info));
    // The first test makes sure a row fits the buffer sized below. The second turns down
    // interlaced files, which need several passes where the loop makes one.
    if (png_get_rowbytes(png, info) != static_cast<std::size_t>(out.width) * 3 ||
        png_set_interlace_handling(png) != 1) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    // Both buffers belong to the caller, so they are still released properly if png_read_row jumps
    // out.
    row.resize(static_cast<std::size_t>(out.width) * 3);
    out.pixels.resize(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height));
    for (int y = 0; y < out.height; ++y) {
        png_read_row(png, row.data(), nullptr);
        Rgb* dst = out.pixels.data() + static_cast<std::size_t>(y) * out.width;
        for (int x = 0; x < out.width; ++x) {
            dst[x] = row[3 * x] | (row[3 * x + 1] << 8) | (static_cast<Rgb>(row[3 * x + 2]) << 16);
        }
    }
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

}  // namespace

// Works from the header inwards, and each check guards the reads after it: the header's length,
// the picture's size, the layout of the parts, the amount of data, and last the indices. Pixels
// are gathered in file order first and turned the right way up at the end.
std::optional<Decoded> decode_kpal(const Bytes& b, std::string& why) {
    if (b.size() < 16 || std::memcmp(b.data(), "LAPK", 4) != 0) {
        why = "not a KPAL file";
        return std::nullopt;
    }
    // The sizes are signed 16-bit numbers, so the bytes FF FF mean -1 and are refused below.
    const int width = static_cast<std::int16_t>(u16(b, 4));
    const int height = static_cast<std::int16_t>(u16(b, 6));
    const int encoding = b[8];
    const std::size_t offset = u16(b, 9);
    const std::size_t size = u32(b, 11);
    // 256 does not fit in the count's single byte and is stored as 0.
    const std::size_t colours = b[15] == 0 ? 256 : b[15];
    if (width < 1 || height < 1) {
        why = "bad size";
        return std::nullopt;
    }
    // The palette has to follow the header directly and the data to end with the file: with 2
    // colours data_offset must be 22. Where size_t has 64 bits the sum cannot wrap, so this also
    // keeps the palette reads below inside the file.
    if (offset != 16 + 3 * colours || offset + size != b.size()) {
        why = "data_offset or data_size do not fit the file";
        return std::nullopt;
    }
    std::vector<Rgb> palette;
    for (std::size_t i = 0; i < colours; ++i) {
        const std::size_t at = 16 + 3 * i;
        palette.push_back(b[at] | (b[at + 1] << 8) | (static_cast<Rgb>(b[at + 2]) << 16));
    }
    Decoded out;
    out.width = width;
    out.height = height;
    const std::size_t total = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    std::vector<std::uint8_t> indices;  // pixel order: bottom row first
    indices.reserve(total);
    if (encoding == 1) {
        std::size_t at = offset;
        // Stops at the last whole pair or once the picture is full. The last run may overshoot the
        // total, which the check after the loop catches.
        for (; at + 1 < b.size() && indices.size() < total; at += 2) {
            if (b[at] == 0 || b[at] > 254) {
                why = "run-length count outside 1..254";
                return std::nullopt;
            }
            indices.insert(indices.end(), b[at], b[at + 1]);
        }
        // Refuses too few pixels, a run past the end of the picture, and bytes left over after the
        // last pair, a lone odd byte included.
        if (indices.size() != total || at != b.size()) {
            why = "run-length pairs do not add up to the picture";
            return std::nullopt;
        }
    } else if (encoding == 0) {
        if (size != total) {
            why = "raw data not one byte a pixel";
            return std::nullopt;
        }
        indices.assign(b.begin() + static_cast<std::ptrdiff_t>(offset), b.end());
    } else {
        why = "unknown encoding " + std::to_string(encoding);
        return std::nullopt;
    }
    out.pixels.resize(total);
    for (std::size_t i = 0; i < total; ++i) {
        if (indices[i] >= palette.size()) {
            why = "index beyond the palette";
            return std::nullopt;
        }
        // Turns the bottom-up order over. In a picture 4 wide and 3 high, i = 0 goes to row 2,
        // column 0, and i = 5 to row 1, column 1.
        const std::size_t row =
            static_cast<std::size_t>(height) - 1 - i / static_cast<std::size_t>(width);
        out.pixels[row * static_cast<std::size_t>(width) + i % static_cast<std::size_t>(width)] =
            palette[indices[i]];
    }
    return out;
}

// A file that cannot be opened and one that libpng refuses give the same reason.
std::optional<Decoded> decode_png(const std::string& path, std::string& why) {
    const std::unique_ptr<std::FILE, FileCloser> f(std::fopen(path.c_str(), "rb"));
    Decoded out;
    std::vector<std::uint8_t> row;
    if (!f || !png_read_all(f.get(), out, row)) {
        why = "libpng cannot read " + path;
        return std::nullopt;
    }
    return out;
}

std::optional<Decoded> decode_with_magick(const std::string& magick, const std::string& path,
                                          const std::string& scratch, std::string& why) {
    // The "ppm:" prefix fixes the output format whatever the name of `scratch` ends in.
    const RunResult r =
        run_program({magick, path, "-depth", "8", "ppm:" + scratch}, scratch + ".stderr");
    if (!r.ok) {
        why = "ImageMagick cannot read " + path + ": " + r.error;
        return std::nullopt;
    }
    const std::optional<Bytes> file = read_bytes(scratch);
    ::remove(scratch.c_str());
    // "P6", width, height, maximum 255, one whitespace byte, then RGB triples.
    int width = 0, height = 0, maximum = 0, used = 0;
    // A short copy gives sscanf the terminated string it needs. Without a file the text is empty,
    // the match fails, and `file` is not dereferenced further down.
    const std::string head =
        file ? std::string(file->begin(), file->begin() + std::min<std::size_t>(file->size(), 64))
             : "";
    // %n stores how many characters were read and is not counted in the result, hence 3. A maximum
    // of 255 means one byte a sample.
    if (std::sscanf(head.c_str(), "P6 %d %d %d%n", &width, &height, &maximum, &used) != 3 ||
        maximum != 255 || width < 1 || height < 1) {
        why = "ImageMagick gave no 8-bit PPM for " + path;
        return std::nullopt;
    }
    // For "P6", "4 2" and "255", each followed by a newline, used is 10 and the pixels start at
    // byte 11, so the file must be 11 + 3 · 8 = 35 bytes long.
    const std::size_t start = static_cast<std::size_t>(used) + 1;
    const std::size_t total = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    if (file->size() != start + 3 * total) {
        why = "ImageMagick's PPM of " + path + " has the wrong length";
        return std::nullopt;
    }
    Decoded out;
    out.width = width;
    out.height = height;
    out.pixels.resize(total);
    const std::uint8_t* p = file->data() + start;
    for (std::size_t i = 0; i < total; ++i, p += 3)
        out.pixels[i] = p[0] | (p[1] << 8) | (static_cast<Rgb>(p[2]) << 16);
    return out;
}

// Both pictures must have the same size: the loop runs over the original's pixels and uses the
// same positions in the result.
Error measure_error(const Decoded& original, const Decoded& result) {
    const std::size_t count = original.pixels.size();
    double squared = 0;
    std::unordered_set<Rgb> seen;
    for (std::size_t at = 0; at < count; at += static_cast<std::size_t>(original.width)) {
        const std::size_t end = std::min(count, at + static_cast<std::size_t>(original.width));
        // Squares add up exactly as integers within a row and go into the floating-point sum a row
        // at a time.
        std::uint64_t row_squared = 0;
        for (std::size_t i = at; i < end; ++i) {
            const Rgb want = original.pixels[i], got = result.pixels[i];
            for (int shift = 0; shift < 24; shift += 8) {
                // Converted to int first, because an unsigned difference would wrap when the
                // result is the brighter one.
                const int d = static_cast<int>((want >> shift) & 0xFF) -
                              static_cast<int>((got >> shift) & 0xFF);
                row_squared += static_cast<std::uint64_t>(d * d);
            }
            // Stops growing at 257 colours, enough to tell that a result went past 256 without
            // storing a whole photograph's colours.
            if (seen.size() <= 256) seen.insert(got);
        }
        squared += static_cast<double>(row_squared);
    }
    Error e;
    e.mse = count ? squared / (3.0 * static_cast<double>(count)) : 0;
    // An MSE of 65.025 gives 10 · log10(1000) = 30 dB. Equal pictures would divide by zero and get
    // infinity instead.
    e.psnr = e.mse > 0 ? 10.0 * std::log10(255.0 * 255.0 / e.mse)
                       : std::numeric_limits<double>::infinity();
    e.colours = static_cast<int>(seen.size());
    return e;
}

}  // namespace bench
