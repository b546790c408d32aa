// SPDX-License-Identifier: GPL-3.0-or-later
// Eye of GNOME opens a KPAL file through the loader: eog runs in a private
// Xvfb with a loader cache of the system's loaders and the built one, and the
// picture's pixels must turn up, unscaled, somewhere in a screenshot.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/plugins/gdk_pixbuf/pixbuf_setup.hpp"
#include "tests/plugins/pictures/kpal_pictures.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/viewer/x_session.hpp"

// Xlib's macros (None, Bool, Status) after every other header.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

namespace fs = std::filesystem;
using plugin_test::Bytes;

// Both sides are well under the 800 by 600 screen, so the whole picture can show at its own size,
// and they differ, so swapped sides could not match.
constexpr int k_width = 48;
constexpr int k_height = 32;

// Four quadrants and a diagonal, so that no shift or mirror of the picture
// matches it.
std::uint32_t picture_colour(int x, int y) {
    // The diagonal is tested first and so overrides the quadrants. It runs from (0, 0) to (31, 31)
    // and crosses every quadrant but the top right one.
    if (x == y) return 0xFFFFFF;
    if (y < k_height / 2) return x < k_width / 2 ? 0xE02010 : 0x10C040;
    return x < k_width / 2 ? 0x2040F0 : 0xF0E000;
}

// Rows go in top first, three bytes a pixel without padding: 48 * 32 * 3 = 4608 bytes.
Bytes picture_file() {
    Bytes rgb;
    for (int y = 0; y < k_height; ++y)
        for (int x = 0; x < k_width; ++x) {
            const std::uint32_t c = picture_colour(x, y);
            // The casts keep the low eight bits of each shift, so 0xE02010 goes in as E0, 20, 10.
            rgb.insert(rgb.end(),
                       {static_cast<std::uint8_t>(c >> 16), static_cast<std::uint8_t>(c >> 8),
                        static_cast<std::uint8_t>(c)});
        }
    return plugin_test::encode_rgb_with_libkpal(k_width, k_height, rgb);
}

// Where the whole picture stands on the screen, or (-1, -1).
std::pair<int, int> find_picture(XImage* screen, int width, int height) {
    // The mask drops whatever lies above the 24 colour bits. The comparison needs a screen whose
    // pixels hold red in the highest of the three bytes, as picture_colour does.
    auto at = [&](int x, int y) {
        return static_cast<std::uint32_t>(XGetPixel(screen, x, y) & 0xFFFFFF);
    };
    // Both limits are inclusive, so a picture flush with an edge is found: on 800 by 600 the last
    // place tried is left 752, top 568, and no read leaves the image.
    for (int top = 0; top + k_height <= height; ++top) {
        for (int left = 0; left + k_width <= width; ++left) {
            // The first differing pixel ends both inner loops, which keeps a search of some
            // 428,000 places affordable. Equality is exact, so a scaled or blended picture is not
            // found.
            bool match = true;
            for (int y = 0; match && y < k_height; ++y)
                for (int x = 0; match && x < k_width; ++x)
                    match = at(left + x, top + y) == picture_colour(x, y);
            if (match) return {left, top};
        }
    }
    return {-1, -1};
}

// FAIL and GTEST_SKIP return from this function only, so a caller has to return as well; both
// being void allows "return skip_or_fail(...)".
void skip_or_fail(const std::string& why) {
    if (plugin_test::plugins_required()) FAIL() << why;
    GTEST_SKIP() << why;
}

TEST(EyeOfGnome, ShowsAKpalPicture) {
    if (!fs::exists(KPAL_EOG)) return skip_or_fail(std::string(KPAL_EOG) + " is not installed");
    std::string why_not;
    auto server = viewer_test::PrivateXServer::start(800, 600, why_not);
    if (!server) return skip_or_fail(why_not);

    testing_support::TempDir dir;
    // Every loader of the system (eog draws its icons with them) and the built one.
    std::vector<std::string> loaders;
    for (const auto& entry : fs::directory_iterator(plugin_test::system_loaders()))
        if (entry.path().extension() == ".so") loaders.push_back(entry.path().string());
    const std::string cache = plugin_test::make_loader_cache(dir.path(), loaders);
    const std::string data_dirs = plugin_test::make_mime_database(dir.path());
    ASSERT_FALSE(cache.empty() || data_dirs.empty());
    const std::string picture = dir.file("picture.kpal");
    testing_support::write_bytes(picture, picture_file());
    fs::create_directories(dir.path() / "home");

    // The module file replaces the system's loader cache for eog, which is why the system's
    // loaders were gathered above. Settings stay in memory and the home folders are in the
    // temporary one, so the user's own configuration plays no part.
    std::vector<std::string> env = {"DISPLAY=" + server->name(),
                                    "-WAYLAND_DISPLAY",
                                    "-DBUS_SESSION_BUS_ADDRESS",
                                    "HOME=" + (dir.path() / "home").string(),
                                    "XDG_CONFIG_HOME=" + (dir.path() / "home").string(),
                                    "XDG_CACHE_HOME=" + (dir.path() / "home").string(),
                                    "XDG_DATA_HOME=" + (dir.path() / "home").string(),
                                    "XDG_DATA_DIRS=" + data_dirs,
                                    "GDK_PIXBUF_MODULE_FILE=" + cache,
                                    "GSETTINGS_BACKEND=memory",
                                    "NO_AT_BRIDGE=1",
                                    "GDK_BACKEND=x11"};
    viewer_test::BackgroundProgram eog(KPAL_EOG, {picture}, env, dir.file("eog.err"));
    const auto window = viewer_test::wait_for_window(server->display(), "picture.kpal", 30);
    ASSERT_NE(window, 0u) << "no eog window titled picture.kpal; eog said:\n" << eog.err();

    std::pair<int, int> found = {-1, -1};
    // A window can exist before its picture is painted, so the screen is polled, with a time limit
    // of its own.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (found.first < 0 && std::chrono::steady_clock::now() < deadline) {
        // The size must stay that of the server started above: XGetImage refuses an area reaching
        // outside the root window.
        XImage* screen = XGetImage(server->display(), DefaultRootWindow(server->display()), 0, 0,
                                   800, 600, AllPlanes, ZPixmap);
        if (screen) {
            found = find_picture(screen, 800, 600);
            XDestroyImage(screen);
        }
        if (found.first < 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Column 0 is a valid place, so only a negative value means not found.
    EXPECT_GE(found.first, 0) << "the picture's pixels are nowhere on the screen; eog said:\n"
                              << eog.err();
    EXPECT_TRUE(eog.running()) << eog.err();
}

}  // namespace
