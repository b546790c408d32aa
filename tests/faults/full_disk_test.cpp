// SPDX-License-Identifier: GPL-3.0-or-later
// The converter on a disk that fills up: a small tmpfs of its own, mounted in
// a mount namespace of the test's (root only; skipped elsewhere), holding
// links to the pictures so that only the outputs take room. Every picture is
// written whole or named in one line, exit 1, nothing else left.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/png_writer.hpp"
#include "tests/support/run_program.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_helpers.hpp"

namespace {

namespace fs = std::filesystem;
using testing_support::Bytes;
using testing_support::read_bytes;
using testing_support::TempDir;
using testing_support::write_bytes;

// A palette picture without runs, so that its KPAL file is raw and large,
// while PNG's filters make the picture itself small.
Bytes sloped_png(int width, int height, int shift) {
    // Neighbouring pixels in a row always differ by 7 modulo 256, so no value repeats: with y and
    // shift 0, x = 36 gives 252 and x = 37 gives 259 % 256 = 3. The constant step along rows and
    // columns is what a PNG filter reduces to nearly uniform bytes.
    testing_support::PngPicture p;
    p.width = width;
    p.height = height;
    p.colour_type = 3;
    p.samples.resize(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            p.samples[static_cast<std::size_t>(y) * width + x] =
                static_cast<std::uint16_t>((x * 7 + y * 3 + shift) % 256);
    }
    // The lowest byte of each entry is 5c modulo 256, and since 5 is odd it differs for all 256
    // values of c, so no two palette entries are the same colour.
    for (std::uint32_t c = 0; c < 256; ++c) p.palette.push_back(c * 0x010305u);
    return testing_support::write_png(p);
}

// One disk size and one batch. The size goes as it stands into the size= option of mount, so it
// has to be in the form tmpfs accepts, such as "64k".
struct DiskCase {
    const char* name;
    const char* size;  // of the tmpfs
    int pictures;
    int side;  // each picture side × side pixels
};

// Splits at newlines and drops them. Empty text gives no lines, and a last line without its
// newline still counts.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

constexpr const char* k_unshare = "/usr/bin/unshare";

class FullDisk : public ::testing::TestWithParam<DiskCase> {};

TEST_P(FullDisk, EveryPictureWholeOrNamed) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
    if (!fs::exists(k_unshare)) GTEST_SKIP() << "no " << k_unshare;
    const DiskCase& c = GetParam();
    const TempDir work;
    fs::create_directories(work.path() / "in");
    fs::create_directories(work.path() / "disk");
    fs::create_directories(work.path() / "out");
    std::vector<std::string> names;
    for (int i = 0; i < c.pictures; ++i) {
        // Starting at 100 gives every name of a batch the same length, so none is the beginning of
        // another when the error lines are matched by prefix below.
        std::string name = std::to_string(100 + i);
        name.append(".png");
        names.push_back(std::move(name));
        write_bytes((work.path() / "in" / names.back()).string(), sloped_png(c.side, c.side, i));
    }
    // What each picture gives where there is room.
    const std::string in = (work.path() / "in").string();
    std::vector<std::string> args;
    for (const auto& n : names) args.push_back(in + "/" + n);
    // This run leaves each output beside its picture in "in", where the comparison below reads it.
    // The script's *.png pattern does not match those .png.kpal files.
    const auto reference = testing_support::run_converter(args, 120);
    ASSERT_EQ(reference.exit_code, 0) << reference.err;

