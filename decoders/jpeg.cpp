// SPDX-License-Identifier: GPL-3.0-or-later
#include "decoders/jpeg.hpp"

// libjpeg's header uses size_t and FILE without including their headers.
#include <cstddef>
#include <cstdio>

#include <jerror.h>
#include <jpeglib.h>

#include <array>
#include <csetjmp>
#include <string>

#include "base/limits.hpp"
#include "decoders/jpeg_source.hpp"
#include "platform/memory.hpp"

namespace decoders::jpeg {
namespace {

// The JPEG decoder's own messages; the others are libjpeg's texts. None names
// the file or the format: the loader adds the format's name.
namespace text {
const char* const k_no_memory = "not enough memory for the JPEG reader";
std::string damaged(unsigned rows, unsigned height, const char* reason) {
    return "image data damaged after row " + std::to_string(rows) + " of " +
           std::to_string(height) + " (" + reason + "); the rest is black";
}
std::string end_in_scan(int scan) {
    return "image data end in scan " + std::to_string(scan) +
           "; the detail of the scans after it is missing";
}
std::string data_end(unsigned rows, unsigned height) {
    return "image data end after row " + std::to_string(rows) + " of " + std::to_string(height) +
           "; the rest is grey";
}
}  // namespace text

// Real files have a handful of scans (a progressive one about ten); a file of
// thousands of tiny scans makes libjpeg redo its whole coefficient buffer for
// each and is stopped here, as djpeg's -maxscans does.
constexpr int k_max_scans = 1000;

// libjpeg's standard error manager, followed by the point its errors jump to
// and the text of the last error, for the converter's error line.
struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char reason[JMSG_LENGTH_MAX];
    // libjpeg ran out of memory: the error is the machine's, not the file's.
    bool out_of_memory;
    // Where the entropy data first ended early: at the end of the file, or
    // at a marker (such as the end of the image) met before the data were done.
    bool data_ended;
    unsigned rows_before_end;  // rows already handed out then
    int scan_of_end;           // the scan being read then
};

char* reason_of(j_common_ptr record) {
    return reinterpret_cast<ErrorManager*>(record->err)->reason;
}

// libjpeg's decompression record with its error manager and progress monitor,
// from an accepting open until decode ends; destroy() and the destructor
// release it together with everything libjpeg allocated for it.
struct Decompression {
    jpeg_decompress_struct record{};
    ErrorManager errors{};
    jpeg_progress_mgr progress{};
    MemoryRoute memory{};
    bool live = false;

    Decompression() = default;
    Decompression(const Decompression&) = delete;
    Decompression& operator=(const Decompression&) = delete;
    ~Decompression() { destroy(); }

