// SPDX-License-Identifier: GPL-3.0-or-later
// Shared pieces of the fuzz targets.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "base/bitmap.hpp"
#include "converter/decoders/decoder.hpp"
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

// The bytes as a file with a real file descriptor behind it.
class MemoryFile {
  public:
    MemoryFile(const std::uint8_t* data, std::size_t size) {
        fd_ = ::memfd_create("fuzz-input", 0);
        if (fd_ < 0) return;
        std::size_t done = 0;
        while (done < size) {
            const ssize_t n = ::write(fd_, data + done, size - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
    }
    ~MemoryFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    bool ok() const { return fd_ >= 0; }
    // A path that opens the same bytes.
    std::string path() const { return "/proc/self/fd/" + std::to_string(fd_); }

  private:
    int fd_ = -1;
};

// Runs one decoder on the bytes as the loader would: check, then decode into
// a bitmap. Pictures above k_max_pixels are not decoded.
inline void run_decoder(std::unique_ptr<decoders::Decoder> decoder, const std::uint8_t* data,
                        std::size_t size) {
    platform::set_block_limit(k_max_block);
    MemoryFile memory(data, size);
    if (!memory.ok()) return;
    auto opened = platform::InputFile::open(memory.path());
    if (!opened) return;
    platform::InputFile& file = opened.value();
    if (decoder->check(file).verdict != decoders::Verdict::accepted) return;
    const auto [w, h] = decoder->size();
    if (static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h) > k_max_pixels) return;
    if (!file.seek(0)) return;
    decoders::BitmapSink sink;
    base::Warnings warnings;
    (void)decoder->decode(file, sink, warnings);
}

// Decodes every pixel once, so that reads of bitmap memory are checked.
inline std::uint32_t touch_pixels(const base::Bitmap& b) {
    std::uint32_t sum = 0;
    for (int y = 0; y < b.height(); ++y)
        for (int x = 0; x < b.width(); ++x) sum += b.pixel(x, y);
    return sum;
}

}  // namespace fuzzing
