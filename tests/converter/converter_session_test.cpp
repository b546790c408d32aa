// SPDX-License-Identifier: GPL-3.0-or-later
// The converter where it meets the user's session: the message box in a
// private X server (shown only when no terminal is there, once for several
// files), and the signals that stop it (nothing left behind, no process, no
// box).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/bmp_builder.hpp"
#include "tests/support/run_program.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_helpers.hpp"
#include "tests/support/tga_builder.hpp"
#include "tests/viewer/x_session.hpp"

namespace {

using testing_support::Bytes;
using testing_support::read_bytes;
using testing_support::RunningProgram;
using testing_support::TempDir;
using testing_support::write_bytes;
using viewer_test::PrivateXServer;

constexpr double k_box_seconds = 20;  // generous: sanitizer builds start slowly
constexpr double k_end_seconds = 10;
const Bytes k_earlier = {'e', 'a', 'r', 'l', 'i', 'e', 'r'};

std::vector<std::uint32_t> distinct_colours(int n) {
    std::vector<std::uint32_t> c;
    for (int i = 0; i < n; ++i) c.push_back(static_cast<std::uint32_t>(i) * 0x010305u & 0xFFFFFF);
    return c;
}

Bytes too_many_colours_bmp() { return testing_support::make_bmp24(257, 1, distinct_colours(257)); }
Bytes one_pixel_bmp() { return testing_support::make_bmp24(1, 1, {0x0000FF}); }

std::vector<std::string> names_in(const TempDir& dir) {
    std::vector<std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        out.push_back(entry.path().filename().string());
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Live processes whose parent is this test and whose name is "converter":
// with this test as the subreaper, a box process that outlived the converter
// would be one of them.
std::vector<pid_t> converters_left(bool zombies = false) {
    std::vector<pid_t> out;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string pid = entry.path().filename().string();
        if (!std::all_of(pid.begin(), pid.end(), ::isdigit)) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        const auto open = line.find('(');
        const auto close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close + 4 >= line.size())
            continue;
        const std::string name = line.substr(open + 1, close - open - 1);
        const char state = line[close + 2];
        const long parent = std::atol(line.c_str() + close + 4);
        if (name == "converter" && (state == 'Z') == zombies && parent == ::getpid())
            out.push_back(std::stoi(pid));
    }
    return out;
}

bool no_converter_left_within(double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!converters_left().empty()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

bool no_window_within(Display* display, const std::string& title, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!viewer_test::no_window(display, title)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

class ConverterSession : public ::testing::Test {
  protected:
    void SetUp() override {
        // Orphans of the converter come to this process, where they can be seen.
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    }

    void start_x_server() {
        std::string why_not;
        server_ = PrivateXServer::start(1024, 768, why_not);
        if (!server_) GTEST_SKIP() << "no X server for the box tests: " << why_not;
    }

    std::unique_ptr<RunningProgram> start_converter(const std::vector<std::string>& args) {
        std::vector<std::string> env = {"-WAYLAND_DISPLAY"};
        env.push_back(server_ ? "DISPLAY=" + server_->name() : "-DISPLAY");
        return std::make_unique<RunningProgram>(KPAL_CONVERTER_PATH, args, env,
                                                dir_.file("converter.err"));
    }

    Display* display() const { return server_->display(); }

    std::unique_ptr<PrivateXServer> server_;
    TempDir dir_;
};

// ---- The box ----------------------------------------------------------------

struct TerminalCase {
    const char* name;
    int terminal_fd;  // the standard stream that is a terminal
};

void PrintTo(const TerminalCase& c, std::ostream* os) { *os << c.name; }

class ConverterOnATerminal : public ConverterSession,
                             public ::testing::WithParamInterface<TerminalCase> {};

// Started from a terminal, the stderr line is the message: the program ends
// at once, though a display is there, and no box appears.
TEST_P(ConverterOnATerminal, ShowsNoBox) {
    start_x_server();
    const std::string input = dir_.file("many.bmp");
    write_bytes(input, too_many_colours_bmp());
    const auto r = testing_support::run_program_on_terminal(
        KPAL_CONVERTER_PATH, {input}, {"DISPLAY=" + server_->name(), "-WAYLAND_DISPLAY"},
        GetParam().terminal_fd, 20);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "converter: " + input +
                         ": 257 colours; at most 256 fit (--colours 256 reduces them)\n");
    EXPECT_TRUE(viewer_test::no_window(display(), "Error"));
}

INSTANTIATE_TEST_SUITE_P(Streams, ConverterOnATerminal,
                         ::testing::Values(TerminalCase{"stdin", 0}, TerminalCase{"stdout", 1},
                                           TerminalCase{"stderr", 2}),
                         testing_support::CaseName{});

struct BoxCase {
    const char* name;
    std::vector<std::string> files;  // "many" files have 257 colours, "ok" ones convert
};

void PrintTo(const BoxCase& c, std::ostream* os) { *os << c.name; }

class ConverterFromTheDesktop : public ConverterSession,
                                public ::testing::WithParamInterface<BoxCase> {};

// Without a terminal one box says it, once, after every file is done; once it
// is dismissed the program ends.
TEST_P(ConverterFromTheDesktop, ShowsOneBoxAtTheEnd) {
    start_x_server();
    std::vector<std::string> args;
    for (const std::string& name : GetParam().files) {
        args.push_back(dir_.file(name + ".bmp"));
        write_bytes(args.back(),
                    name.starts_with("many") ? too_many_colours_bmp() : one_pixel_bmp());
    }
    auto converter = start_converter(args);
    const auto box = viewer_test::wait_for_window(display(), "Error", k_box_seconds);
    ASSERT_NE(box, 0u) << converter->err();
    // Every file is done before the box comes.
    for (const std::string& path : args) {
        const bool ok = std::filesystem::path(path).filename().string().starts_with("ok");
        EXPECT_EQ(testing_support::file_exists(path + ".kpal"), ok) << path;
    }
    const std::string err = converter->err();
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'),
              std::count_if(args.begin(), args.end(),
                            [](auto& p) { return p.find("/many") != std::string::npos; }))
        << err;
    viewer_test::send_close_request(display(), box);
    ASSERT_TRUE(converter->wait(k_end_seconds)) << "a second box?";
    EXPECT_EQ(converter->exit_code(), 1);
    EXPECT_TRUE(viewer_test::no_window(display(), "Error"));
}

