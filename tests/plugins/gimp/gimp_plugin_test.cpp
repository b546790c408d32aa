// SPDX-License-Identifier: GPL-3.0-or-later
// The GIMP plug-in in GIMP itself: one batch run of gimp-console (its start-up
// takes seconds) opens every test KPAL picture and exports it to PNG and back
// to KPAL, and exports PNG pictures (indexed, RGB, grey, too many colours) to
// KPAL; the tests then compare what GIMP wrote with libkpal's pixels and bytes.
// The plug-in runs from a GIMP folder of the test's own (GIMP2_DIRECTORY).
// The same run reads a GIMP palette the converter's --save-palette writes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "palette/palette_file.hpp"
#include "tests/plugins/pictures/kpal_pictures.hpp"
#include "tests/support/png_reference.hpp"
#include "tests/support/png_writer.hpp"
#include "tests/support/run_program.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using plugin_test::Bytes;
using plugin_test::KpalPicture;
using testing_support::PngPicture;

// One batch command does it all (each -b starts a Script-Fu process of its
// own): a call that fails is caught, GIMP prints its message, the rest go on.
constexpr const char* k_procedures = R"(
  (define (kpal-to-png in png)
    (let* ((image (car (file-kpal-load RUN-NONINTERACTIVE in in)))
           (drawable (car (gimp-image-get-active-drawable image))))
      (file-png-save RUN-NONINTERACTIVE image drawable png png 0 9 0 0 0 0 0)
      (gimp-image-delete image)))
  (define (kpal-to-png-and-kpal in png kpal)
    (let* ((image (car (file-kpal-load RUN-NONINTERACTIVE in in)))
           (drawable (car (gimp-image-get-active-drawable image))))
      (file-png-save RUN-NONINTERACTIVE image drawable png png 0 9 0 0 0 0 0)
      (file-kpal-save RUN-NONINTERACTIVE image drawable kpal kpal)
      (gimp-image-delete image)))
  (define (say-palette name)
    (gimp-palettes-refresh)
    (let* ((n (car (gimp-palette-get-info name)))
           (text "palette read:"))
      (let loop ((i 0))
        (if (< i n)
            (let ((c (car (gimp-palette-entry-get-color name i))))
              (set! text (string-append text " " (number->string (car c)) ","
                                        (number->string (cadr c)) "," (number->string (caddr c))))
              (loop (+ i 1)))))
      (gimp-message (string-append text ";"))))
  (define (png-to-kpal in kpal)
    (let* ((image (car (file-png-load RUN-NONINTERACTIVE in in)))
           (drawable (car (gimp-image-get-active-drawable image))))
      (file-kpal-save RUN-NONINTERACTIVE image drawable kpal kpal)
      (gimp-image-delete image))))";

std::string caught(const std::string& call) { return "(catch #f " + call + ")\n"; }

// PNG pictures exported to KPAL, with the bytes libkpal gives for each.
struct Export {
    std::string name;
    PngPicture png;
    Bytes expected;  // empty: GIMP must refuse it
};

std::uint16_t sample(int v) { return static_cast<std::uint16_t>(v); }

std::vector<Export> exports() {
    std::vector<Export> out;
    {
        // Indexed: the colour map's order is not first-occurrence order, and
        // it must stay as it is.
        PngPicture p;
        p.width = 5;
        p.height = 3;
        p.colour_type = 3;
        p.palette = {0x0000FF, 0x00FF00, 0xFF0000, 0x808080};
        const Bytes indices = {3, 3, 2, 1, 0, 0, 1, 2, 3, 3, 2, 2, 2, 1, 1};
        for (auto i : indices) p.samples.push_back(i);
        const Bytes palette = {0xFF, 0, 0, 0, 0xFF, 0, 0, 0, 0xFF, 0x80, 0x80, 0x80};
        out.push_back({"indexed", p, plugin_test::encode_with_libkpal(5, 3, palette, indices)});
    }
    {
        PngPicture p;
        p.width = 20;
        p.height = 7;
        p.colour_type = 2;
        Bytes rgb;
        for (int y = 0; y < p.height; ++y) {
            for (int x = 0; x < p.width; ++x) {
                const int c[3] = {x * 6, y * 30, (x / 8) * 60};
                for (int v : c) {
                    p.samples.push_back(sample(v));
                    rgb.push_back(static_cast<std::uint8_t>(v));
                }
            }
        }
        out.push_back({"rgb", p, plugin_test::encode_rgb_with_libkpal(20, 7, rgb)});
    }
    {
        PngPicture p;
        p.width = 9;
        p.height = 4;
        p.colour_type = 0;
        Bytes rgb;
        for (int i = 0; i < 36; ++i) {
            const int v = (i * 37) % 256;
            p.samples.push_back(sample(v));
            rgb.insert(rgb.end(), 3, static_cast<std::uint8_t>(v));
        }
        out.push_back({"grey", p, plugin_test::encode_rgb_with_libkpal(9, 4, rgb)});
    }
    {
        PngPicture p;
        p.width = 300;
        p.height = 1;
        p.colour_type = 2;
        for (int x = 0; x < 300; ++x)
            for (int v : {x % 256, x / 256, 7}) p.samples.push_back(sample(v));
        out.push_back({"too_many_colours", p, {}});
    }
    return out;
}

