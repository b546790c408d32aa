// SPDX-License-Identifier: GPL-3.0-or-later
// OutputFile: every byte written or one error at commit, the first one, and
// nothing but the target in its folder afterwards, whatever the system calls
// beneath it do.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <numeric>
#include <string>
#include <vector>

#include "platform/file.hpp"
#include "tests/faults/fault_calls.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_helpers.hpp"

namespace {

using faults::Call;
using testing_support::read_bytes;
using testing_support::TempDir;
using testing_support::write_bytes;
using Bytes = std::vector<std::uint8_t>;

const Bytes k_earlier = {'e', 'a', 'r', 'l', 'i', 'e', 'r'};

std::vector<std::string> names_in(const TempDir& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// How a writer hands its bytes over: pieces of these sizes, in turn, until
// the whole is written (1 goes through write_byte).
struct Pattern {
    const char* name;
    std::vector<std::size_t> pieces;
};

const Pattern k_patterns[] = {
    {"bytes", {1}},
    {"small_pieces", {100, 7, 3000}},
    {"blocks_across_the_buffer", {4000, 70000, 1, 12289}},
    {"whole_blocks", {8192, 4096}},
    {"one_large_block", {1 << 20}},
};

Bytes content(std::size_t n) {
    Bytes bytes(n);
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + (i >> 9));
    return bytes;
}

// Writes the content in the pattern's pieces and commits.
base::Status write_in_pieces(const std::string& path, const Bytes& bytes, const Pattern& p) {
    auto created = platform::OutputFile::create(path);
    if (!created) return created.error();
    platform::OutputFile& file = created.value();
    std::size_t at = 0;
    for (std::size_t i = 0; at < bytes.size(); ++i) {
        const std::size_t n = std::min(p.pieces[i % p.pieces.size()], bytes.size() - at);
        if (n == 1) {
            file.write_byte(bytes[at]);
        } else {
            file.write(bytes.data() + at, n);
        }
        at += n;
    }
    return file.commit();
}

class OutputFileFaults : public ::testing::TestWithParam<Pattern> {
  protected:
    void TearDown() override {
        faults::clear();
        faults::refuse_unnamed_files(false);
    }
};

// The nth write fails, for every n the file makes: commit names the first
// error, the earlier target stays, no temporary is left. Then short and
// interrupted writes at every other call: the file is written whole.
TEST_P(OutputFileFaults, EveryWriteFailingInTurn) {
    const Bytes bytes = content(1 << 20);
    for (const bool named : {false, true}) {
        faults::refuse_unnamed_files(named);
        for (long n = 1;; ++n) {
            SCOPED_TRACE("write " + std::to_string(n) + (named ? ", named temporary" : ""));
            const TempDir dir;
            const std::string target = dir.file("out.kpal");
            write_bytes(target, k_earlier);
            faults::inject(Call::write, n, ENOSPC);
            const base::Status s = write_in_pieces(target, bytes, GetParam());
            if (!faults::fired()) {
                EXPECT_TRUE(s) << s.error().message;
                EXPECT_EQ(read_bytes(target), bytes);
                break;
            }
            ASSERT_FALSE(s);
            EXPECT_EQ(s.error().message,
                      std::string("cannot write output: ") + std::strerror(ENOSPC));
            EXPECT_EQ(read_bytes(target), k_earlier);
            EXPECT_EQ(names_in(dir), std::vector<std::string>{"out.kpal"});
        }
    }
    for (const int error : {faults::k_short, EINTR}) {
        const TempDir dir;
        faults::inject(Call::write, 0, error);
        const base::Status s = write_in_pieces(dir.file("out.kpal"), bytes, GetParam());
        EXPECT_TRUE(s) << s.error().message;
        EXPECT_EQ(read_bytes(dir.file("out.kpal")), bytes);
    }
}

INSTANTIATE_TEST_SUITE_P(Patterns, OutputFileFaults, ::testing::ValuesIn(k_patterns),
                         testing_support::CaseName{});

struct CommitFault {
    const char* name;
    Call call;
    int error;
    bool named;
    const char* message;  // empty: the commit succeeds
};

class OutputFileCommit : public ::testing::TestWithParam<CommitFault> {
  protected:
    void TearDown() override {
        faults::clear();
        faults::refuse_unnamed_files(false);
    }
};

// Each step of commit failing once, or interrupted: reported as itself, or
// carried on.
TEST_P(OutputFileCommit, OneStepFailing) {
    const CommitFault& c = GetParam();
    faults::refuse_unnamed_files(c.named);
    const TempDir dir;
    const std::string target = dir.file("out.kpal");
    write_bytes(target, k_earlier);
    const Bytes bytes = content(5000);
    faults::inject(c.call, 1, c.error);
    const base::Status s = write_in_pieces(target, bytes, k_patterns[1]);
    EXPECT_TRUE(faults::fired());
    if (std::string(c.message).empty()) {
        EXPECT_TRUE(s) << s.error().message;
        EXPECT_EQ(read_bytes(target), bytes);
    } else {
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error().message, c.message);
        EXPECT_EQ(read_bytes(target), k_earlier);
    }
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"out.kpal"});
}

