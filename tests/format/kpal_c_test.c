/* SPDX-License-Identifier: MIT */
/* The library's own tests, in C: tables of files and pictures, each case
   checked through the whole-file calls and the streaming decoder alike. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "format/kpal.h"

/* Raised by CHECK and turned into the exit code by main. */
static int failures = 0;

/* Reports a failed condition and goes on, so one run shows all failures. Because nothing stops, a
   check that uses a pointer tests it first in the same condition. The do/while form makes the
   macro a single statement, usable as the body of a for or if without braces. */
#define CHECK(cond, name)                                                        \
    do {                                                                         \
        if (!(cond)) {                                                           \
            fprintf(stderr, "%s:%d: %s: %s\n", __FILE__, __LINE__, name, #cond); \
            ++failures;                                                          \
        }                                                                        \
    } while (0)

/* ---- writing ---- */

typedef struct {
    /* One picture and the file expected of it. The whole file is 16 header bytes, 3 bytes per
       colour and data_size bytes of pixel data. */
    const char* name;
    int width, height, colours;
    const char* indices; /* top row first, '0'.. as digits, or NULL for all 0 */
    /* Expected in byte 8 of the file: 0 for raw indices, 1 for pairs of count and index. */
    int encoding;
    int data_size;
    const unsigned char* data; /* the first bytes of the pixel data */
    /* May be less than data_size, for long data whose start is enough to compare. */
    int data_shown;
} encode_case;

/* Indices 001 over 000 are stored bottom row first as 000001: five of index 0, then one of index
   1. */
static const unsigned char d_walk[] = {5, 0, 1, 1};
/* Four different neighbours would take four pairs, 8 bytes, so the 4 indices stand raw, bottom row
   2 3 before top row 0 1. */
static const unsigned char d_raw4[] = {2, 3, 0, 1};
/* The bottom row 000 and the first pixel of the top row 011 join into one run of 4, since runs do
   not stop at row ends. */
static const unsigned char d_cross[] = {4, 0, 2, 1};
/* Two pairs take 4 bytes, the same as 4 raw pixels; on such a tie the encoder stays with run
   length. */
static const unsigned char d_rows[] = {2, 1, 2, 0};
static const unsigned char d_one[] = {0};
static const unsigned char d_two[] = {2, 0};
/* A count goes up to 254, so this run fits in one pair and the odd pixel gets its own. */
static const unsigned char d_254[] = {254, 0, 1, 1};
/* One pixel more than a count can hold: the run of 255 splits into 254 and 1, both of index 0. */
static const unsigned char d_255[] = {254, 0, 1, 0};
/* The first two pairs of a long run of index 0, shared by the two large cases. */
static const unsigned char d_square[] = {254, 0, 254, 0};

/* Holds the indices of the case at hand; the largest case, 23333 x 3, needs 69999 bytes. Static,
   as it would be large for a stack. */
static unsigned char big[70000 * 3];

/* Turns the digits into index values, keeping the top row first as kpal_encode takes them. A NULL
   string stands for a picture of index 0 throughout, which spares the large cases a literal. */
static void fill_indices(const encode_case* c, unsigned char* out) {
    size_t n = (size_t)c->width * (size_t)c->height, i;
    for (i = 0; i < n; ++i) out[i] = c->indices ? (unsigned char)(c->indices[i] - '0') : 0;
}

/* Encodes each picture of the table, checks size, encoding byte and the start of the data, tries a
   buffer one byte too small, then encodes again and decodes the result back to the same indices. */
static void test_encode(void) {
    /* Digits are indices, top row first; the data run bottom row first. */
    static char s254[256], s255[256];
    /* The sizes follow from the limit of 254: 100 x 100 is 10000 pixels, 39 full pairs and a rest,
       so 40 pairs or 80 bytes. The long rows have 69999 pixels, which take 276 pairs or 552 bytes. */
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
    /* The table already points at these two buffers, so they may be filled after it is set up, but
       must be before the loop reads them. Neither needs a closing zero, as fill_indices counts
       pixels. */
    memset(s254, '0', 254);
    s254[254] = '1';
    memset(s255, '0', 255);
    for (k = 0; k < sizeof cases / sizeof cases[0]; ++k) {
        const encode_case* c = &cases[k];
        kpal_info info, back;
        size_t bound, written = 0;
        unsigned char *file, *again;
        int i;
        /* Clears the palette as well, so the entries and channels not set below are 0 in the file. */
        memset(&info, 0, sizeof info);
        info.width = c->width;
        info.height = c->height;
        info.colour_count = c->colours;
        /* A red value of 10 and up tells the entries apart and from an empty palette; entry 0 is
           looked for again after decoding. */
        for (i = 0; i < c->colours; ++i) info.palette[i][0] = (unsigned char)(10 + i);
        fill_indices(c, big);
        bound = kpal_encode_bound(c->width, c->height, c->colours);
        file = (unsigned char*)malloc(bound);
        again = (unsigned char*)malloc((size_t)c->width * (size_t)c->height);
        CHECK(kpal_encode(&info, big, file, bound, &written) == KPAL_OK, c->name);
        CHECK(written == (size_t)(16 + 3 * c->colours + c->data_size), c->name);
        CHECK(file[8] == c->encoding, c->name);
        CHECK(memcmp(file + 16 + 3 * c->colours, c->data, (size_t)c->data_shown) == 0, c->name);
        /* One byte short of the file is not enough room. */
        CHECK(kpal_encode(&info, big, file, written - 1, &written) == KPAL_BUFFER_TOO_SMALL,
              c->name);
        /* A failed call sets the count to 0, which is why the picture is encoded once more before
           it is decoded. */
        CHECK(written == 0, c->name);
        /* It reads back as it was written. */
        CHECK(kpal_encode(&info, big, file, bound, &written) == KPAL_OK, c->name);
        /* The room given is exactly one byte per pixel, so this also shows that the decoder asks
           for no more. */
        CHECK(kpal_decode(file, written, &back, again, (size_t)c->width * c->height) == KPAL_OK,
              c->name);
        CHECK(memcmp(again, big, (size_t)c->width * (size_t)c->height) == 0, c->name);
        CHECK(back.colour_count == c->colours && back.palette[0][0] == 10, c->name);
        free(file);
        free(again);
    }
}

/* Pins a whole file byte by byte, which a round trip through encoder and decoder cannot do: an
   error made alike in both would cancel out. */
static void test_walk_through_bytes(void) {
    /* Numbers are stored low byte first: width 3, height 2. Byte 8 is the encoding, and 22 is the
       data offset, 16 header bytes and two palette entries of 3. Byte 15 is the colour count, and
       the last four bytes are the two pairs. */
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

/* Calls that must be refused, with the status each gives. The two index cases reach both
   encodings: two equal pixels tie and go run length, a single pixel goes raw. */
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
        /* Starts at a value other than 0, so that the check below sees the failing call reset it. */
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
    /* A size or colour count that cannot be encoded has the bound 0, which no real file can have. */
    CHECK(kpal_encode_bound(0, 1, 1) == 0 && kpal_encode_bound(1, 1, 257) == 0, "bound");
    /* The worst case is raw data: header, full palette and one byte per pixel. Pairs are used when
       they take no more than that, so they need no extra room. */
    CHECK(kpal_encode_bound(32767, 32767, 256) == 16u + 768u + 32767u * 32767u, "bound");
}

/* The full palette is a case of its own, because its count does not fit in the one byte the header
   has for it. */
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
        /* Neighbouring pixels all differ, so the data are 256 raw bytes, and the reversed order
           makes index 255 the first to be given. */
        indices[i] = (unsigned char)(255 - i);
    }
    CHECK(kpal_encode(&info, indices, file, sizeof file, &written) == KPAL_OK, "256");
    /* The count 256 is stored as 0. The data offset is 16 + 768 = 784, which is 0x0310, so byte 9
       is 0x10 and byte 10 is 0x03. */
    CHECK(file[15] == 0 && file[9] == 0x10 && file[10] == 0x03 && written == 784 + 256, "256");
    CHECK(kpal_decode(file, written, &read, back, sizeof back) == KPAL_OK, "256");
    CHECK(read.colour_count == 256 && read.palette[255][1] == 255, "256");
    CHECK(memcmp(back, indices, 256) == 0, "256");
}

