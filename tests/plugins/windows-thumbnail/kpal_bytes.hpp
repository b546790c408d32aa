// SPDX-License-Identifier: GPL-3.0-or-later
// KPAL files from their fields, for the files libkpal would never write:
// pairs that run short or past the picture, counts of 0, indices past the
// palette.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

namespace testing_support {

// Header (data_size 0), the palette (colours as 0xRRGGBB) right after it, and
// `data` from data_offset = 16 + 3 × colours on.
inline std::vector<unsigned char> kpal_bytes(int width, int height, int encoding,
                                             const std::vector<std::uint32_t>& colours,
                                             const std::vector<unsigned char>& data) {
    const auto w = static_cast<std::uint16_t>(width), h = static_cast<std::uint16_t>(height);
    const auto offset = static_cast<std::uint16_t>(16 + 3 * colours.size());
    std::vector<unsigned char> f = {'L',
                                    'A',
                                    'P',
                                    'K',
                                    static_cast<unsigned char>(w),
                                    static_cast<unsigned char>(w >> 8),
                                    static_cast<unsigned char>(h),
                                    static_cast<unsigned char>(h >> 8),
                                    static_cast<unsigned char>(encoding),
                                    static_cast<unsigned char>(offset),
                                    static_cast<unsigned char>(offset >> 8),
                                    0,
                                    0,
                                    0,
                                    0,
                                    static_cast<unsigned char>(colours.size())};
    for (std::uint32_t c : colours) {
        f.push_back(static_cast<unsigned char>(c >> 16));
        f.push_back(static_cast<unsigned char>(c >> 8));
        f.push_back(static_cast<unsigned char>(c));
    }
    f.insert(f.end(), data.begin(), data.end());
    return f;
}

// Damages a file in one to four places: a byte changed, the end cut off, or a
// byte of width, height, encoding or data_offset rewritten (mostly small).
inline void damage(std::vector<unsigned char>& f, std::mt19937& random) {
    for (int k = 0, n = 1 + static_cast<int>(random() % 4); k < n; ++k) {
        switch (random() % 3) {
            case 0:
                if (!f.empty()) f[random() % f.size()] = static_cast<unsigned char>(random());
                break;
            case 1:
                f.resize(random() % (f.size() + 1));
                break;
            default:
                if (f.size() >= 11) {
                    f[4 + random() % 7] =
                        static_cast<unsigned char>(random() % 8 ? random() % 4 : random());
                }
        }
    }
}

}  // namespace testing_support
