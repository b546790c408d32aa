// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/plugins/gdk_pixbuf/pixbuf_setup.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/run_program.hpp"

namespace plugin_test {

std::string make_mime_database(const std::filesystem::path& dir) {
    const std::filesystem::path mime = dir / "share" / "mime";
    std::filesystem::create_directories(mime / "packages");
    std::filesystem::copy_file(KPAL_MIME_PACKAGE, mime / "packages" / "kpal.xml",
                               std::filesystem::copy_options::overwrite_existing);
    // update-mime-database reads the packages folder below the path it is given, so kpal.xml has
    // to be in place before this call.
    const auto update =
        testing_support::run_program(KPAL_UPDATE_MIME_DATABASE, {mime.string()}, {}, 60);
    EXPECT_EQ(update.exit_code, 0) << update.err;
    // EXPECT_EQ records the failure but goes on, and ASSERT_EQ cannot be used in a function that
    // returns a value, hence the second test.
    if (update.exit_code != 0) return {};
    // Setting XDG_DATA_DIRS replaces its default, so the two usual system folders are named again.
    return (dir / "share").string() + ":/usr/local/share:/usr/share";
}

std::string make_loader_cache(const std::filesystem::path& dir,
                              const std::vector<std::string>& others) {
    std::vector<std::string> modules = {KPAL_PIXBUF_LOADER};
    modules.insert(modules.end(), others.begin(), others.end());
    // In sanitizer builds the loader needs their runtimes, which the query
    // program, no sanitizer build, does not load itself.
    std::vector<std::string> env;
    // The macro is a string literal; when it is empty, env stays empty too. Leak detection is off
    // because leaks reported at exit would change the exit code checked below.
    if (*KPAL_SANITIZER_RUNTIMES)
        env = {"LD_PRELOAD=" KPAL_SANITIZER_RUNTIMES, "ASAN_OPTIONS=detect_leaks=0"};
    const auto result = testing_support::run_program(KPAL_QUERY_LOADERS, modules, env, 60);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_NE(result.out.find("\"image/x-kpal\""), std::string::npos) << result.out;
    const std::filesystem::path path = dir / "loaders.cache";
    std::ofstream out(path, std::ios::binary);
    out << result.out;
    // Closing flushes the buffer, so a write that fails late still shows in the stream's state
    // tested next.
    out.close();
    EXPECT_TRUE(out) << "cannot write " << path;
    return result.exit_code == 0 && out ? path.string() : std::string();
}

std::filesystem::path system_loaders() { return KPAL_SYSTEM_LOADERS; }

}  // namespace plugin_test