/* ---- reading ---- */

typedef struct {
    /* One file and what reading it must give. The whole-file decoder, the streaming decoder, the
       pull reader and kpal_read_file are all run over this table, so a new row tests the four of
       them. */
    const char* name;
    unsigned char file[48];
    /* How many of the 48 bytes belong to the file; the array is filled up with zeros, which the
       decoder must not see. */
    size_t size;
    kpal_status status;
    /* Left empty where the status yields no picture, and not compared then. */
    const char* pixels; /* top row first: palette entry's red byte / 16 as hex digit, '.' for 0 */
} decode_case;

/* The 16 header bytes, with sides below 256 as their high bytes are fixed at 0. Bytes 11 to 14
   stay 0 although the encoder puts the data length there; the files decode all the same. */
#define HEAD(w, h, enc, off, n) 'L', 'A', 'P', 'K', (w), 0, (h), 0, (enc), (off), 0, 0, 0, 0, 0, (n)
/* Takes bytes 16 to 21, so the offset 22 points right behind it. */
#define TWO 0x10, 0, 0, 0x20, 0, 0 /* entry 0 shows as '1', entry 1 as '2' */

/* Rows are read bottom first but shown top first. In pair_cut_after_count the pair 1, 1 gives '2',
   and the count 3 whose index is missing paints three of index 0: "2111", a complete picture. With
   ends_at_pair_boundary no count is left over, so the top row is filled with index 0 and the
   status says that data are missing. In colour_count_zero_no_room the offset 18 leaves two bytes
   after the header, too few for an entry, so index 0 shows black although byte 16 is 0x10. */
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
    /* Needs a usable size in info, so callers check the status first. The output takes one
       character per pixel and a closing zero. */
    const size_t n = (size_t)info->width * (size_t)info->height;
    size_t i;
    for (i = 0; i < n; ++i) {
        /* An index at or beyond the colour count finds a palette entry of 0 and so shows as '.'. */
        const unsigned red = info->palette[indices[i]][0];
        out[i] = red == 0 ? '.' : "0123456789abcdef"[red >> 4];
    }
    out[n] = 0;
}

