// SPDX-License-Identifier: GPL-3.0-or-later
#include "palette/liq.hpp"

#include <string>

#include "palette/pixels.hpp"

namespace palette {

// Turns libimagequant's error codes into the library's errors, and prepares pixels in place for it
// through an object that sets alpha bytes when made and clears them when destroyed. Memory
// shortage stays apart from the other codes, which become malformed.
base::Error liq_failure(const char* step, liq_error error) {
    switch (error) {
        case LIQ_OUT_OF_MEMORY:
            return out_of_memory(std::string("not enough memory for ") + step);
        case LIQ_ABORTED:
            return base::make_error(base::ErrorKind::malformed, std::string(step) + " was aborted");
        default:
            return base::make_error(base::ErrorKind::malformed,
                                    std::string("libimagequant failed at ") + step + " (error " +
                                        std::to_string(error) + ")");
    }
}

base::Error image_refused() {
    return out_of_memory("libimagequant cannot take a picture of this size (or memory ran out)");
}

OpaqueAlpha::OpaqueAlpha(std::uint32_t* data, std::size_t count, std::optional<Rgb> key)
    : data_(data), count_(count) {
    if (!key) {
        for (std::size_t i = 0; i < count_; ++i) data_[i] |= k_alpha;
        return;
    }
    // The key is matched on the 24 colour bits, whatever alpha a pixel has: with key 0x0000FF,
    // 0xFF0000FF becomes 0x000000FF, while 0x0000FE becomes 0xFF0000FE.
    for (std::size_t i = 0; i < count_; ++i)
        data_[i] = (data_[i] & k_rgb) == *key ? data_[i] & k_rgb : data_[i] | k_alpha;
}

OpaqueAlpha::~OpaqueAlpha() {
    if (!data_) return;
    for (std::size_t i = 0; i < count_; ++i) data_[i] &= k_rgb;
}

}  // namespace palette
