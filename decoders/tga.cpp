// SPDX-License-Identifier: GPL-3.0-or-later
#include "decoders/tga.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

#include "base/byte_reader.hpp"

// TGA header, the first 18 bytes; multi-byte fields little-endian:
//
//   offset  size  field                  use here
//   0       1     ID length              start of the colour map and pixel data
//   1       1     colour-map type        1: a map follows the ID (required by types 1 and 9)
//   2       1     image type             1/9 colour-mapped, 2/10 true colour, 3/11 grey;
//                                        the second of each pair run-length encoded
//   3       2     first colour-map entry the index the map's first entry stands for
//   5       2     colour-map length      entries in the map
//   7       1     colour-map entry bits  15, 16, 24 or 32
//   12      2     width
//   14      2     height
//   16      1     pixel depth            bits a stored pixel value
//   17      1     image descriptor       & 0x20: first stored row is the top row;
//                                        & 0x10: rows are stored right to left
namespace decoders::tga {
namespace {

constexpr std::size_t k_header_size = 18;
constexpr std::uint8_t k_mapped = 1;
constexpr std::uint8_t k_true_colour = 2;
constexpr std::uint8_t k_grey = 3;
constexpr std::uint8_t k_run_length_flag = 8;  // 9, 10, 11: the run-length forms of 1, 2, 3
constexpr std::uint8_t k_top_origin = 0x20;
constexpr std::uint8_t k_right_origin = 0x10;
constexpr std::uint8_t k_alpha_bits = 0x0F;  // of the descriptor: attribute (alpha) bits a pixel
constexpr std::uint64_t k_pixels_per_run = 128;

// Every message of the TGA decoder. None names the file or the format: the
// loader adds the format's name.
namespace text {
const char* const k_header_cut_short = "header cut short";
const char* const k_no_pixel_data = "no pixel data; the picture is black";
const char* const k_outside_the_map =
    "colour indices outside the colour map; those pixels are black";
std::string not_read(const char* what, int bits) {
    return std::string(what) + " of " + std::to_string(bits) + " bits are not read";
}
std::string map_past_end(unsigned entries) {
    return "colour map of " + std::to_string(entries) + " entries runs past the end of the file";
}
std::string pixels_cut_short(std::uint64_t present, std::uint64_t needed) {
    return "pixel data cut short: " + std::to_string(present) + " of " + std::to_string(needed) +
           " bytes";
}
std::string runs_cannot_hold(std::uint64_t bytes, int width, int height) {
    return "run-length data of " + std::to_string(bytes) + " bytes cannot hold " +
           std::to_string(width) + " x " + std::to_string(height) + " pixels";
}
std::string data_end(int rows, int height) {
    return "pixel data end after row " + std::to_string(rows) + " of " + std::to_string(height) +
           "; the rest is black";
}
}  // namespace text

struct Header {
    std::uint8_t id_length = 0;
    std::uint8_t map_type = 0;
    std::uint8_t type = 0;
    std::uint16_t map_first = 0;
    std::uint16_t map_length = 0;
    std::uint8_t map_bits = 0;
    int width = 0;
    int height = 0;
    std::uint8_t depth = 0;
    std::uint8_t descriptor = 0;

