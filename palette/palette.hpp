// SPDX-License-Identifier: GPL-3.0-or-later
// Colour reduction: brings a true-colour picture down to a palette of at most
// 256 colours, either a palette libimagequant chooses for the picture or one
// the caller gives, with or without Floyd–Steinberg dithering.
//
// This header is the library's face. Its units: reduce.cpp (the entries
// below), quantize (libimagequant's palette and indices), refine (k-means on
// the picture and the mapping in bands), mapping and nearest (a picture onto
// a palette), contrast and dither (libimagequant's contrast maps and its
// dithering, done in bands on the team), histogram (the picture's colours
// counted on the team for libimagequant), shared.cpp (SharedPalette), team
// (the OpenMP team, the band threads and the reduction thread), liq and liq_memory
// (libimagequant's objects and its memory reserve), pixels (colour values,
// the checks of a picture);
// recoloured.hpp and palette_file.hpp are faces of their own.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "base/result.hpp"

namespace palette {

// An RGB colour value: red in bits 0-7, green 8-15, blue 16-23, bits 24-31 zero.
using Rgb = std::uint32_t;

// Row-major, top row first, width × height values, each an Rgb value as above.
struct Pixels {
    std::uint32_t* data;
    int width;
    int height;
};

struct ReduceOptions {
    int colours;  // 1..256: a precondition, the caller's options check the range
    bool dither;
    // The key colour: pixels of exactly this colour keep it, take no part in
    // choosing the other colours and are never dithered; it counts among the
    // `colours` (at least 2 then), and no other pixel becomes it.
    std::optional<Rgb> key = std::nullopt;
};

// Reduces a picture of more than `colours` colours to at most that many, in
// place: libimagequant chooses the palette (at its speed 4, pngquant's
// default) from the picture's colours, which we count for it on the team as
// it would count them itself. Dithered, the picture is remapped as libimagequant remaps it
// with its Floyd–Steinberg dithering (level 1.0: less where edges and noise
// hide the steps between colours, errors held in check), by our own code in
// bands of rows on the team (dither.hpp). Without dithering, two steps of
// k-means on the picture refine the palette (each entry moves to the mean of
// the pixels nearest to it) and every pixel takes its nearest entry, in bands
// of 256 rows on the team. A picture of at most `colours` colours
// is left as it is; one colour is the picture's mean colour. The same input
// and options give the same output on every run, machine and thread count
// (as long as the system can start the 7 threads libimagequant works with;
// when it cannot, fewer do the work and the colours may differ a little).
// On failure the picture is unchanged and the error a one-line reason.
base::Status reduce_colours(Pixels pixels, ReduceOptions options);

// Maps every pixel onto `palette` (1..256 entries, any colours, repeats
// allowed), in place. Without dithering every pixel becomes its nearest
// palette colour (squared RGB distance, ties to the lowest index); with
// dithering the picture is dithered as reduce_colours dithers it (onto the
// palette as it is), the same bytes at any number of threads. Afterwards
// every pixel's value is exactly one of the palette's entries. With a key
// colour (which must be in the palette), pixels of exactly that colour stay
// as they are, undithered, and give or take no error; no other pixel becomes
// the key unless the palette holds nothing else. On failure the error is a
// one-line reason.
base::Status map_to_palette(Pixels pixels, std::span<const Rgb> palette, bool dither,
                            std::optional<Rgb> key = std::nullopt);

// The same two, their results as a palette and one index a pixel into
// `indices` (width × height bytes, top row first) instead of new colours;
// the pixels are left as they were (but for a reduction to one colour).
// reduce_to_indices gives the reduction's palette as it is (entries may go
// unused or repeat a colour), or the picture's own colours when it has no
// more than `colours`; map_to_indices indexes into `palette`.
base::Status reduce_to_indices(Pixels pixels, ReduceOptions options, std::vector<Rgb>& palette,
                               std::uint8_t* indices);
base::Status map_to_indices(Pixels pixels, std::span<const Rgb> palette, bool dither,
                            std::optional<Rgb> key, std::uint8_t* indices);

// The largest picture (width × height) both functions accept: 16384 × 16384
// pixels (2^28). reduce_colours peaks there at 1.33 GB of resident memory,
// dithered or not, of which 1.07 GB are the caller's pixels and 0.27 GB the
// index per pixel: the count of colours holds at most libimagequant's 1.7
// million (about 60 MB at most; this figure is from before the count moved
// here), and the mapping adds little. (4096 × 4096 photo: 118 MiB, dithered
// 175 MiB; 23170 × 23170, near libimagequant's own limit of 2^29 pixels:
// 2.6 GB.) At the limit a photo takes about 9 s on 8 threads without
// dithering. A reduction of a picture of at most 22 million pixels takes 3
// bytes a pixel for its contrast maps while they are made and, dithered, 1
// afterwards (larger ones are counted and dithered without them, as libimagequant
// does), and map_to_palette an index a pixel.
// The caller refuses larger pictures before allocating them.
std::uint64_t max_pixels();

// One palette for several pictures, chosen from all their pixels together:
// each picture's colours are added in turn (the picture itself is not kept),
// then the palette is chosen once. When the pictures together have at most
// `colours` colours, the palette is those colours in order of first
// occurrence, picture after picture, each in pixel order (bottom row first);
// otherwise libimagequant chooses `colours` colours from the histogram of all
// of them. A key colour (see ReduceOptions) stands first and counts among the
// colours. Deterministic like reduce_colours.
class SharedPalette {
  public:
    // `colours`: 1..256, as for ReduceOptions.
    SharedPalette(int colours, std::optional<Rgb> key);
    ~SharedPalette();
    SharedPalette(const SharedPalette&) = delete;
    SharedPalette& operator=(const SharedPalette&) = delete;

    // Adds the colours of one picture (at most max_pixels()); the pixels are
    // left as they were. A one-line reason on failure.
    base::Status add(Pixels pixels);
    // The palette, 1 to `colours` entries, or a one-line reason.
    base::Result<std::vector<Rgb>> choose();

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// While an object of this class lives, every colour reduction of the process
// runs on one thread of its own, one after the other, with the threads that
// libimagequant works with started once, when the object is made. Make it
// before other threads start, so that the team is as large as the system
// really lets us start and nothing can take its room meanwhile (the OpenMP
// runtime ends the process when a thread it wants cannot start). Without one,
// each reduction starts its own team in turn, from what it finds free then.
class ReductionThread {
  public:
    ReductionThread();
    ~ReductionThread();
    ReductionThread(const ReductionThread&) = delete;
    ReductionThread& operator=(const ReductionThread&) = delete;

    struct State;

  private:
    std::unique_ptr<State> state_;
};

}  // namespace palette
