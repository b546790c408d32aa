/* SPDX-License-Identifier: MIT */
/*
 * kpal.h: reading and writing KPAL pictures, in C99.
 *
 * Copyright (c) 2026 KPAL developers
 *
 * Permission is hereby granted, free of charge, to any person obtaining a copy
 * of this software and associated documentation files (the "Software"), to
 * deal in the Software without restriction, including without limitation the
 * rights to use, copy, modify, merge, publish, distribute, sublicense, and/or
 * sell copies of the Software, and to permit persons to whom the Software is
 * furnished to do so, subject to the following conditions:
 *
 * The above copyright notice and this permission notice shall be included in
 * all copies or substantial portions of the Software.
 *
 * THE SOFTWARE IS PROVIDED "AS IS", WITHOUT WARRANTY OF ANY KIND, EXPRESS OR
 * IMPLIED, INCLUDING BUT NOT LIMITED TO THE WARRANTIES OF MERCHANTABILITY,
 * FITNESS FOR A PARTICULAR PURPOSE AND NONINFRINGEMENT. IN NO EVENT SHALL THE
 * AUTHORS OR COPYRIGHT HOLDERS BE LIABLE FOR ANY CLAIM, DAMAGES OR OTHER
 * LIABILITY, WHETHER IN AN ACTION OF CONTRACT, TORT OR OTHERWISE, ARISING
 * FROM, OUT OF OR IN CONNECTION WITH THE SOFTWARE OR THE USE OR OTHER DEALINGS
 * IN THE SOFTWARE.
 */

/*
 * A KPAL file is one picture of at most 256 colours: a 16-byte header, a
 * palette of red, green, blue entries and one palette index a pixel, stored
 * run-length or raw. docs/kpal-format.md describes every byte.
 *
 *   offset  size  field          meaning
 *   0       4     magic          "LAPK"
 *   4       2     width          signed 16-bit, 1..32767
 *   6       2     height         signed 16-bit, 1..32767
 *   8       1     encoding       1 = run-length pairs, any other value = raw indices
 *   9       2     data_offset    16 + 3 x N: where the pixel data start
 *   11      4     data_size      bytes of pixel data
 *   15      1     colour_count   N modulo 256 (256 colours store 0)
 *   16      3 x N palette        red, green, blue of each entry
 *
 * All numbers are little-endian. The pixel data list the bottom row first and
 * the top row last, each row left to right. Run-length data are pairs (count
 * 1..254, index) whose runs may go on from one row into the row above.
 *
 * Use as a library: include this header and link libkpal.
 *
 * Use as a single header: copy this file into the project and, in exactly one
 * C or C++ source file, write
 *
 *     #define KPAL_IMPLEMENTATION
 *     #include "kpal.h"
 *
 * Before that include, KPAL_NO_STDIO leaves out the file helpers (and with
 * them every use of stdio.h and of memory allocation), KPAL_MALLOC(size) and
 * KPAL_FREE(pointer) replace malloc and free in the file helpers, and
 * KPAL_STATIC makes every function static to that one file.
 *
 * Nothing here allocates memory, except kpal_read_file. Every function is
 * safe on any input bytes: a hostile file gives a status, never a read or a
 * write outside the buffers given.
 *
 * Reading from a source that is not in memory: the streaming decoder
 * (kpal_stream_feed) takes the bytes as they come; the pull reader
 * (kpal_reader_init) asks the caller's read function for them, in the manner
 * of a read(2) call, and gives the header, then the rows one at a time or the
 * whole picture, with no loop of the caller's own.
 *
 * Orientation: kpal_decode, kpal_encode and kpal_index_rgb take and give
 * pictures top row first, as most image code does. The streaming decoder
 * and kpal_reader_row hand out rows in file order, bottom row first, and
 * kpal_stream.y says which row each one is; kpal_reader_picture gives either
 * order.
 */
#ifndef KPAL_H
#define KPAL_H

#include <stddef.h>
#include <stdint.h>

#define KPAL_VERSION_MAJOR 1
#define KPAL_VERSION_MINOR 1
#define KPAL_VERSION_PATCH 0
#define KPAL_VERSION_STRING "1.1.0"

/* The first four bytes of every KPAL file, as a string and as its length. */
#define KPAL_MAGIC "LAPK"
#define KPAL_MAGIC_SIZE 4

#define KPAL_HEADER_SIZE 16
#define KPAL_MAX_DIMENSION 32767
#define KPAL_MAX_COLOURS 256
#define KPAL_MAX_RUN 254
#define KPAL_ENCODING_RAW 0
#define KPAL_ENCODING_RUN_LENGTH 1

#ifndef KPAL_API
#if defined(KPAL_STATIC) && (defined(__GNUC__) || defined(__clang__))
#define KPAL_API static __attribute__((unused))
#elif defined(KPAL_STATIC)
#define KPAL_API static
#else
#define KPAL_API extern
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Every outcome of every function. kpal_status_text names each. */
typedef enum kpal_status {
    KPAL_OK = 0,           /* done: the whole picture, the whole file */
    KPAL_NOT_ENOUGH_DATA,  /* the pixel data end early; the pixels before the end are decoded */
    KPAL_NOT_KPAL,         /* the first four bytes are not "LAPK" */
    KPAL_BAD_SIZE,         /* width or height outside 1..32767 */
    KPAL_BAD_COLOUR_COUNT, /* writing: a palette of fewer than 1 or more than 256 entries */
    KPAL_BAD_INDEX,        /* writing: an index not below the palette's colour count */
    KPAL_TOO_MANY_COLOURS, /* indexing: the picture has more than 256 colours */
    KPAL_BUFFER_TOO_SMALL, /* the buffer given cannot hold what is to be written into it */
    KPAL_BAD_ARGUMENT,     /* a null pointer where something is needed, or a call out of turn */
    KPAL_OUT_OF_MEMORY,    /* file helpers: the picture's memory could not be had */
    KPAL_OPEN_ERROR,       /* file helpers: the file could not be opened or created */
    KPAL_READ_ERROR,       /* the file could not be read */
    KPAL_WRITE_ERROR,      /* the file, or the caller's write function, failed */
    KPAL_NEED_DATA,        /* streaming: every byte given is used; give more, or end */
    KPAL_HEADER,           /* streaming: header and palette are in kpal_stream.info */
    KPAL_ROW               /* streaming: one row is in the row buffer; kpal_stream.y says which */
} kpal_status;

/* A one-line English text for a status, such as "not a KPAL file". */
KPAL_API const char* kpal_status_text(kpal_status status);

/* The 16 header bytes as they stand in a file. */
typedef struct kpal_header {
    unsigned char magic[4];
    int width;             /* signed 16-bit */
    int height;            /* signed 16-bit */
    unsigned encoding;     /* 1 run-length; any other value is read as raw */
    unsigned data_offset;  /* 0..65535 */
    uint32_t data_size;    /* not needed for reading */
    unsigned colour_count; /* 0..255: the entries modulo 256 */
} kpal_header;

/* One picture's description: size and palette. */
typedef struct kpal_info {
    int width;
    int height;
    /* Palette entries: 1..256 when writing. When reading, the entries
       taken from the file: colour_count as stored, or, when that is 0,
       as many entries as fit below data_offset (at most 256), since a
       palette of 256 entries stores 0. */
    int colour_count;
    /* Red, green, blue of each entry; entries from colour_count on are
       0, 0, 0 after reading, so any index byte gives a colour. */
    unsigned char palette[KPAL_MAX_COLOURS][3];
    /* Reading: the header as stored (filled by kpal_read_header, kpal_decode
       and the streaming decoder). kpal_encode ignores it. */
    kpal_header header;
    /* Reading: pixels decoded, in file order (bottom row first). Equal to
       width x height after KPAL_OK; fewer after KPAL_NOT_ENOUGH_DATA. */
    uint32_t decoded;
} kpal_info;

/* 1 when the first `size` bytes of data begin with KPAL_MAGIC, else 0. */
KPAL_API int kpal_has_magic(const void* data, size_t size);

/* 1 when a picture of width x height pixels can be held by the format (both
   1..KPAL_MAX_DIMENSION), else 0. The streaming decoder hands out
   KPAL_HEADER for any size a file declares, so that its palette can be had:
   a caller tests this before it allocates anything for the picture. */
KPAL_API int kpal_size_usable(int width, int height);

