// SPDX-License-Identifier: GPL-3.0-or-later
// The Windows command line: split as CommandLineToArgvW splits it, with the
// quoted arguments known, and the wildcards expanded over names in any
// script.
#include "platform/win32/command_line.hpp"

#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, whose types it uses.
#include <shellapi.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using platform::win32::Argument;
using platform::win32::expand_wildcards;
using platform::win32::name_matches;
using platform::win32::split_command_line;

// Gives the reference answer for a split: the system's own arguments without element 0, the
// program's name. If the call fails, argv is null, the loop is skipped and the result is empty.
std::vector<std::wstring> system_split(const std::wstring& line) {
    int count = 0;
    wchar_t** argv = ::CommandLineToArgvW(line.c_str(), &count);
    std::vector<std::wstring> out;
    // Each argument is copied into a wstring here because the strings live in the same block as
    // argv, which the single LocalFree below releases.
    for (int i = 1; argv && i < count; ++i) out.emplace_back(argv[i]);
    ::LocalFree(argv);
    return out;
}

// One row of the split table. `quoted` has one flag for each argument after the program's name,
// true when a quote that isn't escaped occurs anywhere in it: x"*"y counts as quoted, a\"b does
// not.
struct SplitCase {
    const wchar_t* line;
    std::vector<bool> quoted;  // of each argument
};

// The rules of quotes and backslashes, and the program's name, which has
// neither escapes nor blanks in it except in quotes.
const SplitCase k_split_cases[] = {
    {L"prog", {}},
    {L"prog   ", {}},
    {L"prog a b\tc", {false, false, false}},
    {L"prog *.png \"*.png\" x\"*\"y", {false, true, true}},
    {L"\"C:\\Program Files\\prog.exe\" a", {false}},
    {L"C:\\dir\\prog.exe \"\" a", {true, false}},
    {L"prog \"a b\" c", {true, false}},
    {L"prog a\\\\b \\\\\\\\", {false, false}},
    {L"prog a\\\"b a\\\\\"b c\" a\\\\\\\"b", {false, true, false}},
    {L"prog \"a\"\"b\" \"\"\"\" \"\"\"\"\"\" x", {true, true, false}},
    {L"prog \"unclosed  quote", {true}},
    {L"prog \"a\\\\\" b", {true, false}},
    {L"prog Blümchen-日本-😀.png", {false}},
};

// The texts are compared with what Windows returns for the same line, so the table only has to
// spell out the quoted flags, which CommandLineToArgvW does not report.
TEST(WindowsCommandLine, SplitsAsTheSystemDoes) {
    for (const SplitCase& c : k_split_cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.line)));
        const std::vector<Argument> split = split_command_line(c.line);
        const std::vector<std::wstring> expected = system_split(c.line);
        // Both sizes must agree before the loop indexes the three vectors together. A mismatch
        // ends the whole test, so later rows are not tried.
        ASSERT_EQ(split.size(), expected.size());
        ASSERT_EQ(split.size(), c.quoted.size());
        for (std::size_t i = 0; i < split.size(); ++i) {
            EXPECT_EQ(split[i].text, expected[i]) << "argument " << i;
            EXPECT_EQ(split[i].quoted, c.quoted[i]) << "argument " << i;
        }
    }
}

TEST(WindowsCommandLine, NamesMatchAsWindowsMatchesThem) {
    struct Case {
        const wchar_t* name;
        const wchar_t* pattern;
        bool matches;
    };
    const Case cases[] = {
        {L"a.png", L"*.png", true},  {L"A.PNG", L"*.png", true},   {L"a.pngx", L"*.png", false},
        {L"a.png", L"?.png", true},  {L"ab.png", L"?.png", false}, {L"readme", L"*.*", true},
        {L"a.b.c", L"*.c", true},    {L"abc", L"a*b*c", true},     {L"acb", L"a*b*c*d", false},
        {L"Ärger.png", L"ä*", true}, {L"x", L"", false},           {L"", L"*", true},
        {L"😀.tga", L"?.tga", false}, {L"😀.tga", L"??.tga", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(name_matches(c.name, c.pattern), c.matches)
            << testing::PrintToString(std::wstring(c.name)) << " against "
            << testing::PrintToString(std::wstring(c.pattern));
    }
}

// GoogleTest builds a new fixture for each test, so SetUp fills the folder each time. The expected
// lists depend on exactly these names; another one ending in .tga would change them.
class WindowsWildcards : public ::testing::Test {
  protected:
    void SetUp() override {
        // d.tgax must stay out of the *.tga results, although a Windows file search can find such
        // a name through its 8.3 short form.
        for (const wchar_t* name :
             {L"Blümchen-日本-😀.tga", L"b.tga", L"C.TGA", L"d.tgax", L"e.png"})
            std::ofstream(dir_.path() / name) << "x";
        // A folder with a matching name, which the expansion is expected to list like a file.
        fs::create_directory(dir_.path() / L"sub.tga");
    }
    std::wstring in_dir(const std::wstring& name) const { return (dir_.path() / name).wstring(); }
    testing_support::TempDir dir_;
};

TEST_F(WindowsWildcards, AnArgumentBecomesTheNamesThatMatchItSorted) {
    const std::wstring folder = dir_.path().wstring() + L"\\";
    const std::vector<std::wstring> got =
        expand_wildcards({{L"first", false}, {folder + L"*.tga", false}, {L"last", false}});
    // The matches take the pattern's place between first and last, each with the folder in front.
    // The order ignores case: by plain character codes, Blümchen and C.TGA would come before
    // b.tga.
    const std::vector<std::wstring> expected = {
        L"first",          folder + L"b.tga",   folder + L"Blümchen-日本-😀.tga",
        folder + L"C.TGA", folder + L"sub.tga", L"last"};
    EXPECT_EQ(got, expected);
    EXPECT_EQ(expand_wildcards({{folder + L"?.tga", false}}),
              (std::vector<std::wstring>{folder + L"b.tga", folder + L"C.TGA"}));
    // Forward slashes as folder separators, as Windows takes them too.
    std::wstring forward = dir_.path().wstring() + L"/*.png";
    // The slash typed before the pattern is kept in the result and not turned into a backslash.
    EXPECT_EQ(expand_wildcards({{forward, false}}),
              (std::vector<std::wstring>{dir_.path().wstring() + L"/e.png"}));
}

TEST_F(WindowsWildcards, SomeArgumentsStayAsGiven) {
    const std::wstring folder = dir_.path().wstring() + L"\\";
    const std::vector<Argument> args = {
        {folder + L"*.bmp", false},      // matches nothing
        {folder + L"*.tga", true},       // quoted
        {L"-*", false},                  // an option
        {L"/?", false},                  // the help
        {folder + L"s*\\*.tga", false},  // wildcards in a folder's name
        {folder + L"b.tga", false},      // no wildcard
        {L"", true},                     // empty
    };
    // The expected list is the input's own texts in order, so a dropped empty argument or an
    // expanded quoted *.tga, which has four matches here, makes the test fail.
    std::vector<std::wstring> expected;
    for (const Argument& a : args) expected.push_back(a.text);
    EXPECT_EQ(expand_wildcards(args), expected);
}

}  // namespace
