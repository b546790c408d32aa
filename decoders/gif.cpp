// SPDX-License-Identifier: GPL-3.0-or-later
#include "decoders/gif.hpp"

#include <gif_lib.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "base/byte_reader.hpp"
#include "base/limits.hpp"
#include "platform/memory.hpp"

namespace decoders::gif {
namespace {

using base::ErrorKind;
using base::make_error;

constexpr std::size_t k_signature_size = 6;

// Every LZW code takes at least one bit and stands for at most 4096 pixels,
// so no byte of image data gives more than this many pixels. A frame or a
// screen larger than the file's bytes could fill is a claim, not a picture.
constexpr std::uint64_t k_max_pixels_per_byte = 4096 * 8;

constexpr int k_max_lzw_code_size = 8;
constexpr std::uint8_t k_extension = 0x21;
constexpr std::uint8_t k_image = 0x2C;
constexpr std::uint8_t k_trailer = 0x3B;

base::Error refuse(std::string why) { return make_error(ErrorKind::malformed, std::move(why)); }

// giflib's error `code` as a refusal: damaged data, or memory giflib could not
// get, which is the machine's failure and not the file's.
base::Error refuse_for(int code, std::string why) {
    if (code == D_GIF_ERR_NOT_ENOUGH_MEM)
        return make_error(ErrorKind::out_of_memory, std::move(why));
    return refuse(std::move(why));
}

// giflib reads the copy of the file through this record.
struct Input {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    std::size_t position = 0;
    bool image_data = false;  // giflib is reading the frame's data sub-blocks
    bool in_block = false;    // the next read is the block whose length was read last
};

// giflib takes the image data a whole sub-block at a time: a block cut short
// by the end of the file would give nothing of what it holds. While the
// image data are read, giflib reads each block as its length byte and then
// the block in one read; a block that runs past the end is given the length
// of what is left, so that the frame is read to the last byte the file has.
int read_bytes(GifFileType* gif, GifByteType* out, int n) {
    auto* in = static_cast<Input*>(gif->UserData);
    if (n <= 0) return 0;
    if (in->image_data && !in->in_block && n == 1 && in->position < in->size) {
        const std::size_t left = in->size - in->position - 1;
        out[0] = static_cast<GifByteType>(std::min<std::size_t>(in->data[in->position], left));
        ++in->position;
        in->in_block = out[0] > 0;
        return 1;
    }
    in->in_block = false;
    const std::size_t take = std::min(static_cast<std::size_t>(n), in->size - in->position);
    std::memcpy(out, in->data + in->position, take);
    in->position += take;
    return static_cast<int>(take);
}

struct GifCloser {
    void operator()(GifFileType* gif) const noexcept { DGifCloseFile(gif, nullptr); }
};
using GifPtr = std::unique_ptr<GifFileType, GifCloser>;

// Every message of the GIF decoder but giflib's own (error_text). None names
// the file or the format: the loader adds the format's name.
namespace text {
const char* const k_no_image = "no image in the file";
const char* const k_no_table = "no colour table; the indices are shown as grey levels";

std::string size(long long width, long long height) {
    return std::to_string(width) + " x " + std::to_string(height);
}
std::string more_than_the_file(const std::string& what, int width, int height, std::size_t bytes) {
    return what + " of " + size(width, height) + " pixels is more than the " +
           std::to_string(bytes) + " bytes of the file can fill";
}
std::string empty_image(int width, int height) {
    return "image of " + size(width, height) + " pixels";
}
std::string data_cannot_hold(std::uint64_t bytes, int width, int height) {
    return "image data of " + std::to_string(bytes) + " bytes cannot hold " + size(width, height) +
           " pixels";
}
std::string code_size(int bits) {
    return "LZW minimum code size " + std::to_string(bits) + " is not read (at most 8)";
}
std::string outside_the_screen(int width, int height, int left, int top, int screen_width,
                               int screen_height, int grown_width, int grown_height) {
    return "the first image (" + size(width, height) + " at " + std::to_string(left) + ", " +
           std::to_string(top) + ") lies outside the " + size(screen_width, screen_height) +
           " screen; the picture is grown to " + size(grown_width, grown_height);
}
std::string past_the_table(int entries) {
    return "colour indices past the colour table of " + std::to_string(entries) +
           " entries; those pixels are black";
}
std::string data_end(int rows, int height, bool interlaced) {
    return "image data end after row " + std::to_string(rows) + " of " + std::to_string(height) +
           (interlaced ? " in interlaced order" : "") + "; the rest shows the background";
}
std::string frames(int count) { return std::to_string(count) + " frames; the first is converted"; }
}  // namespace text

std::string error_text(int code) {
    const char* text = GifErrorString(code);
    return text ? text : "damaged GIF data";
}

// Reads one frame row of `length` pixels. The last row is asked for in two
// parts: after its last pixel giflib reads on to the end of the image data,
// and a file that ends there has still given the whole row.
bool read_row(GifFileType* gif, GifPixelType* line, int length, bool last) {
    if (last && length > 1) {
        if (DGifGetLine(gif, line, length - 1) != GIF_OK) return false;
        (void)DGifGetLine(gif, line + length - 1, 1);
        return true;
    }
    return DGifGetLine(gif, line, length) == GIF_OK;
}

// Skips data sub-blocks up to and including the empty one that ends them.
bool skip_sub_blocks(base::ByteReader& in) {
    for (;;) {
        const std::uint8_t length = in.u8();
        if (in.failed()) return false;
        if (length == 0) return true;
        in.skip(length);
        if (in.failed()) return false;
    }
}

// The image descriptors from the reader's position on, counted by walking the
// blocks without decoding anything; the walk ends at the trailer or at the
// first block that is cut short or is not a block.
int count_images(base::ByteReader in) {
    int images = 0;
    for (;;) {
        const std::uint8_t kind = in.u8();
        if (in.failed() || kind == k_trailer) return images;
        if (kind == k_extension) {
            in.skip(1);  // label
        } else if (kind == k_image) {
            in.skip(8);  // left, top, width, height
            const std::uint8_t flags = in.u8();
            if (flags & 0x80) in.skip(std::size_t{3} << ((flags & 7) + 1));  // local colour table
            in.skip(1);  // LZW minimum code size
            if (in.failed()) return images;
            ++images;
        } else {
            return images;
        }
        if (!skip_sub_blocks(in)) return images;
    }
}

// What a graphic control block says of the image that follows it.
struct Control {
    int transparent = -1;  // the transparent index, -1 for none
    int disposal = 0;      // what becomes of the frame's rectangle after it is shown
};

// Reads the blocks before the next image and its descriptor; why the frame
// cannot be read, or empty.
std::string read_to_image(GifFileType* gif, const Input& input, Control& control) {
    control = Control{};
    for (;;) {
        GifRecordType record = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif, &record) != GIF_OK) return error_text(gif->Error);
        if (record == TERMINATE_RECORD_TYPE) return text::k_no_image;
        if (record == IMAGE_DESC_RECORD_TYPE) {
            // giflib refuses LZW minimum code sizes above 8 with a read
            // error; the reason is given here in words.
            base::ByteReader in(std::span(input.data, input.size).subspan(input.position));
            in.skip(8);
            const std::uint8_t flags = in.u8();
            if (flags & 0x80) in.skip(std::size_t{3} << ((flags & 7) + 1));
            if (const int size = in.u8(); !in.failed() && size > k_max_lzw_code_size)
                return text::code_size(size);
            if (DGifGetImageDesc(gif) != GIF_OK) return error_text(gif->Error);
            return {};
        }
        if (record != EXTENSION_RECORD_TYPE) return error_text(D_GIF_ERR_WRONG_RECORD);
        int code = 0;
        GifByteType* block = nullptr;
        if (DGifGetExtension(gif, &code, &block) != GIF_OK) return error_text(gif->Error);
        if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr && block[0] >= 4) {
            control.transparent = (block[1] & 1) ? block[4] : -1;
            control.disposal = (block[1] >> 2) & 7;
        }
        while (block != nullptr) {
            if (DGifGetExtensionNext(gif, &block) != GIF_OK) return error_text(gif->Error);
        }
    }
}