    void destroy() {
        if (live) jpeg_destroy_decompress(&record);
        live = false;
    }
};

// Everything one file's decoding holds, from an accepting open until decode ends.
struct State {
    Decompression jpeg;
    platform::FileData copy;  // the whole file, read by open
    RowSink* sink = nullptr;  // in libjpeg's image pool
    JDIMENSION width = 0;
    JDIMENSION height = 0;
    RowKind kind = RowKind::rgb;
};

// Errors go back to the recovery point without a word: the converter reports
// the failure itself, with libjpeg's text.
[[noreturn]] void error_exit(j_common_ptr record) {
    auto* errors = reinterpret_cast<ErrorManager*>(record->err);
    const bool no_memory = record->err->msg_code == JERR_OUT_OF_MEMORY;
    if (no_memory) errors->out_of_memory = true;
    const auto* d = reinterpret_cast<j_decompress_ptr>(record);
    if (no_memory && record->is_decompressor && d->image_width == 0) {
        // The header is not read yet: the picture has no size to name.
        std::snprintf(reason_of(record), JMSG_LENGTH_MAX, "%s", text::k_no_memory);
    } else if (no_memory && record->is_decompressor) {
        std::snprintf(reason_of(record), JMSG_LENGTH_MAX, "not enough memory for a %u x %u picture",
                      static_cast<unsigned>(d->image_width),
                      static_cast<unsigned>(d->image_height));
    } else {
        (*record->err->format_message)(record, reason_of(record));
    }
    std::longjmp(errors->jump, 1);
}

// Warnings (damaged entropy data, a premature end) are counted by libjpeg but
// not printed: decoding goes on and the picture is delivered.
void output_message(j_common_ptr) {}

// Warnings are counted as libjpeg's own handler counts them; the first sign
// of data that end early is kept for the converter's warning line.
void emit_message(j_common_ptr record, int level) {
    if (level >= 0) return;  // trace messages
    auto* errors = reinterpret_cast<ErrorManager*>(record->err);
    const int code = record->err->msg_code;
    if ((code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER) && !errors->data_ended &&
        record->is_decompressor) {
        const auto* d = reinterpret_cast<j_decompress_ptr>(record);
        errors->data_ended = true;
        errors->rows_before_end = d->output_scanline;
        errors->scan_of_end = d->input_scan_number;
    }
    ++record->err->num_warnings;
}

void progress_monitor(j_common_ptr record) {
    if (record->is_decompressor &&
        reinterpret_cast<j_decompress_ptr>(record)->input_scan_number > k_max_scans) {
        std::snprintf(reason_of(record), JMSG_LENGTH_MAX, "more than %d scans", k_max_scans);
        std::longjmp(reinterpret_cast<ErrorManager*>(record->err)->jump, 1);
    }
}

bool size_fits(ErrorManager& errors, JDIMENSION width, JDIMENSION height) {
    if (base::size_fits<std::uint64_t>(width, height)) return true;
    std::snprintf(errors.reason, sizeof errors.reason, "%s",
                  base::size_outside_limits(width, height).c_str());
    return false;
}

// Reads the headers from the file copy and starts decompression; for a
// progressive file libjpeg reads all scans here. The recovery point lives in
// this frame, which holds nothing with a destructor. False when libjpeg raised
// an error or the picture is one the converter cannot take; the caller then
// releases the state.
bool start_decompression(State& state) {
    Decompression& d = state.jpeg;
    d.record.err = jpeg_std_error(&d.errors.pub);
    d.errors.pub.error_exit = error_exit;
    d.errors.pub.output_message = output_message;
    d.errors.pub.emit_message = emit_message;
    if (setjmp(d.errors.jump)) return false;
    d.live = true;  // destroying a record whose creation failed is harmless
    jpeg_create_decompress(&d.record);
    route_memory(&d.record, d.memory);
    // Harnesses that cap memory cap libjpeg's too; the converter sets no cap.
    if (platform::block_limit() != 0)
        d.record.mem->max_memory_to_use = static_cast<long>(platform::block_limit());
    set_memory_source(&d.record, state.copy.block.data(), state.copy.size);
    d.progress.progress_monitor = progress_monitor;
    d.record.progress = &d.progress;
    jpeg_read_header(&d.record, TRUE);
    // Refused before the costly work starts: the chain would refuse the size.
    if (!size_fits(d.errors, d.record.image_width, d.record.image_height)) return false;
    d.record.dct_method = JDCT_ISLOW;
    state.sink = create_row_sink(&d.record);
    // One grey sample a pixel for grey files; red, green, blue for YCbCr and
    // RGB files; four samples of ink for CMYK and YCCK files (libjpeg turns
    // YCCK into CMYK), which are Adobe's and store their ink inverted;
    // anything else (2 components, more than 4) is not a colour picture this
    // decoder understands.
    const bool grey = d.record.out_color_space == JCS_GRAYSCALE && d.record.output_components == 1;
    const bool cmyk = d.record.out_color_space == JCS_CMYK && d.record.output_components == 4;
    state.kind = grey ? RowKind::grey : cmyk ? RowKind::cmyk : RowKind::rgb;
    if (d.record.output_components != 3 && !grey && !cmyk) {
        std::snprintf(d.errors.reason, sizeof d.errors.reason, "%d colour components are not read",
                      d.record.output_components);
        return false;
    }
    jpeg_start_decompress(&d.record);
    state.width = d.record.output_width;
    state.height = d.record.output_height;
    return size_fits(d.errors, state.width, state.height);
}

// Delivers the rows top first, each straight into the picture sink's row, and
// reads the data up to the end of the image. On a libjpeg error the rows
// written so far stay. Counts the rows delivered in `rows`.
void read_rows(State& state, PictureSink& out, JDIMENSION& rows) {
    if (setjmp(state.jpeg.errors.jump)) return;
    j_decompress_ptr record = &state.jpeg.record;
    for (JDIMENSION i = 0; i < state.height; ++i) {
        const int y = static_cast<int>(i);
        state.sink->target_row = out.row_buffer(y);
        if (jpeg_read_scanlines(record, state.sink->sample_buffer, state.sink->buffer_height) != 1)
            return;
        put_row(record, *state.sink, state.kind);
        out.row_done(y);
        rows = i + 1;
    }
    jpeg_finish_decompress(record);
}

// A file of several scans (progressive ones) is read whole by the time
// decompression has started: its coefficients hold the picture, and libjpeg
// reads no more of the file, so the copy goes before the rows are made.
void release_read_copy(State& state) {
    j_decompress_ptr record = &state.jpeg.record;
    if (!state.jpeg.live || !jpeg_has_multiple_scans(record) || !jpeg_input_complete(record))
        return;
    record->src->next_input_byte = nullptr;
    record->src->bytes_in_buffer = 0;
    state.copy = platform::FileData{};
}

class JpegDecoder final : public Decoder {
  public:
    // The whole file is read: libjpeg is given it at once.
    base::Result<Size> open(ByteSource& source) override {
        auto read = source.read_all();
        if (!read) return read.error();
        state_.copy = std::move(read.value());
        state_.jpeg.errors.reason[0] = '\0';
        if (!start_decompression(state_)) {
            return base::make_error(state_.jpeg.errors.out_of_memory
                                        ? base::ErrorKind::out_of_memory
                                        : base::ErrorKind::malformed,
                                    state_.jpeg.errors.reason);
        }
        release_read_copy(state_);
        return Size{static_cast<int>(state_.width), static_cast<int>(state_.height)};
    }