    const std::string disk = (work.path() / "disk").string();
    std::ostringstream script;
    // The mount disappears with the namespace when the shell ends, so the outputs are copied to
    // "out" before that. The messages, exit code and listing go to the work folder, where the full
    // disk cannot cut them short. The converter's code is kept in a file and the script ends with
    // 0, so a converter failure is not taken for one of the setup. The -e test covers a disk
    // without outputs, where the shell leaves the pattern itself in f.
    script << "mount -t tmpfs -o size=" << c.size << " kpal-full " << disk << " || exit 97\n"
           << "for f in " << in << "/*.png; do ln -s \"$f\" " << disk << "/ || exit 98; done\n"
           << "code=0; " << KPAL_CONVERTER_PATH << " " << disk << "/*.png 2>" << work.file("err")
           << " || code=$?\n"
           << "echo $code >" << work.file("code") << "\n"
           << "ls -A " << disk << " >" << work.file("listing") << "\n"
           << "for f in " << disk << "/*.kpal; do [ -e \"$f\" ] && cp \"$f\" " << work.file("out")
           << "/; done; exit 0\n";
    const auto r =
        testing_support::run_program(k_unshare, {"-m", "sh", "-c", script.str()}, {}, 300);
    // When unshare itself is refused, the shell never starts and no code file exists, so that
    // counts as a skip as well as a failed mount.
    if (r.exit_code == 97 || !fs::exists(work.file("code")))
        GTEST_SKIP() << "no mount namespace here (exit " << r.exit_code << "): " << r.err;
    ASSERT_EQ(r.exit_code, 0) << r.err;

    std::ifstream code_file(work.file("code"));
    int code = -1;
    code_file >> code;
    std::ifstream err_file(work.file("err"));
    const std::string err((std::istreambuf_iterator<char>(err_file)), {});
    EXPECT_EQ(code, 1) << err;
    const auto err_lines = lines_of(err);
    std::ifstream listing_file(work.file("listing"));
    // The listing comes from ls -A, so a hidden temporary would show up in it too.
    std::vector<std::string> listing = lines_of(std::string(
        (std::istreambuf_iterator<char>(listing_file)), std::istreambuf_iterator<char>()));

    std::size_t failed = 0;
    std::vector<std::string> expected_listing;
    for (const auto& n : names) {
        expected_listing.push_back(n);
        const fs::path out = work.path() / "out" / (n + ".kpal");
        // A copy in "out" means the converter left an output under its final name; one cut short
        // by the full disk then fails the byte comparison with the reference.
        if (fs::exists(out)) {
            expected_listing.push_back(n + ".kpal");
            EXPECT_EQ(read_bytes(out.string()), read_bytes(in + "/" + n + ".kpal")) << n;
            continue;
        }
        ++failed;
        const std::string prefix = "converter: " + disk + "/" + n;
        EXPECT_EQ(std::count_if(err_lines.begin(), err_lines.end(),
                                [&](const std::string& l) { return l.starts_with(prefix); }),
                  1)
            << n << " is neither written nor named once:\n"
            << err;
    }
    EXPECT_GT(failed, 0u) << "the disk never filled";
    // With one line found for each failed picture above, an equal total rules out any further
    // message.
    EXPECT_EQ(err_lines.size(), failed) << err;
    // ls may order names by locale, so both lists are sorted the same way before they are
    // compared.
    std::sort(expected_listing.begin(), expected_listing.end());
    std::sort(listing.begin(), listing.end());
    EXPECT_EQ(listing, expected_listing) << "something was left behind";
}

// Each batch has to outgrow its disk. At a byte a pixel, one picture of side 2000 needs 4,000,000
// bytes, and 50 of side 150 need 50 × 22,500 = 1,125,000, just over the 1,048,576 of "1m". Fewer
// or smaller pictures there could all fit, and the test would fail.
INSTANTIATE_TEST_SUITE_P(Sizes, FullDisk,
                         ::testing::Values(DiskCase{"large_picture_1m", "1m", 1, 2000},
                                           DiskCase{"large_picture_64k", "64k", 1, 2000},
                                           DiskCase{"batch_of_50_1m", "1m", 50, 150},
                                           DiskCase{"batch_of_50_64k", "64k", 50, 150}),
                         testing_support::CaseName{});

}  // namespace
