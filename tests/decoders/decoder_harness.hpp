// SPDX-License-Identifier: GPL-3.0-or-later
// Runs one image decoder on bytes made in a test, the way the decoder chain
// does, and computes the KPAL files the converter should write.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "decoders/decoder.hpp"
#include "tests/support/test_helpers.hpp"

namespace decoder_tests {

using Bytes = std::vector<std::uint8_t>;
using Rgb = std::uint32_t;  // red bits 0-7, green 8-15, blue 16-23

constexpr Rgb rgb(unsigned red, unsigned green, unsigned blue) {
    return red | (green << 8) | (blue << 16);
}

// One format's sniff, and how to make its decoder for one file.
struct Format {
    decoders::Sniff sniff;
    decoders::MakeDecoder make;
};

Format tga_decoder();
Format png_decoder();
Format jpeg_decoder();

// What a format makes of a file: not its kind (sniff says no), refused by
// open, or accepted.
enum class Verdict { not_mine, refused, accepted };

// What sniff and open said and, when open accepted, what decode wrote.
struct Decoded {
    int result = 0;  // 1 when open accepted the file, else 0
    Verdict verdict = Verdict::not_mine;
    std::string refusal;  // open's reason when it refused the file
    std::string failure;  // decode's error, when it failed
    base::Warnings warnings;
    int width = 0;
    int height = 0;
    bool decoded = false;  // decode ran (the size fits the bitmap the chain would make)
    std::size_t stride = 0;
    int pixel_bytes = 3;
    bool indexed = false;  // the rows came as colour-table indices
    Bytes memory;          // height × stride bytes, row 0 (the top) first

    Rgb at(int x, int y) const;
    // Every pixel, row 0 first.
    std::vector<Rgb> pixels() const;
    // The bytes after the last pixel of every row.
    Bytes padding() const;
};

// Runs sniff and open on the bytes in memory and, when open accepts a size of
// 1 to 32767 each way that needs at most max_bytes of bitmap, decode.
// Rows handed over one at a time go into memory whose bytes are all `fill`
// beforehand, so that a decoder writing past a row's pixels shows in
// padding(); a whole picture is copied in.
Decoded run_decoder(Format format, const Bytes& file, std::uint8_t fill = 0,
                    std::size_t max_bytes = std::size_t{256} << 20);

// The KPAL file for a picture given row 0 (the top) first: palette in order of
// first occurrence in pixel order, bottom row first.
Bytes expected_kpal(int width, int height, const std::vector<Rgb>& pixels);

// Number of open file descriptors of this process.
int open_descriptors();

using testing_support::CaseName;

// Cases with a name print as that name in test output (found by argument-
// dependent lookup for the case structs of this namespace).
template <class Case>
requires requires(const Case& c) { c.name; }
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// A corpus path relative to the corpus folder, or empty when there is none.
std::filesystem::path corpus_file(const std::string& relative);

// Largest difference of one channel between two pictures of the same size.
int max_channel_difference(const std::vector<Rgb>& a, const std::vector<Rgb>& b);

}  // namespace decoder_tests
