// SPDX-License-Identifier: GPL-3.0-or-later
// The first of two readings for --shared: every picture is read in turn, its
// colours added to one histogram, and the picture let go before the next is
// read; the palette chosen from all of them then maps each picture in the
// second reading.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/bitmap.hpp"
#include "base/result.hpp"
#include "decoders/decoder.hpp"

namespace converter {

// One palette of at most `colours` colours (the key first, when there is one)
// for the pictures that can be read. Those that cannot add nothing to it and
// are put in `unread` with the reason, so that they are not converted onto a
// palette chosen without them, even when a second reading would succeed.
// `starting(i)` is told before picture i is read. Fails when no picture can
// be read, or when choosing the palette fails.
base::Result<std::vector<base::Rgb>> choose_shared_palette(
    const std::vector<std::string>& files, int colours, const decoders::DecodeOptions& decode,
    const std::function<void(std::size_t)>& starting, std::map<std::string, base::Error>& unread);

}  // namespace converter