/* Parses and stores the 16 header bytes; no field is checked. */
KPAL_API void kpal_parse_header(const unsigned char bytes[KPAL_HEADER_SIZE], kpal_header* header);
KPAL_API void kpal_store_header(const kpal_header* header, unsigned char bytes[KPAL_HEADER_SIZE]);

/*
 * Reading. The rules, for every reader of this library:
 * - missing header bytes read as 0; the magic is tested before anything else;
 * - the palette is read from byte 16 on, whatever data_offset says; missing
 *   palette bytes read as 0;
 * - the pixel data are read from data_offset on (which may lie inside the
 *   header or the palette); the encoding byte 1 means run-length pairs, any
 *   other value raw indices;
 * - run-length pairs share one counter across rows; a count of 0 paints every
 *   remaining pixel with its index; a pair cut after its count byte gets
 *   index 0; the end of the data is noticed only when a new pair is due, so
 *   a file whose pairs end exactly with the picture is complete;
 * - raw data shorter than the picture, like run-length data that stop where a
 *   pair is due, give KPAL_NOT_ENOUGH_DATA with the pixels before the end
 *   decoded; data_size and any bytes after the picture's data are not used.
 */

/* Reads header and palette from the start of a file of `size` bytes.
   KPAL_OK, KPAL_NOT_KPAL (info untouched but for its header), or
   KPAL_BAD_SIZE (info filled all the same: the palette is usable). */
KPAL_API kpal_status kpal_read_header(const void* data, size_t size, kpal_info* info);

/* Decodes a whole file into `indices`: one byte a pixel, top row first,
   width x height bytes (indices_size at least that). KPAL_OK, or
   KPAL_NOT_ENOUGH_DATA with info->decoded pixels (counted from the bottom
   left, in file order) decoded and the pixels not reached set to 0, or an
   error of kpal_read_header, or KPAL_BUFFER_TOO_SMALL. */
KPAL_API kpal_status kpal_decode(const void* data, size_t size, kpal_info* info,
                                 unsigned char* indices, size_t indices_size);

/*
 * Writing. The data are run-length pairs unless those would take more than
 * width x height bytes; then raw. The palette is written as given, in its
 * order and count. The same picture always gives the same bytes.
 */

/* The largest file a picture of this size and colour count can give; 0 when
   the size or the count is outside the format's limits. */
KPAL_API size_t kpal_encode_bound(int width, int height, int colour_count);

/* Encodes info's width, height and palette (colour_count entries) and the
   indices (one byte a pixel, top row first, each below colour_count) into
   out. *written gets the file's length (0 on failure). KPAL_OK,
   KPAL_BAD_SIZE, KPAL_BAD_COLOUR_COUNT, KPAL_BAD_INDEX,
   KPAL_BUFFER_TOO_SMALL (kpal_encode_bound bytes always suffice) or
   KPAL_BAD_ARGUMENT. */
KPAL_API kpal_status kpal_encode(const kpal_info* info, const unsigned char* indices, void* out,
                                 size_t out_size, size_t* written);

/* For writing a file piece by piece without holding it: row(user, y) gives
   row y (0 is the top row) as width index bytes; it is asked for each row,
   bottom row first, once or twice. map, when not NULL, translates every
   index byte (it must be one to one on the bytes the rows hold). write(user,
   data, size) takes the file's bytes in order, in pieces of at most 64 KiB,
   and returns 0 when it has them; any other value stops the writing with
   KPAL_WRITE_ERROR. On any failure the bytes written so far are no file. */
typedef const unsigned char* (*kpal_row_fn)(void* user, int y);
typedef int (*kpal_write_fn)(void* user, const void* data, size_t size);
KPAL_API kpal_status kpal_encode_rows(const kpal_info* info, kpal_row_fn row,
                                      const unsigned char* map, kpal_write_fn write, void* user);

/* Indexes an RGB picture (3 bytes a pixel, red, green, blue, top row first,
   rows packed) into info's palette, ordered by first occurrence in file order
   (the bottom-left pixel's colour is entry 0), and width x height indices,
   top row first. Sets info->width, height, colour_count and palette.
   kpal_index_rgb followed by kpal_encode gives the converter's bytes.
   KPAL_OK, KPAL_BAD_SIZE, KPAL_TOO_MANY_COLOURS (info's palette and
   indices are then not a picture) or KPAL_BAD_ARGUMENT. */
KPAL_API kpal_status kpal_index_rgb(const unsigned char* rgb, int width, int height,
                                    kpal_info* info, unsigned char* indices);

/*
 * Streaming decoder, for small machines and for files that arrive in pieces:
 * it takes any number of bytes at a time, allocates nothing, keeps only the
 * header and palette, and writes one row at a time into the caller's row
 * buffer, in file order: the bottom row first (y = height - 1), the top row
 * last (y = 0).
 *
 *     kpal_stream s;
 *     kpal_stream_init(&s);
 *     for each piece of the file:
 *         while (size > 0 or a row may be due) {
 *             st = kpal_stream_feed(&s, data, size, &used, row, row_size);
 *             data += used; size -= used;
 *             KPAL_HEADER: s.info holds size and palette; give a row buffer of
 *                          at least s.info.width bytes from now on;
 *             KPAL_ROW:    row holds row s.y;
 *             KPAL_NEED_DATA: next piece;
 *             KPAL_OK:     the picture is complete; further bytes are not used;
 *             otherwise:   an error; stop.
 *         }
 *     at the end of the file, call kpal_stream_end until it gives neither
 *     KPAL_HEADER nor KPAL_ROW: it finishes what the bytes given allow, under
 *     the reading rules above (KPAL_OK or KPAL_NOT_ENOUGH_DATA; after
 *     KPAL_NOT_ENOUGH_DATA the row buffer holds the s.x pixels of row s.y
 *     that were decoded, at its start).
 *
 * KPAL_HEADER comes even for a width or height of 0 or less, so that the
 * palette of such a file can be had; the next call then gives KPAL_BAD_SIZE.
 * A row can come from a pair already read, so kpal_stream_feed may give
 * KPAL_ROW having used no byte: call it again until it gives KPAL_NEED_DATA.
 * The row buffer may differ from one row to the next (kpal_stream_next_row
 * says which row the next call writes into), but a row is written across
 * calls into the buffer given for it: give the same one until that row is
 * handed out. The decoder writes only row[0 .. width).
 */
typedef struct kpal_stream {
    kpal_info info; /* after KPAL_HEADER */
    int y;          /* after KPAL_ROW: the row handed out, 0 the top row */
    int x;          /* pixels of the current row decoded */
    /* the rest is the decoder's own */
    unsigned char head[KPAL_HEADER_SIZE];
    uint32_t position; /* bytes of the file taken in */
    uint32_t real;     /* of the header and palette bytes, those the file had */
    uint32_t skip;     /* bytes still to pass over before the pixel data */
    uint32_t replay;   /* next byte of header or palette to read again as data */
    uint32_t total;    /* width x height */
    uint32_t run;      /* pixels left of the current pair */
    int phase;
    unsigned char run_index;
    unsigned char have_count;
    unsigned char ended;
} kpal_stream;

KPAL_API void kpal_stream_init(kpal_stream* stream);
KPAL_API kpal_status kpal_stream_feed(kpal_stream* stream, const void* data, size_t size,
                                      size_t* used, unsigned char* row, size_t row_size);
KPAL_API kpal_status kpal_stream_end(kpal_stream* stream, unsigned char* row, size_t row_size);

/* The row (0 the top row) that the next call writes into, or -1 when none is
   due: for a caller that puts each row straight into a whole picture. */
KPAL_API int kpal_stream_next_row(const kpal_stream* stream);

