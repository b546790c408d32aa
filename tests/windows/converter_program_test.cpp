// SPDX-License-Identifier: GPL-3.0-or-later
// converter.exe as a Windows user or script runs it: exit codes, the one
// stderr line, the files it leaves, and the inputs particular to Windows
// (device names, pipes, folders, read-only and locked outputs, a picture
// open in the viewer, names in any script, paths beyond 260 characters,
// wildcards).
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/bmp_builder.hpp"
#include "tests/support/run_program.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using testing_support::Bytes;
using testing_support::read_bytes;
using testing_support::run_converter;
using testing_support::TempDir;
using testing_support::write_bytes;

constexpr std::uint32_t k_red = 0x0000FF, k_blue = 0xFF0000;

std::string utf8(const fs::path& p) {
    const std::u8string s = p.u8string();
    return {s.begin(), s.end()};
}

std::wstring wide(const std::string& s) { return fs::u8path(s).wstring(); }

// Names in the folder other than the given ones: temporaries must never stay.
std::vector<std::string> other_files(const fs::path& dir, const std::vector<std::string>& known) {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = utf8(entry.path().filename());
        if (std::find(known.begin(), known.end(), name) == known.end()) out.push_back(name);
    }
    return out;
}

std::size_t lines(const std::string& text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// A file held open by this process, as another program would hold it.
class HeldFile {
  public:
    HeldFile(const std::string& path, DWORD access, DWORD share)
        : h_(::CreateFileW(wide(path).c_str(), access, share, nullptr, OPEN_EXISTING, 0, nullptr)) {
    }
    ~HeldFile() {
        if (h_ != INVALID_HANDLE_VALUE) ::CloseHandle(h_);
    }
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;
    bool ok() const { return h_ != INVALID_HANDLE_VALUE; }

  private:
    HANDLE h_;
};

const Bytes k_one_blue_pixel = {'L', 'A', 'P', 'K', 1, 0, 1, 0, 0,    19,
                                0,   1,   0,   0,   0, 1, 0, 0, 0xFF, 0};

TEST(WindowsConverter, WritesBesideTheInputAndReplacesAnEarlierOutput) {
    TempDir dir;
    fs::create_directory(dir.path() / "My Pictures");
    const std::string input = utf8(dir.path() / "My Pictures" / "a b.bmp");
    write_bytes(input, testing_support::make_bmp24(1, 1, {k_blue}));
    write_bytes(input + ".kpal", Bytes(5000, 0xAA));
    const auto r = run_converter({input});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_bytes(input + ".kpal"), k_one_blue_pixel);
    EXPECT_TRUE(other_files(dir.path() / "My Pictures", {"a b.bmp", "a b.bmp.kpal"}).empty());
}

// Names as Windows users give them: any script, and paths longer than the
// classic 260-character limit.
TEST(WindowsConverter, NamesInAnyScriptAndLongPathsWork) {
    TempDir dir;
    fs::path deep = dir.path();
    for (int i = 0; i < 6; ++i) deep /= std::string(50, static_cast<char>('a' + i));
    fs::create_directories(deep);
    for (const fs::path& name : {fs::u8path(u8"Blümchen 日本 ёж.bmp"), fs::path("deep.bmp")}) {
        const fs::path folder = name == "deep.bmp" ? deep : dir.path();
        const std::string input = utf8(folder / name);
        SCOPED_TRACE(input);
        if (name == "deep.bmp") {
            ASSERT_GT(input.size(), 300u);
        }
        write_bytes(input, testing_support::make_bmp24(1, 1, {k_blue}));
        const auto r = run_converter({input});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(read_bytes(input + ".kpal"), k_one_blue_pixel);
    }
    // A refusal names the file as it was given, in UTF-8.
    const std::string text = utf8(dir.path() / fs::u8path(u8"Notiz ü.bmp"));
    write_bytes(text, Bytes{'h', 'i'});
    const auto r = run_converter({text});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err.rfind("converter: " + text + ": ", 0), 0u) << r.err;
}

// An output onto an input or onto another output is refused however the
// name is spelt: letters of the other case, either separator, a long path.
TEST(WindowsConverter, OutputsOntoInputsAreRefusedWhateverTheSpelling) {
    TempDir dir;
    fs::path deep = dir.path();
    for (int i = 0; i < 6; ++i) deep /= std::string(50, static_cast<char>('a' + i));
    fs::create_directories(deep);
    const std::string d = utf8(dir.path()), long_folder = utf8(deep);
    write_bytes(d + "\\a.bmp", testing_support::make_bmp24(1, 1, {k_blue}));
    write_bytes(d + "\\in.kpal", k_one_blue_pixel);
    write_bytes(long_folder + "\\deep.bmp", testing_support::make_bmp24(1, 1, {k_blue}));
    const std::vector<std::vector<std::string>> runs = {
        {"--save-palette", d + "\\IN.KPAL", d + "/in.kpal"},
        {"--save-palette", d + "/A.Bmp.kpal", d + "\\a.bmp"},
        {d + "\\a.bmp", d + "\\.\\A.BMP.KPAL"},
        {"--save-palette", long_folder + "\\.\\DEEP.BMP.KPAL", long_folder + "\\deep.bmp"},
    };
    for (const auto& args : runs) {
        const auto r = run_converter(args);
        EXPECT_EQ(r.exit_code, 2) << args[1] << ": " << r.err;
        EXPECT_EQ(lines(r.err), 1u) << r.err;
        EXPECT_NE(r.err.find(" would overwrite "), std::string::npos) << r.err;
    }
    EXPECT_FALSE(fs::exists(dir.path() / "a.bmp.kpal"));
    EXPECT_FALSE(fs::exists(deep / "deep.bmp.kpal"));
    EXPECT_EQ(read_bytes(d + "\\in.kpal"), k_one_blue_pixel);
}

