// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/temp_dir.hpp"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace testing_support {

// Gives a test its own folder and simple file access. TempDir creates the folder on construction
// and deletes the tree on destruction. Its destructor uses error codes, as an exception there
// would end the process, while write_bytes and read_bytes throw so that a test cannot go on with
// missing data.
TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kpal-test-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so pattern holds the real path afterwards.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // Tests may make folders read-only; give write access back before removing.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // Runs before the iterator advances into this folder, which it could not open without
        // access.
        if (it->is_directory(ec))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
    }
    // The iteration visits only what is inside path_, so the folder itself is handled here.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
}

void write_bytes(const std::string& path, std::span<const std::uint8_t> bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // A failed open also shows here, since it leaves the stream in a failed state.
    if (!out) throw std::runtime_error("cannot write " + path);
}

std::vector<std::uint8_t> read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    // Stream buffer iterators take the bytes as they are, skipping no whitespace; an empty file
    // gives an empty vector.
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in),
                                     std::istreambuf_iterator<char>());
}

bool file_exists(const std::string& path) {
    // With an error code a failed lookup counts as absent and does not throw.
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

std::filesystem::path corpus_dir() {
    std::filesystem::path dir = KPAL_CORPUS_DIR;
    std::error_code ec;
    return std::filesystem::is_directory(dir, ec) ? dir : std::filesystem::path{};
}

}  // namespace testing_support