    std::uint8_t base_type() const { return type & ~k_run_length_flag; }
    bool run_length() const { return (type & k_run_length_flag) != 0; }
    // Map entries take whole bytes: 15 and 16 bits 2, 24 bits 3, 32 bits 4.
    std::uint64_t map_entry_bytes() const { return (std::uint64_t{map_bits} + 7) / 8; }
    // Stored pixel values take whole bytes too.
    int value_bytes() const { return (depth + 7) / 8; }
    std::uint64_t map_offset() const { return k_header_size + id_length; }
    std::uint64_t pixel_offset() const {
        return map_offset() + std::uint64_t{map_length} * map_entry_bytes();
    }
};

Header parse_header(std::span<const std::uint8_t> head) {
    base::ByteReader in(head);
    Header h;
    h.id_length = in.u8();
    h.map_type = in.u8();
    h.type = in.u8();
    h.map_first = in.u16le();
    h.map_length = in.u16le();
    h.map_bits = in.u8();
    in.skip(4);  // x and y origin
    h.width = in.u16le();
    h.height = in.u16le();
    h.depth = in.u8();
    h.descriptor = in.u8();
    return h;
}

// Whether the header's map type goes with its image type: a colour-mapped
// picture has a map (type 1), a grey one none or one to skip. A header that
// does not fit is taken as a file of some other kind.
bool fits_its_type(const Header& h) {
    switch (h.base_type()) {
        case k_true_colour:
            return true;
        case k_mapped:
            return h.map_type == 1;
        case k_grey:
            return h.map_type <= 1;
        default:
            return false;
    }
}

bool one_of(std::uint8_t bits, std::initializer_list<std::uint8_t> allowed) {
    return std::find(allowed.begin(), allowed.end(), bits) != allowed.end();
}

// Why the pixel depth (or the map's entry size) is one the image type cannot
// have, or empty when it can: true colour of 15, 16, 24 or 32 bits; indices
// of 8 or 16 bits into entries of 15, 16, 24 or 32 bits; grey of 8 bits, or
// 16 of grey and alpha.
std::string impossible_depth(const Header& h) {
    switch (h.base_type()) {
        case k_true_colour:
            if (!one_of(h.depth, {15, 16, 24, 32}))
                return text::not_read("true-colour pixels", h.depth);
            return {};
        case k_mapped:
            if (!one_of(h.map_bits, {15, 16, 24, 32}))
                return text::not_read("colour-map entries", h.map_bits);
            if (!one_of(h.depth, {8, 16})) return text::not_read("colour-mapped pixels", h.depth);
            return {};
        default:
            if (!one_of(h.depth, {8, 16})) return text::not_read("grey pixels", h.depth);
            return {};
    }
}

// Why a colour-mapped or grey file cannot hold its picture, or empty when it
// may: the map must lie wholly in the file, and the pixel data must hold at
// least an eighth of the picture (uncompressed), or could at the densest
// packing (run-length: runs of 128 pixels). A small file claiming a huge
// picture is refused before the picture is allocated.
std::string cannot_hold(const Header& h, std::uint64_t file_size) {
    if (h.pixel_offset() > file_size) {
        return text::map_past_end(h.map_length);
    }
    const std::uint64_t data = file_size - h.pixel_offset();
    const std::uint64_t pixels = std::uint64_t(h.width) * std::uint64_t(h.height);
    const std::uint64_t value_bytes = h.value_bytes();
    if (!h.run_length()) {
        const std::uint64_t needed = pixels * value_bytes;
        if (data < needed / 8) {
            return text::pixels_cut_short(data, needed);
        }
        return {};
    }
    const std::uint64_t packets = (data + value_bytes) / (value_bytes + 1);
    if (pixels > packets * k_pixels_per_run) {
        return text::runs_cannot_hold(data, h.width, h.height);
    }
    return {};
}

using Bgr = std::array<std::uint8_t, 3>;

// Where each decoded pixel goes. Pixels arrive in file order; stored row i
// is row i of the picture (top origin) or row height - 1 - i (bottom origin),
// filled forwards or backwards (right origin), and handed to the sink as soon
// as its last pixel is in, so the picture lands in its final place with no
// later moving or mirroring and is never held whole here.
class RowPlacer {
  public:
    RowPlacer(PictureSink& sink, int width, int height, std::uint8_t descriptor)
        : sink_(sink),
          width_(width),
          height_(height),
          top_(descriptor & k_top_origin),
          right_(descriptor & k_right_origin) {}

    bool done() const { return row_ == height_; }
    int width() const { return width_; }
    int height() const { return height_; }
    // Stored rows filled whole so far.
    int rows_filled() const { return row_; }
    int column() const { return column_; }
    bool right_to_left() const { return right_; }
    // The picture row of the stored row being filled.
    int y() const { return top_ ? row_ : height_ - 1 - row_; }

    // Moves on to the next stored row.
    void next_row() {
        ++row_;
        column_ = 0;
    }
    void advance(int pixels) { column_ += pixels; }

  protected:
    PictureSink& sink_;
    int width_;
    int height_;
    bool top_;
    bool right_;
    int row_ = 0;
    int column_ = 0;
};

// Pixels one at a time into the sink's row buffer.
class PixelPlacer : public RowPlacer {
  public:
    using RowPlacer::RowPlacer;