/*
 * Pull reader: the streaming decoder fed from the caller's read function, so
 * that a caller asks for the header and then for rows or the whole picture.
 * It allocates nothing: the reader holds the decoder and one block of
 * KPAL_READ_BLOCK_SIZE bytes.
 *
 * read(user, buffer, size) puts up to size bytes (size is at most
 * KPAL_READ_BLOCK_SIZE) of the file, in order, into buffer and returns how
 * many: 1 to size, 0 at the end of the file, or any negative number when the
 * reading fails. After it has returned 0 or a negative number, and once the
 * picture is complete, it is not asked again.
 *
 *     kpal_reader r;
 *     kpal_reader_init(&r, read, user);
 *     st = kpal_reader_header(&r, &info);
 *         KPAL_OK: info holds size and palette; KPAL_BAD_SIZE: the palette
 *         only; otherwise the file gives no picture.
 *     then either the whole picture, top row first:
 *         st = kpal_reader_picture(&r, indices, size, KPAL_TOP_ROW_FIRST);
 *     or the rows, bottom row first:
 *         while ((st = kpal_reader_row(&r, row, row_size)) == KPAL_ROW)
 *             row holds row r.stream.y;
 *
 * Both end in KPAL_OK, or KPAL_NOT_ENOUGH_DATA when the file ends before the
 * picture does (the reading rules above say which pixels are decoded), or
 * KPAL_READ_ERROR when the read function failed: a file cut short is told
 * from a failed read. They give the pixels kpal_decode gives for the same
 * bytes, however the read function hands them over.
 */
#define KPAL_READ_BLOCK_SIZE 16384
#define KPAL_TOP_ROW_FIRST 0
#define KPAL_BOTTOM_ROW_FIRST 1

typedef ptrdiff_t (*kpal_read_fn)(void* user, void* buffer, size_t size);

typedef struct kpal_reader {
    /* stream.info after the header; stream.y and stream.x after each row */
    kpal_stream stream;
    /* the rest is the reader's own */
    kpal_read_fn read;
    void* user;
    size_t have;  /* bytes in block */
    size_t at;    /* of them, those the decoder has taken */
    int source;   /* reading, at its end, or failed */
    int has_head; /* the header has been read */
    unsigned char block[KPAL_READ_BLOCK_SIZE];
} kpal_reader;

/* Makes a reader of the bytes that read(user, ...) gives; nothing is read yet. */
KPAL_API void kpal_reader_init(kpal_reader* reader, kpal_read_fn read, void* user);

/* Reads header and palette, as kpal_read_header does: KPAL_OK,
   KPAL_BAD_SIZE (a width or height outside 1..32767; info is filled all the
   same, so that the palette can be had), KPAL_NOT_KPAL (info untouched but
   for its header), KPAL_READ_ERROR, or KPAL_BAD_ARGUMENT (no reader or no
   read function). info may be NULL; reader->stream.info holds the same. A
   later call reads nothing and gives the same answer. */
KPAL_API kpal_status kpal_reader_header(kpal_reader* reader, kpal_info* info);

/* The next row into row[0 .. width), bottom row first: KPAL_ROW with row
   reader->stream.y in it, and after the last row KPAL_OK; or
   KPAL_NOT_ENOUGH_DATA, when row holds the reader->stream.x pixels of row
   reader->stream.y that were decoded, at its start (stream.x may be 0);
   KPAL_READ_ERROR; KPAL_BUFFER_TOO_SMALL when row_size is below the width;
   or a failure of kpal_reader_header, which is called first when it has not
   been. Once the picture has ended, every call gives the same status. */
KPAL_API kpal_status kpal_reader_row(kpal_reader* reader, unsigned char* row, size_t row_size);

/* Decodes the whole picture into indices, width x height bytes
   (indices_size at least that), top row first with KPAL_TOP_ROW_FIRST (as
   kpal_decode), or in file order, bottom row first, with
   KPAL_BOTTOM_ROW_FIRST. KPAL_OK, or KPAL_NOT_ENOUGH_DATA or KPAL_READ_ERROR
   with the reader->stream.info.decoded pixels read (counted in file order)
   in place, or KPAL_BUFFER_TOO_SMALL, or a failure of kpal_reader_header, or
   KPAL_BAD_ARGUMENT for another order or after kpal_reader_row. Of the
   pixels the data do not reach, those of the row the data end inside become
   0, and the rows not reached are left as they were (unlike kpal_decode), so
   that a short file of a large declared size touches no more memory than its
   data fill: give zeroed memory (as calloc gives it) for them to be 0. */
KPAL_API kpal_status kpal_reader_picture(kpal_reader* reader, unsigned char* indices,
                                         size_t indices_size, int order);

#ifndef KPAL_NO_STDIO
/* Reads a KPAL file: *indices gets width x height bytes, top row first,
   allocated with KPAL_MALLOC (free them with kpal_free). Statuses as
   kpal_decode, and KPAL_OPEN_ERROR, KPAL_READ_ERROR, KPAL_OUT_OF_MEMORY.
   After KPAL_NOT_ENOUGH_DATA *indices holds the picture as far as it goes;
   after any other failure *indices is NULL. */
KPAL_API kpal_status kpal_read_file(const char* path, kpal_info* info, unsigned char** indices);

/* Writes a KPAL file as kpal_encode does, straight to path (no temporary
   file; a failed write removes what was written). KPAL_OPEN_ERROR and
   KPAL_WRITE_ERROR besides kpal_encode's statuses. */
KPAL_API kpal_status kpal_write_file(const char* path, const kpal_info* info,
                                     const unsigned char* indices);

/* Frees what kpal_read_file allocated. */
KPAL_API void kpal_free(void* pointer);
#endif

#ifdef __cplusplus
}
#endif

#endif /* KPAL_H */

/* ---------------------------------------------------------------------- */
/* The implementation, compiled once: in libkpal, or in the one source file
   of a project that defines KPAL_IMPLEMENTATION before including kpal.h. */

#if defined(KPAL_IMPLEMENTATION) && !defined(KPAL_IMPLEMENTED)
#define KPAL_IMPLEMENTED

#include <string.h>

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#include <emmintrin.h>
#define KPAL__SSE2 1
#endif

#ifndef KPAL_NO_STDIO
#include <stdio.h>
#if !defined(KPAL_MALLOC) || !defined(KPAL_FREE)
#include <stdlib.h>
#endif
#ifndef KPAL_MALLOC
#define KPAL_MALLOC(size) malloc(size)
#endif
#ifndef KPAL_FREE
#define KPAL_FREE(pointer) free(pointer)
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

static const unsigned char kpal__magic[KPAL_MAGIC_SIZE] = {
    (unsigned char)KPAL_MAGIC[0], (unsigned char)KPAL_MAGIC[1], (unsigned char)KPAL_MAGIC[2],
    (unsigned char)KPAL_MAGIC[3]};

KPAL_API int kpal_has_magic(const void* data, size_t size) {
    return data && size >= KPAL_MAGIC_SIZE && memcmp(data, kpal__magic, KPAL_MAGIC_SIZE) == 0;
}

KPAL_API int kpal_size_usable(int width, int height) {
    return width >= 1 && width <= KPAL_MAX_DIMENSION && height >= 1 && height <= KPAL_MAX_DIMENSION;
}

KPAL_API const char* kpal_status_text(kpal_status status) {
    switch (status) {
        case KPAL_OK:
            return "ok";
        case KPAL_NOT_ENOUGH_DATA:
            return "not enough data";
        case KPAL_NOT_KPAL:
            return "not a KPAL file";
        case KPAL_BAD_SIZE:
            return "width or height outside 1 to 32767";
        case KPAL_BAD_COLOUR_COUNT:
            return "palette of fewer than 1 or more than 256 colours";
        case KPAL_BAD_INDEX:
            return "an index beyond the palette";
        case KPAL_TOO_MANY_COLOURS:
            return "more than 256 colours";
        case KPAL_BUFFER_TOO_SMALL:
            return "buffer too small";
        case KPAL_BAD_ARGUMENT:
            return "bad argument";
        case KPAL_OUT_OF_MEMORY:
            return "out of memory";
        case KPAL_OPEN_ERROR:
            return "cannot open the file";
        case KPAL_READ_ERROR:
            return "read error";
        case KPAL_WRITE_ERROR:
            return "write error";
        case KPAL_NEED_DATA:
            return "more data needed";
        case KPAL_HEADER:
            return "header read";
        case KPAL_ROW:
            return "row decoded";
    }
    return "unknown status";
}

/* ---- header ---- */

static int kpal__signed16(unsigned low, unsigned high) {
    const unsigned v = low | (high << 8);
    return v >= 0x8000u ? (int)v - 0x10000 : (int)v;
}