// Where the frame lies in the picture, which holds it whole.
struct Placement {
    int left = 0;  // picture column of the frame's first column
    int top = 0;   // picture row of the frame's first row
    int width = 0;
    int height = 0;
};

// Where a frame's rectangle lies and how big the screen must be to hold
// every frame, found by walking the blocks as count_images does.
struct Extent {
    int images = 0;
    int right = 0;
    int bottom = 0;
};

Extent frame_extent(base::ByteReader in) {
    Extent e;
    for (;;) {
        const std::uint8_t kind = in.u8();
        if (in.failed() || kind == k_trailer) return e;
        if (kind == k_extension) {
            in.skip(1);
        } else if (kind == k_image) {
            const int left = in.u16le();
            const int top = in.u16le();
            const int width = in.u16le();
            const int height = in.u16le();
            const std::uint8_t flags = in.u8();
            if (flags & 0x80) in.skip(std::size_t{3} << ((flags & 7) + 1));
            in.skip(1);
            if (in.failed()) return e;
            ++e.images;
            e.right = std::max(e.right, left + width);
            e.bottom = std::max(e.bottom, top + height);
        } else {
            return e;
        }
        if (!skip_sub_blocks(in)) return e;
    }
}

// The frame row that the n-th row of image data fills: in order, or in the
// four passes of an interlaced frame.
int row_of(int n, int height, bool interlaced) {
    if (!interlaced) return n;
    constexpr std::array<int, 4> k_first = {0, 4, 2, 1};
    constexpr std::array<int, 4> k_step = {8, 8, 4, 2};
    for (std::size_t pass = 0; pass < k_first.size(); ++pass) {
        const int rows =
            height > k_first[pass] ? (height - k_first[pass] + k_step[pass] - 1) / k_step[pass] : 0;
        if (n < rows) return k_first[pass] + n * k_step[pass];
        n -= rows;
    }
    return height - 1;
}

