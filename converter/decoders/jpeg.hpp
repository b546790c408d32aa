// SPDX-License-Identifier: GPL-3.0-or-later
// The JPEG decoder: baseline, progressive and arithmetic-coded files of grey,
// YCbCr, RGB, CMYK or YCCK samples, read through libjpeg.
#pragma once

#include <memory>

#include "converter/decoders/decoder.hpp"

namespace decoders::jpeg {

std::unique_ptr<Decoder> make_jpeg_decoder();

}  // namespace decoders::jpeg