INSTANTIATE_TEST_SUITE_P(
    Steps, OutputFileCommit,
    ::testing::Values(CommitFault{"fsync_eio", Call::fsync, EIO, false,
                                  "cannot write output: Input/output error"},
                      CommitFault{"fsync_eintr", Call::fsync, EINTR, false, ""},
                      CommitFault{"fsync_einval", Call::fsync, EINVAL, false, ""},
                      CommitFault{"linkat_enospc", Call::linkat, ENOSPC, false,
                                  "cannot write output: No space left on device"},
                      CommitFault{"linkat_eintr", Call::linkat, EINTR, false, ""},
                      CommitFault{"close_eio", Call::close, EIO, true,
                                  "cannot write output: Input/output error"},
                      CommitFault{"rename_eacces", Call::rename, EACCES, false,
                                  "cannot write output: Permission denied"},
                      CommitFault{"rename_eacces_named", Call::rename, EACCES, true,
                                  "cannot write output: Permission denied"},
                      CommitFault{"rename_eintr", Call::rename, EINTR, true, ""},
                      CommitFault{"open_eintr", Call::open, EINTR, false, ""},
                      CommitFault{"open_eintr_named", Call::open, EINTR, true, ""}),
    testing_support::CaseName{});

class OutputFileNames : public ::testing::TestWithParam<bool> {
  protected:
    void TearDown() override { faults::refuse_unnamed_files(false); }
};

// While it is written the output has no name where the file system allows
// one without (so a killed program leaves nothing), else a temporary one
// beside the target; dropped uncommitted, it leaves nothing either way.
TEST_P(OutputFileNames, NothingLeftWhenDropped) {
    const bool named = GetParam();
    faults::refuse_unnamed_files(named);
    const TempDir dir;
    const std::string target = dir.file("out.kpal");
    write_bytes(target, k_earlier);
    {
        auto created = platform::OutputFile::create(target);
        ASSERT_TRUE(created) << created.error().message;
        created.value().write(content(10000).data(), 10000);
        const auto names = names_in(dir);
        if (named) {
            ASSERT_EQ(names.size(), 2u);
            EXPECT_TRUE(names[1].starts_with("out.kpal.")) << names[1];
        } else {
            EXPECT_EQ(names, std::vector<std::string>{"out.kpal"});
        }
    }
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"out.kpal"});
    EXPECT_EQ(read_bytes(target), k_earlier);
}

