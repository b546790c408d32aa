// SPDX-License-Identifier: MIT
// libkpal's whole-file reading, and writing back what it read: a complete
// picture whose indices all lie in its palette must be written and read back
// unchanged, and written again to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "format/kpal.h"

namespace {

// Larger pictures find no more bugs, only out-of-memory reports.
constexpr std::uint64_t k_max_pixels = 1u << 20;

void require(bool condition) {
    if (!condition) std::abort();
}

void write_and_read_back(const kpal_info& info, const std::vector<unsigned char>& indices) {
    for (unsigned char i : indices)
        if (i >= info.colour_count) return;  // such a picture is refused, as it must be
    std::vector<unsigned char> file(kpal_encode_bound(info.width, info.height, info.colour_count));
    size_t written = 0;
    require(kpal_encode(&info, indices.data(), file.data(), file.size(), &written) == KPAL_OK);
    kpal_info back;
    std::vector<unsigned char> again(indices.size());
    require(kpal_decode(file.data(), written, &back, again.data(), again.size()) == KPAL_OK);
    require(again == indices);
    require(back.colour_count == info.colour_count);
    require(std::memcmp(back.palette, info.palette, 3u * info.colour_count) == 0);
    std::vector<unsigned char> second(file.size());
    size_t written_again = 0;
    require(kpal_encode(&back, again.data(), second.data(), second.size(), &written_again) ==
            KPAL_OK);
    require(written_again == written && std::memcmp(second.data(), file.data(), written) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kpal_info info;
    if (kpal_read_header(data, size, &info) != KPAL_OK) return 0;
    const std::uint64_t pixels = static_cast<std::uint64_t>(info.width) * info.height;
    if (pixels > k_max_pixels) return 0;
    std::vector<unsigned char> indices(pixels);
    const kpal_status status = kpal_decode(data, size, &info, indices.data(), indices.size());
    require(status == KPAL_OK || status == KPAL_NOT_ENOUGH_DATA);
    require(info.decoded <= pixels && (status != KPAL_OK || info.decoded == pixels));
    if (status == KPAL_OK && info.colour_count > 0) write_and_read_back(info, indices);
    return 0;
}