// Repeated entries, black and white, levels of one and two digits.
std::vector<palette::Rgb> saved_palette() {
    std::vector<palette::Rgb> colours = {0x000000, 0xFFFFFF, 0x0000FF, 0x0000FF, 0x090807};
    for (std::uint32_t i = 0; i < 20; ++i)
        colours.push_back((i * 0x0C0D0Eu + 0x204060u) & 0xFFFFFF);
    return colours;
}

struct GimpRun {
    testing_support::TempDir dir;
    testing_support::ProgramResult result;
    std::string why_not_run;  // empty when GIMP ran
};
GimpRun* g_run = nullptr;

std::string scheme_string(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// Every file GIMP is to read, the plug-in in a GIMP folder of the test's
// own, then one gimp-console run with a batch command per file.
class GimpBatch : public ::testing::Environment {
  public:
    void SetUp() override {
        g_run = new GimpRun;
        if (!fs::exists(KPAL_GIMP_CONSOLE)) {
            g_run->why_not_run = std::string(KPAL_GIMP_CONSOLE) + " is not installed";
            return;
        }
        const fs::path root = g_run->dir.path();
        const fs::path plugin_dir = root / "gimp" / "plug-ins" / "file-kpal";
        fs::create_directories(plugin_dir);
        fs::copy_file(KPAL_GIMP_PLUGIN, plugin_dir / "file-kpal");
        fs::create_directories(root / "home");
        // The data folders GIMP writes to at its end.
        for (const char* data :
             {"brushes", "dynamics", "gradients", "palettes", "patterns", "tool-presets"})
            fs::create_directories(root / "gimp" / data);
        std::string batch = std::string("(begin ") + k_procedures;
        auto file = [&](const std::string& name) { return scheme_string((root / name).string()); };
        // Every picture to PNG; those the writer made back to KPAL as well.
        for (const auto& p : plugin_test::well_formed_pictures()) {
            testing_support::write_bytes((root / (p.name + ".kpal")).string(), p.bytes);
            batch += caught("(kpal-to-png-and-kpal " + file(p.name + ".kpal") + " " +
                            file(p.name + ".png") + " " + file(p.name + ".out.kpal") + ")");
        }
        auto others = plugin_test::damaged_pictures();
        for (auto& p : plugin_test::refused_pictures()) others.push_back(p);
        for (const auto& p : others) {
            testing_support::write_bytes((root / (p.name + ".kpal")).string(), p.bytes);
            batch += caught("(kpal-to-png " + file(p.name + ".kpal") + " " + file(p.name + ".png") +
                            ")");
        }
        for (const auto& e : exports()) {
            testing_support::write_bytes((root / (e.name + ".png")).string(),
                                         testing_support::write_png(e.png));
            batch += caught("(png-to-kpal " + file(e.name + ".png") + " " + file(e.name + ".kpal") +
                            ")");
        }
        // A palette as --save-palette writes it, in GIMP's palette folder.
        const auto gpl =
            palette::write_palette(palette::FileKind::gimp, saved_palette(), "kpal-saved");
        testing_support::write_bytes((root / "gimp" / "palettes" / "kpal-saved.gpl").string(),
                                     Bytes(gpl.begin(), gpl.end()));
        batch += caught("(say-palette \"kpal-saved\")");
        const std::vector<std::string> args = {"-i",
                                               "-d",
                                               "-f",
                                               "-s",
                                               "--batch-interpreter",
                                               "plug-in-script-fu-eval",
                                               "-b",
                                               batch + ")",
                                               "-b",
                                               "(gimp-quit 0)"};
        g_run->result = testing_support::run_program(
            KPAL_GIMP_CONSOLE, args,
            {"HOME=" + (root / "home").string(), "GIMP2_DIRECTORY=" + (root / "gimp").string(),
             "XDG_CONFIG_HOME=" + (root / "home").string(), "-DISPLAY", "-WAYLAND_DISPLAY"},
            280);
        ASSERT_FALSE(g_run->result.timed_out) << g_run->result.err;
        ASSERT_EQ(g_run->result.exit_code, 0) << g_run->result.err;
    }
    void TearDown() override { delete g_run; }
};

const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new GimpBatch);

