// SPDX-License-Identifier: GPL-3.0-or-later
// The test folders and file helpers of tests/support/temp_dir.hpp on Windows.
#include <windows.h>

#include <fstream>
#include <random>
#include <stdexcept>

#include "tests/support/temp_dir.hpp"

namespace testing_support {

// Creating the folder is itself the test for a free name: CreateDirectoryW fails on an existing
// one, so two tests running at once cannot share a folder.
TempDir::TempDir() {
    std::random_device random;
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::filesystem::path candidate =
            base / ("kpal-test-" + std::to_string(random() % 1000000000u));
        if (::CreateDirectoryW(candidate.c_str(), nullptr)) {
            path_ = candidate;
            return;
        }
        // Only a name already taken is worth another try; any other error ends the loop and leads
        // to the exception.
        if (::GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
    throw std::runtime_error("cannot make a test folder in " + base.string());
}

TempDir::~TempDir() {
    // Errors go into ec because a destructor must not throw. Removal is tried even when the walk
    // stopped early.
    std::error_code ec;
    // Tests may make files read-only; Windows removes no read-only file.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        ::SetFileAttributesW(it->path().c_str(), FILE_ATTRIBUTE_NORMAL);
    }
    std::filesystem::remove_all(path_, ec);
}

void write_bytes(const std::string& path, std::span<const std::uint8_t> bytes) {
    // Binary mode keeps each '\n' byte from becoming "\r\n". An existing file is emptied first.
    std::ofstream out(std::filesystem::u8path(path), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // Catches a failed open as well, since the stream stays in its failed state through the write.
    if (!out) throw std::runtime_error("cannot write " + path);
}

std::vector<std::uint8_t> read_bytes(const std::string& path) {
    std::ifstream in(std::filesystem::u8path(path), std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    // An empty file gives an empty vector; only one that cannot be opened throws.
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in),
                                     std::istreambuf_iterator<char>());
}

bool file_exists(const std::string& path) {
    std::error_code ec;
    // With ec given, a failed query counts as absent instead of throwing.
    return std::filesystem::exists(std::filesystem::u8path(path), ec);
}

std::filesystem::path corpus_dir() {
    std::filesystem::path dir = KPAL_CORPUS_DIR;
    std::error_code ec;
    // An empty path tells the caller that the folder is not there.
    return std::filesystem::is_directory(dir, ec) ? dir : std::filesystem::path{};
}

}  // namespace testing_support
