#include "format/writer.hpp"

#include <array>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace format {
namespace {

// Run boundaries sixteen bytes at a time: bit j of the result is set when
// p[j] differs from p[j - 1]. Reads p[-1] to p[15].
#if defined(__SSE2__)
inline unsigned boundaries16(const std::uint8_t* p) {
    const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p - 1));
    return ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(here, before))) & 0xFFFFu;
}
#else
inline unsigned boundaries16(const std::uint8_t* p) {
    unsigned bits = 0;
    for (int j = 0; j < 16; ++j) bits |= static_cast<unsigned>(p[j] != p[j - 1]) << j;
    return bits;
}
#endif

// Set bits of a 16-bit mask; the compiler's builtin would be a library call
// on processors without a popcount instruction.
inline unsigned bits_set16(unsigned x) {
    x = x - ((x >> 1) & 0x5555u);
    x = (x & 0x3333u) + ((x >> 2) & 0x3333u);
    x = (x + (x >> 4)) & 0x0F0Fu;
    return (x + (x >> 8)) & 0x1Fu;
}

// Pairs that a run of n equal indices takes: one for every 254 pixels begun.
inline std::uint64_t pairs_for(std::size_t n) { return (n + k_max_run - 1) / k_max_run; }

// Calls visit(start, length) for each run of equal indices, in order. Long
// runs cost one compare per sixteen pixels, short ones a few instructions each.
template <class Visit>
void for_each_run(const std::uint8_t* p, std::size_t n, Visit visit) {
    if (n == 0) return;
    std::size_t start = 0;
    std::size_t i = 1;
    for (; i + 16 <= n; i += 16) {
        unsigned bits = boundaries16(p + i);
        while (bits != 0) {
            const std::size_t at = i + static_cast<std::size_t>(__builtin_ctz(bits));
            visit(start, at - start);
            start = at;
            bits &= bits - 1;
        }
    }
    for (; i < n; ++i) {
        if (p[i] != p[i - 1]) {
            visit(start, i - start);
            start = i;
        }
    }
    visit(start, n - start);
}

}  // namespace

std::uint64_t run_length_size(std::span<const std::uint8_t> indices) {
    // Every run takes one pair, and one more for each further 254 pixels; only
    // runs that span a whole block of sixteen can be that long, so inside a
    // block it is enough to count the boundaries.
    const std::uint8_t* p = indices.data();
    const std::size_t n = indices.size();
    if (n == 0) return 0;
    std::uint64_t runs = 1;
    std::uint64_t extra = 0;
    std::size_t start = 0;  // where the open run began
    std::size_t i = 1;
    for (; i + 16 <= n; i += 16) {
        const unsigned bits = boundaries16(p + i);
        if (bits == 0) continue;
        runs += bits_set16(bits);
        extra += pairs_for(i + static_cast<std::size_t>(__builtin_ctz(bits)) - start) - 1;
        start = i + static_cast<std::size_t>(31 - __builtin_clz(bits));
    }
    for (; i < n; ++i) {
        if (p[i] != p[i - 1]) {
            ++runs;
            extra += pairs_for(i - start) - 1;
            start = i;
        }
    }
    extra += pairs_for(n - start) - 1;
    return (runs + extra) * 2;
}

void write_run_length(std::span<const std::uint8_t> indices, ByteSink& sink) {
    constexpr std::size_t k_block = 64 * 1024;  // even, so pairs never straddle two writes
    std::array<std::uint8_t, k_block> block;
    std::size_t used = 0;
    const std::uint8_t* p = indices.data();
    for_each_run(p, indices.size(), [&](std::size_t start, std::size_t run) {
        const std::uint8_t index = p[start];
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
    });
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