    // Writes one pixel given as blue, green, red; the caller stops at done().
    void put(const Bgr& c) {
        if (column_ == 0) start_row();
        at_[0] = c[0];
        at_[1] = c[1];
        at_[2] = c[2];
        at_ += step_;
        advance(1);
        if (column_ == width_) {
            sink_.row_done(y());
            next_row();
        }
    }

    // A row the data end in is handed over as far as it goes; the rest of it is black.
    void finish() {
        if (!done() && column_ > 0) sink_.row_done(y());
    }

  private:
    void start_row() {
        std::uint8_t* line = sink_.row_buffer(y());
        at_ = right_ ? line + static_cast<std::ptrdiff_t>(width_ - 1) * 3 : line;
        step_ = right_ ? -3 : 3;
    }

    std::uint8_t* at_ = nullptr;
    std::ptrdiff_t step_ = 3;
};

// Colour-table indices, one byte a pixel, into the sink's row buffer; runs of
// one index are written at once. `black` is an index whose colour is black.
class IndexPlacer : public RowPlacer {
  public:
    IndexPlacer(PictureSink& sink, int width, int height, std::uint8_t descriptor,
                std::uint8_t black)
        : RowPlacer(sink, width, height, descriptor), black_(black) {}

    // count pixels of one index, running on across rows; the caller stops at done().
    void put(std::uint8_t index, int count = 1) {
        while (count > 0 && !done()) {
            if (column_ == 0) line_ = sink_.row_buffer(y());
            const int n = std::min(count, width_ - column_);
            const int x = right_ ? width_ - column_ - n : column_;
            std::memset(line_ + x, index, static_cast<std::size_t>(n));
            advance(n);
            count -= n;
            if (column_ == width_) {
                sink_.row_done(y());
                next_row();
            }
        }
    }

    // A row the data end in is handed over as far as it goes; the rest of it is black.
    void finish() {
        if (!done() && column_ > 0) put(black_, width_ - column_);
    }

  private:
    std::uint8_t* line_ = nullptr;
    std::uint8_t black_;
};

// A 16-bit value of 5 bits each of blue, green, red from the low end, each
// widened to 8 bits by multiplying by 8; bit 15 (attribute) is ignored.
Bgr widen_16(const std::uint8_t* p) {
    const unsigned v = p[0] | (p[1] << 8);
    return {static_cast<std::uint8_t>((v & 0x1F) << 3),
            static_cast<std::uint8_t>(((v >> 5) & 0x1F) << 3),
            static_cast<std::uint8_t>(((v >> 10) & 0x1F) << 3)};
}

// The stored pixel values of each kind, turned into blue, green, red. The
// decoding loops are templates over these, so that the choice of kind is
// made once a picture, not once a pixel.
struct TrueColourValue {
    int bytes;  // 2: 15 or 16 bits as widen_16; 3 and 4: blue, green, red(, alpha)
    Bgr colour(const std::uint8_t* p) const {
        return bytes == 2 ? widen_16(p) : Bgr{p[0], p[1], p[2]};
    }
};

// 32 bits of blue, green, red, alpha, where a pixel of alpha 0 takes the
// caller's colour for transparent pixels.
struct TransparentTrueColourValue {
    Bgr transparent;
    Bgr colour(const std::uint8_t* p) const {
        return p[3] == 0 ? transparent : Bgr{p[0], p[1], p[2]};
    }
};

// Colour-mapped: an 8- or 16-bit stored index; the index the map's first
// entry stands for is subtracted to give the entry. Indices the map does not
// cover are noted in *outside.
struct MapIndex {
    unsigned first;
    std::size_t entries;
    bool wide;
    bool* outside;
    // The entry, or `entries` when the map does not cover the index.
    std::size_t entry(const std::uint8_t* p) const {
        const unsigned stored = wide ? (p[0] | (p[1] << 8)) : p[0];
        const std::size_t e = stored >= first ? stored - first : entries;
        if (e < entries) return e;
        *outside = true;
        return entries;
    }
};

// The colour of each index, black outside the map.
struct MappedValue {
    MapIndex index;
    const Bgr* colours;  // the map's entries
    Bgr colour(const std::uint8_t* p) const {
        const std::size_t e = index.entry(p);
        return e < index.entries ? colours[e] : Bgr{0, 0, 0};
    }
};

// The entry of each index, as a colour-table index; `outside` for indices
// the map does not cover.
struct MappedEntry {
    MapIndex index;
    std::uint8_t outside;
    std::uint8_t colour(const std::uint8_t* p) const {
        const std::size_t e = index.entry(p);
        return e < index.entries ? static_cast<std::uint8_t>(e) : outside;
    }
};

// Stored values that are colour-table indices of one byte: 8-bit grey (or
// grey and alpha, the alpha playing no part).
struct GreyIndex {
    std::uint8_t colour(const std::uint8_t* p) const { return p[0]; }
};

// The file from some place on, read in blocks.
class BlockInput {
  public:
    BlockInput(ByteSource& file, std::uint64_t start) : file_(file), block_(k_block_size) {
        if (!file_.seek(start)) end_ = true;
    }

