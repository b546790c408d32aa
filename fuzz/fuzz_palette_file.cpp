// SPDX-License-Identifier: GPL-3.0-or-later
// Palette files of other tools, as --palette reads them: recognised by their
// content, then read; a file read gives 1 to 256 colours, written again it
// reads back the same.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "palette/palette_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    const auto read = palette::read_recognised(bytes);
    if (!read || !*read) return 0;
    const std::vector<palette::Rgb>& colours = read->value();
    if (colours.empty() || colours.size() > palette::k_max_file_colours) std::abort();
    for (const palette::FileKind out :
         {palette::FileKind::gimp, palette::FileKind::jasc, palette::FileKind::hex}) {
        const auto written = palette::write_palette(out, colours, "fuzz");
        const auto again = palette::read_palette(out, written);
        if (!again || again.value() != colours) std::abort();
    }
    return 0;
}
