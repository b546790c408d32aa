// SPDX-License-Identifier: GPL-3.0-or-later
// The viewer in a real X server of its own: what the window shows, pixel for
// pixel, how it follows a resize, the boxes before it, and how it ends.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "format-cpp/writer.hpp"
#include "tests/support/bmp_builder.hpp"
#include "tests/support/convert_bytes.hpp"
#include "tests/support/run_program.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/viewer/x_session.hpp"

namespace {

using testing_support::TempDir;
using viewer_test::BackgroundProgram;
using viewer_test::PrivateXServer;
using viewer_test::WindowId;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t k_grey = 0xF0F0F0;  // the window background, 0xRRGGBB
constexpr int k_screen_width = 1280;
constexpr int k_screen_height = 1024;
constexpr double k_window_seconds = 20;  // generous: sanitizer builds start slowly
constexpr double k_exit_seconds = 10;

class VectorSink final : public format::ByteSink {
  public:
    void write(const std::uint8_t* data, std::size_t n) override {
        bytes.insert(bytes.end(), data, data + n);
    }
    Bytes bytes;
};

// Palette entries are format colours (red in the low byte); the screen gives 0xRRGGBB.
std::uint32_t screen_colour(format::Rgb c) {
    return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
}

using IndexOf = std::function<std::uint8_t(int x, int y)>;  // row 0 at the top

// A KPAL file as the writer makes it, from a palette and the index of each pixel.
Bytes kpal_file(int width, int height, const std::vector<format::Rgb>& palette,
                const IndexOf& index_of) {
    std::vector<std::uint8_t> indices;
    indices.reserve(static_cast<std::size_t>(width) * height);
    for (int y = height - 1; y >= 0; --y)
        for (int x = 0; x < width; ++x) indices.push_back(index_of(x, y));
    VectorSink sink;
    format::write_kpal(sink, width, height, palette, indices);
    return sink.bytes;
}

// What the screen shows for a picture at the top-left corner of a window of
// the given inner size: the picture where it reaches, grey elsewhere.
viewer_test::Expected shown(int width, int height,
                            const std::function<std::uint32_t(int, int)>& picture, int window_width,
                            int window_height) {
    return [=](int x, int y) -> std::uint32_t {
        if (x >= window_width || y >= window_height) return 0;  // never asked
        return (x < width && y < height) ? picture(x, y) : k_grey;
    };
}

class ViewerWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string why_not;
        server_ = PrivateXServer::start(k_screen_width, k_screen_height, why_not);
        if (!server_) GTEST_SKIP() << "no X server for the window tests: " << why_not;
    }

    std::unique_ptr<BackgroundProgram> start_viewer(const std::string& file) {
        return std::make_unique<BackgroundProgram>(
            KPAL_VIEWER_PATH, std::vector<std::string>{file},
            std::vector<std::string>{"DISPLAY=" + server_->name(), "-WAYLAND_DISPLAY",
                                     "-SDL_VIDEODRIVER"},
            dir_.file("viewer.err"));
    }

    // The viewer's window once it is mapped, checked to sit at the top-left
    // corner with an inner area of 500 x 500.
    WindowId viewer_window() {
        const WindowId window = viewer_test::wait_for_window(display(), "Viewer", k_window_seconds);
        if (window) {
            const auto g = viewer_test::window_geometry(display(), window);
            EXPECT_EQ(g.x, 0);
            EXPECT_EQ(g.y, 0);
            EXPECT_EQ(g.width, 500);
            EXPECT_EQ(g.height, 500);
        }
        return window;
    }

    void expect_screen(int width, int height, const viewer_test::Expected& expected) {
        EXPECT_EQ(
            viewer_test::wait_for_screen(display(), width, height, expected, k_window_seconds), "")
            << "screen " << width << " x " << height;
    }

    // Sends the close request and expects the program to end with exit code 0.
    void close_and_expect_exit_0(WindowId window, BackgroundProgram& viewer) {
        viewer_test::send_close_request(display(), window);
        EXPECT_EQ(viewer.wait(k_exit_seconds), 0) << viewer.err();
    }

    Display* display() const { return server_->display(); }

    std::unique_ptr<PrivateXServer> server_;
    TempDir dir_;
};