    // The next n bytes (n of at most a few), or nullptr when the file ends first.
    const std::uint8_t* take(std::size_t n) {
        if (length_ - position_ < n && !refill(n)) return nullptr;
        const std::uint8_t* p = block_.data() + position_;
        position_ += n;
        return p;
    }

  private:
    static constexpr std::size_t k_block_size = std::size_t{1} << 16;

    bool refill(std::size_t n) {
        if (end_) return false;
        const std::size_t left = length_ - position_;
        std::memmove(block_.data(), block_.data() + position_, left);
        position_ = 0;
        length_ = left + file_.read(block_.data() + left, block_.size() - left);
        if (length_ < block_.size()) end_ = true;
        return length_ >= n;
    }

    ByteSource& file_;
    std::vector<std::uint8_t> block_;
    std::size_t position_ = 0;
    std::size_t length_ = 0;
    bool end_ = false;
};

// The map's entries in the file's order; open has made sure that the map
// lies in the file.
std::vector<Bgr> read_colour_map(const Header& h, ByteSource& file) {
    std::vector<Bgr> map;
    map.reserve(h.map_length);
    const std::size_t entry_bytes = static_cast<std::size_t>(h.map_entry_bytes());
    BlockInput in(file, h.map_offset());
    for (std::size_t i = 0; i < h.map_length; ++i) {
        const std::uint8_t* p = in.take(entry_bytes);
        if (!p) break;
        map.push_back(entry_bytes == 2 ? widen_16(p) : Bgr{p[0], p[1], p[2]});
    }
    return map;
}

// A sink that keeps nothing, for a reading that only finds out whether the
// data reach every pixel.
class NoSink final : public PictureSink {
  public:
    // A row of at least one byte: a picture of no width still has rows.
    explicit NoSink(int width) : row_(static_cast<std::size_t>(std::max(width, 1))) {}
    base::Status put_picture(base::Bitmap) override { return {}; }
    base::Status begin_rows(const RowLayout&) override { return {}; }
    std::uint8_t* row_buffer(int) override { return row_.data(); }
    void row_done(int) override {}
    base::Status finish_rows() override { return {}; }

  private:
    std::vector<std::uint8_t> row_;
};

// Uncompressed: pixel values one after the other; stops at the first value
// that is not wholly in the file.
template <class Value, class Placer>
void decode_uncompressed(BlockInput& in, int bytes, Placer& out, const Value& value) {
    while (!out.done()) {
        const std::uint8_t* p = in.take(static_cast<std::size_t>(bytes));
        if (!p) break;
        out.put(value.colour(p));
    }
}

// Runs of one colour, collected a row at a time and handed over as runs.
class RunPlacer : public RowPlacer {
  public:
    RunPlacer(PictureSink& sink, int width, int height, std::uint8_t descriptor)
        : RowPlacer(sink, width, height, descriptor) {
        runs_.reserve(static_cast<std::size_t>(width));
    }

    // count pixels of one colour, running on across rows; the caller stops at done().
    void put(const Bgr& c, int count) {
        const base::Rgb colour = base::rgb_at(c.data());
        while (count > 0 && !done()) {
            const int n = std::min(count, width_ - column_);
            add(colour, n);
            count -= n;
            if (column_ == width_) end_row();
        }
    }

    // A row the data end in is handed over as far as it goes; the rest of it is black.
    void finish() {
        if (done() || column_ == 0) return;
        add(0, width_ - column_);
        end_row();
    }

