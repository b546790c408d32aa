// SPDX-License-Identifier: GPL-3.0-or-later
// Inside the palette library: libimagequant's objects held by RAII, its
// errors as reasons, and the alpha byte it reads.
#pragma once

#include <libimagequant.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "base/result.hpp"
#include "palette/palette.hpp"

namespace palette {

// pngquant's default: speed 3 halves the pace for about 1 % less error,
// speed 5 and above lose more error than they win time.
inline constexpr int k_speed = 4;

struct LiqAttrDeleter {
    void operator()(liq_attr* attr) const { liq_attr_destroy(attr); }
};
struct LiqImageDeleter {
    void operator()(liq_image* image) const { liq_image_destroy(image); }
};
struct LiqHistogramDeleter {
    void operator()(liq_histogram* histogram) const { liq_histogram_destroy(histogram); }
};
struct LiqResultDeleter {
    void operator()(liq_result* result) const { liq_result_destroy(result); }
};
using LiqAttr = std::unique_ptr<liq_attr, LiqAttrDeleter>;
using LiqImage = std::unique_ptr<liq_image, LiqImageDeleter>;
using LiqHistogram = std::unique_ptr<liq_histogram, LiqHistogramDeleter>;
using LiqResult = std::unique_ptr<liq_result, LiqResultDeleter>;

// "not enough memory for STEP", "STEP was aborted", or libimagequant's error number.
base::Error liq_failure(const char* step, liq_error error);

// The failure of libimagequant taking a picture: its size, or memory.
base::Error image_refused();

// libimagequant reads RGBA bytes; in memory our values are R, G, B, 0. The
// alpha byte is set in place, without a copy of the picture, and cleared again
// unless the picture has been overwritten with its result. Pixels of the key
// colour stay at alpha 0: libimagequant keeps them apart as transparent.
class OpaqueAlpha {
  public:
    OpaqueAlpha(std::uint32_t* data, std::size_t count, std::optional<Rgb> key = std::nullopt);
    ~OpaqueAlpha();
    OpaqueAlpha(const OpaqueAlpha&) = delete;
    OpaqueAlpha& operator=(const OpaqueAlpha&) = delete;

  private:
    std::uint32_t* data_;
    std::size_t count_;
};

}  // namespace palette
