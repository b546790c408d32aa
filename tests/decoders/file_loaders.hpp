// SPDX-License-Identifier: GPL-3.0-or-later
// Bitmap and icon files read from disk and decoded, for the tests of those decoders.
#pragma once

#include <string>

#include "decoders/bmp.hpp"
#include "decoders/ico.hpp"
#include "decoders/png.hpp"
#include "platform/file.hpp"

namespace decoder_tests {

inline base::Result<base::Bitmap> load_bitmap_file(const std::string& path) {
    auto file = platform::read_file(path);
    if (!file) return file.error();
    return decoders::bmp::decode_file(std::move(file.value()));
}

inline base::Result<base::Bitmap> load_icon_file(const std::string& path) {
    auto file = platform::read_file(path);
    if (!file) return file.error();
    return decoders::ico::decode_file(std::move(file.value()), decoders::png::embedded_reader());
}

}  // namespace decoder_tests
