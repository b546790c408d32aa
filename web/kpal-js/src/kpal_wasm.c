/* SPDX-License-Identifier: MIT */
/*
 * libkpal for WebAssembly: the library itself (format/kpal.h, compiled here
 * with KPAL_NO_STDIO) and the few helpers the JavaScript side needs to reach
 * its structures. No C library: memcpy and memset become the bulk-memory
 * instructions, memcmp is below. The module imports nothing; the JavaScript
 * side places its buffers after __heap_base and grows the memory itself.
 */
#define KPAL_IMPLEMENTATION
#define KPAL_NO_STDIO
#define KPAL_STATIC
#include "kpal.h"

#define KW_EXPORT(name) __attribute__((export_name(#name))) name

/* memcpy and memset calls are lowered to memory.copy and memory.fill with
   -mbulk-memory; these definitions are for any call the compiler keeps. */
void* memcpy(void* dst, const void* src, size_t n) {
    __builtin_memcpy(dst, src, n);
    return dst;
}

void* memset(void* dst, int value, size_t n) {
    __builtin_memset(dst, value, n);
    return dst;
}

int memcmp(const void* a, const void* b, size_t n) {
    const volatile unsigned char* p = (const volatile unsigned char*)a;
    const volatile unsigned char* q = (const volatile unsigned char*)b;
    size_t i;
    for (i = 0; i < n; ++i) {
        if (p[i] != q[i]) return p[i] < q[i] ? -1 : 1;
    }
    return 0;
}

/* ---- sizes and fields of the structures ---- */

int KW_EXPORT(kw_info_size)(void) { return (int)sizeof(kpal_info); }
int KW_EXPORT(kw_stream_size)(void) { return (int)sizeof(kpal_stream); }

/* Field n of a kpal_info: 0 width, 1 height, 2 colour_count, 3 decoded,
   4 the encoding byte as stored. */
int KW_EXPORT(kw_info_field)(const kpal_info* info, int n) {
    switch (n) {
        case 0:
            return info->width;
        case 1:
            return info->height;
        case 2:
            return info->colour_count;
        case 3:
            return (int)info->decoded;
        default:
            return (int)info->header.encoding;
    }
}

unsigned char* KW_EXPORT(kw_info_palette)(kpal_info* info) { return &info->palette[0][0]; }

void KW_EXPORT(kw_info_set)(kpal_info* info, int width, int height, int colour_count) {
    memset(info, 0, sizeof *info);
    info->width = width;
    info->height = height;
    info->colour_count = colour_count;
}

kpal_info* KW_EXPORT(kw_stream_info)(kpal_stream* s) { return &s->info; }
int KW_EXPORT(kw_stream_y)(const kpal_stream* s) { return s->y; }
int KW_EXPORT(kw_stream_x)(const kpal_stream* s) { return s->x; }

/* ---- libkpal's functions ---- */

int KW_EXPORT(kw_read_header)(const void* data, size_t size, kpal_info* info) {
    return (int)kpal_read_header(data, size, info);
}

int KW_EXPORT(kw_decode)(const void* data, size_t size, kpal_info* info, unsigned char* indices,
                         size_t indices_size) {
    return (int)kpal_decode(data, size, info, indices, indices_size);
}

size_t KW_EXPORT(kw_encode_bound)(int width, int height, int colour_count) {
    return kpal_encode_bound(width, height, colour_count);
}

int KW_EXPORT(kw_encode)(const kpal_info* info, const unsigned char* indices, void* out,
                         size_t out_size, size_t* written) {
    return (int)kpal_encode(info, indices, out, out_size, written);
}

const char* KW_EXPORT(kw_status_text)(int status) { return kpal_status_text((kpal_status)status); }

void KW_EXPORT(kw_stream_init)(kpal_stream* s) { kpal_stream_init(s); }

int KW_EXPORT(kw_stream_feed)(kpal_stream* s, const void* data, size_t size, size_t* used,
                              unsigned char* row, size_t row_size) {
    return (int)kpal_stream_feed(s, data, size, used, row, row_size);
}

int KW_EXPORT(kw_stream_end)(kpal_stream* s, unsigned char* row, size_t row_size) {
    return (int)kpal_stream_end(s, row, row_size);
}