INSTANTIATE_TEST_SUITE_P(Cases, ConverterFromTheDesktop,
                         ::testing::Values(BoxCase{"one_file", {"many"}},
                                           BoxCase{"several_files",
                                                   {"ok1", "many1", "ok2", "many2", "ok3"}}),
                         testing_support::CaseName{});

struct NoBoxCase {
    const char* name;
    std::vector<std::string> options;
    std::vector<std::string> env;
};

void PrintTo(const NoBoxCase& c, std::ostream* os) { *os << c.name; }

class ConverterWithoutTheBox : public ConverterSession,
                               public ::testing::WithParamInterface<NoBoxCase> {};

// A scripted run that says so never waits for a person: with a display and
// no terminal, --no-box or KPAL_NO_BOX=1 ends by itself with the usual line,
// and no box comes.
TEST_P(ConverterWithoutTheBox, EndsByItselfWithTheUsualLine) {
    start_x_server();
    const std::string input = dir_.file("many.bmp");
    write_bytes(input, too_many_colours_bmp());
    std::vector<std::string> args = GetParam().options;
    args.push_back(input);
    std::vector<std::string> env = {"-WAYLAND_DISPLAY", "DISPLAY=" + server_->name()};
    env.insert(env.end(), GetParam().env.begin(), GetParam().env.end());
    RunningProgram converter(KPAL_CONVERTER_PATH, args, env, dir_.file("converter.err"));
    ASSERT_TRUE(converter.wait(k_end_seconds)) << "it waits for a box";
    EXPECT_EQ(converter.exit_code(), 1);
    EXPECT_EQ(converter.err(), "converter: " + input +
                                   ": 257 colours; at most 256 fit (--colours 256 reduces them)\n");
    EXPECT_TRUE(viewer_test::no_window(display(), "Error"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConverterWithoutTheBox,
    ::testing::Values(NoBoxCase{"option", {"--no-box"}, {"-KPAL_NO_BOX"}},
                      NoBoxCase{"variable", {}, {"KPAL_NO_BOX=1"}},
                      NoBoxCase{"option_and_variable_0", {"--no-box"}, {"KPAL_NO_BOX=0"}}),
    testing_support::CaseName{});

// ---- Signals ------------------------------------------------------------------

struct SignalCase {
    const char* name;
    int signal_number;
};

void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

const auto k_signals = ::testing::Values(
    SignalCase{"sigint", SIGINT}, SignalCase{"sigterm", SIGTERM}, SignalCase{"sighup", SIGHUP});

class ConverterInterrupted : public ConverterSession,
                             public ::testing::WithParamInterface<SignalCase> {};

// A TGA header alone stands for a black picture of 20000 x 20000 pixels,
// which takes a while to index and write.
Bytes large_tga() {
    testing_support::TgaHeader h;
    h.width = 20000;
    h.height = 20000;
    return testing_support::make_tga(h, {});
}

bool is_temporary_of(const std::string& name, const std::string& target) {
    return name.size() == target.size() + 7 && name.starts_with(target + ".");
}

// True while the program writes a temporary of target: one with a name, or
// one without (Linux shows those among its open files as "DIR/#INODE (deleted)").
bool writing_temporary(pid_t pid, const TempDir& dir, const std::string& target) {
    const auto names = names_in(dir);
    if (std::any_of(names.begin(), names.end(),
                    [&](const std::string& n) { return is_temporary_of(n, target); }))
        return true;
    std::error_code error;
    const std::string unnamed = (dir.path() / "#").string();
    for (const auto& fd :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        const std::string to = std::filesystem::read_symlink(fd.path(), error).string();
        if (to.starts_with(unnamed) && to.ends_with(" (deleted)")) return true;
    }
    return false;
}

// Stopped while its temporary file exists: the signal then comes during the
// conversion however fast or slow the machine is. Returns false when the
// conversion ended before it could be caught.
bool stop_during_conversion(RunningProgram& converter, const TempDir& dir,
                            const std::string& target) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        if (writing_temporary(converter.pid(), dir, target)) {
            ::kill(converter.pid(), SIGSTOP);
            if (writing_temporary(converter.pid(), dir, target)) return true;
            ::kill(converter.pid(), SIGCONT);
        }
        if (converter.wait(0)) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// During a long conversion: the temporary file goes, the outputs written
// before stay, the earlier output of the interrupted picture is untouched,
// and the program ends by the signal.
TEST_P(ConverterInterrupted, DuringAConversionLeavesNothing) {
    const int sig = GetParam().signal_number;
    write_bytes(dir_.file("small.bmp"), one_pixel_bmp());
    write_bytes(dir_.file("large.tga"), large_tga());
    write_bytes(dir_.file("large.tga.kpal"), k_earlier);
    auto converter = start_converter({dir_.file("small.bmp"), dir_.file("large.tga")});
    ASSERT_TRUE(stop_during_conversion(*converter, dir_, "large.tga.kpal")) << converter->err();
    // The small picture is done long before the large one.
    for (int i = 0; i < 1000 && !testing_support::file_exists(dir_.file("small.bmp.kpal")); ++i) {
        ::kill(converter->pid(), SIGCONT);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ::kill(converter->pid(), SIGSTOP);
    }
    ::kill(converter->pid(), sig);
    ::kill(converter->pid(), SIGCONT);
    ASSERT_TRUE(converter->wait(k_end_seconds));
    EXPECT_EQ(converter->ending_signal(), sig) << converter->err();
    EXPECT_EQ(names_in(dir_),
              (std::vector<std::string>{"converter.err", "large.tga", "large.tga.kpal", "small.bmp",
                                        "small.bmp.kpal"}));
    EXPECT_EQ(read_bytes(dir_.file("large.tga.kpal")), k_earlier);
    EXPECT_TRUE(no_converter_left_within(k_end_seconds));
}

// While the box is up: box and program go, and what was written stays.
TEST_P(ConverterInterrupted, WhileTheBoxIsUpTakesTheBoxAlong) {
    start_x_server();
    const int sig = GetParam().signal_number;
    write_bytes(dir_.file("ok.bmp"), one_pixel_bmp());
    write_bytes(dir_.file("many.bmp"), too_many_colours_bmp());
    write_bytes(dir_.file("many.bmp.kpal"), k_earlier);
    auto converter = start_converter({dir_.file("ok.bmp"), dir_.file("many.bmp")});
    ASSERT_NE(viewer_test::wait_for_window(display(), "Error", k_box_seconds), 0u)
        << converter->err();
    ::kill(converter->pid(), sig);
    ASSERT_TRUE(converter->wait(k_end_seconds));
    EXPECT_EQ(converter->ending_signal(), sig) << converter->err();
    // The box's process was reaped by the program before it ended: none came
    // here as a zombie, as it would where nothing reaps orphans.
    for (int i = 0; i < 25 && converters_left(true).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(converters_left(true).empty()) << "the box's process was left unreaped";
    EXPECT_TRUE(no_window_within(display(), "Error", k_end_seconds));
    EXPECT_TRUE(no_converter_left_within(k_end_seconds));
    EXPECT_EQ(names_in(dir_), (std::vector<std::string>{"converter.err", "many.bmp",
                                                        "many.bmp.kpal", "ok.bmp", "ok.bmp.kpal"}));
    EXPECT_EQ(read_bytes(dir_.file("many.bmp.kpal")), k_earlier);
}

INSTANTIATE_TEST_SUITE_P(Signals, ConverterInterrupted, k_signals, testing_support::CaseName{});

}  // namespace
