// The decoder chain: the converter's own image decoders, asked in the order in
// which they were registered.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

namespace imageload {

// An image decoder: four operations that the chain calls.
//   check(file)   0: not this decoder's format; 2: accepted, 32-bit layout;
//                 any other non-zero: accepted, 24-bit layout. The file is open
//                 at its start; the decoder keeps what it needs for decode.
//   decode(pixels, stride)  writes the picture into the zero-filled top-down
//                 decoder bitmap whose row 0 starts at pixels, rows stride
//                 bytes apart; what it cannot decode stays black.
//   get_width(), get_height()  the size found by the last accepting check.
struct Decoder {
    int (*check)(std::FILE* file);
    void (*decode)(std::uint8_t* pixels, int stride);
    int (*get_width)();
    int (*get_height)();
};

inline constexpr int k_max_decoders = 100;

// Empties the list of decoders.
void decoder_chain_init();

// Appends a decoder at the end of the list; false when the list is full.
bool register_decoder(const Decoder& decoder);

// The registered decoders in registration order.
std::span<const Decoder> registered_decoders();

// A decoder whose check recognises its format but refuses the file says why
// here ("PNG: IHDR: CRC error"); when no decoder accepts the file, the chain
// reports the last such reason instead of a plain "not a picture".
void note_refusal(const char* format, const char* reason);
const std::string& last_refusal();
void clear_refusal();

}  // namespace imageload
