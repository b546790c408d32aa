// SPDX-License-Identifier: GPL-3.0-or-later
#include "converter/shared_palette.hpp"

#include <new>
#include <variant>

#include "converter/recolour.hpp"
#include "decoders/load.hpp"
#include "palette/palette.hpp"

namespace converter {

// Gathers the colours of the pictures that load and chooses one palette from them. A failure to
// load or to add, or a bad_alloc, is noted in `unread` under the file's name and the loop goes on,
// so one picture cannot end the reading for the rest. As emplace does not overwrite, a name given
// twice keeps its first reason.
base::Result<std::vector<base::Rgb>> choose_shared_palette(
    const std::vector<std::string>& files, int colours, const decoders::DecodeOptions& decode,
    const std::function<void(std::size_t)>& starting, std::map<std::string, base::Error>& unread) {
    palette::SharedPalette shared(colours, decode.transparent);
    std::size_t added = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (files[i].empty()) continue;
        starting(i);
        base::Warnings warnings;  // said when the picture is read again
        try {
            auto picture = decoders::load_bitmap(files[i], warnings, decode);
            if (!picture) {
                unread.emplace(files[i], picture.error());
                continue;
            }
            if (base::Status s = add_to_shared(std::move(picture.value()), shared); !s) {
                unread.emplace(files[i], s.error());
                continue;
            }
            ++added;
        } catch (const std::bad_alloc&) {
            unread.emplace(files[i],
                           base::make_error(base::ErrorKind::out_of_memory, "out of memory"));
        }
    }
    // share_palette in run.cpp looks at this kind: on malformed it returns and leaves each picture
    // its own reason, on another it gives the error to the files that have none yet.
    if (added == 0) return base::make_error(base::ErrorKind::malformed, "no picture can be read");
    auto chosen = shared.choose();
    if (auto* why = std::get_if<std::string>(&chosen))
        return base::make_error(base::ErrorKind::out_of_memory,
                                "cannot choose the shared palette: " + *why);
    return std::get<std::vector<base::Rgb>>(std::move(chosen));
}

}  // namespace converter