// cmd.exe hands `*` and `?` over as they are: the converter expands them
// itself, over names in any script; a pattern that matches nothing stays as
// it was given (and is no valid name).
TEST(WindowsConverter, ExpandsWildcardsInItsArguments) {
    TempDir dir;
    const std::vector<fs::path> names = {fs::path(u8"Blümchen 日本 😀.bmp"), fs::path("b.bmp")};
    for (const fs::path& name : names)
        write_bytes(utf8(dir.path() / name), testing_support::make_bmp24(1, 1, {k_blue}));
    const auto r = testing_support::run_program(KPAL_CONVERTER_PATH, {"*.bmp", "?.png"}, {}, 60,
                                                utf8(dir.path()));
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "converter: ?.png: invalid file name\n");
    for (const fs::path& name : names)
        EXPECT_EQ(read_bytes(utf8(dir.path() / name) + ".kpal"), k_one_blue_pixel) << utf8(name);
}

struct RefusalCase {
    const char* name;
    const char* argument;  // "@" stands for the folder of the test
    const char* reason;
};

class WindowsConverterRefusal : public ::testing::TestWithParam<RefusalCase> {};

// Folders, devices and pipes are refused by what they are, at once: none of
// them is opened for reading, so none can make the converter wait.
TEST_P(WindowsConverterRefusal, ExitsWithOneLineAndLeavesNothing) {
    const RefusalCase& c = GetParam();
    TempDir dir;
    fs::create_directory(dir.path() / "folder");
    // A pipe with a server that never writes: reading it would wait for ever.
    HANDLE pipe = ::CreateNamedPipeW(L"\\\\.\\pipe\\kpal-test-pipe", PIPE_ACCESS_DUPLEX,
                                     PIPE_TYPE_BYTE, 4, 0, 0, 0, nullptr);
    std::string argument = c.argument;
    if (argument.starts_with("@")) argument = utf8(dir.path()) + "\\" + argument.substr(1);
    const auto r = run_converter({argument}, 30);
    if (pipe != INVALID_HANDLE_VALUE) ::CloseHandle(pipe);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "converter: " + argument + ": " + c.reason + "\n");
    EXPECT_TRUE(other_files(dir.path(), {"folder"}).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WindowsConverterRefusal,
    ::testing::Values(RefusalCase{"nul", "NUL", "is a device, not a file"},
                      RefusalCase{"con", "con", "is a device, not a file"},
                      RefusalCase{"com1", "COM1", "is a device, not a file"},
                      RefusalCase{"lpt1_with_colon", "LPT1:", "is a device, not a file"},
                      RefusalCase{"aux_with_extension", "@aux.png", "is a device, not a file"},
                      RefusalCase{"nul_in_a_folder", "@folder\\nul.bmp", "is a device, not a file"},
                      RefusalCase{"pipe", "\\\\.\\pipe\\kpal-test-pipe", "is a pipe, not a file"},
                      RefusalCase{"folder", "@folder", "is a directory"},
                      RefusalCase{"missing", "@missing.png", "No such file or directory"}),
    [](const ::testing::TestParamInfo<RefusalCase>& param_info) {
        return std::string(param_info.param.name);
    });