TEST_F(ViewerWindow, SmallPictureSitsTopLeftOnTheGreyBackground) {
    // Every neighbour differs, so the writer stores raw data; any shift, flip
    // or swapped colour channel shows.
    const std::vector<format::Rgb> palette = {0x0000FF, 0x00FF00, 0xFF0000, 0x123456, 0xFFFFFF};
    const auto index_of = [](int x, int y) {
        return static_cast<std::uint8_t>((x * 2 + y * 3) % 5);
    };
    const std::string file = dir_.file("small.kpal");
    testing_support::write_bytes(file, kpal_file(100, 50, palette, index_of));

    auto viewer = start_viewer(file);
    const WindowId window = viewer_window();
    ASSERT_NE(window, 0u) << viewer->err();
    const auto expected = shown(
        100, 50, [&](int x, int y) { return screen_colour(palette[index_of(x, y)]); }, 500, 500);
    expect_screen(500, 500, expected);
    // Uncovered parts are painted again.
    viewer_test::cover_and_uncover(display(), 40, 20, 300, 300);
    expect_screen(500, 500, expected);
    close_and_expect_exit_0(window, *viewer);
    EXPECT_EQ(viewer->err(), "");
}

TEST_F(ViewerWindow, LargePictureIsCutAndFollowsTheWindowSize) {
    // 256 colours (the file stores colour_count 0), in runs that cross rows.
    std::vector<format::Rgb> palette;
    for (int i = 0; i < 256; ++i)
        palette.push_back(static_cast<format::Rgb>(i * 0x3B1F07u) & 0xFFFFFF);
    const auto index_of = [](int x, int y) { return static_cast<std::uint8_t>(x / 37 + y * 11); };
    const auto colour = [&](int x, int y) { return screen_colour(palette[index_of(x, y)]); };
    const std::string file = dir_.file("large.kpal");
    const Bytes bytes = kpal_file(800, 600, palette, index_of);
    ASSERT_EQ(bytes[15], 0);
    testing_support::write_bytes(file, bytes);

    auto viewer = start_viewer(file);
    const WindowId window = viewer_window();
    ASSERT_NE(window, 0u) << viewer->err();
    expect_screen(500, 500, shown(800, 600, colour, 500, 500));

    viewer_test::resize_window(display(), window, 900, 700);
    expect_screen(900, 700, shown(800, 600, colour, 900, 700));

    viewer_test::resize_window(display(), window, 300, 200);
    expect_screen(300, 200, shown(800, 600, colour, 300, 200));

    close_and_expect_exit_0(window, *viewer);
}

TEST_F(ViewerWindow, ConverterOutputShowsExactly) {
    // From a bitmap through the converter to the screen: 256 colours in
    // short runs, so the file has colour_count 0 and run-length data.
    const int width = 160;
    const int height = 90;
    std::vector<std::uint32_t> pixels;  // format colours, row 0 first
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            pixels.push_back(static_cast<std::uint32_t>((x / 3 + y * 7) % 256) * 0x0B0503u &
                             0xFFFFFF);
    const std::string input = dir_.file("converted.bmp");
    const Bytes file =
        testing_support::convert_bytes(input, testing_support::make_bmp24(width, height, pixels));
    ASSERT_GE(file.size(), 16u);
    EXPECT_EQ(file[8], format::k_run_length);
    EXPECT_EQ(file[15], 0);

    auto viewer = start_viewer(input + ".kpal");
    const WindowId window = viewer_window();
    ASSERT_NE(window, 0u) << viewer->err();
    expect_screen(500, 500,
                  shown(
                      width, height,
                      [&](int x, int y) {
                          return screen_colour(pixels[static_cast<std::size_t>(y) * width + x]);
                      },
                      500, 500));
    close_and_expect_exit_0(window, *viewer);
}