// Every frame of a GIF composed as it is shown, one at a time onto one
// canvas: the logical screen, grown to hold every frame. Before the first
// frame the canvas shows the first frame's transparent index, or its entry 0
// when it has none. A frame's pixels of its transparent index show the canvas
// under them; after a frame is shown, its rectangle is kept (disposal 0, 1
// and unknown methods), filled with its transparent colour, else the screen's
// background colour (2), or put back as it was before the frame (3). With a
// caller's colour for transparent pixels, that colour is the transparent
// colour. Only the canvas and what disposal 3 puts back are held, beside the
// copy of the file that the decoder holds; each start reads that copy anew.
class Animation {
  public:
    Animation(std::span<const std::uint8_t> file, std::optional<base::Rgb> key)
        : file_(file), key_(key) {}

    // The frames the blocks hold and the canvas for them; fails as the
    // decoder would. `walk` is the extent of the frames.
    base::Result<Size> open(const Extent& walk, int screen_width, int screen_height) {
        count = walk.images;
        width = std::max(screen_width, walk.right);
        height = std::max(screen_height, walk.bottom);
        if (!base::size_fits(width, height))
            return refuse(base::size_outside_limits(width, height));
        if (std::uint64_t(width) * std::uint64_t(height) > k_max_pixels_per_byte * file_.size())
            return refuse(text::more_than_the_file("screen grown to hold every image", width,
                                                   height, file_.size()));
        auto made = platform::create_bitmap(width, height, base::PixelFormat::bgr24);
        if (!made) return made.error();
        canvas = std::move(made.value());
        return Size{width, height};
    }

