// SPDX-License-Identifier: GPL-3.0-or-later
// File names in messages: one line, no byte that a terminal acts on, and a
// way back to the name from what is shown.
#include "base/escape.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using base::Backslash;
using base::escape_name;

// Feeds names to base::escape_name and compares the whole result. The table uses the mode that
// doubles backslashes, so that an escape differs from the same characters typed in a name; the
// last test uses the mode that leaves them single.
struct Case {
    const char* what;
    std::string name;
    std::string shown;
};

TEST(EscapeName, ControlCharactersAreWrittenOut) {
    // Some literals are split because a hex escape takes every hex digit after it: "\x9bb" would
    // be one number.
    const Case cases[] = {
        {"plain", "photo.png", "photo.png"},
        {"empty", "", ""},
        {"newline", "a\nb.png", "a\\nb.png"},
        {"return and tab", "a\rb\tc", "a\\rb\\tc"},
        {"escape sequence", "\x1b[2Jx.png", "\\x1b[2Jx.png"},
        {"bell, delete", "\x07\x7f", "\\x07\\x7f"},
        {"nul inside", std::string("a\0b", 3), "a\\x00b"},
        {"the backslash itself", "a\\nb", "a\\\\nb"},
        {"UTF-8 kept", "Gr\xc3\xbc\xc3\x9f\xe6\x97\xa5\xf0\x9f\x98\x80",
         "Gr\xc3\xbc\xc3\x9f\xe6\x97\xa5\xf0\x9f\x98\x80"},
        {"C1 control (CSI)",
         "a\xc2\x9b"
         "2J",
         "a\\xc2\\x9b2J"},
        {"lone continuation byte",
         "a\x9b"
         "b",
         "a\\x9bb"},
        {"cut sequence before a valid one", "\xe6\x97\xc3\xbc", "\\xe6\\x97\xc3\xbc"},
        {"sequence cut by the end", "a\xe6\x97", "a\\xe6\\x97"},
        {"overlong slash", "\xc0\xaf", "\\xc0\\xaf"},
        {"surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
        {"beyond U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(escape_name(c.name, Backslash::escaped), c.shown) << c.what;
}

TEST(EscapeName, ABackslashThatSeparatesFoldersStaysSingle) {
    // The newline is still written out in this mode, so it looks just like the start of the folder
    // name "new" after its separator.
    EXPECT_EQ(escape_name("C:\\Pictures\\new\\a\nb.png", Backslash::separator),
              "C:\\Pictures\\new\\a\\nb.png");
}

}  // namespace