/* ---- whole files in strips ---- */

/* kpal_decode's loop over the stream decoder, with the rows going into a
   strip that holds the picture's rows from `top` on (as many as fit) rather
   than into the whole picture: the caller copies each strip out while it is
   still in the cache. Gives KPAL_ROW when the next row due lies above the
   strip, else the decode's end (KPAL_OK, KPAL_NOT_ENOUGH_DATA or a fault).
   After a short ending the rest of the row being decoded becomes 0; the
   caller's picture starts at 0, so the rows not reached need nothing. */
int KW_EXPORT(kw_decode_strip)(kpal_stream* s, const unsigned char* data, size_t size, size_t* at,
                               unsigned char* strip, int top) {
    kpal_status status;
    do {
        const int y = kpal_stream_next_row(s);
        const size_t w = (size_t)s->info.width;
        unsigned char* row = y >= top ? strip + (size_t)(y - top) * w : NULL;
        size_t used = 0;
        if (y >= 0 && y < top) return (int)KPAL_ROW;
        if (*at < size) {
            status = kpal_stream_feed(s, data + *at, size - *at, &used, row, row ? w : 0);
            *at += used;
        } else {
            status = kpal_stream_end(s, row, row ? w : 0);
        }
        if (status == KPAL_NEED_DATA) *at = size;
    } while (status == KPAL_HEADER || status == KPAL_ROW || status == KPAL_NEED_DATA);
    if (status == KPAL_NOT_ENOUGH_DATA && s->total > 0) {
        const size_t w = (size_t)s->info.width, done = s->info.decoded;
        const int y = s->info.height - 1 - (int)(done / w);
        if (done % w != 0 && y >= top)
            memset(strip + (size_t)(y - top) * w + done % w, 0, w - done % w);
    }
    return (int)status;
}

/* ---- indexing RGBA pictures as the converter does ---- */

/* RGBA to packed RGB in place (the output never passes the input). With a
   key colour (keyed), pixels of alpha 0 take it; otherwise alpha is
   dropped and every pixel keeps its red, green and blue. */
void KW_EXPORT(kw_rgba_to_rgb)(unsigned char* p, size_t pixels, int keyed, int r, int g, int b) {
    size_t i;
    for (i = 0; i < pixels; ++i) {
        const unsigned char* in = p + 4 * i;
        unsigned char* out = p + 3 * i;
        if (keyed && in[3] == 0) {
            out[0] = (unsigned char)r;
            out[1] = (unsigned char)g;
            out[2] = (unsigned char)b;
        } else {
            const unsigned char red = in[0], green = in[1], blue = in[2];
            out[0] = red;
            out[1] = green;
            out[2] = blue;
        }
    }
}

int KW_EXPORT(kw_index_rgb)(const unsigned char* rgb, int width, int height, kpal_info* info,
                            unsigned char* indices) {
    return (int)kpal_index_rgb(rgb, width, height, info, indices);
}

/* The key colour to index 0, the other entries keeping their order: moved
   there when the palette has it, else put before them (0 when no room is
   left: the palette already holds 256 entries). */
int KW_EXPORT(kw_key_first)(kpal_info* info, unsigned char* indices, size_t pixels, int r, int g,
                            int b) {
    unsigned char map[KPAL_MAX_COLOURS];
    int at = 0, n = info->colour_count, i;
    size_t k;
    while (at < n &&
           !(info->palette[at][0] == r && info->palette[at][1] == g && info->palette[at][2] == b))
        ++at;
    if (at == n && n == KPAL_MAX_COLOURS) return 0;
    for (i = 0; i < n; ++i) map[i] = (unsigned char)(i < at ? i + 1 : i);
    if (at < n) map[at] = 0;
    for (i = (at < n ? at : n); i > 0; --i) memcpy(info->palette[i], info->palette[i - 1], 3);
    info->palette[0][0] = (unsigned char)r;
    info->palette[0][1] = (unsigned char)g;
    info->palette[0][2] = (unsigned char)b;
    if (at == n) info->colour_count = n + 1;
    for (k = 0; k < pixels; ++k) indices[k] = map[indices[k]];
    return 1;
}
