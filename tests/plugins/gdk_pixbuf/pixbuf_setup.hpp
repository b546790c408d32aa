// SPDX-License-Identifier: GPL-3.0-or-later
// What the gdk-pixbuf tests set up around the built loader: a MIME database
// that knows KPAL files (gdk-pixbuf finds a file's loader through GIO's idea
// of its type) and a loader cache of gdk-pixbuf's own format.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace plugin_test {

// A MIME database in dir/share/mime with the package's KPAL type. Returns the
// XDG_DATA_DIRS value that puts it before the system's, or an empty string
// (after a test failure) when update-mime-database fails.
std::string make_mime_database(const std::filesystem::path& dir);

// dir/loaders.cache, written by gdk-pixbuf-query-loaders for the built loader
// and `others`; its path, or an empty string (after a test failure).
std::string make_loader_cache(const std::filesystem::path& dir,
                              const std::vector<std::string>& others = {});

// The loader folder of the system's gdk-pixbuf.
std::filesystem::path system_loaders();

}  // namespace plugin_test
