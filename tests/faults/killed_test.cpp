// SPDX-License-Identifier: GPL-3.0-or-later
// A converter killed outright (SIGKILL, which no handler sees) while it
// writes an output: the unfinished output has no name, so nothing is left.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/bmp_builder.hpp"
#include "tests/support/run_program.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

// True while the program writes an output: a file without a name in dir that
// it holds open (Linux shows it as "DIR/#INODE (deleted)"), or a temporary
// name beside an output.
bool writing(pid_t pid, const TempDir& dir) {
    std::error_code error;
    for (const auto& e : fs::directory_iterator(dir.path(), error)) {
        if (e.path().filename().string().find(".kpal.") != std::string::npos) return true;
    }
    const std::string unnamed = (dir.path() / "#").string();
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        const std::string to = fs::read_symlink(fd.path(), error).string();
        if (to.starts_with(unnamed) && to.ends_with(" (deleted)")) return true;
    }
    return false;
}

TEST(ConverterKilled, WhileWritingLeavesNothing) {
    const TempDir dir;
    std::vector<std::string> args;
    const auto picture = testing_support::make_noise_bmp8(2048, 2048, 1);
    for (int i = 0; i < 8; ++i) {
        std::string name = std::to_string(i);
        name.append(".bmp");
        args.push_back(dir.file(name));
        testing_support::write_bytes(args.back(), picture);
    }
    const std::string err =
        (dir.path().parent_path() / (dir.path().filename().string() + ".err")).string();
    testing_support::RunningProgram converter(KPAL_CONVERTER_PATH, args,
                                              {"-DISPLAY", "-WAYLAND_DISPLAY"}, err);
    bool caught = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!caught && !converter.wait(0) && std::chrono::steady_clock::now() < deadline) {
        caught = writing(converter.pid(), dir);
        if (!caught) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    fs::remove(err);
    if (!caught) GTEST_SKIP() << "the batch ended before it could be caught writing";
    ::kill(converter.pid(), SIGKILL);
    ASSERT_TRUE(converter.wait(30));
    EXPECT_EQ(converter.ending_signal(), SIGKILL);
    for (const auto& e : fs::directory_iterator(dir.path())) {
        const std::string name = e.path().filename().string();
        EXPECT_TRUE(name.ends_with(".bmp") || name.ends_with(".bmp.kpal")) << name << " was left";
    }
}

}  // namespace
