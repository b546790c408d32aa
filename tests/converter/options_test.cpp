// SPDX-License-Identifier: GPL-3.0-or-later
// The converter's command line: pictures, the colour options and their
// malformed forms.
#include "converter/options.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/test_helpers.hpp"

namespace {

using converter::Options;
using converter::UsageError;
using Args = std::vector<std::string>;

// One command line that must parse, with the values it must give. An empty optional means the
// option was not given and must stay unset, so the table checks defaults as well as values. Dither
// is a plain bool because it always has a value: true unless --no-dither appears.
struct GoodCase {
    const char* name;
    Args args;
    Args files;
    std::optional<int> colours;
    std::optional<std::string> palette;
    bool dither;
    std::optional<base::Rgb> transparent;
};

// The plain TESTs below reuse this name without using this fixture. That works because the
// parameterised tests run in the suite Cases/GoodOptions and the plain ones in GoodOptions, and
// GoogleTest wants one fixture class for each suite.
class GoodOptions : public ::testing::TestWithParam<GoodCase> {};

TEST_P(GoodOptions, AreTaken) {
    const GoodCase& c = GetParam();
    const auto parsed = converter::parse_options(c.args);
    // The message after << is evaluated only when the check fails, that is, when the result holds
    // a UsageError. On success std::get<UsageError> would throw. The ASSERT form also leaves the
    // test on failure, so the std::get<Options> below never meets the wrong alternative.
    ASSERT_TRUE(std::holds_alternative<Options>(parsed)) << std::get<UsageError>(parsed).message;
    const Options& o = std::get<Options>(parsed);
    EXPECT_EQ(o.files, c.files);
    // Two optionals are equal when both are empty or both hold equal values, so a colour count
    // that appears without being asked for fails here too.
    EXPECT_EQ(o.colours, c.colours);
    EXPECT_EQ(o.palette_file, c.palette);
    EXPECT_EQ(o.dither, c.dither);
    EXPECT_EQ(o.transparent, c.transparent);
}

// The cases cover both ways to give a value, as the next argument (--colours 16) or joined by =
// (--colors=256), and both spellings of that option. The counts 1 and 256 are the ends of the
// accepted range. In files_only the first "--" is dropped and what follows is taken as names,
// while a lone "-" counts as a file even before it. The colour may have a leading # or none, and
// hex digits of either case: #FF00aa gives FF, 00, AA.
INSTANTIATE_TEST_SUITE_P(
    Cases, GoodOptions,
    ::testing::Values(
        GoodCase{"files_only",
                 {"a.png", "-", "--", "-b.png", "--b.png"},
                 {"a.png", "-", "-b.png", "--b.png"},
                 {},
                 {},
                 true,
                 {}},
        GoodCase{"colours_apart", {"--colours", "16", "a.png"}, {"a.png"}, 16, {}, true, {}},
        GoodCase{"colors_joined", {"--colors=256", "a.png"}, {"a.png"}, 256, {}, true, {}},
        GoodCase{"one_colour_no_dither",
                 {"a.png", "--colours", "1", "--no-dither"},
                 {"a.png"},
                 1,
                 {},
                 false,
                 {}},
        GoodCase{"palette",
                 {"--palette", "game.kpal", "a.png", "b.png"},
                 {"a.png", "b.png"},
                 {},
                 "game.kpal",
                 true,
                 {}},
        GoodCase{"transparent_hash",
                 {"--transparent", "#FF00aa", "a.png"},
                 {"a.png"},
                 {},
                 {},
                 true,
                 base::rgb(0xFF, 0x00, 0xAA)},
        GoodCase{"transparent_bare",
                 {"--transparent=102030", "a.png"},
                 {"a.png"},
                 {},
                 {},
                 true,
                 base::rgb(0x10, 0x20, 0x30)},
        GoodCase{
            "after_double_dash", {"--", "--colours", "3"}, {"--colours", "3"}, {}, {}, true, {}}),
    testing_support::CaseName());

// The palette workflow options, alone and as they combine.
TEST(GoodOptions, SharedAndSavePaletteAreTaken) {
    // Two pictures may go with --save-palette here because --shared is given; without --shared or
    // --palette the same pair is refused in BadOptions. The ending .GPL also shows that the kind
    // of palette file is recognised in capitals.
    const auto parsed = converter::parse_options(
        {"--colours", "64", "--shared", "--save-palette=set.GPL", "a.png", "b.png"});
    ASSERT_TRUE(std::holds_alternative<Options>(parsed)) << std::get<UsageError>(parsed).message;
    const Options& o = std::get<Options>(parsed);
    EXPECT_TRUE(o.shared);
    EXPECT_EQ(o.save_palette, "set.GPL");
    EXPECT_EQ(o.files, (Args{"a.png", "b.png"}));
    // Each list sits just inside a rule that BadOptions checks from the other side: saving the
    // palette of a single picture, saving with several pictures when --palette is given, and
    // --transparent with 2 colours, the smallest count it accepts.
    for (const Args& args :
         {Args{"--save-palette", "p.kpal", "a.png"},
          Args{"--palette", "p.hex", "--save-palette", "q.act", "a.png", "b.png"},
          Args{"--transparent", "FF00FF", "--colours", "2", "a.png"}}) {
        // The second argument differs in all three lists, so printing it tells which one failed.
        EXPECT_TRUE(std::holds_alternative<Options>(converter::parse_options(args))) << args[1];
    }
}

// One command line that must be refused. The expected text is only a part of the message, so the
// wording around it can change without touching the table.
struct BadCase {
    const char* name;
    Args args;
    const char* message_part;
};

class BadOptions : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadOptions, AreAUsageErrorOfOneLine) {
    const BadCase& c = GetParam();
    const auto parsed = converter::parse_options(c.args);
    // No message is streamed here, since on failure the result holds Options, which has no error
    // text to show.
    ASSERT_TRUE(std::holds_alternative<UsageError>(parsed));
    const std::string& message = std::get<UsageError>(parsed).message;
    EXPECT_NE(message.find(c.message_part), std::string::npos) << message;
    // Not even a trailing line end is allowed in the message. RefusedOutput in the output tests
    // expects exactly one on standard error, so it is added when the message is printed.
    EXPECT_EQ(message.find('\n'), std::string::npos);
}

