// SPDX-License-Identifier: GPL-3.0-or-later
// Every program's messages show a name with control characters escaped, on
// one line: a name holding a newline and a terminal's escape sequence can
// neither split a message nor drive the terminal it is printed on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/hostile/hostile_support.hpp"
#include "tests/support/run_program.hpp"
#include "tests/support/temp_dir.hpp"

namespace hostile_tests {
namespace {

// A newline, and the sequence that turns a terminal's text red.
constexpr const char* k_name = "a\nb\033[31mc.kpal";
constexpr const char* k_shown = "a\\nb\\x1b[31mc.kpal";

struct Case {
    const char* name;
    std::string program;
    // The arguments; "@" stands for the hostile name in the test's folder.
    std::vector<std::string> args;
    // The line expected; "@" stands for the name as the message shows it.
    std::string line;
};

std::string with(const std::string& text, const std::string& name) {
    const std::size_t at = text.find('@');
    return at == std::string::npos ? text : text.substr(0, at) + name + text.substr(at + 1);
}

TEST(EscapedNames, EveryProgramSaysTheNameOnOneLineWithItsControlsEscaped) {
    const std::string missing = ": No such file or directory\n";
    const Case cases[] = {
        {"converter", k_converter, {"@"}, "converter: @" + missing},
        {"converter_usage",
         k_converter,
         {"--save-palette", "@", "--", "@"},
         "converter: --save-palette @ would overwrite the picture @; nothing was written\n"},
        {"viewer", k_viewer, {"@"}, "viewer: @" + missing},
        {"kpal_export", KPAL_EXPORT_PATH, {"@"}, "kpal-export: @" + missing},
        {"kpal_export_usage",
         KPAL_EXPORT_PATH,
         {"-o", "@", "@"},
         "kpal-export: -o @ would overwrite the KPAL file @; nothing was written\n"},
        {"kpal_thumbnail",
         KPAL_THUMBNAIL_PATH,
         {"@", "out.png", "64"},
         "kpal-thumbnail: @" + missing},
    };
    testing_support::TempDir dir;
    const std::string path = dir.file(k_name);
    const std::string shown = dir.file(k_shown);
    for (const Case& c : cases) {
        std::vector<std::string> args;
        for (const std::string& a : c.args) args.push_back(a == "@" ? path : a);
        const auto r = testing_support::run_program(c.program, args, {}, 30);
        EXPECT_FALSE(r.timed_out) << c.name;
        EXPECT_NE(r.exit_code, 0) << c.name;
        EXPECT_EQ(r.err, with(with(c.line, shown), shown)) << c.name;
    }
}

}  // namespace
}  // namespace hostile_tests