/* The streaming decoder fed `piece` bytes at a time, rows put in place. */
static kpal_status stream_decode(const decode_case* c, size_t piece, kpal_info* info,
                                 unsigned char* indices, int* rows_in_order) {
    /* The loop feeds bytes until the file is used up, then calls kpal_stream_end, and goes on as
       long as the status is a header, a row or a wish for data. What comes after that is the final
       status. */
    kpal_stream s;
    kpal_status status;
    size_t at = 0;
    /* No row may come before the header; if one did, its number would not match -1. */
    int expect_y = -1;
    unsigned char row[64];
    kpal_stream_init(&s);
    *rows_in_order = 1;
    for (;;) {
        size_t used = 0;
        if (at < c->size) {
            const size_t n = c->size - at < piece ? c->size - at : piece;
            /* The decoder may stop in the middle of a piece to hand back a header or a row. The
               position therefore advances by the bytes used, and the rest is offered again next
               time. */
            status = kpal_stream_feed(&s, c->file + at, n, &used, row, sizeof row);
            at += used;
        } else {
            /* With no bytes left, rows may still be due, as from a pair whose index is missing, so
               this is called again for as long as it returns rows. */
            status = kpal_stream_end(&s, row, sizeof row);
        }
        if (status == KPAL_HEADER) expect_y = s.info.height - 1;
        if (status == KPAL_ROW) {
            /* Rows must come from height - 1 down to 0, without a gap or a repeat. */
            if (s.y != expect_y--) *rows_in_order = 0;
            memcpy(indices + (size_t)s.y * (size_t)s.info.width, row, (size_t)s.info.width);
        }
        /* Asking for more while taking nothing of what was offered is no progress, and is reported
           through the same flag. */
        if (status == KPAL_NEED_DATA && used == 0 && at < c->size) *rows_in_order = 0;
        if (status != KPAL_HEADER && status != KPAL_ROW && status != KPAL_NEED_DATA) break;
    }
    /* Completes the picture the way kpal_decode does: s.y is the unfinished row and s.x the number
       of its pixels in the row buffer. The rows above it come later in the file, so they are 0.
       For raw_too_short, y is 0 and x is 1: one pixel of index 1 is copied, two are cleared,
       "211". */
    if (status == KPAL_NOT_ENOUGH_DATA) {
        const size_t w = (size_t)s.info.width;
        memset(indices, 0, (size_t)s.y * w);
        memcpy(indices + (size_t)s.y * w, row, (size_t)s.x);
        memset(indices + (size_t)s.y * w + (size_t)s.x, 0, w - (size_t)s.x);
    }
    *info = s.info;
    return status;
}

/* Decodes each file whole and then in pieces of four sizes. Pieces of 1 split each field and pair;
   1000 is more than the longest file and gives it in one go. */