    // Frame `index`, composed, into sink as rows of colours.
    base::Status frame(int index, PictureSink& sink, base::Warnings& warnings) {
        if (index == 0 && (shown > 0 || !gif)) {
            if (base::Status s = start(); !s) return s;
        }
        if (index != shown || index >= frames_left())
            return refuse("no frame " + std::to_string(index) + " to decode");
        if (base::Status begun = begin_frame(); !begun) return begun;
        draw(warnings);
        if (gif->Error == D_GIF_ERR_NOT_ENOUGH_MEM)
            return make_error(ErrorKind::out_of_memory, error_text(gif->Error));
        ++shown;
        return hand_over(sink);
    }

    // The frames there are: those the blocks hold, or once a frame's data
    // ended early, the frames shown.
    int frames_left() const { return ended ? shown : count; }

  private:
    // From the file's start: the screen descriptor read again, nothing shown.
    base::Status start() {
        input = Input{file_.data(), file_.size(), 0};
        int error = 0;
        gif.reset(DGifOpen(&input, read_bytes, &error));
        if (!gif) return refuse_for(error, error_text(error));
        shown = 0;
        ended = false;
        return {};
    }

    base::Status hand_over(PictureSink& sink) const {
        RowLayout layout;
        layout.width = width;
        layout.height = height;
        layout.format = base::PixelFormat::bgr24;
        if (base::Status s = sink.begin_rows(layout); !s) return s;
        for (int y = 0; y < height; ++y) {
            std::memcpy(sink.row_buffer(y), canvas.row(y), std::size_t(width) * 3);
            sink.row_done(y);
        }
        return sink.finish_rows();
    }

    void fill(const Placement& p, base::Rgb colour) {
        for (int y = p.top; y < p.top + p.height; ++y) {
            std::uint8_t* row = canvas.row(y) + std::size_t(p.left) * 3;
            for (int x = 0; x < p.width; ++x) base::put_rgb(row + std::size_t(x) * 3, colour);
        }
    }
    void keep_or_restore(const Placement& p, bool restore) {
        const std::size_t bytes = std::size_t(p.width) * 3;
        for (int y = 0; y < p.height; ++y) {
            std::uint8_t* row = canvas.row(p.top + y) + std::size_t(p.left) * 3;
            std::uint8_t* saved = before.data() + std::size_t(y) * bytes;
            if (restore) {
                std::memcpy(row, saved, bytes);
            } else {
                std::memcpy(saved, row, bytes);
            }
        }
    }
    void dispose() {
        if (shown == 0) return;
        if (disposal == 2) fill(at, clear);
        if (disposal == 3) keep_or_restore(at, true);
    }
    void load_table() {
        const ColorMapObject* global = gif->SColorMap;
        const ColorMapObject* used = gif->Image.ColorMap ? gif->Image.ColorMap : global;
        table.fill(0);
        if (!used) {
            for (unsigned g = 0; g < 256; ++g) table[g] = base::rgb(g, g, g);
            return;
        }
        for (int i = 0; i < std::min(used->ColorCount, 256); ++i) {
            const GifColorType& c = used->Colors[i];
            table[std::size_t(i)] = base::rgb(c.Red, c.Green, c.Blue);
        }
    }
    base::Rgb transparent_colour() const {
        return key_ ? *key_ : table[std::size_t(control.transparent)];
    }
    base::Status begin_frame();
    void draw(base::Warnings& warnings);

    std::span<const std::uint8_t> file_;
    std::optional<base::Rgb> key_;
    Input input;
    GifPtr gif;
    int count = 0;
    int width = 0;
    int height = 0;
    int shown = 0;       // frames composed since the start
    bool ended = false;  // a frame's data ended early: nothing after it is read
    base::Bitmap canvas;
    std::vector<std::uint8_t> before;  // the rectangle as it was before the frame (disposal 3)
    Placement at;                      // of the last frame shown
    int disposal = 0;                  // of the last frame shown
    base::Rgb clear = 0;               // the colour disposal 2 fills with
    std::array<base::Rgb, 256> table{};
    Control control;
    std::vector<GifPixelType> line;
};

