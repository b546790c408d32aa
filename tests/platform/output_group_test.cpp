// SPDX-License-Identifier: GPL-3.0-or-later
// OutputGroup: every output of the group takes its name, or every target is
// as it was before (an earlier file with its bytes, no file where there was
// none), and nothing else is left in the folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/file.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_helpers.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include "tests/faults/fault_calls.hpp"
#endif

namespace {

using testing_support::read_bytes;
using testing_support::TempDir;
using testing_support::write_bytes;
using Bytes = std::vector<std::uint8_t>;
using Files = std::map<std::string, Bytes>;

Files files_in(const TempDir& dir) {
    Files files;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
        const std::string name = e.path().filename().string();
        files[name] = e.is_directory() ? Bytes{'/'} : read_bytes(e.path().string());
    }
    return files;
}

Bytes bytes_of(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Three outputs, "0.kpal" to "2.kpal", each holding "new N" (and, for the
// last, enough to need several writes), committed as a group.
struct GroupRun {
    base::Status status;
    std::size_t failed = 0;
    std::vector<std::string> left_behind;
};

Bytes new_bytes(int n) {
    Bytes bytes = bytes_of("new " + std::to_string(n));
    if (n == 2) bytes.resize(20000, 'x');
    return bytes;
}

GroupRun commit_three(const TempDir& dir) {
    GroupRun run;
    platform::OutputGroup group;
    for (int n = 0; n < 3; ++n) {
        auto out = platform::OutputFile::create(dir.file(std::to_string(n) + ".kpal"));
        if (!out) {
            run.status = out.error();
            run.failed = static_cast<std::size_t>(n);
            return run;
        }
        const Bytes bytes = new_bytes(n);
        out.value().write(bytes.data(), bytes.size());
        group.add(std::move(out.value()));
    }
    run.status = group.commit(run.left_behind);
    run.failed = group.failed();
    return run;
}

Files all_new() {
    Files files;
    for (int n = 0; n < 3; ++n) files[std::to_string(n) + ".kpal"] = new_bytes(n);
    return files;
}

// Earlier files for 0 and 1; none for 2.
Files earlier() { return {{"0.kpal", bytes_of("earlier 0")}, {"1.kpal", bytes_of("earlier 1")}}; }

void lay_out(const TempDir& dir, const Files& files) {
    for (const auto& [name, bytes] : files) write_bytes(dir.file(name), bytes);
}

TEST(OutputGroup, EveryOutputTakesItsNameOverEarlierFiles) {
    const TempDir dir;
    lay_out(dir, earlier());
    const GroupRun run = commit_three(dir);
    ASSERT_TRUE(run.status) << run.status.error().message;
    EXPECT_EQ(files_in(dir), all_new());
    EXPECT_TRUE(run.left_behind.empty());
}

// A target that cannot be replaced, at each place of the group: the earlier
// files before and after it keep their bytes, and no output keeps a name.
TEST(OutputGroup, ATargetInTheWayLeavesEveryEarlierFile) {
    for (int blocked = 0; blocked < 3; ++blocked) {
        SCOPED_TRACE("output " + std::to_string(blocked) + " is a folder");
        const TempDir dir;
        Files before = earlier();
        before.erase(std::to_string(blocked) + ".kpal");
        lay_out(dir, before);
        std::filesystem::create_directory(dir.path() / (std::to_string(blocked) + ".kpal"));
        before[std::to_string(blocked) + ".kpal"] = Bytes{'/'};
        const GroupRun run = commit_three(dir);
        ASSERT_FALSE(run.status);
        EXPECT_EQ(run.failed, static_cast<std::size_t>(blocked));
        EXPECT_TRUE(run.status.error().message.starts_with("cannot write output: "))
            << run.status.error().message;
        EXPECT_EQ(files_in(dir), before);
    }
}

// A read-only earlier file is kept, as by a single output, and so is every
// other earlier file of the group.
TEST(OutputGroup, AReadOnlyEarlierFileKeepsTheGroupFromItsNames) {
    const TempDir dir;
    lay_out(dir, earlier());
    const auto one = dir.path() / "1.kpal";
    std::filesystem::permissions(one,
                                 std::filesystem::perms::owner_write |
                                     std::filesystem::perms::group_write |
                                     std::filesystem::perms::others_write,
                                 std::filesystem::perm_options::remove);
    const GroupRun run = commit_three(dir);
    std::filesystem::permissions(one, std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
    ASSERT_FALSE(run.status);
    EXPECT_EQ(run.failed, 1u);
    EXPECT_EQ(run.status.error().message,
              std::string("cannot write output: ") + platform::k_read_only_output);
    EXPECT_EQ(files_in(dir), earlier());
}

#ifdef _WIN32

// An earlier file that another program holds open without sharing its
// deletion cannot be moved aside: the outputs named before it give the
// earlier files their names back.
TEST(OutputGroup, AnEarlierFileHeldOpenLeavesEveryEarlierFile) {
    const TempDir dir;
    Files before = earlier();
    before["2.kpal"] = bytes_of("earlier 2");
    lay_out(dir, before);
    const std::wstring held = (dir.path() / "2.kpal").wstring();
    const HANDLE h = ::CreateFileW(held.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    const GroupRun run = commit_three(dir);
    ::CloseHandle(h);
    ASSERT_FALSE(run.status);
    EXPECT_EQ(run.failed, 2u);
    EXPECT_EQ(run.status.error().message,
              "cannot write output: the file is in use by another program");
    EXPECT_EQ(files_in(dir), before);
}

#else

struct GroupFault {
    const char* name;
    faults::Call call;
    int error;
    bool named;  // outputs with a temporary name from the start
};

void PrintTo(const GroupFault& c, std::ostream* os) { *os << c.name; }

class OutputGroupFaults : public ::testing::TestWithParam<GroupFault> {
  protected:
    void TearDown() override {
        faults::clear();
        faults::refuse_unnamed_files(false);
    }
};

// The nth call of one kind failing, for every n until the group makes fewer:
// all names taken or none; an earlier file that cannot be removed at the end
// is no failure, but is said and marked for a later run's clean-up.
TEST_P(OutputGroupFaults, AllNamesOrNone) {
    const GroupFault& c = GetParam();
    faults::refuse_unnamed_files(c.named);
    for (long n = 1;; ++n) {
        SCOPED_TRACE("call " + std::to_string(n) + " fails");
        const TempDir dir;
        lay_out(dir, earlier());
        faults::inject(c.call, n, c.error);
        const GroupRun run = commit_three(dir);
        const bool fired = faults::fired();
        faults::clear();
        Files now = files_in(dir);
        if (!run.status) {
            EXPECT_TRUE(fired);
            EXPECT_EQ(now, earlier()) << run.status.error().message;
            EXPECT_NE(run.status.error().message.find(std::strerror(c.error)), std::string::npos)
                << run.status.error().message;
        } else {
            for (const std::string& left : run.left_behind) {
                const std::string name = left.substr(0, left.find(": "));
                EXPECT_EQ(now.erase(std::filesystem::path(name).filename().string()), 1u) << left;
            }
            EXPECT_EQ(now, all_new());
        }
        if (!fired || HasFailure()) {
            EXPECT_GT(n, 1) << "the fault never fired";
            return;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Calls, OutputGroupFaults,
    ::testing::Values(GroupFault{"open", faults::Call::open, EACCES, false},
                      GroupFault{"write", faults::Call::write, ENOSPC, false},
                      GroupFault{"fsync", faults::Call::fsync, EIO, false},
                      GroupFault{"close", faults::Call::close, EIO, true},
                      GroupFault{"linkat", faults::Call::linkat, ENOSPC, false},
                      GroupFault{"linkat_no_second_names", faults::Call::linkat, EPERM, false},
                      GroupFault{"rename", faults::Call::rename, EACCES, false},
                      GroupFault{"rename_named", faults::Call::rename, EROFS, true},
                      GroupFault{"unlink", faults::Call::unlink, EIO, false}),
    testing_support::CaseName{});

#endif

}  // namespace