KPAL_API void kpal_parse_header(const unsigned char b[KPAL_HEADER_SIZE], kpal_header* h) {
    memcpy(h->magic, b, 4);
    h->width = kpal__signed16(b[4], b[5]);
    h->height = kpal__signed16(b[6], b[7]);
    h->encoding = b[8];
    h->data_offset = (unsigned)b[9] | ((unsigned)b[10] << 8);
    h->data_size = (uint32_t)b[11] | ((uint32_t)b[12] << 8) | ((uint32_t)b[13] << 16) |
                   ((uint32_t)b[14] << 24);
    h->colour_count = b[15];
}

KPAL_API void kpal_store_header(const kpal_header* h, unsigned char b[KPAL_HEADER_SIZE]) {
    const unsigned w = (unsigned)h->width & 0xFFFFu;
    const unsigned ht = (unsigned)h->height & 0xFFFFu;
    memcpy(b, h->magic, 4);
    b[4] = (unsigned char)(w & 0xFF);
    b[5] = (unsigned char)(w >> 8);
    b[6] = (unsigned char)(ht & 0xFF);
    b[7] = (unsigned char)(ht >> 8);
    b[8] = (unsigned char)(h->encoding & 0xFF);
    b[9] = (unsigned char)(h->data_offset & 0xFF);
    b[10] = (unsigned char)((h->data_offset >> 8) & 0xFF);
    b[11] = (unsigned char)(h->data_size & 0xFF);
    b[12] = (unsigned char)((h->data_size >> 8) & 0xFF);
    b[13] = (unsigned char)((h->data_size >> 16) & 0xFF);
    b[14] = (unsigned char)((h->data_size >> 24) & 0xFF);
    b[15] = (unsigned char)(h->colour_count & 0xFF);
}

/* The palette entries a reader takes: colour_count as stored, or for a count
   of 0 (what 256 colours store) the entries that fit below data_offset. */
static int kpal__palette_entries(const kpal_header* h) {
    int fit;
    if (h->colour_count != 0) return (int)h->colour_count;
    if (h->data_offset <= KPAL_HEADER_SIZE) return 0;
    fit = (int)(h->data_offset - KPAL_HEADER_SIZE) / 3;
    return fit < KPAL_MAX_COLOURS ? fit : KPAL_MAX_COLOURS;
}

/* ---- streaming decoder ---- */

enum { KPAL__HEAD, KPAL__SIZE, KPAL__DATA, KPAL__DONE, KPAL__FAILED };

KPAL_API void kpal_stream_init(kpal_stream* s) {
    if (!s) return;
    memset(s, 0, sizeof *s);
    s->phase = KPAL__HEAD;
}

static kpal_status kpal__fail(kpal_stream* s, kpal_status status) {
    s->phase = KPAL__FAILED;
    s->run = (uint32_t)status; /* kept for later calls */
    return status;
}

/* Header and palette are complete (or the file ended inside them). */
static kpal_status kpal__header_done(kpal_stream* s) {
    const uint32_t end = KPAL_HEADER_SIZE + 3u * (uint32_t)s->info.colour_count;
    const uint32_t offset = s->info.header.data_offset;
    if (s->position < end)
        s->real = s->position;
    else
        s->real = end;
    if (offset >= end) {
        s->skip = offset - end;
        s->replay = s->real;
    } else {
        s->skip = 0;
        s->replay = offset < s->real ? offset : s->real;
    }
    s->info.width = s->info.header.width;
    s->info.height = s->info.header.height;
    s->y = s->info.height - 1;
    s->x = 0;
    s->phase = KPAL__SIZE;
    return KPAL_HEADER;
}

/* Takes header and palette bytes; KPAL_NEED_DATA while they are incomplete.
   s->position counts the bytes the file really had. */
static kpal_status kpal__head(kpal_stream* s, const unsigned char* in, size_t n, size_t* used) {
    uint32_t end;
    size_t take;
    if (s->position < KPAL_HEADER_SIZE) {
        take = KPAL_HEADER_SIZE - s->position;
        if (take > n - *used) take = n - *used;
        if (take > 0) memcpy(s->head + s->position, in + *used, take);
        s->position += (uint32_t)take;
        *used += take;
        if (s->position < KPAL_HEADER_SIZE && !s->ended) return KPAL_NEED_DATA;
        kpal_parse_header(s->head, &s->info.header); /* missing bytes read as 0 */
        if (memcmp(s->head, kpal__magic, 4) != 0) return kpal__fail(s, KPAL_NOT_KPAL);
        s->info.colour_count = kpal__palette_entries(&s->info.header);
    }
    end = KPAL_HEADER_SIZE + 3u * (uint32_t)s->info.colour_count;
    if (s->position < end) {
        if (s->position >= KPAL_HEADER_SIZE) {
            take = end - s->position;
            if (take > n - *used) take = n - *used;
            if (take > 0) {
                memcpy(&s->info.palette[0][0] + (s->position - KPAL_HEADER_SIZE), in + *used, take);
            }
            s->position += (uint32_t)take;
            *used += take;
        }
        if (s->position < end && !s->ended) return KPAL_NEED_DATA;
    }
    return kpal__header_done(s);
}

static void kpal__paint(unsigned char* at, unsigned char index, uint32_t n, uint32_t room) {
    if (n <= 16 && room >= 16) {
        /* Short runs are the common case in busy pictures: two fixed-size
           stores instead of a call; the bytes past the run are painted again
           by the pairs that follow. */
        unsigned char pattern[8];
        memset(pattern, index, 8);
        memcpy(at, pattern, 8);
        memcpy(at + 8, pattern, 8);
    } else {
        memset(at, index, n);
    }
}

/* Raw data: copies from p[0 .. n) into the row. */
static kpal_status kpal__raw_pixels(kpal_stream* s, const unsigned char* p, size_t n, size_t* took,
                                    unsigned char* row, int last) {
    const uint32_t width = (uint32_t)s->info.width;
    uint32_t x = (uint32_t)s->x;
    while (*took < n) {
        size_t take = width - x;
        if (take > n - *took) take = n - *took;
        memcpy(row + x, p + *took, take);
        *took += take;
        x += (uint32_t)take;
        s->info.decoded += (uint32_t)take;
        if (x == width) break;
    }
    s->x = (int)x;
    if (x == width) return KPAL_ROW;
    return last ? KPAL_NOT_ENOUGH_DATA : KPAL_NEED_DATA;
}

/* Decodes pixels from p[0 .. n); `last` says that no byte follows them.
   Gives KPAL_ROW, KPAL_OK, KPAL_NOT_ENOUGH_DATA or KPAL_NEED_DATA. The
   decoder's state is kept in locals while the row is painted (stores into
   the row could otherwise alias it) and stored back at the end. */
static kpal_status kpal__pixels(kpal_stream* s, const unsigned char* p, size_t n, size_t* took,
                                unsigned char* row, int last) {
    const uint32_t width = (uint32_t)s->info.width;
    const uint32_t total = s->total;
    uint32_t x = (uint32_t)s->x, run = s->run, decoded = s->info.decoded;
    unsigned char index = s->run_index, have_count = s->have_count;
    size_t t = *took;
    kpal_status result;
    if (s->info.header.encoding != KPAL_ENCODING_RUN_LENGTH)
        return kpal__raw_pixels(s, p, n, took, row, last);
    for (;;) {
        if (run > 0 && !have_count) {
            uint32_t k = width - x;
            if (k > run) k = run;
            kpal__paint(row + x, index, k, width - x);
            x += k;
            run -= k;
            decoded += k;
            if (x == width) {
                result = KPAL_ROW;
                break;
            }
            continue;
        }
        if (!have_count) {
            if (t == n) {
                result = last ? KPAL_NOT_ENOUGH_DATA : KPAL_NEED_DATA;
                break;
            }
            run = p[t++]; /* the count, until its index is in */
            have_count = 1;
        }
        if (t == n && !last) {
            result = KPAL_NEED_DATA;
            break;
        }
        index = t < n ? p[t++] : 0; /* a pair cut after its count: index 0 */
        have_count = 0;
        /* A count of 0 never runs out: it paints the rest of the picture. */
        if (run == 0 || run > total - decoded) run = total - decoded;
    }
    s->x = (int)x;
    s->run = run;
    s->info.decoded = decoded;
    s->run_index = index;
    s->have_count = have_count;
    *took = t;
    return result;
}