  private:
    void add(base::Rgb colour, int n) {
        const int x = right_ ? width_ - column_ - n : column_;
        if (!runs_.empty() && runs_.back().colour == colour &&
            (right_ ? runs_.back().x == x + n : runs_.back().x + runs_.back().length == x)) {
            runs_.back().length += n;
            if (right_) runs_.back().x = x;
        } else {
            runs_.push_back({x, n, colour});
        }
        advance(n);
    }

    void end_row() {
        sink_.put_runs(y(), runs_);
        runs_.clear();
        next_row();
    }

    std::vector<Run> runs_;
};

// Run-length: packets of a header byte h and pixel values. h < 128: h + 1
// values follow; h >= 128: one value repeated h - 127 times, which is one run.
// Packets run on across rows; a packet that holds more pixels than remain is
// cut at the picture's last pixel. Stops at the first header or value that
// is not wholly in the file.
template <class Value, class Placer>
void decode_run_length(BlockInput& in, int bytes, Placer& out, const Value& value) {
    const auto size = static_cast<std::size_t>(bytes);
    while (!out.done()) {
        const std::uint8_t* head = in.take(1);
        if (!head) break;
        const std::uint8_t h = *head;
        if (h < 128) {
            bool ended = false;
            for (int i = 0; i <= h && !out.done(); ++i) {
                const std::uint8_t* stored = in.take(size);
                if (!stored) {
                    ended = true;
                    break;
                }
                out.put(value.colour(stored), 1);
            }
            if (ended) break;
        } else {
            const std::uint8_t* stored = in.take(size);
            if (!stored) break;
            out.put(value.colour(stored), h - 127);
        }
    }
}

// What a placer says of data that end before the last pixel, for a warning;
// empty when every row was filled. The row the data end in is then handed
// over as far as it goes.
template <class Placer>
std::string finish(Placer& out) {
    if (out.done()) return {};
    const int rows = out.rows_filled();
    out.finish();
    return text::data_end(rows, out.height());
}

template <class Value>
std::string decode_values(const Header& h, ByteSource& file, PictureSink& sink,
                          const Value& value) {
    const int bytes = h.value_bytes();
    BlockInput in(file, h.pixel_offset());
    if (h.run_length()) {
        RunPlacer out(sink, h.width, h.height, h.descriptor);
        decode_run_length(in, bytes, out, value);
        return finish(out);
    }
    PixelPlacer out(sink, h.width, h.height, h.descriptor);
    decode_uncompressed(in, bytes, out, value);
    return finish(out);
}

// Indices, one byte a pixel, uncompressed or run-length.
template <class Value>
std::string decode_indices(const Header& h, ByteSource& file, PictureSink& sink, const Value& value,
                           std::uint8_t black) {
    BlockInput in(file, h.pixel_offset());
    IndexPlacer out(sink, h.width, h.height, h.descriptor, black);
    if (h.run_length()) {
        decode_run_length(in, h.value_bytes(), out, value);
    } else {
        decode_uncompressed(in, h.value_bytes(), out, value);
    }
    return finish(out);
}

class TgaDecoder final : public Decoder {
  public:
    base::Result<Size> open(ByteSource& source) override {
        std::array<std::uint8_t, k_header_size> head{};
        if (source.read(head.data(), head.size()) != head.size())
            return base::make_error(base::ErrorKind::truncated, text::k_header_cut_short);
        header_ = parse_header(head);
        if (std::string why = impossible_depth(header_); !why.empty())
            return base::make_error(base::ErrorKind::unsupported, why);
        if (header_.base_type() != k_true_colour) {
            if (std::string why = cannot_hold(header_, source.size()); !why.empty())
                return base::make_error(base::ErrorKind::truncated, why);
        }
        source_ = &source;
        return Size{header_.width, header_.height};
    }

    // The rows go to the sink as they are decoded from the file, read in
    // blocks: colour-table indices for grey pictures and 8-bit colour maps,
    // blue, green, red for the others.
    base::Status decode(PictureSink& sink, base::Warnings& warnings) override {
        bool outside = false;  // indices the colour map does not cover
        std::string missing;
        if (base::Status s = place_pixels(*source_, sink, outside, missing); !s) return s;
        if (source_->failed()) return source_->read_error();
        if (!missing.empty()) warnings.add(missing);
        if (outside) warnings.add(text::k_outside_the_map);
        return sink.finish_rows();
    }