void skip_without_gimp() {
    if (!g_run->why_not_run.empty()) {
        if (plugin_test::plugins_required()) FAIL() << g_run->why_not_run;
        GTEST_SKIP() << g_run->why_not_run;
    }
}

std::string output(const std::string& name) { return g_run->dir.file(name); }

// GIMP opens the file as an indexed image holding libkpal's indices: its PNG
// export has libkpal's colours at every pixel.
TEST(GimpPlugin, OpensEveryPictureWithLibkpalsPixels) {
    skip_without_gimp();
    auto pictures = plugin_test::well_formed_pictures();
    for (auto& p : plugin_test::damaged_pictures()) pictures.push_back(p);
    for (const auto& p : pictures) {
        SCOPED_TRACE(p.name);
        const auto expected = plugin_test::decode_with_libkpal(p.bytes);
        testing_support::RgbaImage png;
        ASSERT_TRUE(testing_support::read_png_rgba(output(p.name + ".png"), png))
            << g_run->result.err;
        ASSERT_EQ(png.width, expected.info.width);
        ASSERT_EQ(png.height, expected.info.height);
        Bytes rgb;
        for (std::size_t i = 0; i < png.rgba.size(); i += 4)
            rgb.insert(rgb.end(), png.rgba.begin() + i, png.rgba.begin() + i + 3);
        EXPECT_EQ(plugin_test::first_difference(png.width, rgb, expected.rgb(false)), "");
    }
}

// Opened and exported again, a file the writer made is the same bytes: the
// colour map kept its order and count, the pixels their indices.
TEST(GimpPlugin, ExportsAnOpenedPictureToTheSameBytes) {
    skip_without_gimp();
    for (const auto& p : plugin_test::well_formed_pictures()) {
        SCOPED_TRACE(p.name);
        ASSERT_TRUE(testing_support::file_exists(output(p.name + ".out.kpal")))
            << g_run->result.err;
        EXPECT_EQ(testing_support::read_bytes(output(p.name + ".out.kpal")), p.bytes);
    }
}

// GIMP reads the palette file as the converter writes it: every colour, in
// order, repeats kept.
TEST(GimpPlugin, ReadsTheConvertersGimpPalette) {
    skip_without_gimp();
    std::string want = "palette read:";
    for (palette::Rgb c : saved_palette()) {
        char entry[16];
        std::snprintf(entry, sizeof entry, " %u,%u,%u", c & 0xFF, (c >> 8) & 0xFF,
                      (c >> 16) & 0xFF);
        want += entry;
    }
    EXPECT_NE(g_run->result.err.find(want + ";"), std::string::npos) << want << "\n"
                                                                     << g_run->result.err;
}

// A damaged file opens as far as it goes and says so on GIMP's messages.
TEST(GimpPlugin, SaysWhatIsWrongWithADamagedFile) {
    skip_without_gimp();
    const std::string& err = g_run->result.err;
    EXPECT_NE(err.find("raw_data_cut_short.kpal' ends early"), std::string::npos) << err;
    EXPECT_NE(err.find("index_beyond_palette.kpal' uses colours beyond its palette of 2"),
              std::string::npos)
        << err;
}

// A file that holds no picture is refused with libkpal's reason.
TEST(GimpPlugin, RefusesWhatIsNoPicture) {
    skip_without_gimp();
    for (const auto& p : plugin_test::refused_pictures()) {
        SCOPED_TRACE(p.name);
        const auto expected = plugin_test::decode_with_libkpal(p.bytes);
        const std::string line = "Could not open '" + output(p.name + ".kpal") +
                                 "': " + kpal_status_text(expected.status);
        EXPECT_NE(g_run->result.err.find(line), std::string::npos) << line << "\n"
                                                                   << g_run->result.err;
        EXPECT_FALSE(testing_support::file_exists(output(p.name + ".png")));
    }
}

TEST(GimpPlugin, ExportsIndexedRgbAndGreyAsLibkpalDoes) {
    skip_without_gimp();
    for (const auto& e : exports()) {
        SCOPED_TRACE(e.name);
        if (e.expected.empty()) {
            EXPECT_FALSE(testing_support::file_exists(output(e.name + ".kpal")));
            EXPECT_NE(g_run->result.err.find(e.name + ".kpal': 300 colours; at most 256 fit"),
                      std::string::npos)
                << g_run->result.err;
            continue;
        }
        ASSERT_TRUE(testing_support::file_exists(output(e.name + ".kpal"))) << g_run->result.err;
        EXPECT_EQ(testing_support::read_bytes(output(e.name + ".kpal")), e.expected);
    }
}

}  // namespace
