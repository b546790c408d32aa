// Shared pieces of the fuzz targets.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "converter/imageload/decoder_chain.hpp"
#include "platform/bitmap.hpp"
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

// The bytes as an open stream with a real file descriptor behind it, at offset 0.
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
        ::lseek(fd_, 0, SEEK_SET);
        stream_ = ::fdopen(::dup(fd_), "rb");
    }
    ~MemoryFile() {
        if (stream_) std::fclose(stream_);
        if (fd_ >= 0) ::close(fd_);
    }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    std::FILE* stream() const { return stream_; }
    // A path that opens the same bytes.
    std::string path() const { return "/proc/self/fd/" + std::to_string(fd_); }

private:
    int fd_ = -1;
    std::FILE* stream_ = nullptr;
};

// Runs one decoder on the bytes as the decoder chain would: check, then decode
// into a fresh zero-filled bitmap of the layout the check asked for.
inline void run_decoder(const imageload::Decoder& decoder, const std::uint8_t* data, std::size_t size) {
    platform::set_block_limit(k_max_block);
    MemoryFile file(data, size);
    if (!file.stream()) return;
    const int result = decoder.check(file.stream());
    if (result == 0) return;
    const int w = decoder.get_width();
    const int h = decoder.get_height();
    if (w < 1 || h < 1 || static_cast<std::uint64_t>(w) * h > k_max_pixels) return;
    auto bitmap = platform::Bitmap::create(w, h, result == 2 ? platform::PixelFormat::bgrx32 : platform::PixelFormat::bgr24);
    if (!bitmap) return;
    decoder.decode(bitmap.value().row(0), static_cast<int>(bitmap.value().row_step()));
}

// Decodes every pixel once, so that reads of bitmap memory are checked.
inline std::uint32_t touch_pixels(const platform::Bitmap& b) {
    std::uint32_t sum = 0;
    for (int y = 0; y < b.height(); ++y)
        for (int x = 0; x < b.width(); ++x) sum += b.pixel(x, y);
    return sum;
}

}  // namespace fuzzing