  private:
    // Places the pixels the file holds; what was missing goes to `missing`.
    base::Status place_pixels(ByteSource& file, PictureSink& sink, bool& outside,
                              std::string& missing) const {
        const Header& h = header_;
        RowLayout layout;
        layout.width = h.width;
        layout.height = h.height;
        if (h.pixel_offset() >= file.size()) {
            missing = text::k_no_pixel_data;
            return sink.begin_rows(layout);
        }
        if (h.base_type() == k_true_colour) {
            if (base::Status s = sink.begin_rows(layout); !s) return s;
            missing = true_colour(file, sink);
            return {};
        }
        if (h.base_type() == k_grey) {
            layout.format = base::PixelFormat::indexed8;
            for (unsigned g = 0; g < 256; ++g) layout.colour_table[g] = base::rgb(g, g, g);
            if (base::Status s = sink.begin_rows(layout); !s) return s;
            missing = decode_indices(h, file, sink, GreyIndex{}, 0);
            return {};
        }
        return place_mapped(file, sink, layout, outside, missing);
    }

    // Colour-mapped pixels. A map of at most 256 entries is the rows' colour
    // table and the file's own, each pixel handed over as its entry. Pixels
    // the data do not reach take a black entry: the map's first, else the
    // one just past the map, where indices outside the map go too, so that
    // they stay outside the file's table. A map of 256 entries without black
    // has no entry to spare: its rows are entries only when a first reading
    // finds every pixel in the data and in the map. Otherwise, and for a map
    // longer than a colour table, the rows are colours.
    base::Status place_mapped(ByteSource& file, PictureSink& sink, RowLayout& layout, bool& outside,
                              std::string& missing) const {
        const Header& h = header_;
        const std::vector<Bgr> map = read_colour_map(h, file);
        const MapIndex index{h.map_first, map.size(), h.depth == 16, &outside};
        const auto black = std::find(map.begin(), map.end(), Bgr{0, 0, 0});
        const bool entries = map.size() < 256 || (map.size() == 256 && black != map.end()) ||
                             (map.size() == 256 && every_pixel_in_map(file, index));
        if (map.size() <= 256) {
            for (std::size_t i = 0; i < map.size(); ++i)
                layout.colour_table[i] = base::rgb_at(map[i].data());
            layout.file_table = {static_cast<int>(map.size()), layout.colour_table};
        } else {
            layout.file_table_entries = static_cast<int>(map.size());
        }
        if (!entries) {
            if (base::Status s = sink.begin_rows(layout); !s) return s;
            missing = decode_values(h, file, sink, MappedValue{index, map.data()});
            return {};
        }
        layout.format = base::PixelFormat::indexed8;
        const auto past = static_cast<std::uint8_t>(std::min<std::size_t>(map.size(), 255));
        const auto unreached =
            black != map.end() ? static_cast<std::uint8_t>(black - map.begin()) : past;
        if (base::Status s = sink.begin_rows(layout); !s) return s;
        missing = decode_indices(
            h, file, sink, MappedEntry{index, map.size() < 256 ? past : unreached}, unreached);
        return {};
    }

    // Whether the data give every pixel an index inside the map.
    bool every_pixel_in_map(ByteSource& file, MapIndex index) const {
        bool outside = false;
        index.outside = &outside;
        NoSink none(header_.width);
        const std::string missing = decode_indices(header_, file, none, MappedEntry{index, 0}, 0);
        return missing.empty() && !outside && !file.failed();
    }

    std::string true_colour(ByteSource& file, PictureSink& sink) const {
        const Header& h = header_;
        if (h.depth == 32 && (h.descriptor & k_alpha_bits) != 0 && options().transparent) {
            Bgr transparent{};
            base::put_rgb(transparent.data(), *options().transparent);
            return decode_values(h, file, sink, TransparentTrueColourValue{transparent});
        }
        return decode_values(h, file, sink, TrueColourValue{h.value_bytes()});
    }

    Header header_;
    ByteSource* source_ = nullptr;
};

}  // namespace

// TGA has no signature: the header's image type, with the map type that goes
// with it, is all there is to go by, so the loader asks it last.
bool sniff(std::span<const std::uint8_t> first) {
    return first.size() >= k_header_size && fits_its_type(parse_header(first));
}

std::unique_ptr<Decoder> make_decoder() { return std::make_unique<TgaDecoder>(); }

}  // namespace decoders::tga