// The output's mode is that of a plain create, with either kind of temporary.
TEST_P(OutputFileNames, ModeIsThatOfAPlainCreate) {
    faults::refuse_unnamed_files(GetParam());
    const TempDir dir;
    const mode_t mask = ::umask(027);
    const base::Status s = write_in_pieces(dir.file("out.kpal"), content(10), k_patterns[1]);
    ::umask(mask);
    ASSERT_TRUE(s) << s.error().message;
    struct stat st {};
    ASSERT_EQ(::stat(dir.file("out.kpal").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

INSTANTIATE_TEST_SUITE_P(Temporaries, OutputFileNames, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& param_info) {
                             return std::string(param_info.param ? "named" : "unnamed");
                         });

// An earlier output nobody may write to is kept, whoever runs the program
// (root too); one that may be written is replaced.
TEST(OutputFileTarget, ReadOnlyEarlierOutputIsKept) {
    struct Case {
        mode_t mode;
        bool kept;
    };
    for (const Case c : {Case{0444, true}, Case{0400, true}, Case{0000, true}, Case{0644, false},
                         Case{0200, false}}) {
        SCOPED_TRACE(c.mode);
        const TempDir dir;
        const std::string target = dir.file("out.kpal");
        write_bytes(target, k_earlier);
        ASSERT_EQ(::chmod(target.c_str(), c.mode), 0);
        const base::Status s = write_in_pieces(target, content(100), k_patterns[1]);
        ::chmod(target.c_str(), 0644);
        if (c.kept) {
            ASSERT_FALSE(s);
            EXPECT_EQ(s.error().message,
                      std::string("cannot write output: ") + platform::k_read_only_output);
            EXPECT_EQ(read_bytes(target), k_earlier);
        } else {
            EXPECT_TRUE(s) << s.error().message;
            EXPECT_EQ(read_bytes(target), content(100));
        }
        EXPECT_EQ(names_in(dir), std::vector<std::string>{"out.kpal"});
    }
}

// A temporary left by a program killed outright carries a mark with its own
// name and no lock: the next output made in its folder removes it. A file
// being written (locked), a finished output (whose mark names the temporary
// it was) and the user's files stay.
TEST(OutputFileTarget, AbandonedTemporariesAreRemovedOthersKept) {
    const TempDir dir;
    const auto make = [&](const std::string& name, const std::string& mark) {
        const int fd = ::open(dir.file(name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        EXPECT_GE(fd, 0);
        if (!mark.empty() &&
            ::fsetxattr(fd, "user.kpal.temporary", mark.data(), mark.size(), 0) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    };
    const int abandoned = make("a.kpal.Ab12Cd", "a.kpal.Ab12Cd");
    if (abandoned < 0) GTEST_SKIP() << "no extended attributes here";
    ::close(abandoned);
    const int live = make("a.kpal.Ef34Gh", "a.kpal.Ef34Gh");
    ASSERT_EQ(::flock(live, LOCK_EX), 0);
    ::close(make("b.kpal.Ij56Kl", "b.kpal.Qr90St"));
    ::close(make("a.kpal.backup", ""));
    write_bytes(dir.file("c.kpal"), k_earlier);
    const base::Status s = write_in_pieces(dir.file("c.kpal"), content(10), k_patterns[1]);
    ::close(live);
    ASSERT_TRUE(s) << s.error().message;
    EXPECT_EQ(names_in(dir), (std::vector<std::string>{"a.kpal.Ef34Gh", "a.kpal.backup",
                                                       "b.kpal.Ij56Kl", "c.kpal"}));
    // The replacement went through a temporary name; the output keeps no mark.
    char mark[64];
    EXPECT_LT(::getxattr(dir.file("c.kpal").c_str(), "user.kpal.temporary", mark, sizeof mark), 0);
}

// A folder that is not there or cannot be written to: create says why.
TEST(OutputFileTarget, CreateNamesTheFolder) {
    const TempDir dir;
    auto missing = platform::OutputFile::create(dir.file("nowhere/out.kpal"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "cannot create output: No such file or directory");
    faults::inject(Call::open, 1, EACCES);
    auto refused = platform::OutputFile::create(dir.file("out.kpal"));
    faults::clear();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "cannot create output: Permission denied");
    EXPECT_TRUE(names_in(dir).empty());
}

}  // namespace