TEST(WindowsConverter, UsageWithoutAPicture) {
    const auto r = run_converter({});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.err.find("usage: converter"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\r'), std::string::npos) << "lines end in \\n alone, as on Linux";
}

// -o -: the KPAL file on standard output byte for byte (no "\n" made
// "\r\n": the width of 10 is such a byte), the same as the file written;
// /? is the help, as in every Windows program.
TEST(WindowsConverter, WritesToStandardOutputAndTakesSlashQuestionMark) {
    TempDir dir;
    const std::string input = utf8(dir.path() / "ten.bmp");
    write_bytes(input, testing_support::make_bmp24(10, 1, std::vector<std::uint32_t>(10, k_red)));
    const auto piped = run_converter({"-o", "-", input});
    EXPECT_EQ(piped.exit_code, 0) << piped.err;
    EXPECT_EQ(piped.err, "");
    ASSERT_EQ(run_converter({input}).exit_code, 0);
    const Bytes written = read_bytes(input + ".kpal");
    EXPECT_EQ(Bytes(piped.out.begin(), piped.out.end()), written);
    const auto help = run_converter({"/?"});
    EXPECT_EQ(help.exit_code, 0) << help.err;
    EXPECT_EQ(help.out.rfind("usage: converter", 0), 0u) << help.out;
    const auto unknown = run_converter({"--colour", "4", input});
    EXPECT_EQ(unknown.exit_code, 2);
    EXPECT_EQ(unknown.err, "converter: unknown option --colour (did you mean --colours?)\n");
}

constexpr DWORD k_not_held = 0xFFFFFFFF;

struct BlockedOutputCase {
    const char* name;
    DWORD attributes;  // of the earlier output
    DWORD share;       // how another program holds it open, or k_not_held
    const char* reason;
};

class WindowsConverterBlockedOutput : public ::testing::TestWithParam<BlockedOutputCase> {};

// An earlier output that cannot be replaced stays as it was, and no
// temporary is left beside it.
TEST_P(WindowsConverterBlockedOutput, KeepsTheEarlierFile) {
    const BlockedOutputCase& c = GetParam();
    TempDir dir;
    const std::string input = utf8(dir.path() / "a.bmp");
    write_bytes(input, testing_support::make_bmp24(1, 1, {k_red}));
    write_bytes(input + ".kpal", Bytes{7, 7, 7});
    ::SetFileAttributesW(wide(input + ".kpal").c_str(), c.attributes);
    std::optional<HeldFile> held;
    if (c.share != k_not_held) held.emplace(input + ".kpal", GENERIC_READ, c.share);
    const auto r = run_converter({input}, 30);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "converter: " + input + ".kpal: cannot write output: " + c.reason + "\n");
    ::SetFileAttributesW(wide(input + ".kpal").c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(read_bytes(input + ".kpal"), (Bytes{7, 7, 7}));
    EXPECT_TRUE(other_files(dir.path(), {"a.bmp", "a.bmp.kpal"}).empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, WindowsConverterBlockedOutput,
                         ::testing::Values(BlockedOutputCase{"read_only", FILE_ATTRIBUTE_READONLY,
                                                             k_not_held, "the output is read-only"},
                                           BlockedOutputCase{
                                               "locked", FILE_ATTRIBUTE_NORMAL, FILE_SHARE_READ,
                                               "the file is in use by another program"}),
                         [](const ::testing::TestParamInfo<BlockedOutputCase>& param_info) {
                             return std::string(param_info.param.name);
                         });

// The viewer holds its file open sharing reads and deletion: converting the
// picture again replaces the file all the same.
TEST(WindowsConverter, AFileOpenInTheViewerIsReplaced) {
    TempDir dir;
    const std::string input = utf8(dir.path() / "a.bmp");
    write_bytes(input, testing_support::make_bmp24(1, 1, {k_blue}));
    write_bytes(input + ".kpal", Bytes{7, 7, 7});
    std::optional<HeldFile> viewer;
    viewer.emplace(input + ".kpal", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE);
    ASSERT_TRUE(viewer->ok());
    const auto r = run_converter({input}, 30);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(read_bytes(input + ".kpal"), k_one_blue_pixel);
    // The old file goes once the viewer lets it go.
    viewer.reset();
    EXPECT_TRUE(other_files(dir.path(), {"a.bmp", "a.bmp.kpal"}).empty());
}

// An input another program holds without sharing cannot be read; the line says why.
TEST(WindowsConverter, AnInputLockedByAnotherProgramIsNamedAsSuch) {
    TempDir dir;
    const std::string input = utf8(dir.path() / "a.bmp");
    write_bytes(input, testing_support::make_bmp24(1, 1, {k_blue}));
    HeldFile holder(input, GENERIC_READ | GENERIC_WRITE, 0);
    ASSERT_TRUE(holder.ok());
    const auto r = run_converter({input}, 30);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "converter: " + input + ": the file is in use by another program\n");
    EXPECT_TRUE(other_files(dir.path(), {"a.bmp"}).empty());
}

TEST(WindowsConverter, TooManyColoursKeepsTheEarlierOutput) {
    TempDir dir;
    const std::string input = utf8(dir.path() / "257.bmp");
    std::vector<std::uint32_t> colours;
    for (std::uint32_t i = 0; i < 257; ++i) colours.push_back(i * 0x010305u & 0xFFFFFF);
    write_bytes(input, testing_support::make_bmp24(257, 1, colours));
    write_bytes(input + ".kpal", Bytes{1, 2, 3});
    const auto r = run_converter({input}, 30);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(lines(r.err), 1u) << r.err;
    EXPECT_NE(r.err.find("257 colours; at most 256 fit"), std::string::npos) << r.err;
    EXPECT_EQ(read_bytes(input + ".kpal"), (Bytes{1, 2, 3}));
    EXPECT_TRUE(other_files(dir.path(), {"257.bmp", "257.bmp.kpal"}).empty());
}

}  // namespace
