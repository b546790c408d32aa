/* SPDX-License-Identifier: MIT */
/* The library's own tests, in C: tables of files and pictures, each case
   checked through the whole-file calls and the streaming decoder alike. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "format/kpal.h"

/* Counted by CHECK over all the tests; main turns it into the exit code. */
static int failures = 0;

/* A failed check is printed and counted but does not stop the test, so code after it must cope
   with the failure. The condition is evaluated once, which matters because many checks make the
   call they test inside it. The do-while makes the macro a single statement. */
#define CHECK(cond, name)                                                        \
    do {                                                                         \
        if (!(cond)) {                                                           \
            fprintf(stderr, "%s:%d: %s: %s\n", __FILE__, __LINE__, name, #cond); \
            ++failures;                                                          \
        }                                                                        \
    } while (0)

/* ---- writing ---- */

typedef struct {
    const char* name;
    int width, height, colours;
    const char* indices; /* top row first, '0'.. as digits, or NULL for all 0 */
    /* Expected in byte 8 of the file: 0 for raw indices, 1 for pairs of a count and an index. */
    int encoding;
    /* The exact length of the pixel data, while data_shown says how many of its first bytes are
       compared; for long data the table spells out only the start. */
    int data_size;
    const unsigned char* data; /* the first bytes of the pixel data */
    int data_shown;
} encode_case;

/* From "001000": the bottom row 000 comes first, then 001, which makes five 0s and one 1. */
static const unsigned char d_walk[] = {5, 0, 1, 1};
/* The bottom row 2 3 comes before the top row 0 1. Pairs would take 8 bytes against 4 raw ones. */
static const unsigned char d_raw4[] = {2, 3, 0, 1};
/* From "011000": the bottom row's three 0s join the first 0 of the top row, so a run of 4 goes
   over the row end. */
static const unsigned char d_cross[] = {4, 0, 2, 1};
/* Two pairs take 4 bytes, just what the raw indices would take; on such a tie the run-length form
   is expected. */
static const unsigned char d_rows[] = {2, 1, 2, 0};
static const unsigned char d_one[] = {0};
static const unsigned char d_two[] = {2, 0};
static const unsigned char d_254[] = {254, 0, 1, 1};
/* A count goes up to 254, so 255 equal pixels become 254 and 1. */
static const unsigned char d_255[] = {254, 0, 1, 0};
/* Only the first two pairs of a long run. The 100 x 100 square has 10000 pixels, which need 40
   pairs or 80 bytes. */
static const unsigned char d_square[] = {254, 0, 254, 0};

/* Shared by the encode cases; the largest, 23333 x 3, needs 69999 of these bytes. */
static unsigned char big[70000 * 3];

/* Reads exactly width * height digits, so a case's string must be at least that long, and the
   picture must fit in `out`, whose size is not checked here. */
static void fill_indices(const encode_case* c, unsigned char* out) {
    size_t n = (size_t)c->width * (size_t)c->height, i;
    for (i = 0; i < n; ++i) out[i] = c->indices ? (unsigned char)(c->indices[i] - '0') : 0;
}

static void test_encode(void) {
    /* Digits are indices, top row first; the data run bottom row first. */
    static char s254[256], s255[256];
    /* The table holds only the addresses of s254 and s255, so they may be filled after it, as long
       as that happens before the loop. */
    const encode_case cases[] = {
        {"walk_through", 3, 2, 2, "001000", 1, 4, d_walk, 4},
        {"four_colours_raw", 2, 2, 4, "0123", 0, 4, d_raw4, 4},
        {"run_crosses_row_end", 3, 2, 2, "011000", 1, 4, d_cross, 4},
        {"two_rows_stay_run_length", 2, 2, 2, "0011", 1, 4, d_rows, 4},
        {"one_pixel_raw", 1, 1, 1, "0", 0, 1, d_one, 1},
        {"two_pixels_run_length", 2, 1, 1, "00", 1, 2, d_two, 2},
        {"run_of_254_then_other", 255, 1, 2, s254, 1, 4, d_254, 4},
        {"run_of_255_splits", 255, 1, 1, s255, 1, 4, d_255, 4},
        {"hundred_square", 100, 100, 1, NULL, 1, 80, d_square, 4},
        {"long_rows", 70000 / 3, 3, 1, NULL, 1, 2 * ((70000 / 3 * 3 + 253) / 254), d_square, 4},
    };
    size_t k;
    memset(s254, '0', 254);
    s254[254] = '1';
    memset(s255, '0', 255);
    for (k = 0; k < sizeof cases / sizeof cases[0]; ++k) {
        const encode_case* c = &cases[k];
        kpal_info info, back;
        size_t bound, written = 0;
        unsigned char *file, *again;
        int i;
        memset(&info, 0, sizeof info);
        info.width = c->width;
        info.height = c->height;
        info.colour_count = c->colours;
        /* Each entry gets its own red value, starting at 10, so that the palette can be recognised
           after decoding. */
        for (i = 0; i < c->colours; ++i) info.palette[i][0] = (unsigned char)(10 + i);
        fill_indices(c, big);
        bound = kpal_encode_bound(c->width, c->height, c->colours);
        file = (unsigned char*)malloc(bound);
        again = (unsigned char*)malloc((size_t)c->width * (size_t)c->height);
        CHECK(kpal_encode(&info, big, file, bound, &written) == KPAL_OK, c->name);
        /* The file is 16 bytes of header, 3 for each colour and the pixel data: 16 + 6 + 4 = 26
           for walk_through. */
        CHECK(written == (size_t)(16 + 3 * c->colours + c->data_size), c->name);
        CHECK(file[8] == c->encoding, c->name);
        CHECK(memcmp(file + 16 + 3 * c->colours, c->data, (size_t)c->data_shown) == 0, c->name);
        /* One byte short of the file is not enough room. */
        CHECK(kpal_encode(&info, big, file, written - 1, &written) == KPAL_BUFFER_TOO_SMALL,
              c->name);
        /* The failed call has reset the length, which is why the picture is encoded once more
           before it is decoded. */
        CHECK(written == 0, c->name);
        /* It reads back as it was written. */
        CHECK(kpal_encode(&info, big, file, bound, &written) == KPAL_OK, c->name);
        CHECK(kpal_decode(file, written, &back, again, (size_t)c->width * c->height) == KPAL_OK,
              c->name);
        CHECK(memcmp(again, big, (size_t)c->width * (size_t)c->height) == 0, c->name);
        CHECK(back.colour_count == c->colours && back.palette[0][0] == 10, c->name);
        free(file);
        free(again);
    }
}

/* Compares a whole file byte for byte, where test_encode looks only at some fields. Sizes are
   stored low byte first, and the data offset is 16 + 2 * 3 = 22. Bytes 11 to 14 are not all 0
   here, though HEAD below leaves them 0 and the decoder must accept that too. */
static void test_walk_through_bytes(void) {
    static const unsigned char expected[26] = {'L', 'A', 'P', 'K',  3, 0, 2, 0, 1,    22, 0, 4, 0,
                                               0,   0,   2,   0xFF, 0, 0, 0, 0, 0xFF, 5,  0, 1, 1};
    const unsigned char indices[6] = {0, 0, 1, 0, 0, 0};
    unsigned char file[64];
    kpal_info info;
    size_t written = 0;
    memset(&info, 0, sizeof info);
    info.width = 3;
    info.height = 2;
    info.colour_count = 2;
    info.palette[0][0] = 0xFF;
    info.palette[1][2] = 0xFF;
    CHECK(kpal_encode(&info, indices, file, sizeof file, &written) == KPAL_OK, "walk");
    CHECK(written == 26 && memcmp(file, expected, 26) == 0, "walk");
}

/* The two index cases reach the check by different ways: two equal pixels are written as a run, a
   single pixel raw. With two colours only indices 0 and 1 are valid, so 2 is the first bad one. */
static void test_encode_errors(void) {
    const struct {
        const char* name;
        int width, height, colours;
        unsigned char index;
        kpal_status status;
    } cases[] = {
        {"zero_width", 0, 1, 1, 0, KPAL_BAD_SIZE},
        {"too_high", 1, 32768, 1, 0, KPAL_BAD_SIZE},
        {"no_colours", 1, 1, 0, 0, KPAL_BAD_COLOUR_COUNT},
        {"257_colours", 1, 1, 257, 0, KPAL_BAD_COLOUR_COUNT},
        {"index_beyond_palette_run", 2, 1, 2, 2, KPAL_BAD_INDEX},
        {"index_beyond_palette_raw", 1, 1, 2, 5, KPAL_BAD_INDEX},
    };
    size_t k;
    for (k = 0; k < sizeof cases / sizeof cases[0]; ++k) {
        unsigned char indices[2], out[1024];
        kpal_info info;
        /* Starts at a value other than 0, so that the check below proves the failing call has set
           it. */
        size_t written = 99;
        memset(&info, 0, sizeof info);
        info.width = cases[k].width;
        info.height = cases[k].height;
        info.colour_count = cases[k].colours;
        indices[0] = indices[1] = cases[k].index;
        CHECK(kpal_encode(&info, indices, out, sizeof out, &written) == cases[k].status,
              cases[k].name);
        CHECK(written == 0, cases[k].name);
    }
    CHECK(kpal_encode_bound(0, 1, 1) == 0 && kpal_encode_bound(1, 1, 257) == 0, "bound");
    /* The largest picture: the header, 256 palette entries of 3 bytes, and one byte a pixel, as
       raw data need. */
    CHECK(kpal_encode_bound(32767, 32767, 256) == 16u + 768u + 32767u * 32767u, "bound");
}

static void test_256_colours(void) {
    unsigned char indices[256], file[2048], back[256];
    kpal_info info, read;
    size_t written = 0;
    int i;
    memset(&info, 0, sizeof info);
    info.width = 16;
    info.height = 16;
    info.colour_count = 256;
    for (i = 0; i < 256; ++i) {
        info.palette[i][1] = (unsigned char)i;
        indices[i] = (unsigned char)(255 - i);
    }
    CHECK(kpal_encode(&info, indices, file, sizeof file, &written) == KPAL_OK, "256");
    /* 256 does not fit in the count byte and is stored as 0. The data offset is 16 + 768 = 784, or
       0x0310, low byte first. No two neighbours are equal, so the data are raw and take 256 bytes. */
    CHECK(file[15] == 0 && file[9] == 0x10 && file[10] == 0x03 && written == 784 + 256, "256");
    CHECK(kpal_decode(file, written, &read, back, sizeof back) == KPAL_OK, "256");
    CHECK(read.colour_count == 256 && read.palette[255][1] == 255, "256");
    CHECK(memcmp(back, indices, 256) == 0, "256");
}

/* ---- reading ---- */

typedef struct {
    const char* name;
    unsigned char file[48];
    /* How many bytes of `file` the decoders are given; the bytes after them are not part of the
       case. */
    size_t size;
    kpal_status status;
    const char* pixels; /* top row first: palette entry's red byte / 16 as hex digit, '.' for 0 */
} decode_case;

/* The 16 bytes of a header. Width, height and offset each get only their low byte, so the
   arguments must stay below 256. A colour count n of 0 stands for 256. */
#define HEAD(w, h, enc, off, n) 'L', 'A', 'P', 'K', (w), 0, (h), 0, (enc), (off), 0, 0, 0, 0, 0, (n)
#define TWO 0x10, 0, 0, 0x20, 0, 0 /* entry 0 shows as '1', entry 1 as '2' */

/* Pixel data fill the picture from the bottom row up. In walk_through five 0s and one 1 give the
   bottom row "111" and the top row "112". Data that stop after a whole pair leave the other pixels
   at index 0 and give KPAL_NOT_ENOUGH_DATA, but a count cut off from its index paints index 0 and
   is still KPAL_OK. A count of 0 paints all the pixels left. An index beyond the palette shows as
   black. */
static const decode_case decode_cases[] = {
    {"walk_through", {HEAD(3, 2, 1, 22, 2), TWO, 5, 0, 1, 1}, 26, KPAL_OK, "112111"},
    {"pairs_three_and_two", {HEAD(5, 1, 1, 22, 2), TWO, 3, 0, 2, 1}, 26, KPAL_OK, "11122"},
    {"index_beyond_palette_black", {HEAD(2, 2, 1, 22, 2), TWO, 4, 5}, 24, KPAL_OK, "...."},
    {"pair_cut_after_count", {HEAD(4, 1, 1, 22, 2), TWO, 1, 1, 3}, 25, KPAL_OK, "2111"},
    {"ends_at_pair_boundary", {HEAD(2, 2, 1, 22, 2), TWO, 2, 1}, 24, KPAL_NOT_ENOUGH_DATA, "1122"},
    {"count_zero_paints_rest", {HEAD(3, 2, 1, 22, 2), TWO, 0, 1}, 24, KPAL_OK, "222222"},
    {"encoding_two_is_raw", {HEAD(2, 1, 2, 22, 2), TWO, 1, 0}, 24, KPAL_OK, "21"},
    {"raw_too_short", {HEAD(3, 1, 0, 22, 2), TWO, 1}, 23, KPAL_NOT_ENOUGH_DATA, "211"},
    {"data_offset_past_end", {HEAD(2, 1, 1, 200, 2), TWO, 2, 1}, 24, KPAL_NOT_ENOUGH_DATA, "11"},
    {"gap_before_data", {HEAD(2, 1, 0, 25, 2), TWO, 1, 1, 1, 1, 0}, 27, KPAL_OK, "21"},
    {"trailing_bytes_ignored", {HEAD(3, 1, 1, 22, 2), TWO, 2, 0, 200, 1, 9, 9}, 28, KPAL_OK, "112"},
    {"pairs_cross_rows", {HEAD(2, 3, 1, 22, 2), TWO, 1, 0, 4, 1, 1, 0}, 28, KPAL_OK, "212212"},
    /* Pixel data that start inside the palette (bytes 0x20 and 0 of entries
       1 and 0: black and entry 0), or inside the header (encoding 0 and the
       low byte of data_offset). */
    {"data_inside_palette", {HEAD(2, 1, 0, 19, 2), TWO}, 22, KPAL_OK, ".1"},
    {"data_inside_header", {HEAD(2, 1, 0, 8, 2), TWO}, 22, KPAL_OK, "1."},
    /* A file cut inside its palette: missing bytes are 0, and data read from
       inside the palette stop where the file does. */
    {"cut_in_palette", {HEAD(3, 1, 0, 17, 2), 0x10, 0, 1, 0x20}, 20, KPAL_OK, "12."},
    {"cut_in_palette_short",
     {HEAD(4, 1, 0, 17, 2), 0x10, 0, 1, 0x20},
     20,
     KPAL_NOT_ENOUGH_DATA,
     "12.1"},
    {"colour_count_zero_no_room", {HEAD(2, 1, 0, 18, 0), 0x10, 0, 0, 0, 0}, 21, KPAL_OK, ".."},
    {"wrong_magic", {'L', 'A', 'P', 'X', 1, 0, 1, 0}, 8, KPAL_NOT_KPAL, ""},
    {"empty", {0}, 0, KPAL_NOT_KPAL, ""},
    {"only_magic", {'L', 'A', 'P', 'K'}, 4, KPAL_BAD_SIZE, ""},
    {"negative_height",
     {'L', 'A', 'P', 'K', 2, 0, 0xFE, 0xFF, 1, 22, 0, 0, 0, 0, 0, 2, TWO, 4, 0},
     24,
     KPAL_BAD_SIZE,
     ""},
};

/* What the indices show, as in decode_case.pixels. */
static void show(const kpal_info* info, const unsigned char* indices, char* out) {
    /* The size is taken from info unchecked, so call this only after a decode that accepted the
       header. `out` needs one byte more than there are pixels. */
    const size_t n = (size_t)info->width * (size_t)info->height;
    size_t i;
    for (i = 0; i < n; ++i) {
        /* Red 0x10 gives '1' and 0x20 gives '2'. An index beyond the palette finds an entry of 0
           and so gives '.'. */
        const unsigned red = info->palette[indices[i]][0];
        out[i] = red == 0 ? '.' : "0123456789abcdef"[red >> 4];
    }
    out[n] = 0;
}

/* The streaming decoder fed `piece` bytes at a time, rows put in place. */
static kpal_status stream_decode(const decode_case* c, size_t piece, kpal_info* info,
                                 unsigned char* indices, int* rows_in_order) {
    /* The decoder hands back one event at a time and may take fewer bytes than it was offered, so
       `at` moves on by `used` and the remaining bytes are offered again. */
    kpal_stream s;
    kpal_status status;
    size_t at = 0;
    int expect_y = -1;
    unsigned char row[64];
    kpal_stream_init(&s);
    *rows_in_order = 1;
    for (;;) {
        size_t used = 0;
        if (at < c->size) {
            const size_t n = c->size - at < piece ? c->size - at : piece;
            status = kpal_stream_feed(&s, c->file + at, n, &used, row, sizeof row);
            at += used;
        } else {
            /* Called again for as long as it returns rows: pixels may still be due after the last
               byte, as when a pair lacks its index. */
            status = kpal_stream_end(&s, row, sizeof row);
        }
        /* Rows come bottom first, so the first one expected is height - 1 and the number goes down
           from there. */
        if (status == KPAL_HEADER) expect_y = s.info.height - 1;
        if (status == KPAL_ROW) {
            if (s.y != expect_y--) *rows_in_order = 0;
            memcpy(indices + (size_t)s.y * (size_t)s.info.width, row, (size_t)s.info.width);
        }
        /* Asking for more data without having taken any of what was offered would be no progress;
           it is reported through the same flag. */
        if (status == KPAL_NEED_DATA && used == 0 && at < c->size) *rows_in_order = 0;
        if (status != KPAL_HEADER && status != KPAL_ROW && status != KPAL_NEED_DATA) break;
    }
    /* The unfinished row is not returned as a row: its first s.x pixels lie in the buffer, and the
       rows above it were never reached. Both gaps are set to 0 to match the whole-file decoder. In
       raw_too_short one pixel of three has come, so 1 is followed by two 0s and shows as "211". */
    if (status == KPAL_NOT_ENOUGH_DATA) {
        const size_t w = (size_t)s.info.width;
        memset(indices, 0, (size_t)s.y * w);
        memcpy(indices + (size_t)s.y * w, row, (size_t)s.x);
        memset(indices + (size_t)s.y * w + (size_t)s.x, 0, w - (size_t)s.x);
    }
    *info = s.info;
    return status;
}

static void test_decode(void) {
    size_t k;
    for (k = 0; k < sizeof decode_cases / sizeof decode_cases[0]; ++k) {
        const decode_case* c = &decode_cases[k];
        /* Single bytes split each header field and each pair; 1000 is more than any file here
           holds, so that feed offers it whole. */
        const size_t pieces[] = {1, 2, 7, 1000};
        unsigned char indices[64];
        char shown[65];
        kpal_info info;
        size_t p;
        kpal_status status;
        /* A pixel the decoder leaves unwritten keeps index 238 and cannot pass for the 0 that
           missing data must give. */
        memset(indices, 0xEE, sizeof indices);
        status = kpal_decode(c->file, c->size, &info, indices, sizeof indices);
        CHECK(status == c->status, c->name);
        /* After other statuses the size in info may be 0 or negative, so there is no picture to
           show. */
        if (status == KPAL_OK || status == KPAL_NOT_ENOUGH_DATA) {
            show(&info, indices, shown);
            CHECK(strcmp(shown, c->pixels) == 0, c->name);
        }
        for (p = 0; p < sizeof pieces / sizeof pieces[0]; ++p) {
            int in_order = 0;
            memset(indices, 0xEE, sizeof indices);
            status = stream_decode(c, pieces[p], &info, indices, &in_order);
            CHECK(status == c->status, c->name);
            CHECK(in_order, c->name);
            if (status == KPAL_OK || status == KPAL_NOT_ENOUGH_DATA) {
                show(&info, indices, shown);
                CHECK(strcmp(shown, c->pixels) == 0, c->name);
            }
        }
    }
}

static void test_read_header(void) {
    static const unsigned char file[] = {HEAD(3, 2, 1, 22, 2), TWO, 5, 0, 1, 1};
    /* One colour and a size of 0 x 0; the offset 19 is just past that single entry. */
    static const unsigned char palette_only[] = {HEAD(0, 0, 0, 19, 1), 1, 2, 3};
    kpal_info info;
    unsigned char small[5];
    CHECK(kpal_read_header(file, sizeof file, &info) == KPAL_OK, "header");
    CHECK(info.width == 3 && info.height == 2 && info.colour_count == 2, "header");
    CHECK(info.header.data_offset == 22 && info.header.encoding == 1, "header");
    /* Entry 2 lies past the colour count and must read as 0, although bytes of pixel data follow
       the palette in the file. */
    CHECK(info.palette[1][0] == 0x20 && info.palette[2][0] == 0, "header");
    /* A bad size still gives the palette, for tools that only want that. */
    CHECK(kpal_read_header(palette_only, sizeof palette_only, &info) == KPAL_BAD_SIZE, "size");
    CHECK(info.colour_count == 1 && info.palette[0][2] == 3, "size");
    /* The picture has 6 pixels and the buffer 5 bytes. */
    CHECK(kpal_decode(file, sizeof file, &info, small, sizeof small) == KPAL_BUFFER_TOO_SMALL,
          "small");
    CHECK(kpal_read_header(NULL, 4, &info) == KPAL_BAD_ARGUMENT, "null");
}

/* A tall picture through the streaming decoder with one row buffer. */
static void test_stream_large(void) {
    const int w = 4096, h = 4096;
    kpal_info info;
    kpal_stream s;
    unsigned char *indices = (unsigned char*)malloc((size_t)w * h), *file, *row;
    size_t bound = kpal_encode_bound(w, h, 3), written = 0, at = 0;
    int x, y, rows = 0, good = 1;
    kpal_status status;
    file = (unsigned char*)malloc(bound);
    row = (unsigned char*)malloc((size_t)w);
    /* Neighbouring rows differ everywhere, so a row returned under the number of the one next to
       it is noticed. The bands of 300 pixels are longer than a count of 254 and need two pairs
       each. */
    for (y = 0; y < h; ++y)
        for (x = 0; x < w; ++x) indices[(size_t)y * w + x] = (unsigned char)((x / 300 + y) % 3);
    memset(&info, 0, sizeof info);
    info.width = w;
    info.height = h;
    info.colour_count = 3;
    CHECK(kpal_encode(&info, indices, file, bound, &written) == KPAL_OK, "large");
    kpal_stream_init(&s);
    do {
        /* A row takes 54 bytes here, 13 bands of two pairs and one of a single pair, so one piece
           of 4000 bytes covers some 74 rows. The decoder must stop after each of them and take up
           the rest of the piece on the next call. */
        size_t used = 0, n = written - at < 4000 ? written - at : 4000;
        status = n ? kpal_stream_feed(&s, file + at, n, &used, row, (size_t)w)
                   : kpal_stream_end(&s, row, (size_t)w);
        at += used;
        if (status == KPAL_ROW) {
            /* Each row is compared as it arrives, because the next one overwrites the buffer. */
            good &= memcmp(row, indices + (size_t)s.y * w, (size_t)w) == 0;
            ++rows;
        }
    } while (status == KPAL_HEADER || status == KPAL_ROW || status == KPAL_NEED_DATA);
    /* The row count is checked as well, since missing rows would not clear `good`. */
    CHECK(status == KPAL_OK && rows == h && good, "large");
    free(indices);
    free(file);
    free(row);
}

/* ---- indexing ---- */

static void test_index_rgb(void) {
    /* 3 x 2: top row red red blue, bottom row green red red. */
    static const unsigned char rgb[] = {255, 0,   0, 255, 0, 0, 0,   0, 255,
                                        0,   255, 0, 255, 0, 0, 255, 0, 0};
    unsigned char indices[6], many[257 * 3], out[257];
    kpal_info info;
    int i;
    CHECK(kpal_index_rgb(rgb, 3, 2, &info, indices) == KPAL_OK, "index");
    CHECK(info.colour_count == 3, "index");
    /* The bottom row is scanned first: green becomes 0 and red 1, then the top row adds blue as 2.
       The indices themselves stay top row first, 1 1 2 over 0 1 1. */
    CHECK(info.palette[0][1] == 255 && info.palette[1][0] == 255 && info.palette[2][2] == 255,
          "first occurrence bottom row first");
    CHECK(indices[0] == 1 && indices[2] == 2 && indices[3] == 0 && indices[5] == 1, "index");
    /* Red holds the low byte of i and green the high one, so pixel 256 differs from pixel 0 and
       all 257 colours are distinct. */
    for (i = 0; i < 257; ++i) {
        many[3 * i] = (unsigned char)i;
        many[3 * i + 1] = (unsigned char)(i >> 8);
        many[3 * i + 2] = 7;
    }
    CHECK(kpal_index_rgb(many, 256, 1, &info, out) == KPAL_OK && info.colour_count == 256, "256");
    CHECK(kpal_index_rgb(many, 257, 1, &info, out) == KPAL_TOO_MANY_COLOURS, "257");
    CHECK(kpal_index_rgb(many, 0, 1, &info, out) == KPAL_BAD_SIZE, "size");
}

static void test_status_text(void) {
    int a, b;
    /* Walks the status values as a gapless range from KPAL_OK to KPAL_ROW, so a status placed
       after KPAL_ROW would go unchecked. */
    for (a = KPAL_OK; a <= KPAL_ROW; ++a) {
        const char* text = kpal_status_text((kpal_status)a);
        CHECK(text && strcmp(text, "unknown status") != 0, "named");
        for (b = KPAL_OK; b < a; ++b)
            CHECK(strcmp(text, kpal_status_text((kpal_status)b)) != 0, "distinct");
    }
    CHECK(strcmp(kpal_status_text((kpal_status)99), "unknown status") == 0, "unknown");
}

/* ---- files ---- */

static void test_files(const char* folder) {
    char path[4096];
    static const unsigned char indices[6] = {0, 1, 1, 0, 0, 0};
    unsigned char* back = NULL;
    kpal_info info, read;
    memset(&info, 0, sizeof info);
    info.width = 3;
    info.height = 2;
    info.colour_count = 2;
    info.palette[1][0] = 9;
    snprintf(path, sizeof path, "%s/kpal_c_test.kpal", folder);
    CHECK(kpal_write_file(path, &info, indices) == KPAL_OK, "write");
    CHECK(kpal_read_file(path, &read, &back) == KPAL_OK, "read");
    CHECK(back && memcmp(back, indices, 6) == 0 && read.palette[1][0] == 9, "read");
    /* The reader allocated the pixels, and they go back through the library's own kpal_free. */
    kpal_free(back);
    info.colour_count = 1; /* index 1 is now beyond the palette: nothing stays */
    CHECK(kpal_write_file(path, &info, indices) == KPAL_BAD_INDEX, "bad index");
    /* The failed write has also taken away the good file written before under this name. `back`
       still holds the freed address, so the check shows that the reader sets it to NULL when it
       fails. */
    CHECK(kpal_read_file(path, &read, &back) == KPAL_OPEN_ERROR && back == NULL, "removed");
    snprintf(path, sizeof path, "%s/no/such/folder/x.kpal", folder);
    CHECK(kpal_write_file(path, &read, indices) != KPAL_OK, "no folder");
}

int main(int argc, char** argv) {
    test_walk_through_bytes();
    test_encode();
    test_encode_errors();
    test_256_colours();
    test_decode();
    test_read_header();
    test_stream_large();
    test_index_rgb();
    test_status_text();
    /* The folder for the file test comes from the first argument, or is the current one, and must
       be writable. */
    test_files(argc > 1 ? argv[1] : ".");
    if (failures) fprintf(stderr, "%d checks failed\n", failures);
    return failures ? 1 : 0;
}
