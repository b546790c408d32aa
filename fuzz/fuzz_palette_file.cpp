// SPDX-License-Identifier: GPL-3.0-or-later
// Palette files of other tools, as --palette reads them: recognised by their
// content, then read; a file read gives 1 to 256 colours, written again it
// reads back the same.
#include <cstdint>
#include <cstdlib>
#include <variant>

#include "palette/palette_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    const auto kind = palette::recognise(bytes);
    if (!kind) return 0;
    const auto read = palette::read_palette(*kind, bytes);
    const auto* colours = std::get_if<std::vector<palette::Rgb>>(&read);
    if (!colours) return 0;
    if (colours->empty() || colours->size() > palette::k_max_file_colours) std::abort();
    for (const palette::FileKind out :
         {palette::FileKind::gimp, palette::FileKind::jasc, palette::FileKind::hex}) {
        const auto written = palette::write_palette(out, *colours, "fuzz");
        const auto again = palette::read_palette(out, written);
        const auto* back = std::get_if<std::vector<palette::Rgb>>(&again);
        if (!back || *back != *colours) std::abort();
    }
    return 0;
}
