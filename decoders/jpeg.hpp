// SPDX-License-Identifier: GPL-3.0-or-later
// The JPEG decoder: baseline, progressive and arithmetic-coded files of grey,
// YCbCr, RGB, CMYK or YCCK samples, read through libjpeg.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "decoders/decoder.hpp"

namespace decoders::jpeg {

// The start-of-image marker.
bool sniff(std::span<const std::uint8_t> first);

std::unique_ptr<Decoder> make_decoder();

}  // namespace decoders::jpeg