// Reads up to the next frame's data: its placement, table and control.
base::Status Animation::begin_frame() {
    if (std::string why = read_to_image(gif.get(), input, control); !why.empty())
        return refuse_for(gif->Error, why);
    const GifImageDesc& image = gif->Image;
    if (image.Width < 1 || image.Height < 1)
        return refuse(text::empty_image(image.Width, image.Height));
    if (image.Left + image.Width > width || image.Top + image.Height > height)
        return refuse(text::k_no_image);  // not the frame the walk found
    load_table();
    if (shown == 0) {
        const int first = control.transparent >= 0 ? control.transparent : 0;
        fill(Placement{0, 0, width, height},
             control.transparent >= 0 ? transparent_colour() : table[std::size_t(first)]);
    }
    dispose();
    at = Placement{image.Left, image.Top, image.Width, image.Height};
    disposal = control.disposal;
    const int background = gif->SColorMap ? gif->SBackGroundColor & 0xFF : 0;
    clear = control.transparent >= 0 ? transparent_colour() : table[std::size_t(background)];
    if (disposal == 3) {
        before.resize(std::size_t(at.width) * std::size_t(at.height) * 3);
        keep_or_restore(at, false);
    }
    return {};
}

// Draws the frame's rows over the canvas; a row that cannot be read, and
// every row after it, is the transparent index, or entry 0 without one.
void Animation::draw(base::Warnings& warnings) {
    const int none = control.transparent >= 0 ? control.transparent : 0;
    line.assign(std::size_t(at.width), static_cast<GifPixelType>(none));
    input.image_data = true;
    for (int n = 0; n < at.height; ++n) {
        std::fill(line.begin(), line.end(), static_cast<GifPixelType>(none));
        if (!ended && !read_row(gif.get(), line.data(), at.width, n == at.height - 1)) {
            ended = true;
            warnings.add("frame " + std::to_string(shown + 1) + ": " +
                         text::data_end(n, at.height, gif->Image.Interlace));
        }
        std::uint8_t* row = canvas.row(at.top + row_of(n, at.height, gif->Image.Interlace)) +
                            std::size_t(at.left) * 3;
        for (int x = 0; x < at.width; ++x) {
            const int index = line[std::size_t(x)];
            if (index != control.transparent)
                base::put_rgb(row + std::size_t(x) * 3, table[std::size_t(index)]);
        }
    }
    input.image_data = false;
}

class GifDecoder final : public Decoder {
  public:
    // The whole file is read: giflib reads from the copy.
    base::Result<Size> open(ByteSource& source) override {
        auto read = source.read_all();
        if (!read) return read.error();
        copy_ = std::move(read.value());
        input_ = Input{copy_.block.data(), copy_.size, 0};

        // DGifOpen reads the signature and the logical screen descriptor with
        // its global colour table.
        int error = 0;
        gif_.reset(DGifOpen(&input_, read_bytes, &error));
        if (!gif_) return refuse_for(error, error_text(error));
        if (options().frames) {
            const Extent walk =
                frame_extent(base::ByteReader(copy_.bytes().subspan(input_.position)));
            if (walk.images > 1) {
                animation_ = std::make_unique<Animation>(copy_.bytes(), options().transparent);
                return animation_->open(walk, gif_->SWidth, gif_->SHeight);
            }
        }
        return open_still();
    }

    int frame_count() const override { return animation_ ? animation_->frames_left() : 1; }
    bool holds_the_file() const override { return true; }  // giflib reads the copy

    base::Status frame(int index, PictureSink& sink, base::Warnings& warnings) override {
        if (animation_) return animation_->frame(index, sink, warnings);
        return Decoder::frame(index, sink, warnings);
    }

