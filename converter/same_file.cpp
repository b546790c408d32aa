// SPDX-License-Identifier: GPL-3.0-or-later
#include "converter/same_file.hpp"

#include "converter/output_names.hpp"
#include "platform/file_identity.hpp"

namespace converter {

// Refuses a run in which an output would land on an input or on another output. The names read are
// registered in one RunFiles first, then each picture's outputs, then the palette to save, so a
// name is checked against those before it. The first clash stops the loops and the later steps,
// and its text goes into the usage error.
std::optional<UsageError> same_file_problem(const Options& options) {
    platform::RunFiles run;
    std::optional<std::string> clash;
    const std::vector<std::string>& files = options.files;
    for (std::size_t i = 0; i < files.size() && !clash; ++i) {
        if (files[i] != k_standard_stream) clash = run.reads(files[i], "the picture " + files[i]);
    }
    if (options.palette_file && !clash) {
        clash = run.reads(*options.palette_file, "the palette file " + *options.palette_file);
    }
    // Each picture's outputs are a group: it writes its frames or its one
    // file. A picture named twice writes the same bytes twice, one group.
    const std::vector<std::size_t> group = platform::first_of_same_file(files);
    for (std::size_t i = 0; i < files.size() && !clash; ++i) {
        if (files[i].empty()) continue;
        const OutputNames names = output_names(files[i], options);
        if (names.single == k_standard_stream) continue;
        const std::string of = " (the output of " + files[i] + ")";
        clash = run.writes(names.single, names.single + of, group[i]);
        if (options.frames && !clash) {
            const std::string what =
                "the frames of " + files[i] + " (" + names.frames_head + "N" + k_frames_tail + ")";
            clash = run.writes_numbered(names.frames_head, k_frames_tail, what, group[i]);
        }
    }
    if (options.save_palette && !clash) {
        // One past the last index, so it equals no picture's group: with three pictures those are
        // 0 to 2 and this is 3. In a picture's group the palette could share that picture's output
        // file.
        clash = run.writes(*options.save_palette, "--save-palette " + *options.save_palette,
                           files.size());
    }
    if (clash) return UsageError{*clash + "; nothing was written"};
    return std::nullopt;
}

}  // namespace converter