static void test_decode(void) {
    size_t k;
    for (k = 0; k < sizeof decode_cases / sizeof decode_cases[0]; ++k) {
        const decode_case* c = &decode_cases[k];
        const size_t pieces[] = {1, 2, 7, 1000};
        unsigned char indices[64];
        char shown[65];
        kpal_info info;
        size_t p;
        kpal_status status;
        /* An index no case uses, so a pixel the decoder leaves out is not taken for index 0. */
        memset(indices, 0xEE, sizeof indices);
        status = kpal_decode(c->file, c->size, &info, indices, sizeof indices);
        CHECK(status == c->status, c->name);
        /* With other statuses the size in info may be 0 or negative, and show must not be called
           with it. */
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

/* ---- the pull reader ---- */

/* A file handed over by a read function: at most `piece` bytes a call, and
   after `fail_after` bytes a failure instead. */
typedef struct {
    /* The bytes stay the caller's and must outlive the reader that is given this struct. */
    const unsigned char* data;
    size_t size, at, piece, fail_after;
    /* The second counts calls made after the end or a failure was reported; a reader that keeps
       its end leaves it at 0. */
    int calls, calls_after_end;
    int ended;
} pieces;

/* Follows the read function's contract: the count of bytes given, 0 at the end, -1 on failure. It
   also records how it was called, for the tests to check. */
static ptrdiff_t read_pieces(void* user, void* buffer, size_t size) {
    pieces* p = (pieces*)user;
    size_t n = p->size - p->at;
    ++p->calls;
    if (p->ended) ++p->calls_after_end;
    /* Tested before any copying, so with fail_after 0 the first call fails, and with a larger
       value the bytes before it are still delivered. */
    if (p->at >= p->fail_after) {
        p->ended = 1;
        return -1;
    }
    if (n > p->piece) n = p->piece;
    if (n > size) n = size;
    /* Stops right at the point of failure, leaving the failure itself to the next call. The check
       above makes sure that the difference cannot wrap below 0. */
    if (n > p->fail_after - p->at) n = p->fail_after - p->at;
    memcpy(buffer, p->data + p->at, n);
    p->at += n;
    if (n == 0) p->ended = 1;
    return (ptrdiff_t)n;
}

/* Passing (size_t)-1 as fail_after puts the failure beyond the end of the file, so the source
   never fails. */
static pieces pieces_of(const unsigned char* data, size_t size, size_t piece, size_t fail_after) {
    pieces p;
    memset(&p, 0, sizeof p);
    p.data = data;
    p.size = size;
    p.piece = piece;
    p.fail_after = fail_after;
    return p;
}

/* The picture through kpal_reader_row, put in place top row first as
   kpal_decode gives it; the short row's pixels as kpal_reader_row says. */
static kpal_status pull_rows(pieces* p, kpal_info* info, unsigned char* indices, size_t room,
                             int* rows_in_order) {
    /* Reads the header first to learn the size, then one row at a time until the status is no
       longer KPAL_ROW, and returns that last status. */
    kpal_reader r;
    kpal_status status;
    unsigned char row[64];
    int expect_y;
    kpal_reader_init(&r, read_pieces, p);
    status = kpal_reader_header(&r, info);
    if (status != KPAL_OK) return status;
    if (room < (size_t)info->width * (size_t)info->height) return KPAL_BUFFER_TOO_SMALL;
    /* Rows the file does not reach stay 0, as kpal_decode leaves them, so the two pictures can be
       compared whole. */
    memset(indices, 0, (size_t)info->width * (size_t)info->height);
    expect_y = info->height - 1;
    *rows_in_order = 1;
    while ((status = kpal_reader_row(&r, row, sizeof row)) == KPAL_ROW) {
        if (r.stream.y != expect_y--) *rows_in_order = 0;
        memcpy(indices + (size_t)r.stream.y * (size_t)info->width, row, (size_t)info->width);
    }
    if (status == KPAL_NOT_ENOUGH_DATA)
        memcpy(indices + (size_t)r.stream.y * (size_t)info->width, row, (size_t)r.stream.x);
    /* Asking again after the end must give the same answer, be it success, missing data or an
       error. */
    CHECK(kpal_reader_row(&r, row, sizeof row) == status, "the end is kept");
    *info = r.stream.info;
    return status;
}

/* Whether got, from kpal_reader_picture in that order, holds kpal_decode's
   pixels (want, top row first) as far as the data go, 0 to the end of that
   row, and in the rows above the 0xEE it held before. */
static int same_as_decode(const unsigned char* got, const unsigned char* want,
                          const kpal_info* info, int order) {
    const size_t w = (size_t)info->width, n = w * (size_t)info->height;
    /* Rounds the decoded pixels up to whole rows: with a width of 3, 4 decoded pixels give (4 + 2)
       / 3 * 3 = 6. With none decoded it is 0, and the whole picture must be untouched. */
    const size_t row_end = (info->decoded + w - 1) / w * w;
    size_t i;
    for (i = 0; i < n; ++i) { /* i counts pixels in file order */
        /* Turns a place in file order into one in top-first order: in a 3 x 2 picture, i = 0 is
           the first pixel of the bottom row, at (2 - 1 - 0) * 3 + 0 = 3. */
        const size_t top_first = ((size_t)info->height - 1 - i / w) * w + i % w;
        const unsigned char v = got[order == KPAL_TOP_ROW_FIRST ? top_first : i];
        /* Three zones in file order: decoded pixels, the cleared rest of the row, and rows not
           reached. The last zone differs from kpal_decode, which sets those rows to 0. */
        if (v != (i < info->decoded ? want[top_first] : i < row_end ? 0 : 0xEE)) return 0;
    }
    return 1;
}

/* The same bytes through kpal_decode and through the pull reader, whatever
   the pieces: the same status, palette, count of pixels and indices. */
static void test_pull_reader_matches_decode(void) {
    const size_t sizes[] = {1, 2, 7, 1000};
    const int orders[] = {KPAL_TOP_ROW_FIRST, KPAL_BOTTOM_ROW_FIRST};
    size_t k, p, o;
    for (k = 0; k < sizeof decode_cases / sizeof decode_cases[0]; ++k) {
        const decode_case* c = &decode_cases[k];
        unsigned char want[64], got[64];
        kpal_info want_info, info;
        /* The reference is taken once per file; the loops below change the piece size and the row
           order but not what is expected. */
        const kpal_status expected = kpal_decode(c->file, c->size, &want_info, want, sizeof want);
        const int has_picture = expected == KPAL_OK || expected == KPAL_NOT_ENOUGH_DATA;
        const size_t n = has_picture ? (size_t)want_info.width * (size_t)want_info.height : 0;
        for (p = 0; p < sizeof sizes / sizeof sizes[0]; ++p) {
            int in_order = 0;
            pieces src;
            for (o = 0; o < 2; ++o) {
                kpal_reader r;
                /* Source and reader start afresh for each order, because a run uses both up. */
                src = pieces_of(c->file, c->size, sizes[p], (size_t)-1);
                memset(got, 0xEE, sizeof got);
                kpal_reader_init(&r, read_pieces, &src);
                CHECK(kpal_reader_picture(&r, got, sizeof got, orders[o]) == expected, c->name);
                /* Checked for files with an error too: a reader that has seen the end must not ask
                   for more. */
                CHECK(src.calls_after_end == 0, c->name);
                if (!has_picture) continue;
                CHECK(r.stream.info.decoded == want_info.decoded, c->name);
                CHECK(same_as_decode(got, want, &want_info, orders[o]), c->name);
                /* Compares all 256 entries, so the ones beyond the colour count must agree as
                   well. */
                CHECK(
                    memcmp(r.stream.info.palette, want_info.palette, sizeof want_info.palette) == 0,
                    c->name);
            }
            /* The same file once more, now row by row, against the same reference. */
            src = pieces_of(c->file, c->size, sizes[p], (size_t)-1);
            CHECK(pull_rows(&src, &info, got, sizeof got, &in_order) == expected, c->name);
            if (has_picture) {
                CHECK(in_order && memcmp(got, want, n) == 0, c->name);
                CHECK(info.decoded == want_info.decoded, c->name);
            }
        }
    }
}

/* A failing read function is a read error, never a file cut short; a file
   whose picture is complete does not ask it again. */
static void test_pull_reader_read_errors(void) {
    /* The cut file is 24 bytes and its one pair gives two of the three bottom pixels, so the
       reader has to ask for more. The whole file needs nothing beyond its 26 bytes. */
    static const unsigned char cut[] = {HEAD(3, 2, 1, 22, 2), TWO, 2, 1};
    static const unsigned char whole[] = {HEAD(3, 2, 1, 22, 2), TWO, 5, 0, 1, 1};
    /* The indices after the failure, top row first: the pixels read, the
       rest of their row 0, the other rows untouched (E). */
    static const struct {
        /* The failure falls at the start, inside the magic, after the header, inside the palette,
           before the data, inside a pair and after it. At 23 the count 2 has been read without its
           index; a file ending there would still paint pixels, but a failure paints none. */
        size_t fail_after;
        const char* indices;
    } cases[] = {{0, "EEEEEE"},  {3, "EEEEEE"},  {16, "EEEEEE"},        {21, "EEEEEE"},
                 {22, "EEEEEE"}, {23, "EEEEEE"}, {sizeof cut, "EEE110"}};
    unsigned char indices[6], row[3];
    kpal_reader r;
    kpal_info info;
    size_t k;
    int i;
    for (k = 0; k < sizeof cases / sizeof cases[0]; ++k) {
        /* Single bytes, so the failure comes at exactly the chosen place. */
        pieces src = pieces_of(cut, sizeof cut, 1, cases[k].fail_after);
        char shown[7];
        kpal_reader_init(&r, read_pieces, &src);
        memset(indices, 0xEE, sizeof indices);
        CHECK(
            kpal_reader_picture(&r, indices, sizeof indices, KPAL_TOP_ROW_FIRST) == KPAL_READ_ERROR,
            cases[k].indices);
        for (i = 0; i < 6; ++i) shown[i] = indices[i] == 0xEE ? 'E' : (char)('0' + indices[i]);
        shown[6] = 0;
        CHECK(strcmp(shown, cases[k].indices) == 0, cases[k].indices);
        /* The error stays with the reader: a later call repeats it, and the source is not called
           again. */
        CHECK(kpal_reader_row(&r, row, sizeof row) == KPAL_READ_ERROR, "kept");
        CHECK(src.calls_after_end == 0, "not asked again");
    }
    {
        /* Whole, then a failure if asked again: never asked. */
        pieces src = pieces_of(whole, sizeof whole, 1000, sizeof whole);
        kpal_reader_init(&r, read_pieces, &src);
        CHECK(kpal_reader_picture(&r, indices, sizeof indices, KPAL_TOP_ROW_FIRST) == KPAL_OK,
              "complete before the failure");
        /* One read brings all 26 bytes, and a second would fail, so the count proves that the
           reader stops once the picture is full. */
        CHECK(src.calls == 1, "complete before the failure");
    }
    {
        /* Cut short, then a failure: the failure is what is said. */
        pieces src = pieces_of(cut, sizeof cut, 1000, sizeof cut);
        kpal_reader_init(&r, read_pieces, &src);
        /* The first read brings header, palette and pair together, so the header succeeds. The row
           lacks its third pixel, which takes the second read, and that one fails. */
        CHECK(kpal_reader_header(&r, &info) == KPAL_OK, "header");
        CHECK(kpal_reader_row(&r, row, sizeof row) == KPAL_READ_ERROR, "cut, then failure");
    }
}

/* More bytes than asked for are a failed read, not bytes beyond the buffer. */
static ptrdiff_t read_too_much(void* user, void* buffer, size_t size) {
    (void)user;
    (void)buffer;
    /* Writes nothing and claims one byte more than the room; a reader that believed it would run
       past its own buffer. */
    return (ptrdiff_t)size + 1;
}

/* Wrong arguments, repeated calls and calls out of order. The checks on the one reader depend on
   their sequence, so a new one has to fit the state left by those before it. */
static void test_pull_reader_calls(void) {
    static const unsigned char file[] = {HEAD(3, 2, 1, 22, 2), TWO, 5, 0, 1, 1};
    static const unsigned char magic[] = {'L', 'A', 'P', 'K'};
    unsigned char indices[6], row[3];
    kpal_reader r;
    kpal_info info;
    pieces src = pieces_of(file, sizeof file, 1, (size_t)-1);
    int calls;
    CHECK(kpal_reader_header(NULL, &info) == KPAL_BAD_ARGUMENT, "no reader");
    kpal_reader_init(&r, NULL, NULL);
    /* The missing function is reported at the first use, as kpal_reader_init returns nothing. */
    CHECK(kpal_reader_row(&r, row, sizeof row) == KPAL_BAD_ARGUMENT, "no read function");
    kpal_reader_init(&r, read_too_much, NULL);
    CHECK(kpal_reader_header(&r, &info) == KPAL_READ_ERROR, "too much");
    /* The header once; a second call reads nothing. */
    kpal_reader_init(&r, read_pieces, &src);
    CHECK(kpal_reader_header(&r, &info) == KPAL_OK && info.width == 3 && info.height == 2, "head");
    calls = src.calls;
    CHECK(kpal_reader_header(&r, &info) == KPAL_OK && src.calls == calls, "head again");
    /* An order that is neither of the two known ones, then room for 5 of 6 pixels, then for 2 of 3
       in a row. These refusals must not use up any pixels: the rows read next are complete. */
    CHECK(kpal_reader_picture(&r, indices, sizeof indices, 2) == KPAL_BAD_ARGUMENT, "order");
    CHECK(kpal_reader_picture(&r, indices, 5, KPAL_TOP_ROW_FIRST) == KPAL_BUFFER_TOO_SMALL, "room");
    CHECK(kpal_reader_row(&r, row, 2) == KPAL_BUFFER_TOO_SMALL, "row room");
    CHECK(kpal_reader_row(&r, row, sizeof row) == KPAL_ROW && r.stream.y == 1, "bottom row");
    /* Once a row has been handed out, the whole picture can no longer be had from this reader, but
       the remaining row still can. */
    CHECK(kpal_reader_picture(&r, indices, sizeof indices, KPAL_TOP_ROW_FIRST) == KPAL_BAD_ARGUMENT,
          "picture after a row");
    CHECK(kpal_reader_row(&r, row, sizeof row) == KPAL_ROW && r.stream.y == 0, "top row");
    CHECK(kpal_reader_row(&r, row, sizeof row) == KPAL_OK, "end");
    /* The magic alone: a size of 0, the palette all the same. */
    src = pieces_of(magic, sizeof magic, 1, (size_t)-1);
    kpal_reader_init(&r, read_pieces, &src);
    CHECK(kpal_reader_header(&r, &info) == KPAL_BAD_SIZE && info.width == 0, "magic alone");
    /* The bad size is kept as the reader's final status, like an end or a read error. */
    CHECK(kpal_reader_row(&r, row, sizeof row) == KPAL_BAD_SIZE, "magic alone");
    CHECK(src.calls_after_end == 0, "magic alone");
}

static void test_magic_and_size(void) {
    static const struct {
        /* The length is given apart, as the magic is looked for in raw bytes and not in a string
           that ends with a zero. */
        const char* bytes;
        size_t size;
        int magic;
    } magics[] = {
        {"LAPK", 4, 1}, {"LAPK\1\2", 6, 1}, {"LAP", 3, 0},  {"", 0, 0},
        {"lapk", 4, 0}, {"KPAL", 4, 0},     {"LAPX", 4, 0},
    };
    static const struct {
        /* A side is usable from 1 to 32767, so the table holds both limits and the values next to
           them. */
        int width, height, usable;
    } sizes[] = {
        {1, 1, 1},     {32767, 32767, 1},   {1, 32767, 1},      {0, 1, 0},
        {1, 0, 0},     {-3, 2, 0},          {2, -1, 0},         {32768, 1, 0},
        {1, 32768, 0}, {-32768, -32768, 0}, {2147483647, 1, 0},
    };
    size_t k;
    for (k = 0; k < sizeof magics / sizeof magics[0]; ++k)
        CHECK(kpal_has_magic(magics[k].bytes, magics[k].size) == magics[k].magic, magics[k].bytes);
    CHECK(kpal_has_magic(NULL, 4) == 0, "null");
    CHECK(memcmp(KPAL_MAGIC, "LAPK", KPAL_MAGIC_SIZE) == 0, "magic");
    for (k = 0; k < sizeof sizes / sizeof sizes[0]; ++k)
        CHECK(kpal_size_usable(sizes[k].width, sizes[k].height) == sizes[k].usable, "size");
}

/* Reads the header without decoding any pixels, so neither a picture buffer nor a usable size is
   needed to get at the palette. */
static void test_read_header(void) {
    static const unsigned char file[] = {HEAD(3, 2, 1, 22, 2), TWO, 5, 0, 1, 1};
    static const unsigned char palette_only[] = {HEAD(0, 0, 0, 19, 1), 1, 2, 3};
    kpal_info info;
    unsigned char small[5];
    CHECK(kpal_read_header(file, sizeof file, &info) == KPAL_OK, "header");
    CHECK(info.width == 3 && info.height == 2 && info.colour_count == 2, "header");
    CHECK(info.header.data_offset == 22 && info.header.encoding == 1, "header");
    /* info was not initialised here, so the 0 in entry 2, beyond the two colours, shows that the
       call clears the rest of the palette. */
    CHECK(info.palette[1][0] == 0x20 && info.palette[2][0] == 0, "header");
    /* A bad size still gives the palette, for tools that only want that. */
    CHECK(kpal_read_header(palette_only, sizeof palette_only, &info) == KPAL_BAD_SIZE, "size");
    CHECK(info.colour_count == 1 && info.palette[0][2] == 3, "size");
    CHECK(kpal_decode(file, sizeof file, &info, small, sizeof small) == KPAL_BUFFER_TOO_SMALL,
          "small");
    CHECK(kpal_read_header(NULL, 4, &info) == KPAL_BAD_ARGUMENT, "null");
}

/* A tall picture through the streaming decoder with one row buffer. */
static void test_stream_large(void) {
    /* 16777216 pixels, far more than one piece, while the decoder is given room for a single row
       of 4096. */
    const int w = 4096, h = 4096;
    kpal_info info;
    kpal_stream s;
    unsigned char *indices = (unsigned char*)malloc((size_t)w * h), *file, *row;
    size_t bound = kpal_encode_bound(w, h, 3), written = 0, at = 0;
    int x, y, rows = 0, good = 1;
    kpal_status status;
    file = (unsigned char*)malloc(bound);
    row = (unsigned char*)malloc((size_t)w);
    /* Stripes of 300 pixels are longer than a count can hold and split into 254 and 46; adding y
       shifts the colours, so neighbouring rows differ and a misplaced row is noticed. */
    for (y = 0; y < h; ++y)
        for (x = 0; x < w; ++x) indices[(size_t)y * w + x] = (unsigned char)((x / 300 + y) % 3);
    memset(&info, 0, sizeof info);
    info.width = w;
    info.height = h;
    info.colour_count = 3;
    CHECK(kpal_encode(&info, indices, file, bound, &written) == KPAL_OK, "large");
    kpal_stream_init(&s);
    do {
        /* At most 4000 bytes a call; n becomes 0 once the file is used up, which switches to
           kpal_stream_end. */
        size_t used = 0, n = written - at < 4000 ? written - at : 4000;
        status = n ? kpal_stream_feed(&s, file + at, n, &used, row, (size_t)w)
                   : kpal_stream_end(&s, row, (size_t)w);
        at += used;
        if (status == KPAL_ROW) {
            /* Each row is compared as it comes, since the next one overwrites the buffer. */
            good &= memcmp(row, indices + (size_t)s.y * w, (size_t)w) == 0;
            ++rows;
        }
    } while (status == KPAL_HEADER || status == KPAL_ROW || status == KPAL_NEED_DATA);
    /* The count of rows is needed too: good alone would stay 1 if rows were missing. */
    CHECK(status == KPAL_OK && rows == h && good, "large");
    {
        /* The pull reader, its block refilled in pieces that do not divide it. */
        pieces src = pieces_of(file, written, 4000, (size_t)-1);
        kpal_reader r;
        unsigned char* back = (unsigned char*)malloc((size_t)w * h);
        kpal_reader_init(&r, read_pieces, &src);
        CHECK(kpal_reader_picture(&r, back, (size_t)w * h, KPAL_TOP_ROW_FIRST) == KPAL_OK, "large");
        CHECK(memcmp(back, indices, (size_t)w * h) == 0 && src.calls_after_end == 0, "large");
        free(back);
    }
    free(indices);
    free(file);
    free(row);
}

/* ---- indexing ---- */

static void test_index_rgb(void) {
    /* 3 x 2: top row red red blue, bottom row green red red. */
    static const unsigned char rgb[] = {255, 0,   0, 255, 0, 0, 0,   0, 255,
                                        0,   255, 0, 255, 0, 0, 255, 0, 0};
    /* One picture of many colours serves both sides of the limit, by its first 256 pixels and by
       all 257. */
    unsigned char indices[6], many[257 * 3], out[257];
    kpal_info info;
    int i;
    CHECK(kpal_index_rgb(rgb, 3, 2, &info, indices) == KPAL_OK, "index");
    CHECK(info.colour_count == 3, "index");
    /* Colours are numbered as they appear in file order, bottom row first: green 0, red 1, blue 2.
       From the top they would begin with red. */
    CHECK(info.palette[0][1] == 255 && info.palette[1][0] == 255 && info.palette[2][2] == 255,
          "first occurrence bottom row first");
    CHECK(indices[0] == 1 && indices[2] == 2 && indices[3] == 0 && indices[5] == 1, "index");
    for (i = 0; i < 257; ++i) {
        /* The green byte keeps pixel 256 apart: it is (0, 1, 7), while pixel 0 is (0, 0, 7). */
        many[3 * i] = (unsigned char)i;
        many[3 * i + 1] = (unsigned char)(i >> 8);
        many[3 * i + 2] = 7;
    }
    CHECK(kpal_index_rgb(many, 256, 1, &info, out) == KPAL_OK && info.colour_count == 256, "256");
    CHECK(kpal_index_rgb(many, 257, 1, &info, out) == KPAL_TOO_MANY_COLOURS, "257");
    CHECK(kpal_index_rgb(many, 0, 1, &info, out) == KPAL_BAD_SIZE, "size");
}

/* Walks the status values from KPAL_OK to KPAL_ROW as consecutive numbers. A status placed after
   KPAL_ROW would not be covered, and a gap between them would fail as unknown. */
static void test_status_text(void) {
    int a, b;
    for (a = KPAL_OK; a <= KPAL_ROW; ++a) {
        const char* text = kpal_status_text((kpal_status)a);
        CHECK(text && strcmp(text, "unknown status") != 0, "named");
        for (b = KPAL_OK; b < a; ++b)
            CHECK(strcmp(text, kpal_status_text((kpal_status)b)) != 0, "distinct");
    }
    CHECK(strcmp(kpal_status_text((kpal_status)99), "unknown status") == 0, "unknown");
}

/* ---- files ---- */

/* kpal_read_file on every file of the reading table: kpal_decode's status,
   palette and indices. */
static void test_read_file_as_decode(const char* folder) {
    /* Both the reference and the file on disk come from the same table row, so a difference can
       only lie in the reading of the file. */
    char path[4096];
    size_t k;
    snprintf(path, sizeof path, "%s/kpal_c_test_read.kpal", folder);
    for (k = 0; k < sizeof decode_cases / sizeof decode_cases[0]; ++k) {
        const decode_case* c = &decode_cases[k];
        unsigned char want[64], *got = NULL;
        kpal_info want_info, info;
        const kpal_status expected = kpal_decode(c->file, c->size, &want_info, want, sizeof want);
        FILE* f = fopen(path, "wb");
        /* Closed within the check, so that buffered bytes are on their way to the file before it
           is opened again. */
        CHECK(f && fwrite(c->file, 1, c->size, f) == c->size && fclose(f) == 0, c->name);
        CHECK(kpal_read_file(path, &info, &got) == expected, c->name);
        if (expected == KPAL_OK || expected == KPAL_NOT_ENOUGH_DATA) {
            CHECK(got && memcmp(got, want, (size_t)info.width * (size_t)info.height) == 0, c->name);
            CHECK(info.decoded == want_info.decoded && info.colour_count == want_info.colour_count,
                  c->name);
        } else {
            /* Without a picture there is no buffer to hand over, but the header fields are still
               filled in as kpal_decode does. */
            CHECK(got == NULL && info.header.width == want_info.header.width, c->name);
        }
        /* Called for the failed cases as well, where got is NULL. */
        kpal_free(got);
    }
    remove(path);
}

/* Writes a picture, reads it back and then writes over it with a bad index. The path must be in a
   folder that can be written to. */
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
    kpal_free(back);
    info.colour_count = 1; /* index 1 is now beyond the palette: nothing stays */
    CHECK(kpal_write_file(path, &info, indices) == KPAL_BAD_INDEX, "bad index");
    /* The failed write has left no file, not even the good one from before. back still held the
       freed pointer, so the call itself must have set it to NULL. */
    CHECK(kpal_read_file(path, &read, &back) == KPAL_OPEN_ERROR && back == NULL, "removed");
    snprintf(path, sizeof path, "%s/no/such/folder/x.kpal", folder);
    CHECK(kpal_write_file(path, &read, indices) != KPAL_OK, "no folder");
    test_read_file_as_decode(folder);
}

/* The first argument names the folder for the files written by test_files; without it the current
   one is used. The exit code is 1 if any check failed, whatever their number. */
int main(int argc, char** argv) {
    test_walk_through_bytes();
    test_encode();
    test_encode_errors();
    test_256_colours();
    test_decode();
    test_read_header();
    test_pull_reader_matches_decode();
    test_pull_reader_read_errors();
    test_pull_reader_calls();
    test_magic_and_size();
    test_stream_large();
    test_index_rgb();
    test_status_text();
    test_files(argc > 1 ? argv[1] : ".");
    if (failures) fprintf(stderr, "%d checks failed\n", failures);
    return failures ? 1 : 0;
}