    base::Status decode(PictureSink& sink, base::Warnings& warnings) override {
        if (animation_) return animation_->frame(0, sink, warnings);
        int rows = 1;  // frame rows decoded whole
        base::Status status =
            gif_->Image.Interlace ? decode_interlaced(sink, rows) : decode_in_order(sink, rows);
        input_.image_data = false;
        if (!status) return status;
        if (gif_->Error == D_GIF_ERR_NOT_ENOUGH_MEM)
            return make_error(ErrorKind::out_of_memory, error_text(gif_->Error));
        say_what_was_found(rows, warnings);
        return {};
    }

  private:
    // The first frame as the picture: the screen grown to hold it.
    base::Result<Size> open_still() {
        width_ = gif_->SWidth;
        height_ = gif_->SHeight;
        if (!base::size_fits(width_, height_))
            return refuse(base::size_outside_limits(width_, height_));
        if (std::uint64_t(width_) * std::uint64_t(height_) > k_max_pixels_per_byte * copy_.size) {
            return refuse(text::more_than_the_file("screen", width_, height_, copy_.size));
        }
        if (std::string why = read_to_first_image(); !why.empty())
            return refuse_for(gif_->Error, why);
        const GifImageDesc& image = gif_->Image;
        if (image.Width < 1 || image.Height < 1)
            return refuse(text::empty_image(image.Width, image.Height));
        const std::uint64_t data = copy_.size - input_.position;
        if (std::uint64_t(image.Width) * std::uint64_t(image.Height) >
            k_max_pixels_per_byte * data) {
            return refuse(text::data_cannot_hold(data, image.Width, image.Height));
        }
        if (auto grown = grow_to_the_frame(); !grown) return grown;
        return read_first_row();
    }

    // The picture is the screen grown to hold the whole first frame, as
    // browsers show a frame that reaches past the screen's edges.
    base::Result<Size> grow_to_the_frame() {
        const GifImageDesc& image = gif_->Image;
        screen_width_ = width_;
        screen_height_ = height_;
        width_ = std::max(width_, image.Left + image.Width);
        height_ = std::max(height_, image.Top + image.Height);
        if (!base::size_fits(width_, height_))
            return refuse(base::size_outside_limits(width_, height_));
        if (std::uint64_t(width_) * std::uint64_t(height_) > k_max_pixels_per_byte * copy_.size) {
            return refuse(text::more_than_the_file("screen grown to hold the first image", width_,
                                                   height_, copy_.size));
        }
        return Size{width_, height_};
    }

    // The picture's colour table and background, and the frame's first row:
    // a frame of which not one row can be read is refused.
    base::Result<Size> read_first_row() {
        const GifImageDesc& image = gif_->Image;
        at_ = Placement{image.Left, image.Top, image.Width, image.Height};
        layout_.width = width_;
        layout_.height = height_;
        layout_.format = base::PixelFormat::indexed8;
        background_ = colour_table(layout_.colour_table);
        if (has_table_) layout_.file_table = {table_count_, layout_.colour_table};
        if (options().transparent) make_transparent(layout_.colour_table, *options().transparent);
        line_.assign(static_cast<std::size_t>(at_.width), background_);
        input_.image_data = true;
        if (!next_line(at_.height == 1)) return refuse_for(gif_->Error, error_text(gif_->Error));
        return Size{width_, height_};
    }

    // One warning line for each thing about the picture worth knowing.
    void say_what_was_found(int rows, base::Warnings& warnings) const {
        const Placement& at = at_;
        if (width_ > screen_width_ || height_ > screen_height_) {
            warnings.add(text::outside_the_screen(at.width, at.height, at.left, at.top,
                                                  screen_width_, screen_height_, width_, height_));
        }
        if (!has_table_) warnings.add(text::k_no_table);
        if (max_index_ >= defined_) {
            warnings.add(text::past_the_table(table_count_));
        }
        if (rows < at.height) {
            warnings.add(text::data_end(rows, at.height, gif_->Image.Interlace));
            return;
        }
        const int frames =
            1 + count_images(base::ByteReader(copy_.bytes().subspan(input_.position)));
        if (frames > 1) warnings.add(text::frames(frames));
    }