// Counts 0 and 257 lie just outside the range whose ends GoodOptions accepts, and "12x" shows that
// the whole value must be a number. Options missing their value stand last, since otherwise the
// next argument could be taken as the value. The near misses show that a shortened name such as
// --colour is not accepted as an abbreviation, and that the suggestion for --pallete=p.gpl is
// found from the name without its value.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadOptions,
    ::testing::Values(
        BadCase{"colours_0", {"--colours", "0", "a.png"}, "1 to 256"},
        BadCase{"colours_257", {"--colours=257", "a.png"}, "1 to 256"},
        BadCase{"colours_not_a_number", {"--colours", "many", "a.png"}, "\"many\""},
        BadCase{"colours_trailing", {"--colours", "12x", "a.png"}, "\"12x\""},
        BadCase{"colours_without_value", {"a.png", "--colours"}, "needs a number"},
        BadCase{"palette_without_value", {"a.png", "--palette"}, "needs a palette file"},
        BadCase{"transparent_short", {"--transparent", "FFF", "a.png"}, "RRGGBB"},
        BadCase{"transparent_not_hex", {"--transparent", "#GG0000", "a.png"}, "RRGGBB"},
        BadCase{"transparent_without_value", {"a.png", "--transparent"}, "needs a colour"},
        BadCase{"colours_and_palette",
                {"--colours", "4", "--palette", "p.kpal", "a.png"},
                "cannot be given together"},
        BadCase{"shared_and_palette", {"--shared", "--palette", "p.gpl", "a.png"}, "--shared and"},
        BadCase{"frames_and_shared", {"--frames", "--shared", "a.gif"}, "--frames and --shared"},
        BadCase{"transparent_in_one_colour",
                {"--transparent", "FF00FF", "--colours", "1", "a.png"},
                "--colours 2 or more"},
        BadCase{"keep_palette_and_colours",
                {"--keep-palette", "--colours", "16", "a.png"},
                "--keep-palette cannot"},
        BadCase{"keep_palette_and_palette",
                {"--palette", "p.gpl", "--keep-palette", "a.png"},
                "--keep-palette cannot"},
        BadCase{"keep_palette_and_shared",
                {"--keep-palette", "--shared", "a.png"},
                "--keep-palette cannot"},
        BadCase{"save_palette_unknown_kind", {"--save-palette", "p.png", "a.png"}, "\"p.png\""},
        BadCase{"save_palette_without_value", {"a.png", "--save-palette"}, "needs a file name"},
        BadCase{"save_palette_of_several_pictures",
                {"--save-palette", "p.gpl", "a.png", "b.png"},
                "--shared or --palette"},
        // Unknown options, with the nearest one when it is close.
        BadCase{"unknown_long",
                {"--colour", "64", "a.png"},
                "unknown option --colour (did you "
                "mean --colours?)"},
        BadCase{"unknown_joined", {"--pallete=p.gpl", "a.png"}, "(did you mean --palette?)"},
        BadCase{"unknown_single_dash", {"-colours", "64", "a.png"}, "(did you mean --colours?)"},
        BadCase{"unknown_far_from_all", {"--zzzzzzzz", "a.png"}, "unknown option --zzzzzzzz"},
        BadCase{"unknown_after_a_file", {"a.png", "-x"}, "unknown option -x"},
        BadCase{"output_of_several", {"-o", "x.kpal", "a.png", "b.png"}, "-o takes one picture"},
        BadCase{"output_without_value", {"a.png", "-o"}, "needs a file name"},
        BadCase{"output_and_out_dir", {"-o", "x", "--out-dir", "d", "a.png"}, "cannot be given"},
        BadCase{"out_dir_without_value", {"a.png", "--out-dir"}, "needs a folder"},
        BadCase{"stdin_twice", {"-", "-"}, "only once"},
        BadCase{"stdin_with_out_dir", {"--out-dir", "d", "-"}, "give -o FILE"},
        BadCase{"stdin_with_shared", {"--shared", "-", "a.png"}, "--shared cannot read"},
        BadCase{"frames_to_stdout", {"--frames", "-o", "-", "a.gif"}, "not to standard output"},
        BadCase{"quiet_and_verbose", {"-q", "--verbose", "a.png"}, "--quiet and --verbose"}),
    testing_support::CaseName());

