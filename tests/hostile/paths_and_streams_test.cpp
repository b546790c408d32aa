// SPDX-License-Identifier: GPL-3.0-or-later
// Paths that name no regular file, given to either program, and KPAL files of
// the largest picture whose pixel data end in every way they can, given to
// the viewer. Without a display the viewer decodes the whole file and then
// says it has nowhere to show it, so a run that ends shows the decoding ended.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "format-cpp/kpal.hpp"
#include "tests/hostile/hostile_support.hpp"
#include "tests/support/temp_dir.hpp"

namespace hostile_tests {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing_support::TempDir;
using testing_support::write_bytes;

// ---- Paths that are not regular files ---------------------------------------

enum class Program { converter, viewer };

void PrintTo(Program p, std::ostream* os) {
    *os << (p == Program::converter ? "converter" : "viewer");
}

struct PathCase {
    const char* name;
    std::string (*make)(const TempDir& dir);  // the path to give
    const char* reason;
};

void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }

// A Unix socket bound in the folder; the socket stays as a file after the
// descriptor is closed.
std::string bound_socket(const TempDir& dir) {
    const std::string path = dir.file("socket");
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << path;
    ::close(fd);
    return path;
}

class NotAFile : public ::testing::TestWithParam<std::tuple<Program, PathCase>> {};

// Refused by what the path names, without reading from it: reading /dev/zero
// would never end. The converter leaves nothing behind.
TEST_P(NotAFile, IsRefusedWithoutReading) {
    const auto& [program, c] = GetParam();
    TempDir dir;
    const std::string path = c.make(dir);
    const bool converter = program == Program::converter;
    const MeasuredRun run = run_measured(converter ? k_converter : k_viewer, {path}, 10);
    EXPECT_FALSE(run.result.timed_out);
    EXPECT_EQ(run.result.exit_code, 1);
    EXPECT_EQ(run.result.err,
              std::string(converter ? "converter: " : "viewer: ") + path + ": " + c.reason + "\n");
    EXPECT_FALSE(testing_support::file_exists(dir.file("link.kpal")));
}

std::string name_of(const ::testing::TestParamInfo<std::tuple<Program, PathCase>>& param_info) {
    const auto& [program, c] = param_info.param;
    return std::string(c.name) + (program == Program::converter ? "_converter" : "_viewer");
}

const auto k_programs = ::testing::Values(Program::converter, Program::viewer);

INSTANTIATE_TEST_SUITE_P(
    Cases, NotAFile,
    ::testing::Combine(
        k_programs,
        ::testing::Values(PathCase{"dev_zero",
                                   [](const TempDir&) { return std::string("/dev/zero"); },
                                   "is a device, not a file"},
                          PathCase{"link_to_dev_zero",
                                   [](const TempDir& dir) {
                                       std::filesystem::create_symlink("/dev/zero",
                                                                       dir.path() / "link");
                                       return dir.file("link");
                                   },
                                   "is a device, not a file"},
                          PathCase{"socket", bound_socket, "is a socket, not a file"})),
    name_of);

// ---- Pixel data of the largest picture that end early, or never start -------

Bytes kpal(std::uint8_t encoding, std::uint16_t data_offset, const Bytes& data) {
    format::Header h;
    h.width = format::k_max_dimension;
    h.height = format::k_max_dimension;
    h.encoding = encoding;
    h.data_offset = data_offset;
    h.data_size = static_cast<std::uint32_t>(data.size());
    h.colour_count = 1;
    const auto header = format::encode_header(h);
    Bytes b(header.begin(), header.end());
    for (std::uint8_t byte : {0xFF, 0x00, 0x00}) b.push_back(byte);  // one red entry
    for (std::uint8_t byte : data) b.push_back(byte);
    return b;
}

struct StreamCase {
    const char* name;
    Bytes file;
    bool not_enough_data;  // the decoding ran out of pixel data
};

void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

class LargestKpalPixelData : public ::testing::TestWithParam<StreamCase> {};

TEST_P(LargestKpalPixelData, DecodingEnds) {
    const StreamCase& c = GetParam();
    TempDir dir;
    const std::string file = dir.file("largest.kpal");
    write_bytes(file, c.file);
    const MeasuredRun run = run_measured(k_viewer, {file}, 60);
    EXPECT_FALSE(run.result.timed_out);
    EXPECT_EQ(run.result.exit_code, 1);
    const std::string prefix = "viewer: " + file + ": ";
    EXPECT_EQ(run.result.err,
              (c.not_enough_data ? prefix + "Error: Not enough data!\n" : std::string()) + prefix +
                  "no display to show the picture on (DISPLAY is not set)\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LargestKpalPixelData,
    ::testing::Values(
        // A count of 0 runs on to the last pixel: one pair paints everything.
        StreamCase{"count_zero_pair", kpal(format::k_run_length, 19, {0, 0}), false},
        StreamCase{"one_short_pair", kpal(format::k_run_length, 19, {1, 0}), true},
        StreamCase{"pairs_past_the_end_of_the_file", kpal(format::k_run_length, 0xFFFF, {0, 0}),
                   true},
        StreamCase{"raw_without_data", kpal(format::k_raw, 19, {}), true},
        // Raw data from the start of the file: the header and palette are
        // read as pixels, then the data end.
        StreamCase{"raw_from_the_header", kpal(7, 0, {0, 0}), true}),
    CaseName());

}  // namespace
}  // namespace hostile_tests