    // Reads the blocks before the first image and its descriptor, with its
    // local colour table; why the file is refused, or empty.
    std::string read_to_first_image() {
        Control control;
        std::string why = read_to_image(gif_.get(), input_, control);
        transparent_index_ = control.transparent;
        return why;
    }

    // Fills the picture's table with the frame's colours (its local table,
    // else the global one; entries past the table stay black; without either
    // the indices are grey levels) and returns the index that shows the
    // screen's background: the global table's background colour, black
    // without a global table. The colour is looked for in the table, else put
    // into a free entry; a full local table without it shows the background
    // index's own colour there. Notes how many entries are defined.
    std::uint8_t colour_table(std::array<base::Rgb, 256>& table) {
        const ColorMapObject* global = gif_->SColorMap;
        const ColorMapObject* local = gif_->Image.ColorMap;
        const ColorMapObject* used = local ? local : global;
        if (!used) {
            has_table_ = false;
            defined_ = 256;
            for (unsigned g = 0; g < 256; ++g) table[g] = base::rgb(g, g, g);
            return 0;  // black
        }
        const int count = std::min(used->ColorCount, 256);
        table_count_ = count;
        defined_ = count;
        for (int i = 0; i < count; ++i) {
            const GifColorType& c = used->Colors[i];
            table[static_cast<std::size_t>(i)] = base::rgb(c.Red, c.Green, c.Blue);
        }
        const int index = gif_->SBackGroundColor;
        base::Rgb background = 0;
        if (global && index >= 0 && index < global->ColorCount) {
            const GifColorType& c = global->Colors[index];
            background = base::rgb(c.Red, c.Green, c.Blue);
        }
        if (used == global && global && index >= 0 && index < count)
            return static_cast<std::uint8_t>(index);
        for (int i = 0; i < count; ++i) {
            if (table[static_cast<std::size_t>(i)] == background)
                return static_cast<std::uint8_t>(i);
        }
        if (count < 256) {
            table[static_cast<std::size_t>(count)] = background;
            defined_ = count + 1;
            return static_cast<std::uint8_t>(count);
        }
        return static_cast<std::uint8_t>(index & 0xFF);
    }

    // The frame's transparent index shows the caller's colour. When the
    // screen's background shares that index, the background moves to another
    // entry of its colour (or a free one), so only the frame's transparent
    // pixels change; a full table without such an entry keeps them together.
    void make_transparent(std::array<base::Rgb, 256>& table, base::Rgb colour) {
        if (transparent_index_ < 0) return;
        const auto index = static_cast<std::size_t>(transparent_index_);
        if (index == background_) {
            const base::Rgb background = table[index];
            const ColorMapObject* used =
                gif_->Image.ColorMap ? gif_->Image.ColorMap : gif_->SColorMap;
            const int count = used ? std::min(used->ColorCount, 256) : 0;
            std::optional<std::size_t> other;
            for (std::size_t i = 0; i < table.size() && !other; ++i) {
                if (i != index && static_cast<int>(i) < count && table[i] == background) other = i;
            }
            if (!other && count < 256 && static_cast<std::size_t>(count) != index) {
                other = static_cast<std::size_t>(count);
                table[*other] = background;
            }
            if (other) {
                background_ = static_cast<std::uint8_t>(*other);
                defined_ = std::max(defined_, static_cast<int>(*other) + 1);
            }
        }
        table[index] = colour;
    }

    // Decodes the next frame row into line_; false once the image data have
    // ended or are damaged, with what was decoded of the row left in line_
    // and the rest of it background. The last row is asked for in two parts:
    // after its last pixel giflib reads on to the end of the image data, and
    // a file that ends there has still given the whole row.
    bool next_line(bool last) {
        std::fill(line_.begin(), line_.end(), background_);
        const bool whole = read_line(last);
        max_index_ = std::max<int>(max_index_, *std::max_element(line_.begin(), line_.end()));
        return whole;
    }