/* The next bytes of pixel data that lie in the header or palette. */
static const unsigned char* kpal__replay(kpal_stream* s, size_t* n) {
    if (s->replay < KPAL_HEADER_SIZE) {
        const uint32_t end = s->real < KPAL_HEADER_SIZE ? s->real : KPAL_HEADER_SIZE;
        *n = end - s->replay;
        return s->head + s->replay;
    }
    *n = s->real - s->replay;
    return &s->info.palette[0][0] + (s->replay - KPAL_HEADER_SIZE);
}

static kpal_status kpal__data(kpal_stream* s, const unsigned char* in, size_t n, size_t* used,
                              unsigned char* row, size_t row_size) {
    for (;;) {
        const unsigned char* p;
        size_t avail, took = 0;
        int replaying, last;
        kpal_status status;
        if (s->info.decoded == s->total) {
            s->phase = KPAL__DONE;
            return KPAL_OK;
        }
        if (s->x == s->info.width) {
            s->y--;
            s->x = 0;
        }
        if (!row || row_size < (size_t)s->info.width) return KPAL_BUFFER_TOO_SMALL;
        replaying = s->replay < s->real;
        if (replaying) {
            p = kpal__replay(s, &avail);
            last = s->ended && s->replay + avail == s->real;
        } else {
            if (s->skip > 0) {
                size_t pass = n - *used;
                if (pass > s->skip) pass = s->skip;
                *used += pass;
                s->skip -= (uint32_t)pass;
                if (s->skip > 0 && !s->ended) return KPAL_NEED_DATA;
            }
            p = in ? in + *used : in; /* no input at all after kpal_stream_end */
            avail = n - *used;
            last = s->ended;
        }
        status = kpal__pixels(s, p, avail, &took, row, last);
        if (replaying)
            s->replay += (uint32_t)took;
        else
            *used += took;
        if (status == KPAL_NOT_ENOUGH_DATA) {
            if (s->x == s->info.width) {
                s->y--;
                s->x = 0;
            }
            s->phase = KPAL__DONE;
            s->run = 1; /* marks the short ending for later calls */
            return status;
        }
        if (status != KPAL_NEED_DATA || !replaying) return status;
    }
}

static kpal_status kpal__step(kpal_stream* s, const unsigned char* in, size_t n, size_t* used,
                              unsigned char* row, size_t row_size) {
    switch (s->phase) {
        case KPAL__HEAD:
            return kpal__head(s, in, n, used);
        case KPAL__SIZE:
            if (s->info.width <= 0 || s->info.height <= 0) return kpal__fail(s, KPAL_BAD_SIZE);
            s->total = (uint32_t)s->info.width * (uint32_t)s->info.height;
            s->phase = KPAL__DATA;
            s->run = 0;
            return kpal__data(s, in, n, used, row, row_size);
        case KPAL__DATA:
            return kpal__data(s, in, n, used, row, row_size);
        case KPAL__DONE:
            return s->info.decoded == s->total ? KPAL_OK : KPAL_NOT_ENOUGH_DATA;
        default:
            return (kpal_status)s->run;
    }
}

KPAL_API kpal_status kpal_stream_feed(kpal_stream* s, const void* data, size_t size, size_t* used,
                                      unsigned char* row, size_t row_size) {
    size_t none = 0;
    if (!used) used = &none;
    *used = 0;
    if (!s || (!data && size > 0) || s->ended) return KPAL_BAD_ARGUMENT;
    return kpal__step(s, (const unsigned char*)data, size, used, row, row_size);
}

KPAL_API kpal_status kpal_stream_end(kpal_stream* s, unsigned char* row, size_t row_size) {
    size_t used = 0;
    if (!s) return KPAL_BAD_ARGUMENT;
    s->ended = 1;
    return kpal__step(s, NULL, 0, &used, row, row_size);
}

/* ---- whole files in memory ---- */

KPAL_API kpal_status kpal_read_header(const void* data, size_t size, kpal_info* info) {
    kpal_stream s;
    kpal_status status;
    size_t used = 0;
    if (!info || (!data && size > 0)) return KPAL_BAD_ARGUMENT;
    kpal_stream_init(&s);
    status = kpal_stream_feed(&s, data, size, &used, NULL, 0);
    if (status == KPAL_NEED_DATA) status = kpal_stream_end(&s, NULL, 0);
    if (status == KPAL_NOT_KPAL) {
        info->header = s.info.header;
        return status;
    }
    *info = s.info;
    info->decoded = 0;
    return info->width <= 0 || info->height <= 0 ? KPAL_BAD_SIZE : KPAL_OK;
}

KPAL_API int kpal_stream_next_row(const kpal_stream* s) {
    if (!s || s->phase == KPAL__HEAD || s->phase == KPAL__FAILED) return -1;
    if (s->phase == KPAL__DONE || s->info.width <= 0 || s->info.height <= 0) return -1;
    return s->x == s->info.width ? s->y - 1 : s->y;
}

/* Where the row the next call writes into lies in a whole picture. */
static unsigned char* kpal__due_row(const kpal_stream* s, unsigned char* indices) {
    const int y = kpal_stream_next_row(s);
    if (y < 0) return NULL;
    return indices + (size_t)y * (size_t)s->info.width;
}

/* After a short ending: the pixels not reached, those from the
   s->info.decoded-th on in file order, become 0 in a picture stored top row
   first: the rest of the row being decoded and every row above it. */
static void kpal__clear_rest(const kpal_stream* s, unsigned char* indices) {
    const size_t w = (size_t)s->info.width, h = (size_t)s->info.height;
    const size_t done = s->info.decoded, x = done % w;
    size_t y;
    if (done >= w * h) return;
    y = h - 1 - done / w;
    memset(indices + y * w + x, 0, w - x);
    memset(indices, 0, y * w);
}

KPAL_API kpal_status kpal_decode(const void* data, size_t size, kpal_info* info,
                                 unsigned char* indices, size_t indices_size) {
    kpal_stream s;
    kpal_status status;
    size_t used = 0, at = 0, pixels;
    const unsigned char* bytes = (const unsigned char*)data;
    status = kpal_read_header(data, size, info);
    if (status != KPAL_OK) return status;
    pixels = (size_t)info->width * (size_t)info->height;
    if (!indices || indices_size < pixels) return KPAL_BUFFER_TOO_SMALL;
    kpal_stream_init(&s);
    do {
        unsigned char* row = kpal__due_row(&s, indices);
        const size_t room = row ? (size_t)s.info.width : 0;
        if (at < size) {
            status = kpal_stream_feed(&s, bytes + at, size - at, &used, row, room);
            at += used;
        } else {
            status = kpal_stream_end(&s, row, room);
        }
        if (status == KPAL_NEED_DATA) at = size;
    } while (status == KPAL_HEADER || status == KPAL_ROW || status == KPAL_NEED_DATA);
    *info = s.info;
    if (status == KPAL_NOT_ENOUGH_DATA) kpal__clear_rest(&s, indices);
    return status;
}

/* ---- pull reader ---- */

enum { KPAL__SOURCE_OPEN, KPAL__SOURCE_ENDED, KPAL__SOURCE_FAILED };

KPAL_API void kpal_reader_init(kpal_reader* r, kpal_read_fn read, void* user) {
    if (!r) return;
    memset(r, 0, offsetof(kpal_reader, block)); /* the block is filled before it is read */
    kpal_stream_init(&r->stream);
    r->read = read;
    r->user = user;
    r->source = KPAL__SOURCE_OPEN;
}

/* Whether the decoder has ended, so that no byte more is wanted. */
static int kpal__stream_over(const kpal_stream* s) {
    return s->phase == KPAL__DONE || s->phase == KPAL__FAILED ||
           (s->phase == KPAL__DATA && s->info.decoded == s->total);
}

/* Fills the block from the read function. */
static void kpal__refill(kpal_reader* r) {
    const ptrdiff_t got = r->read(r->user, r->block, sizeof r->block);
    if (got < 0 || (size_t)got > sizeof r->block) {
        r->source = KPAL__SOURCE_FAILED;
        return;
    }
    r->have = (size_t)got;
    r->at = 0;
    if (got == 0) r->source = KPAL__SOURCE_ENDED;
}

