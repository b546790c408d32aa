// SPDX-License-Identifier: GPL-3.0-or-later
// InputFile and read_file: every failure says what failed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/file.hpp"
#include "tests/faults/fault_calls.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using faults::Call;
using testing_support::TempDir;
using testing_support::write_bytes;

std::vector<std::uint8_t> content(std::size_t n) {
    std::vector<std::uint8_t> bytes(n);
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(i * 13);
    return bytes;
}

class InputFileFaults : public ::testing::Test {
  protected:
    void SetUp() override { write_bytes(path_, content(20000)); }
    void TearDown() override { faults::clear(); }
    const TempDir dir_;
    const std::string path_ = dir_.file("in.bmp");
};

// A failed read, through the buffer or straight into a large block, fails
// the file with the system's reason; an interrupted or short one is carried on.
TEST_F(InputFileFaults, ReadsFailWithTheReason) {
    struct Case {
        std::size_t piece;
        int error;
        bool fails;
    };
    for (const Case c : {Case{10, EIO, true}, Case{8192, EIO, true}, Case{10, EINTR, false},
                         Case{8192, EINTR, false}, Case{10, faults::k_short, false},
                         Case{8192, faults::k_short, false}}) {
        SCOPED_TRACE(std::to_string(c.piece) + " bytes a read, error " + std::to_string(c.error));
        auto opened = platform::InputFile::open(path_);
        ASSERT_TRUE(opened) << opened.error().message;
        faults::inject(Call::read, c.error == EIO ? 2 : 0, c.error);
        std::vector<std::uint8_t> got(20000);
        std::size_t at = 0;
        while (at < got.size()) {
            const std::size_t n =
                opened.value().read(got.data() + at, std::min(c.piece, got.size() - at));
            if (n == 0) break;
            at += n;
        }
        faults::clear();
        EXPECT_EQ(opened.value().failed(), c.fails);
        if (c.fails) {
            EXPECT_LT(at, got.size());
            EXPECT_EQ(opened.value().read_error().message, "read error: Input/output error");
        } else {
            EXPECT_EQ(got, content(20000));
        }
    }
}

// Opening, seeking and whole-file reads failing: each says why.
TEST_F(InputFileFaults, OpenSeekAndWholeReadsSayWhy) {
    faults::inject(Call::fstat, 2, EIO);  // the size, after the regular-file check
    auto opened = platform::InputFile::open(path_);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().message, "Input/output error");

    auto file = platform::InputFile::open(path_);
    ASSERT_TRUE(file);
    faults::inject(Call::lseek, 1, EIO);
    EXPECT_FALSE(file.value().seek(10));
    EXPECT_TRUE(file.value().failed());
    EXPECT_EQ(file.value().read_error().message, "read error: Input/output error");

    faults::inject(Call::read, 1, EIO);
    auto whole = platform::read_file(path_);
    ASSERT_FALSE(whole);
    EXPECT_EQ(whole.error().message, "read error: Input/output error");
}

// A file cut shorter while it is read: a read comes up short with no error
// from the system, and the reason says so.
TEST_F(InputFileFaults, AFileThatShrinksSaysSo) {
    auto opened = platform::InputFile::open(path_);
    ASSERT_TRUE(opened);
    ASSERT_EQ(::truncate(path_.c_str(), 100), 0);
    std::vector<std::uint8_t> got(20000);
    EXPECT_EQ(opened.value().read(got.data(), got.size()), 100u);
    EXPECT_FALSE(opened.value().failed());
    EXPECT_EQ(opened.value().read_error().message, "read error: the file shrank while it was read");
}

}  // namespace