TEST_F(ViewerWindow, DataEndingEarlyShowsTheBoxThenBottomRowsAndBlackAbove) {
    // 60 x 40 in runs of 7; the data stop at a pair boundary after 924
    // pixels: 15 full rows at the bottom and 24 pixels of the 16th.
    const std::vector<format::Rgb> palette = {0x0000FF, 0x00FF00, 0xFF0000};
    format::Header h;
    h.width = 60;
    h.height = 40;
    h.encoding = format::k_run_length;
    h.data_offset = 16 + 9;
    h.colour_count = 3;
    const int pairs = 132;
    h.data_size = 2 * pairs;
    const auto head = format::encode_header(h);
    Bytes bytes(head.begin(), head.end());
    for (format::Rgb c : palette)
        for (std::uint8_t b : format::palette_bytes(c)) bytes.push_back(b);
    for (int i = 0; i < pairs; ++i) {
        bytes.push_back(7);
        bytes.push_back(static_cast<std::uint8_t>(i % 3));
    }
    const std::string file = dir_.file("short.kpal");
    testing_support::write_bytes(file, bytes);

    auto viewer = start_viewer(file);
    const WindowId box = viewer_test::wait_for_window(display(), "Error", k_window_seconds);
    ASSERT_NE(box, 0u) << viewer->err();
    EXPECT_TRUE(viewer_test::no_window(display(), "Viewer"));
    viewer_test::send_close_request(display(), box);

    const WindowId window = viewer_window();
    ASSERT_NE(window, 0u) << viewer->err();
    const auto colour = [&](int x, int y) -> std::uint32_t {
        const int at = (39 - y) * 60 + x;  // position in pixel order
        return at < 7 * pairs ? screen_colour(palette[(at / 7) % 3]) : 0x000000;
    };
    expect_screen(500, 500, shown(60, 40, colour, 500, 500));
    close_and_expect_exit_0(window, *viewer);
    EXPECT_EQ(viewer->err(), "viewer: " + file + ": Error: Not enough data!\n");
}

TEST_F(ViewerWindow, WrongMagicShowsItsBoxAndNoWindow) {
    const std::string file = dir_.file("not.kpal");
    testing_support::write_bytes(
        file, Bytes{'L', 'A', 'P', 'X', 1, 0, 1, 0, 0, 19, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0});

    auto viewer = start_viewer(file);
    const WindowId box = viewer_test::wait_for_window(display(), "Fehler", k_window_seconds);
    ASSERT_NE(box, 0u) << viewer->err();
    EXPECT_TRUE(viewer->running());
    viewer_test::send_close_request(display(), box);
    EXPECT_EQ(viewer->wait(k_exit_seconds), 1) << viewer->err();
    EXPECT_TRUE(viewer_test::no_window(display(), "Viewer"));
    EXPECT_EQ(viewer->err(), "viewer: " + file + ": Fehler: Kein richtiges KPAL-File.\n");
}

TEST_F(ViewerWindow, LargestPictureShowsWithinTheMemoryBound) {
    // 32767 x 32767 of one colour: about 4.2 million pairs, 8 MB on disk.
    constexpr int side = format::k_max_dimension;
    const std::uint64_t pixels = std::uint64_t{side} * side;
    format::Header h;
    h.width = side;
    h.height = side;
    h.encoding = format::k_run_length;
    h.data_offset = 19;
    h.colour_count = 1;
    const auto head = format::encode_header(h);
    Bytes bytes(head.begin(), head.end());
    for (std::uint8_t b : format::palette_bytes(0x3399CC)) bytes.push_back(b);
    for (std::uint64_t left = pixels; left > 0;) {
        const auto n = static_cast<std::uint8_t>(left < 254 ? left : 254);
        bytes.push_back(n);
        bytes.push_back(0);
        left -= n;
    }
    const std::string file = dir_.file("largest.kpal");
    testing_support::write_bytes(file, bytes);

    auto viewer = start_viewer(file);
    const WindowId window = viewer_window();
    ASSERT_NE(window, 0u) << viewer->err();
    expect_screen(500, 500, [](int, int) -> std::uint32_t { return 0xCC9933; });
    close_and_expect_exit_0(window, *viewer);

    // Four bytes a pixel would be a full colour copy of the picture; the
    // viewer must stay well below that, whatever else it holds.
    const long limit_kb = static_cast<long>(pixels * 4 / 1024);
    const long rss_kb = viewer->max_rss_kb();
    std::printf("peak memory of the viewer: %ld MiB for %llu pixels\n", rss_kb / 1024,
                static_cast<unsigned long long>(pixels));
    EXPECT_GT(rss_kb, 0);
    EXPECT_LT(rss_kb, limit_kb);
}

}  // namespace