/* The decoder's next step other than KPAL_NEED_DATA, fed from the block. */
static kpal_status kpal__pull(kpal_reader* r, unsigned char* row, size_t room) {
    for (;;) {
        size_t used = 0;
        kpal_status status;
        if (r->at == r->have) {
            if (kpal__stream_over(&r->stream))
                return kpal__step(&r->stream, NULL, 0, &used, row, room);
            if (r->source == KPAL__SOURCE_FAILED) return KPAL_READ_ERROR;
            /* At the end of the file the decoder finishes what it can. */
            if (r->source == KPAL__SOURCE_ENDED) return kpal_stream_end(&r->stream, row, room);
            kpal__refill(r);
            continue;
        }
        status = kpal_stream_feed(&r->stream, r->block + r->at, r->have - r->at, &used, row, room);
        r->at += used;
        if (status != KPAL_NEED_DATA) return status;
    }
}

/* After a short ending inside a row: the rest of that row, which the
   decoder may have painted ahead, becomes 0. */
static void kpal__clear_row_rest(const kpal_stream* s, unsigned char* indices, int order) {
    const size_t w = (size_t)s->info.width, h = (size_t)s->info.height;
    const size_t done = s->info.decoded, x = done % w;
    const size_t row = order == KPAL_TOP_ROW_FIRST ? h - 1 - done / w : done / w;
    if (x > 0) memset(indices + row * w + x, 0, w - x);
}

KPAL_API kpal_status kpal_reader_header(kpal_reader* r, kpal_info* info) {
    if (!r || !r->read) return KPAL_BAD_ARGUMENT;
    if (!r->has_head) {
        const kpal_status status = kpal__pull(r, NULL, 0);
        if (status != KPAL_HEADER) {
            if (info && status == KPAL_NOT_KPAL) info->header = r->stream.info.header;
            return status;
        }
        r->has_head = 1;
    }
    if (info) *info = r->stream.info;
    return kpal_size_usable(r->stream.info.width, r->stream.info.height) ? KPAL_OK : KPAL_BAD_SIZE;
}

KPAL_API kpal_status kpal_reader_row(kpal_reader* r, unsigned char* row, size_t row_size) {
    const kpal_status status = kpal_reader_header(r, NULL);
    if (status != KPAL_OK) return status;
    return kpal__pull(r, row, row_size);
}

KPAL_API kpal_status kpal_reader_picture(kpal_reader* r, unsigned char* indices,
                                         size_t indices_size, int order) {
    kpal_status status = kpal_reader_header(r, NULL);
    size_t w, h;
    if (status != KPAL_OK) return status;
    if (r->stream.phase != KPAL__SIZE) return KPAL_BAD_ARGUMENT; /* rows were read */
    if (order != KPAL_TOP_ROW_FIRST && order != KPAL_BOTTOM_ROW_FIRST) return KPAL_BAD_ARGUMENT;
    w = (size_t)r->stream.info.width;
    h = (size_t)r->stream.info.height;
    if (!indices || indices_size < w * h) return KPAL_BUFFER_TOO_SMALL;
    do {
        const int y = kpal_stream_next_row(&r->stream);
        unsigned char* row = NULL;
        if (y >= 0)
            row = indices + (order == KPAL_TOP_ROW_FIRST ? (size_t)y : h - 1 - (size_t)y) * w;
        status = kpal__pull(r, row, row ? w : 0);
    } while (status == KPAL_ROW);
    if (status == KPAL_NOT_ENOUGH_DATA || status == KPAL_READ_ERROR)
        kpal__clear_row_rest(&r->stream, indices, order);
    return status;
}

/* ---- writing ---- */

/* Run boundaries sixteen bytes at a time: bit j of the result is set when
   p[j] differs from p[j - 1]. Reads p[-1] to p[15]. */
static unsigned kpal__boundaries16(const unsigned char* p) {
#ifdef KPAL__SSE2
    const __m128i here = _mm_loadu_si128((const __m128i*)(const void*)p);
    const __m128i before = _mm_loadu_si128((const __m128i*)(const void*)(p - 1));
    return ~(unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(here, before)) & 0xFFFFu;
#else
    unsigned bits = 0;
    int j;
    for (j = 0; j < 16; ++j) bits |= (unsigned)(p[j] != p[j - 1]) << j;
    return bits;
#endif
}

/* Set bits of a 16-bit value, without a library call. */
static unsigned kpal__ones(unsigned bits) {
    bits = bits - ((bits >> 1) & 0x5555u);
    bits = (bits & 0x3333u) + ((bits >> 2) & 0x3333u);
    bits = (bits + (bits >> 4)) & 0x0F0Fu;
    return (bits + (bits >> 8)) & 0x1Fu;
}

/* Lowest set bit, and one past the highest set bit, of a nonzero 16-bit value. */
#if defined(__GNUC__) || defined(__clang__)
#define kpal__lowest(bits) ((unsigned)__builtin_ctz(bits))
#define kpal__width(bits) (32u - (unsigned)__builtin_clz(bits))
#else
static unsigned kpal__lowest(unsigned bits) {
    unsigned n = 0;
    while (!(bits & 1u)) {
        bits >>= 1;
        ++n;
    }
    return n;
}
static unsigned kpal__width(unsigned bits) {
    unsigned n = 0;
    for (; bits; bits >>= 1) ++n;
    return n;
}
#endif

/* Pairs that a run of n equal indices takes: one for every 254 pixels begun. */
static uint64_t kpal__pairs_for(uint64_t n) { return (n + KPAL_MAX_RUN - 1) / KPAL_MAX_RUN; }

/* Counts the pairs of index data given piece by piece in file order; a run
   may go on from one piece into the next. Every run takes one pair, and one
   more for each further 254 pixels; only runs that span a whole block of
   sixteen can be that long, so inside a block it is enough to count the
   boundaries. */
typedef struct kpal__counter {
    uint64_t pairs; /* pairs of the runs that are closed */
    int open;
    unsigned char value;
    uint64_t open_length;
} kpal__counter;

static void kpal__count(kpal__counter* c, const unsigned char* p, size_t n) {
    uint64_t carried = 0; /* pixels of the open run before this piece */
    size_t start = 0;     /* where the run that is open in this piece began */
    size_t i = 1;
    if (n == 0) return;
    if (c->open && p[0] == c->value)
        carried = c->open_length;
    else if (c->open)
        c->pairs += kpal__pairs_for(c->open_length);
    for (; i + 16 <= n; i += 16) {
        const unsigned bits = kpal__boundaries16(p + i);
        size_t first;
        if (bits == 0) continue;
        first = i + kpal__lowest(bits);
        /* The run that the first boundary ends, then one pair for each of
           the runs that begin at a boundary and end inside the block. */
        c->pairs += kpal__pairs_for(carried + (first - start)) + kpal__ones(bits) - 1;
        carried = 0;
        start = i + kpal__width(bits) - 1;
    }
    for (; i < n; ++i) {
        if (p[i] != p[i - 1]) {
            c->pairs += kpal__pairs_for(carried + (i - start));
            carried = 0;
            start = i;
        }
    }
    c->open = 1;
    c->value = p[n - 1];
    c->open_length = carried + (n - start);
}

static uint64_t kpal__counted(const kpal__counter* c) {
    return c->pairs + (c->open ? kpal__pairs_for(c->open_length) : 0);
}

/* Where the bytes go: straight into the caller's memory, or through a block
   handed to the caller's write function whenever it is full. */
typedef struct kpal__out {
    unsigned char* buf;
    size_t cap;
    size_t used;
    kpal_write_fn write; /* NULL: buf is the whole output */
    void* user;
    kpal_status status;
} kpal__out;

static int kpal__flush(kpal__out* o) {
    if (o->status != KPAL_OK) return 0;
    if (!o->write) {
        o->status = KPAL_BUFFER_TOO_SMALL;
        return 0;
    }
    if (o->used > 0 && o->write(o->user, o->buf, o->used) != 0) {
        o->status = KPAL_WRITE_ERROR;
        return 0;
    }
    o->used = 0;
    return 1;
}

/* Writes the pairs of index data given piece by piece in file order. */
typedef struct kpal__runs {
    kpal__out* out;
    const unsigned char* map;
    int colours;
    unsigned char value;  /* of the open run */
    uint64_t open_length; /* pixels of the open run; 0: none is open */
} kpal__runs;

/* The pairs of a run of `length` pixels of one index: one for every 254
   pixels begun. The output's place is kept in locals while the pairs are
   stored (stores into the block could otherwise alias it). */
