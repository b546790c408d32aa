// SPDX-License-Identifier: GPL-3.0-or-later
// Colour reduction: brings a true-colour picture down to a palette of at most
// 256 colours, either a palette libimagequant chooses for the picture or one
// the caller gives, with or without Floyd–Steinberg dithering.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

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
    int colours;  // 1..256
    bool dither;
};

// Reduces a picture of more than `colours` colours to at most that many, in
// place: libimagequant chooses the palette (at its speed 4, pngquant's
// default) and remaps the picture onto it with its own Floyd–Steinberg
// dithering (level 1.0) or without (level 0). A picture of at most `colours`
// colours is left as it is; one colour is the picture's mean colour. The same
// input and options give the same output on every run, machine and thread
// count (as long as the system can start the 7 threads libimagequant works
// with; when it cannot, fewer do the work and the colours may differ a
// little). Returns a one-line reason on failure (the picture is then unchanged),
// nothing on success.
std::optional<std::string> reduce_colours(Pixels pixels, ReduceOptions options);

// Maps every pixel onto `palette` (1..256 entries, any colours, repeats
// allowed), in place. Without dithering every pixel becomes its nearest
// palette colour (squared RGB distance, ties to the lowest index); with
// dithering the error of each pixel is spread Floyd–Steinberg fashion (rows
// scanned in alternating directions) and the nearest colour is taken of the
// pixel plus its share. Afterwards every pixel's value is exactly one of the
// palette's entries. Returns a one-line reason on failure, nothing on success.
std::optional<std::string> map_to_palette(Pixels pixels, std::span<const Rgb> palette, bool dither);

// The largest picture (width × height) both functions accept: 16384 × 16384
// pixels (2^28). reduce_colours peaks there at 1.33 GB of resident memory,
// dithered or not, of which 1.07 GB are the caller's pixels and 0.27 GB the
// index per pixel: libimagequant converts large pictures row by row and adds
// little. (4096 × 4096: 125 MB; 23170 × 23170, near libimagequant's own limit
// of 2^29 pixels: 2.6 GB.) At the limit a photo takes about 20 s without
// dithering and 65 s with it. map_to_palette needs only a few rows beside the
// picture. The caller refuses larger pictures before allocating them.
std::uint64_t max_pixels();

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
