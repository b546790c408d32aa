// SPDX-License-Identifier: GPL-3.0-or-later
// What every conversion of a run reads: the options as parsed, and what the
// run made of them before the first picture.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/bitmap.hpp"
#include "base/result.hpp"
#include "converter/options.hpp"
#include "decoders/decoder.hpp"

namespace converter {

struct Plan {
    const Options& options;
    // --palette FILE's colours, or the palette --shared chose.
    std::optional<std::vector<base::Rgb>> palette;
    // --shared: the pictures its first reading could not read, with the
    // reason; they fail rather than go onto a palette chosen without them.
    std::map<std::string, base::Error> unread;

    // What every decoder is asked: the key colour, and every frame with --frames.
    decoders::DecodeOptions decode() const {
        return decoders::DecodeOptions{options.transparent, options.frames};
    }
};

}  // namespace converter
