#include "converter/decoders/jpeg.hpp"

#include <csetjmp>
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>
#include <jerror.h>

#include "converter/decoders/jpeg_source.hpp"
#include "converter/imageload/decoder_chain.hpp"
#include "platform/file.hpp"
#include "platform/limits.hpp"
#include "platform/memory.hpp"

namespace decoders::jpeg {
namespace {

// Real files have a handful of scans (a progressive one about ten); a file of
// thousands of tiny scans makes libjpeg redo its whole coefficient buffer for
// each and is stopped here, as djpeg's -maxscans does.
constexpr int k_max_scans = 1000;

// libjpeg's standard error manager, followed by the point its errors jump to.
struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

// libjpeg's decompression record with its error manager and progress monitor,
// from an accepting check until decode ends; destroy() and the destructor
// release it together with everything libjpeg allocated for it.
struct Decompression {
    jpeg_decompress_struct record{};
    ErrorManager errors{};
    jpeg_progress_mgr progress{};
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

struct State {
    Decompression jpeg;
    platform::FileData copy;  // the whole file, read by check
    RowSink* sink = nullptr;  // in libjpeg's image pool
    JDIMENSION width = 0;
    JDIMENSION height = 0;
    bool cmyk = false;  // four samples of ink a pixel instead of red, green, blue
};

State g_state;

void release() {
    g_state.jpeg.destroy();
    g_state.sink = nullptr;
    g_state.copy = {};
}

// Why the last check refused a JPEG file, for the converter's error line.
char g_reason[JMSG_LENGTH_MAX] = "";

// Errors go back to the recovery point without a word: the converter reports
// the failure itself, with libjpeg's text.
[[noreturn]] void error_exit(j_common_ptr record) {
    if (record->err->msg_code == JERR_OUT_OF_MEMORY && record->is_decompressor) {
        const auto* d = reinterpret_cast<j_decompress_ptr>(record);
        std::snprintf(g_reason, sizeof g_reason, "not enough memory for a %u x %u picture",
                      static_cast<unsigned>(d->image_width), static_cast<unsigned>(d->image_height));
    } else {
        (*record->err->format_message)(record, g_reason);
    }
    std::longjmp(reinterpret_cast<ErrorManager*>(record->err)->jump, 1);
}

// Warnings (damaged entropy data, a premature end) are counted by libjpeg but
// not printed: decoding goes on and the picture is delivered.
void output_message(j_common_ptr) {}

void progress_monitor(j_common_ptr record) {
    if (record->is_decompressor &&
        reinterpret_cast<j_decompress_ptr>(record)->input_scan_number > k_max_scans) {
        std::snprintf(g_reason, sizeof g_reason, "more than %d scans", k_max_scans);
        std::longjmp(reinterpret_cast<ErrorManager*>(record->err)->jump, 1);
    }
}

bool size_fits(JDIMENSION width, JDIMENSION height) {
    const JDIMENSION limit = platform::k_max_dimension;
    if (width >= 1 && height >= 1 && width <= limit && height <= limit) return true;
    std::snprintf(g_reason, sizeof g_reason, "picture size %u x %u is outside 1 to 32767",
                  static_cast<unsigned>(width), static_cast<unsigned>(height));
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
    if (setjmp(d.errors.jump)) return false;
    d.live = true;  // destroying a record whose creation failed is harmless
    jpeg_create_decompress(&d.record);
    // Harnesses that cap memory cap libjpeg's too; the converter sets no cap.
    if (platform::block_limit() != 0) d.record.mem->max_memory_to_use = static_cast<long>(platform::block_limit());
    set_memory_source(&d.record, state.copy.block.data(), state.copy.size);
    d.progress.progress_monitor = progress_monitor;
    d.record.progress = &d.progress;
    jpeg_read_header(&d.record, TRUE);
    // Refused before the costly work starts: the chain would refuse the size.
    if (!size_fits(d.record.image_width, d.record.image_height)) return false;
    d.record.dct_method = JDCT_ISLOW;
    if (d.record.jpeg_color_space == JCS_GRAYSCALE) d.record.out_color_space = JCS_RGB;
    state.sink = create_row_sink(&d.record);
    // Red, green, blue for grey, YCbCr and RGB files; four samples of ink for
    // CMYK and YCCK files (libjpeg turns YCCK into CMYK), which are Adobe's
    // and store their ink inverted; anything else (2 components, more than
    // 4) is not a colour picture this decoder understands.
    state.cmyk = d.record.out_color_space == JCS_CMYK && d.record.output_components == 4;
    if (d.record.output_components != 3 && !state.cmyk) {
        std::snprintf(g_reason, sizeof g_reason, "%d colour components are not read", d.record.output_components);
        return false;
    }
    jpeg_start_decompress(&d.record);
    state.width = d.record.output_width;
    state.height = d.record.output_height;
    return size_fits(state.width, state.height);
}

// Delivers the rows top first, straight into the bitmap, and reads the data up
// to the end of the image. On a libjpeg error the rows written so far stay.
void read_rows(State& state, std::uint8_t* pixels, int stride) {
    if (setjmp(state.jpeg.errors.jump)) return;
    j_decompress_ptr record = &state.jpeg.record;
    for (JDIMENSION i = 0; i < state.height; ++i) {
        state.sink->target_row = pixels + static_cast<std::ptrdiff_t>(i) * stride;
        if (jpeg_read_scanlines(record, state.sink->sample_buffer, state.sink->buffer_height) != 1) return;
        put_row(record, *state.sink, state.cmyk);
    }
    jpeg_finish_decompress(record);
}

}  // namespace

int check(std::FILE* file) {
    release();  // whatever an earlier check left behind
    unsigned char start[2] = {};
    if (std::fread(start, 1, 2, file) != 2 || start[0] != 0xFF || start[1] != 0xD8) return 0;
    if (std::fseek(file, 0, SEEK_SET) != 0) return 0;
    auto read = platform::read_stream(file);
    if (!read) return 0;
    g_state.copy = std::move(read.value());
    g_reason[0] = '\0';
    if (!start_decompression(g_state)) {
        imageload::note_refusal("JPEG", g_reason);
        release();
        return 0;
    }
    return 1;
}

void decode(std::uint8_t* pixels, int stride) {
    if (g_state.jpeg.live && g_state.sink) read_rows(g_state, pixels, stride);
    release();
}

int get_width() { return static_cast<int>(g_state.width); }
int get_height() { return static_cast<int>(g_state.height); }

}  // namespace decoders::jpeg

namespace decoders {

void register_jpeg_decoder() {
    static bool registered = false;
    if (registered) return;
    registered = imageload::register_decoder({jpeg::check, jpeg::decode, jpeg::get_width, jpeg::get_height});
}

}  // namespace decoders
