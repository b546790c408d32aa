#include "format/writer.hpp"

#include <array>
#include <cstring>
#include <vector>

namespace format {
namespace {

// Length of the run of `value` that starts at p, at most `limit` bytes.
// Compares eight bytes at a time; runs are long in the pictures this format is for.
std::size_t run_length_at(const std::uint8_t* p, std::size_t limit) {
    const std::uint8_t value = p[0];
    std::size_t n = 1;
    const std::uint64_t pattern = 0x0101010101010101ull * value;
    while (n + 8 <= limit) {
        std::uint64_t word;
        std::memcpy(&word, p + n, 8);
        const std::uint64_t diff = word ^ pattern;
        if (diff != 0) return n + static_cast<std::size_t>(__builtin_ctzll(diff) / 8);
        n += 8;
    }
    while (n < limit && p[n] == value) ++n;
    return n;
}

}  // namespace

std::uint64_t run_length_size(std::span<const std::uint8_t> indices) {
    std::uint64_t pairs = 0;
    const std::uint8_t* p = indices.data();
    std::size_t left = indices.size();
    while (left > 0) {
        const std::size_t run = run_length_at(p, left);
        pairs += (run + k_max_run - 1) / k_max_run;
        p += run;
        left -= run;
    }
    return pairs * 2;
}

void write_run_length(std::span<const std::uint8_t> indices, ByteSink& sink) {
    constexpr std::size_t k_block = 64 * 1024;
    std::vector<std::uint8_t> block(k_block);
    std::size_t used = 0;
    const std::uint8_t* p = indices.data();
    std::size_t left = indices.size();
    while (left > 0) {
        std::size_t run = run_length_at(p, left);
        const std::uint8_t index = p[0];
        p += run;
        left -= run;
        while (run > 0) {
            const std::size_t count = run < static_cast<std::size_t>(k_max_run) ? run : k_max_run;
            if (used == k_block) {
                sink.write(block.data(), used);
                used = 0;
            }
            block[used++] = static_cast<std::uint8_t>(count);
            block[used++] = index;
            run -= count;
        }
    }
    if (used > 0) sink.write(block.data(), used);
}

Header make_header(int width, int height, int colours, std::uint64_t run_length_bytes) {
    Header h;
    const std::uint64_t pixels = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
    h.width = static_cast<std::int16_t>(width);
    h.height = static_cast<std::int16_t>(height);
    const bool run_length = run_length_bytes <= pixels;
    h.encoding = run_length ? k_run_length : k_raw;
    h.data_size = static_cast<std::uint32_t>(run_length ? run_length_bytes : pixels);
    h.data_offset = static_cast<std::uint16_t>(k_header_size + 3 * colours);
    h.colour_count = static_cast<std::uint8_t>(colours);
    return h;
}

void write_kpal(ByteSink& sink, int width, int height, std::span<const Rgb> palette,
                std::span<const std::uint8_t> indices) {
    const std::uint64_t rle = run_length_size(indices);
    const Header header = make_header(width, height, static_cast<int>(palette.size()), rle);
    const auto head = encode_header(header);
    sink.write(head.data(), head.size());
    std::array<std::uint8_t, 3 * k_max_colours> pal{};
    std::size_t n = 0;
    for (Rgb c : palette) {
        const auto b = palette_bytes(c);
        pal[n++] = b[0];
        pal[n++] = b[1];
        pal[n++] = b[2];
    }
    sink.write(pal.data(), n);
    if (header.encoding == k_run_length) {
        write_run_length(indices, sink);
    } else {
        sink.write(indices.data(), indices.size());
    }
}

}  // namespace format
