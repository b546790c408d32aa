// SPDX-License-Identifier: GPL-3.0-or-later
#include "converter/same_file.hpp"

#include "platform/file_identity.hpp"

namespace converter {

std::optional<UsageError> same_file_problem(const Options& options) {
    platform::RunFiles run;
    std::optional<std::string> clash;
    const std::vector<std::string>& files = options.files;
    for (std::size_t i = 0; i < files.size() && !clash; ++i) {
        clash = run.reads(files[i], "the picture " + files[i]);
    }
    if (options.palette_file && !clash) {
        clash = run.reads(*options.palette_file, "the palette file " + *options.palette_file);
    }
    // Each picture's outputs are a group: it writes its frames or its one file.
    for (std::size_t i = 0; i < files.size() && !clash; ++i) {
        if (files[i].empty()) continue;
        const std::string of = " (the output of " + files[i] + ")";
        clash = run.writes(files[i] + ".kpal", files[i] + ".kpal" + of, i);
        if (options.frames && !clash) {
            clash =
                run.writes_numbered(files[i] + ".", ".kpal",
                                    "the frames of " + files[i] + " (" + files[i] + ".N.kpal)", i);
        }
    }
    if (options.save_palette && !clash) {
        clash = run.writes(*options.save_palette, "--save-palette " + *options.save_palette,
                           files.size());
    }
    if (clash) return UsageError{*clash + "; nothing was written"};
    return std::nullopt;
}

}  // namespace converter