    bool read_line(bool last) {
        return read_row(gif_.get(), line_.data(), static_cast<int>(line_.size()), last);
    }

    void copy_frame_row(std::uint8_t* picture_row, const Placement& at) const {
        std::memcpy(picture_row + at.left, line_.data(), static_cast<std::size_t>(at.width));
    }

    // Rows in order, straight into the sink: each picture row is background,
    // with the frame's row over it where the frame lies. The first frame row
    // is in line_ already.
    base::Status decode_in_order(PictureSink& sink, int& rows) {
        const Placement& at = at_;
        if (base::Status s = sink.begin_rows(layout_); !s) return s;
        bool reading = true;
        int frame_row = 0;  // the frame row in line_
        for (int y = 0; y < height_; ++y) {
            std::uint8_t* row = sink.row_buffer(y);
            std::memset(row, background_, static_cast<std::size_t>(width_));
            if (y >= at.top && y - at.top < at.height) {
                if (y - at.top > frame_row && reading) {
                    reading = next_line(y - at.top == at.height - 1);
                    rows += reading ? 1 : 0;
                    frame_row = y - at.top;
                }
                if (y - at.top == frame_row) copy_frame_row(row, at);
            }
            sink.row_done(y);
        }
        return sink.finish_rows();
    }

    // An interlaced frame comes in four passes (every 8th row from 0, every
    // 8th from 4, every 4th from 2, every 2nd from 1), so the picture is made
    // whole and handed over at the end. The first frame row is in line_ already.
    base::Status decode_interlaced(PictureSink& sink, int& rows) {
        const Placement& at = at_;
        auto made = platform::create_bitmap(width_, height_, base::PixelFormat::indexed8);
        if (!made) return made.error();
        base::Bitmap& picture = made.value();
        picture.colour_table() = layout_.colour_table;
        picture.file_table() = layout_.file_table;
        for (int y = 0; y < height_; ++y)
            std::memset(picture.row(y), background_, static_cast<std::size_t>(width_));
        constexpr std::array<int, 4> k_first = {0, 4, 2, 1};
        constexpr std::array<int, 4> k_step = {8, 8, 4, 2};
        bool first = true;
        for (std::size_t pass = 0; pass < k_first.size(); ++pass) {
            for (int frame_row = k_first[pass]; frame_row < at.height; frame_row += k_step[pass]) {
                const bool whole = first || next_line(rows == at.height - 1);
                copy_frame_row(picture.row(at.top + frame_row), at);
                if (!whole) return sink.put_picture(std::move(picture));
                if (!first) ++rows;
                first = false;
            }
        }
        return sink.put_picture(std::move(picture));
    }

    platform::FileData copy_;
    Input input_;
    GifPtr gif_;
    int width_ = 0;  // of the picture: the screen, grown to hold the first frame
    int height_ = 0;
    int screen_width_ = 0;
    int screen_height_ = 0;
    bool has_table_ = true;  // the frame has a colour table, local or global
    int table_count_ = 0;    // entries of the frame's colour table
    int defined_ = 0;        // entries of the picture's table: those, and the background's
    int max_index_ = 0;      // the largest index among the frame's pixels
    Placement at_;
    RowLayout layout_;
    std::uint8_t background_ = 0;
    int transparent_index_ = -1;  // of the first frame, -1 when it has none
    std::vector<GifPixelType> line_;
    std::unique_ptr<Animation> animation_;  // with options().frames, for more than one frame
};

}  // namespace

bool sniff(std::span<const std::uint8_t> first) {
    return first.size() >= k_signature_size &&
           (std::memcmp(first.data(), "GIF87a", k_signature_size) == 0 ||
            std::memcmp(first.data(), "GIF89a", k_signature_size) == 0);
}

std::unique_ptr<Decoder> make_decoder() { return std::make_unique<GifDecoder>(); }

}  // namespace decoders::gif