// The options without a value and the output options, in their short and
// long forms.
TEST(GoodOptions, OutputAndMessageOptionsAreTaken) {
    struct Case {
        Args args;
        std::optional<std::string> output, out_dir;
        // The rows below fill these four flags by position, so changing their order here would
        // silently change what each row expects.
        bool skip_existing, quiet, verbose, no_box;
    };
    // A "-" for the output or the input is kept as plain text by the parser. The --out-dir row
    // puts --skip-existing after the pictures to show that options may follow files, and -q and
    // --quiet must set the same flag.
    const Case cases[] = {
        {{"-o", "x.kpal", "a.png"}, "x.kpal", {}, false, false, false, false},
        {{"--output=-", "-"}, "-", {}, false, false, false, false},
        {{"--out-dir", "out", "a.png", "b.png", "--skip-existing"},
         {},
         "out",
         true,
         false,
         false,
         false},
        {{"-q", "--no-box", "a.png"}, {}, {}, false, true, false, true},
        {{"--quiet", "a.png"}, {}, {}, false, true, false, false},
        {{"--verbose", "a.png"}, {}, {}, false, false, true, false},
    };
    for (const Case& c : cases) {
        const auto parsed = converter::parse_options(c.args);
        // A failure here ends the whole test, so the rows after it are not tried; the EXPECT
        // checks below let the loop go on.
        ASSERT_TRUE(std::holds_alternative<Options>(parsed))
            << std::get<UsageError>(parsed).message;
        const Options& o = std::get<Options>(parsed);
        // These rows have no names, so the first argument, different in each row, identifies the
        // one that failed.
        EXPECT_EQ(o.output, c.output) << c.args[0];
        EXPECT_EQ(o.out_dir, c.out_dir) << c.args[0];
        EXPECT_EQ(o.skip_existing, c.skip_existing) << c.args[0];
        EXPECT_EQ(o.quiet, c.quiet) << c.args[0];
        EXPECT_EQ(o.verbose, c.verbose) << c.args[0];
        EXPECT_EQ(o.no_box, c.no_box) << c.args[0];
    }
}

// "/?" is the help where the platform says so (Windows), else a file name;
// after "--" it is a file name everywhere.
TEST(GoodOptions, SlashQuestionMarkIsTheHelpOnlyWhereAsked) {
    // The second argument tells the parser whether "/?" asks for help, so both behaviours can be
    // tested on any platform.
    const auto windows = converter::parse_options({"/?"}, true);
    // Asking for help is a successful parse even though no picture is named.
    ASSERT_TRUE(std::holds_alternative<Options>(windows));
    EXPECT_TRUE(std::get<Options>(windows).help);
    const auto elsewhere = converter::parse_options({"/?"}, false);
    ASSERT_TRUE(std::holds_alternative<Options>(elsewhere));
    EXPECT_FALSE(std::get<Options>(elsewhere).help);
    EXPECT_EQ(std::get<Options>(elsewhere).files, Args{"/?"});
    // The flag is true again here, so only the "--" before it can keep "/?" from being the help.
    const auto ended = converter::parse_options({"--", "/?"}, true);
    ASSERT_TRUE(std::holds_alternative<Options>(ended));
    EXPECT_FALSE(std::get<Options>(ended).help);
}

}  // namespace