static void kpal__emit(kpal__out* o, const unsigned char* map, int colours, unsigned char value,
                       uint64_t length) {
    const unsigned char index = map ? map[value] : value;
    if (length == 0 || o->status != KPAL_OK) return;
    if (index >= colours) {
        o->status = KPAL_BAD_INDEX;
        return;
    }
    for (;;) {
        unsigned char* const buf = o->buf;
        const size_t cap = o->cap;
        size_t used = o->used;
        while (length > 0 && cap - used >= 2) {
            const uint64_t count = length < KPAL_MAX_RUN ? length : KPAL_MAX_RUN;
            buf[used] = (unsigned char)count;
            buf[used + 1] = index;
            used += 2;
            length -= count;
        }
        o->used = used;
        if (length == 0 || !kpal__flush(o)) return;
    }
}

/* One run of equal bytes: it goes on the open run, or closes it. */
static void kpal__run_of(kpal__runs* r, unsigned char* value, uint64_t* open, unsigned char index,
                         size_t length) {
    if (*open > 0 && index == *value) {
        *open += length;
        return;
    }
    kpal__emit(r->out, r->map, r->colours, *value, *open);
    *value = index;
    *open = length;
}

/* Each run of equal bytes in p[0 .. n), in order. Long runs cost one compare
   per sixteen pixels, short ones a few instructions each. */
static void kpal__add_runs(kpal__runs* r, const unsigned char* p, size_t n) {
    unsigned char value = r->value;
    uint64_t open = r->open_length;
    size_t start = 0, i = 1;
    if (n == 0) return;
    for (; i + 16 <= n; i += 16) {
        unsigned bits = kpal__boundaries16(p + i);
        while (bits != 0) {
            const size_t at = i + kpal__lowest(bits);
            kpal__run_of(r, &value, &open, p[start], at - start);
            start = at;
            bits &= bits - 1;
        }
    }
    for (; i < n; ++i) {
        if (p[i] != p[i - 1]) {
            kpal__run_of(r, &value, &open, p[start], i - start);
            start = i;
        }
    }
    kpal__run_of(r, &value, &open, p[start], n - start);
    r->value = value;
    r->open_length = open;
}

/* The largest of n bytes. */
static unsigned kpal__largest(const unsigned char* p, size_t n) {
    unsigned top = 0;
    size_t i = 0;
#ifdef KPAL__SSE2
    if (n >= 16) {
        __m128i m = _mm_setzero_si128();
        for (; i + 16 <= n; i += 16) {
            m = _mm_max_epu8(m, _mm_loadu_si128((const __m128i*)(const void*)(p + i)));
        }
        m = _mm_max_epu8(m, _mm_srli_si128(m, 8));
        m = _mm_max_epu8(m, _mm_srli_si128(m, 4));
        m = _mm_max_epu8(m, _mm_srli_si128(m, 2));
        m = _mm_max_epu8(m, _mm_srli_si128(m, 1));
        top = (unsigned)_mm_cvtsi128_si32(m) & 0xFFu;
    }
#endif
    for (; i < n; ++i) top = p[i] > top ? p[i] : top;
    return top;
}

/* Copies n bytes, translated through map when there is one, and gives the
   largest byte written. */
static unsigned kpal__copy(unsigned char* dst, const unsigned char* src, size_t n,
                           const unsigned char* map) {
    unsigned top = 0;
    size_t i;
    if (!map) {
        memcpy(dst, src, n);
        return kpal__largest(dst, n); /* a block of at most 32 KiB: still in the cache */
    }
    for (i = 0; i < n; ++i) {
        dst[i] = map[src[i]];
        top = dst[i] > top ? dst[i] : top;
    }
    return top;
}

/* Copies bytes into the output, translated through map when there is one;
   a byte not below `colours` stops the writing. */
static void kpal__put(kpal__out* o, const unsigned char* data, size_t n, const unsigned char* map,
                      int colours) {
    while (n > 0 && o->status == KPAL_OK) {
        size_t take = o->cap - o->used;
        if (take == 0) {
            if (!kpal__flush(o)) return;
            continue;
        }
        if (take > n) take = n;
        if ((int)kpal__copy(o->buf + o->used, data, take, map) >= colours) {
            o->status = KPAL_BAD_INDEX;
            return;
        }
        o->used += take;
        data += take;
        n -= take;
    }
}

/* Raw data: a row as it stands, or translated through the map, straight into
   the output; an index beyond the palette stops the writing. */
static void kpal__put_raw_row(kpal__out* o, const unsigned char* p, size_t n,
                              const unsigned char* map, int colours) {
    if (!map && o->write && n >= o->cap / 4) {
        /* A long row goes to the caller's write function as it stands. */
        if (colours < KPAL_MAX_COLOURS && (int)kpal__largest(p, n) >= colours) {
            o->status = KPAL_BAD_INDEX;
            return;
        }
        if (kpal__flush(o) && o->write(o->user, p, n) != 0) o->status = KPAL_WRITE_ERROR;
        return;
    }
    kpal__put(o, p, n, map, colours);
}

static int kpal__valid_info(const kpal_info* info, kpal_status* status) {
    if (info->width < 1 || info->width > KPAL_MAX_DIMENSION || info->height < 1 ||
        info->height > KPAL_MAX_DIMENSION) {
        *status = KPAL_BAD_SIZE;
        return 0;
    }
    if (info->colour_count < 1 || info->colour_count > KPAL_MAX_COLOURS) {
        *status = KPAL_BAD_COLOUR_COUNT;
        return 0;
    }
    return 1;
}

KPAL_API size_t kpal_encode_bound(int width, int height, int colour_count) {
    if (width < 1 || width > KPAL_MAX_DIMENSION || height < 1 || height > KPAL_MAX_DIMENSION ||
        colour_count < 1 || colour_count > KPAL_MAX_COLOURS) {
        return 0;
    }
    return KPAL_HEADER_SIZE + 3u * (size_t)colour_count + (size_t)width * (size_t)height;
}

/* The header of a picture whose run-length data take run_bytes: run-length
   when that is not more than one byte a pixel, raw otherwise. */
static void kpal__make_header(const kpal_info* info, uint64_t run_bytes, kpal_header* h) {
    const uint64_t pixels = (uint64_t)info->width * (uint64_t)info->height;
    const int run_length = run_bytes <= pixels;
    memcpy(h->magic, kpal__magic, 4);
    h->width = info->width;
    h->height = info->height;
    h->encoding = run_length ? KPAL_ENCODING_RUN_LENGTH : KPAL_ENCODING_RAW;
    h->data_size = (uint32_t)(run_length ? run_bytes : pixels);
    h->data_offset = KPAL_HEADER_SIZE + 3u * (unsigned)info->colour_count;
    h->colour_count = (unsigned)info->colour_count & 0xFFu;
}

/* Bytes of run-length data, or, once they pass limit, some number above it:
   the count stops there, since raw data will be written. */
static uint64_t kpal__run_bytes(const kpal_info* info, kpal_row_fn row, void* user,
                                uint64_t limit) {
    kpal__counter c;
    int y;
    memset(&c, 0, sizeof c);
    for (y = info->height - 1; y >= 0; --y) {
        kpal__count(&c, row(user, y), (size_t)info->width);
        if (kpal__counted(&c) * 2 > limit) break;
    }
    return kpal__counted(&c) * 2;
}

/* Header, palette and pixel data into o. */
static kpal_status kpal__encode(const kpal_info* info, kpal_row_fn row, const unsigned char* map,
                                void* user, kpal__out* o, size_t* length) {
    const uint64_t pixels = (uint64_t)info->width * (uint64_t)info->height;
    unsigned char head[KPAL_HEADER_SIZE];
    kpal_header h;
    int y;
    kpal__make_header(info, kpal__run_bytes(info, row, user, pixels), &h);
    *length = (size_t)h.data_offset + (size_t)h.data_size;
    if (!o->write && o->cap < *length) return KPAL_BUFFER_TOO_SMALL;
    kpal_store_header(&h, head);
    kpal__put(o, head, sizeof head, NULL, KPAL_MAX_COLOURS + 1);
    kpal__put(o, &info->palette[0][0], 3u * (size_t)info->colour_count, NULL, KPAL_MAX_COLOURS + 1);
    if (h.encoding == KPAL_ENCODING_RUN_LENGTH) {
        kpal__runs r;
        memset(&r, 0, sizeof r);
        r.out = o;
        r.map = map;
        r.colours = info->colour_count;
        for (y = info->height - 1; y >= 0 && o->status == KPAL_OK; --y) {
            kpal__add_runs(&r, row(user, y), (size_t)info->width);
        }
        kpal__emit(o, map, info->colour_count, r.value, r.open_length);
    } else {
        for (y = info->height - 1; y >= 0 && o->status == KPAL_OK; --y) {
            kpal__put_raw_row(o, row(user, y), (size_t)info->width, map, info->colour_count);
        }
    }
    if (o->status == KPAL_OK && o->write) kpal__flush(o);
    return o->status;
}

