// SPDX-License-Identifier: GPL-3.0-or-later
// Shared pieces of the fuzz targets.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>

#include "base/bitmap.hpp"
#include "decoders/byte_source.hpp"
#include "decoders/decoder.hpp"
#include "platform/file.hpp"
#include "platform/memory.hpp"

namespace fuzzing {

// Pictures above this many pixels are not decoded by the harnesses: they find
// bugs, not out-of-memory reports. The programs themselves have no such cap.
inline constexpr std::uint64_t k_max_pixels = 4u << 20;
inline constexpr std::size_t k_max_block = 64u << 20;

inline platform::FileData file_data(const std::uint8_t* data, std::size_t size) {
    platform::FileData file;
    file.block = platform::allocate_block(size == 0 ? 1 : size, false);
    if (size) std::memcpy(file.block.data(), data, size);
    file.size = size;
    return file;
}

// Runs one format's decoder on the bytes as the loader would, from memory:
// sniff, open, then each frame into a bitmap (a still picture has one; with
// `frames` an animation hands out every frame, twice, as --frames reads
// them). Pictures above k_max_pixels are not decoded.
inline void run_decoder(decoders::Sniff sniff, decoders::MakeDecoder make, const std::uint8_t* data,
                        std::size_t size, bool frames = false) {
    platform::set_block_limit(k_max_block);
    const std::span<const std::uint8_t> bytes(data, size);
    if (!sniff(bytes.first(std::min(size, decoders::k_sniff_bytes)))) return;
    decoders::MemorySource source(bytes);
    std::unique_ptr<decoders::Decoder> decoder = make();
    decoder->set_options(decoders::DecodeOptions{std::nullopt, frames});
    auto opened = decoder->open(source);
    if (!opened) return;
    const auto [w, h] = opened.value();
    if (static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h) > k_max_pixels) return;
    base::Warnings warnings;
    const int passes = decoder->frame_count() > 1 ? 2 : 1;
    for (int pass = 0; pass < passes; ++pass) {
        for (int i = 0; i < decoder->frame_count(); ++i) {
            decoders::BitmapSink sink;
            if (!decoder->frame(i, sink, warnings)) break;
        }
    }
}

// Decodes every pixel once, so that reads of bitmap memory are checked.
inline std::uint32_t touch_pixels(const base::Bitmap& b) {
    std::uint32_t sum = 0;
    for (int y = 0; y < b.height(); ++y)
        for (int x = 0; x < b.width(); ++x) sum += b.pixel(x, y);
    return sum;
}

}  // namespace fuzzing
