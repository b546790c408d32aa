/* SPDX-License-Identifier: GPL-3.0-or-later */
/*
 * libkpal's reading and writing for the Pillow plug-in's tests.
 *
 *   kpal_reference decode FILE
 *       writes status, width, height and decoded (little-endian 32-bit
 *       numbers), the 256 palette entries (768 bytes, entries past the
 *       palette 0) and, for KPAL_OK and KPAL_NOT_ENOUGH_DATA, width x height
 *       indices, top row first.
 *   kpal_reference encode
 *       reads width, height and colour count (32-bit numbers), the palette
 *       and width x height indices (top row first) from stdin and writes the
 *       file kpal_encode gives.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kpal.h"

static void put32(unsigned long value) {
    const unsigned char b[4] = {(unsigned char)value, (unsigned char)(value >> 8),
                                (unsigned char)(value >> 16), (unsigned char)(value >> 24)};
    fwrite(b, 1, 4, stdout);
}

static unsigned long get32(const unsigned char* b) {
    return (unsigned long)b[0] | (unsigned long)b[1] << 8 | (unsigned long)b[2] << 16 |
           (unsigned long)b[3] << 24;
}

/* The whole of a stream; NULL when it cannot be read. */
static unsigned char* read_all(FILE* f, size_t* size) {
    size_t cap = 1 << 16, n = 0, got;
    unsigned char* data = malloc(cap);
    while (data && (got = fread(data + n, 1, cap - n, f)) > 0) {
        n += got;
        if (n == cap) {
            unsigned char* more = realloc(data, cap *= 2);
            if (!more) free(data);
            data = more;
        }
    }
    if (data && ferror(f)) {
        free(data);
        data = NULL;
    }
    *size = n;
    return data;
}

static int decode(const char* path) {
    FILE* f = fopen(path, "rb");
    size_t size = 0, pixels = 0;
    unsigned char* data = f ? read_all(f, &size) : NULL;
    unsigned char* indices = NULL;
    kpal_info info;
    kpal_status status;
    if (f) fclose(f);
    if (!data) {
        fprintf(stderr, "kpal_reference: %s: cannot read\n", path);
        return 1;
    }
    memset(&info, 0, sizeof info);
    status = kpal_read_header(data, size, &info);
    if (status == KPAL_OK) {
        pixels = (size_t)info.width * (size_t)info.height;
        indices = malloc(pixels);
        status = indices ? kpal_decode(data, size, &info, indices, pixels) : KPAL_OUT_OF_MEMORY;
    }
    put32((unsigned long)status);
    put32((unsigned long)info.width);
    put32((unsigned long)info.height);
    put32(info.decoded);
    fwrite(info.palette, 1, sizeof info.palette, stdout);
    if (status == KPAL_OK || status == KPAL_NOT_ENOUGH_DATA) fwrite(indices, 1, pixels, stdout);
    free(indices);
    free(data);
    return fflush(stdout) == 0 ? 0 : 1;
}

static int encode(void) {
    size_t size = 0, need, written = 0;
    unsigned char* data = read_all(stdin, &size);
    unsigned char* out = NULL;
    kpal_info info;
    kpal_status status = KPAL_BAD_ARGUMENT;
    memset(&info, 0, sizeof info);
    if (data && size >= 12) {
        info.width = (int)get32(data);
        info.height = (int)get32(data + 4);
        info.colour_count = (int)get32(data + 8);
        need = kpal_encode_bound(info.width, info.height, info.colour_count);
        if (need > 0 && size == 12 + need - KPAL_HEADER_SIZE) {
            memcpy(info.palette, data + 12, 3u * (size_t)info.colour_count);
            out = malloc(need);
            status = out ? kpal_encode(&info, data + 12 + 3u * (size_t)info.colour_count, out, need,
                                       &written)
                         : KPAL_OUT_OF_MEMORY;
        }
    }
    if (status == KPAL_OK) fwrite(out, 1, written, stdout);
    free(out);
    free(data);
    if (status != KPAL_OK) {
        fprintf(stderr, "kpal_reference: %s\n", kpal_status_text(status));
        return 1;
    }
    return fflush(stdout) == 0 ? 0 : 1;
}

int main(int argc, char** argv) {
    if (argc == 3 && strcmp(argv[1], "decode") == 0) return decode(argv[2]);
    if (argc == 2 && strcmp(argv[1], "encode") == 0) return encode();
    fprintf(stderr, "usage: kpal_reference decode FILE | kpal_reference encode < PICTURE\n");
    return 2;
}
