// SPDX-License-Identifier: GPL-3.0-or-later
// Packs square PNG pictures into one Windows icon file, each as an entry that
// holds the PNG as it is (Windows Vista and later read such entries).
//
//   make_ico OUT.ico IN.png...
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Low byte first, as the icon format stores its numbers: 0x0120 goes out as 20 01.
void put16(Bytes& out, unsigned v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(Bytes& out, std::uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}
// PNG numbers have the high byte first, unlike those put16 and put32 write. The caller makes sure
// that b holds four bytes from at on.
std::uint32_t big32(const Bytes& b, std::size_t at) {
    return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 |
           std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}

// Always gives false, so that run can report and leave in one statement.
bool fail(const std::string& what) {
    std::fprintf(stderr, "make_ico: %s\n", what.c_str());
    return false;
}

// Every input is read and checked before OUT.ico is opened, so a refused picture leaves an earlier
// output as it was.
bool run(int argc, char** argv) {
    if (argc < 3) return fail("usage: make_ico OUT.ico IN.png...");
    std::vector<Bytes> pictures;
    for (int i = 2; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        Bytes b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        static const std::uint8_t k_signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
        // A file that cannot be opened gives no bytes and is refused here too. The 24 bytes cover
        // the signature, the first chunk's length and name, and the width and height at 16 and 20.
        if (b.size() < 24 || !std::equal(k_signature, k_signature + 8, b.begin())) {
            return fail(std::string(argv[i]) + ": not a PNG file");
        }
        const std::uint32_t width = big32(b, 16);
        const std::uint32_t height = big32(b, 20);
        if (width != height || width == 0 || width > 256)
            return fail(std::string(argv[i]) + ": not a square of 1 to 256");
        pictures.push_back(std::move(b));
    }
    Bytes out;
    put16(out, 0);  // reserved
    put16(out, 1);  // an icon, not a cursor
    put16(out, static_cast<unsigned>(pictures.size()));
    // Picture data start after the 6-byte header and all 16-byte entries: with two pictures at 38,
    // and if the first has 1000 bytes, the second lies at 1038.
    std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(pictures.size());
    for (const Bytes& b : pictures) {
        // Width serves for both sides, since only squares got this far.
        const std::uint32_t size = big32(b, 16);
        out.push_back(static_cast<std::uint8_t>(size == 256 ? 0 : size));  // 0 stands for 256
        out.push_back(static_cast<std::uint8_t>(size == 256 ? 0 : size));
        out.push_back(0);  // no colour table
        out.push_back(0);
        put16(out, 1);   // planes
        put16(out, 32);  // bits a pixel
        put32(out, static_cast<std::uint32_t>(b.size()));
        put32(out, offset);
        offset += static_cast<std::uint32_t>(b.size());
    }
    // Must keep the order of the entries, whose offsets were summed in it.
    for (const Bytes& b : pictures) out.insert(out.end(), b.begin(), b.end());
    std::ofstream file(argv[1], std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
    // A failed open also leaves the stream failed, so it is reported here.
    if (!file) return fail(std::string("cannot write ") + argv[1]);
    return true;
}

}  // namespace

int main(int argc, char** argv) { return run(argc, argv) ? 0 : 1; }