typedef struct kpal__packed {
    const unsigned char* indices;
    size_t width;
} kpal__packed;

static const unsigned char* kpal__packed_row(void* user, int y) {
    const kpal__packed* p = (const kpal__packed*)user;
    return p->indices + (size_t)y * p->width;
}

KPAL_API kpal_status kpal_encode(const kpal_info* info, const unsigned char* indices, void* out,
                                 size_t out_size, size_t* written) {
    kpal_status status = KPAL_OK;
    kpal__packed rows;
    kpal__out o;
    size_t length = 0;
    if (written) *written = 0;
    if (!info || !indices || !out || !written) return KPAL_BAD_ARGUMENT;
    if (!kpal__valid_info(info, &status)) return status;
    rows.indices = indices;
    rows.width = (size_t)info->width;
    memset(&o, 0, sizeof o);
    o.buf = (unsigned char*)out;
    o.cap = out_size;
    o.status = KPAL_OK;
    status = kpal__encode(info, kpal__packed_row, NULL, &rows, &o, &length);
    if (status == KPAL_OK) *written = length;
    return status;
}

/* The caller's row function and write function, with the block between. */
typedef struct kpal__callbacks {
    kpal_row_fn row;
    void* user;
} kpal__callbacks;

static const unsigned char* kpal__callback_row(void* user, int y) {
    const kpal__callbacks* c = (const kpal__callbacks*)user;
    return c->row(c->user, y);
}

KPAL_API kpal_status kpal_encode_rows(const kpal_info* info, kpal_row_fn row,
                                      const unsigned char* map, kpal_write_fn write, void* user) {
    unsigned char block[32 * 1024]; /* an even size: a pair never straddles two writes */
    kpal_status status = KPAL_OK;
    kpal__callbacks c;
    kpal__out o;
    size_t length = 0;
    if (!info || !row || !write) return KPAL_BAD_ARGUMENT;
    if (!kpal__valid_info(info, &status)) return status;
    c.row = row;
    c.user = user;
    memset(&o, 0, sizeof o);
    o.buf = block;
    o.cap = sizeof block;
    o.write = write;
    o.user = user;
    o.status = KPAL_OK;
    return kpal__encode(info, kpal__callback_row, map, &c, &o, &length);
}

/* ---- indexing ---- */

/* Colours met so far, in a table of 1024 slots (no allocation): 24-bit
   colour plus one, so that 0 marks a free slot. */
#define KPAL__SLOTS 1024u

static unsigned kpal__slot(uint32_t colour) {
    return (unsigned)((colour * 2654435761u) >> 22) & (KPAL__SLOTS - 1);
}

KPAL_API kpal_status kpal_index_rgb(const unsigned char* rgb, int width, int height,
                                    kpal_info* info, unsigned char* indices) {
    uint32_t keys[KPAL__SLOTS];
    unsigned char numbers[KPAL__SLOTS];
    uint32_t last = 0xFFFFFFFFu;
    unsigned char last_index = 0;
    int count = 0, y;
    if (!rgb || !info || !indices) return KPAL_BAD_ARGUMENT;
    if (width < 1 || width > KPAL_MAX_DIMENSION || height < 1 || height > KPAL_MAX_DIMENSION) {
        return KPAL_BAD_SIZE;
    }
    memset(keys, 0, sizeof keys);
    memset(info, 0, sizeof *info);
    info->width = width;
    info->height = height;
    for (y = height - 1; y >= 0; --y) {
        const unsigned char* p = rgb + (size_t)y * (size_t)width * 3u;
        unsigned char* out = indices + (size_t)y * (size_t)width;
        int x;
        for (x = 0; x < width; ++x, p += 3) {
            const uint32_t colour = (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16);
            unsigned slot;
            if (colour == last) {
                out[x] = last_index;
                continue;
            }
            slot = kpal__slot(colour);
            while (keys[slot] != 0 && keys[slot] != colour + 1)
                slot = (slot + 1) & (KPAL__SLOTS - 1);
            if (keys[slot] == 0) {
                if (count == KPAL_MAX_COLOURS) {
                    info->colour_count = count;
                    return KPAL_TOO_MANY_COLOURS;
                }
                keys[slot] = colour + 1;
                numbers[slot] = (unsigned char)count;
                memcpy(info->palette[count], p, 3);
                ++count;
            }
            last = colour;
            last_index = numbers[slot];
            out[x] = last_index;
        }
    }
    info->colour_count = count;
    return KPAL_OK;
}

/* ---- files ---- */

#ifndef KPAL_NO_STDIO

KPAL_API void kpal_free(void* pointer) { KPAL_FREE(pointer); }

/* The pull reader's read function over a FILE. */
static ptrdiff_t kpal__file_read(void* user, void* buffer, size_t size) {
    FILE* file = (FILE*)user;
    const size_t got = fread(buffer, 1, size, file);
    if (got == 0 && ferror(file)) return -1;
    return (ptrdiff_t)got;
}

KPAL_API kpal_status kpal_read_file(const char* path, kpal_info* info, unsigned char** indices) {
    kpal_reader r;
    kpal_status status;
    unsigned char* picture = NULL;
    FILE* file;
    if (indices) *indices = NULL;
    if (!path || !info || !indices) return KPAL_BAD_ARGUMENT;
    file = fopen(path, "rb");
    if (!file) return KPAL_OPEN_ERROR;
    kpal_reader_init(&r, kpal__file_read, file);
    status = kpal_reader_header(&r, NULL);
    if (status == KPAL_OK) {
        const size_t pixels = (size_t)r.stream.info.width * (size_t)r.stream.info.height;
        picture = (unsigned char*)KPAL_MALLOC(pixels);
        if (picture)
            status = kpal_reader_picture(&r, picture, pixels, KPAL_TOP_ROW_FIRST);
        else
            status = KPAL_OUT_OF_MEMORY;
        if (status == KPAL_NOT_ENOUGH_DATA) kpal__clear_rest(&r.stream, picture);
    }
    fclose(file);
    *info = r.stream.info;
    if (status != KPAL_OK && status != KPAL_NOT_ENOUGH_DATA) {
        if (picture) KPAL_FREE(picture);
        return status;
    }
    *indices = picture;
    return status;
}

/* The caller's indices and FILE, for kpal_encode_rows. */
typedef struct kpal__file_rows {
    const unsigned char* indices;
    size_t width;
    FILE* file;
} kpal__file_rows;

static const unsigned char* kpal__file_row(void* user, int y) {
    const kpal__file_rows* f = (const kpal__file_rows*)user;
    return f->indices + (size_t)y * f->width;
}

static int kpal__file_write(void* user, const void* data, size_t size) {
    const kpal__file_rows* f = (const kpal__file_rows*)user;
    return fwrite(data, 1, size, f->file) == size ? 0 : -1;
}

KPAL_API kpal_status kpal_write_file(const char* path, const kpal_info* info,
                                     const unsigned char* indices) {
    kpal__file_rows f;
    kpal_status status = KPAL_OK;
    if (!path || !info || !indices) return KPAL_BAD_ARGUMENT;
    if (!kpal__valid_info(info, &status)) return status;
    f.indices = indices;
    f.width = (size_t)info->width;
    f.file = fopen(path, "wb");
    if (!f.file) return KPAL_OPEN_ERROR;
    status = kpal_encode_rows(info, kpal__file_row, NULL, kpal__file_write, &f);
    if (fclose(f.file) != 0 && status == KPAL_OK) status = KPAL_WRITE_ERROR;
    if (status != KPAL_OK) remove(path);
    return status;
}

#endif /* KPAL_NO_STDIO */

#ifdef __cplusplus
}
#endif

#endif /* KPAL_IMPLEMENTATION */
