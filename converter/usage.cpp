// SPDX-License-Identifier: GPL-3.0-or-later
#include "converter/usage.hpp"

#include "decoders/load.hpp"

namespace converter {
namespace {

// "BMP, ICO, JPEG, PNG, GIF or TGA": the formats in the loader's order.
std::string format_names() {
    // Joins the names into one phrase, so a format added to the loader's list shows up in the help
    // without a change here. An empty list gives an empty string, a single format its bare name.
    std::string out;
    const auto formats = decoders::formats();
    for (std::size_t i = 0; i < formats.size(); ++i) {
        // The separator goes before a name, so the first has none. Of six formats, i = 1 to 4 put
        // a comma and i = 5, where i + 1 is 6, puts " or "; two formats are joined by " or "
        // alone.
        if (i > 0) out += i + 1 == formats.size() ? " or " : ", ";
        out += formats[i].name;
    }
    return out;
}

}  // namespace

// answer_without_pictures prints this with fputs, which adds no line end, so the last line must
// keep its own. The text only describes the options: parse_options decides what is accepted, so a
// changed option needs a change in both places. The numbers are typed by hand too: the exit codes
// 2 and 1 stand for k_exit_usage and k_exit_failed, and the 256 of --shared repeats the
// value_or(256) in share_palette.
std::string usage() {
    // Adjacent literals merge into one, so a line without its own \n runs into the next. The + on
    // either side of format_names() works because the call returns a std::string; two bare
    // literals cannot be added. Descriptions start after 27 characters, and wrapped lines begin
    // with 27 spaces to match. With BMP, ICO, JPEG, PNG, GIF and TGA the line that lists the
    // formats is 78 characters long, so one more name takes it past 80.
    return "usage: converter [OPTION]... [--] PICTURE...\n"
           "Converts each picture (" +
           format_names() +
           ") of at most 256 colours\n"
           "to a KPAL file beside it, PICTURE.kpal. PICTURE - is standard input.\n"
           "Output:\n"
           "  -o FILE, --output FILE   the one picture's output is FILE (- for standard\n"
           "                           output); with --frames the frames are FILE.N.kpal\n"
           "                           (a .kpal that FILE ends in left out)\n"
           "  --out-dir DIR            each output as DIR/NAME.kpal, NAME the picture's\n"
           "                           file name; DIR is made when missing\n"
           "  --skip-existing          leave a picture whose output exists, and say so\n"
           "Colours:\n"
           "  --colours N, --colors N  reduce a picture of more than N colours (1 to 256)\n"
           "                           to N, with libimagequant:  --colours 64 photo.jpg\n"
           "  --palette FILE           map every picture onto the palette of FILE, which\n"
           "                           the output keeps: same colours, same order. FILE is\n"
           "                           a KPAL file, a GIMP .gpl, JASC or RIFF .pal, .hex or\n"
           "                           .txt list, Adobe .act, or a picture of at most 256\n"
           "                           colours:  --palette game.gpl hero.png enemy.png\n"
           "  --shared                 one palette of N colours (--colours N, else 256)\n"
           "                           made from all pictures together, every output on it:\n"
           "                           --colours 64 --shared sprites/*.png\n"
           "  --save-palette FILE      also write the output's palette to FILE, as .gpl,\n"
           "                           .pal (JASC), .hex, .act or .kpal (1 x N picture);\n"
           "                           one picture, or several with --shared or --palette\n"
           "  --keep-palette           a picture with a colour table (palette PNG, GIF,\n"
           "                           BMP, ICO, colour-mapped TGA) keeps it: same entries,\n"
           "                           same order, each pixel its index; other pictures\n"
           "                           as without it, with a warning:  --keep-palette hero.png\n"
           "  --frames                 every frame of an animated GIF as it is shown, each\n"
           "                           to PICTURE.N.kpal (N from 0), all on one palette;\n"
           "                           with --colours N reduced to N colours when the\n"
           "                           frames have more:  --frames --colours 64 walk.gif\n"
           "  --no-dither              nearest colours only (no Floyd-Steinberg dithering)\n"
           "  --transparent RRGGBB     pixels the file marks fully transparent take this\n"
           "                           colour, at index 0 of the output's palette (with\n"
           "                           --palette or --keep-palette: its first entry of\n"
           "                           that colour)\n"
           "Messages:\n"
           "  -q, --quiet              no warnings; failures still one line each\n"
           "  --verbose                one line for each file written: name, size, colours\n"
           "  --no-box                 never a message box (also KPAL_NO_BOX=1); without\n"
           "                           it the box comes only when the program was started\n"
           "                           without a terminal, with a display\n"
           "  -h, --help               show this text and exit (on Windows also /?)\n"
           "  -V, --version            show the version and exit\n"
           "  --                       end of options: every argument after it is a picture\n"
           "An unknown option is a usage error (exit 2); exit 1 when a picture fails.\n";
}

}  // namespace converter