    base::Status decode(PictureSink& sink, base::Warnings& warnings) override {
        RowLayout layout;
        layout.width = static_cast<int>(state_.width);
        layout.height = static_cast<int>(state_.height);
        if (state_.kind == RowKind::grey) {
            // The greys are indices into a table of themselves.
            layout.format = base::PixelFormat::indexed8;
            for (unsigned g = 0; g < 256; ++g) layout.colour_table[g] = base::rgb(g, g, g);
        }
        if (base::Status s = sink.begin_rows(layout); !s) return s;
        JDIMENSION rows = 0;
        state_.jpeg.errors.reason[0] = '\0';
        if (state_.jpeg.live && state_.sink) read_rows(state_, sink, rows);
        // Rows that could not be had for want of memory are not damage.
        if (state_.jpeg.errors.out_of_memory)
            return base::make_error(base::ErrorKind::out_of_memory, state_.jpeg.errors.reason);
        if (rows < state_.height && state_.jpeg.errors.reason[0] != '\0') {
            warnings.add(text::damaged(rows, state_.height, state_.jpeg.errors.reason));
        } else if (const ErrorManager& e = state_.jpeg.errors; state_.jpeg.live && e.data_ended) {
            if (state_.jpeg.record.progressive_mode) {
                warnings.add(text::end_in_scan(e.scan_of_end));
            } else if (e.rows_before_end < state_.height) {
                warnings.add(text::data_end(e.rows_before_end, state_.height));
            }
        }
        return sink.finish_rows();
    }

  private:
    State state_;
};

}  // namespace

bool sniff(std::span<const std::uint8_t> first) {
    return first.size() >= 2 && first[0] == 0xFF && first[1] == 0xD8;
}

std::unique_ptr<Decoder> make_decoder() { return std::make_unique<JpegDecoder>(); }

}  // namespace decoders::jpeg
