// SPDX-License-Identifier: GPL-3.0-or-later
// The progress line of long runs: when standard error is a terminal and a run
// lasts more than a second, one line redrawn in place says how many files are
// done of all and what the latest picture is at ("decoding", "choosing the
// palette", "mapping", ...); it is cleared at the end. Other lines on stderr
// go through say(), which clears it first. Without a terminal nothing of it
// is ever written, so scripts and logs see only the usual lines. The
// environment variable KPAL_PROGRESS_DELAY_MS sets the quiet start (0: the
// line shows at once and follows every change), for tests.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace converter {

class ProgressLine {
  public:
    // The line for a run over `total` files, or nothing when standard error
    // is not a terminal. While it lives, the static calls below reach it.
    static std::unique_ptr<ProgressLine> start(std::size_t total);
    ~ProgressLine();
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    // From any thread; nothing happens when no line is shown.
    static void stage(const std::string& file, const char* what);
    static void file_done();
    // A line (ending in "\n") on standard error.
    static void say(std::string_view line);

    struct State;  // opaque

  private:
    explicit ProgressLine(std::size_t total);
    std::unique_ptr<State> state_;
};

}  // namespace converter
