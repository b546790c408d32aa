/* SPDX-License-Identifier: MIT */
/*
 * libkpal's decode and encode as a program, for the web package's tests
 * (and its speed note):
 *   kpal_native decode FILE    "STATUS WIDTH HEIGHT COUNT DECODED\n", then for
 *                              KPAL_OK and KPAL_NOT_ENOUGH_DATA the palette
 *                              (3 bytes an entry) and the indices, top row first
 *   kpal_native encode FILE    FILE holds width, height and colour count (16-bit
 *                              little-endian each), the palette and the indices;
 *                              the KPAL file's bytes, or "STATUS\n"
 *   kpal_native time FILE N    decodes FILE N times; the fastest in ms
 */
#define _POSIX_C_SOURCE 199309L /* clock_gettime */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "kpal.h"

static unsigned char* read_all(const char* path, size_t* size) {
    FILE* f = fopen(path, "rb");
    unsigned char* data = NULL;
    size_t have = 0, room = 0, got;
    if (!f) return NULL;
    do {
        if (have == room) {
            unsigned char* more;
            room = room ? room * 2 : 65536;
            more = (unsigned char*)realloc(data, room);
            if (!more) {
                free(data);
                fclose(f);
                return NULL;
            }
            data = more;
        }
        got = fread(data + have, 1, room - have, f);
        have += got;
    } while (got > 0);
    fclose(f);
    *size = have;
    return data;
}

static int decode(const unsigned char* data, size_t size) {
    kpal_info info;
    unsigned char* indices;
    size_t pixels;
    kpal_status st = kpal_read_header(data, size, &info);
    if (st != KPAL_OK) {
        printf("%d 0 0 0 0\n", (int)st);
        return 0;
    }
    pixels = (size_t)info.width * (size_t)info.height;
    indices = (unsigned char*)malloc(pixels);
    if (!indices) return 1;
    st = kpal_decode(data, size, &info, indices, pixels);
    printf("%d %d %d %d %lu\n", (int)st, info.width, info.height, info.colour_count,
           (unsigned long)info.decoded);
    if (st == KPAL_OK || st == KPAL_NOT_ENOUGH_DATA) {
        fwrite(info.palette, 3, (size_t)info.colour_count, stdout);
        fwrite(indices, 1, pixels, stdout);
    }
    free(indices);
    return 0;
}

static int encode(const unsigned char* data, size_t size) {
    kpal_info info;
    unsigned char* out;
    size_t bound, written = 0;
    kpal_status st;
    if (size < 6) return 1;
    memset(&info, 0, sizeof info);
    info.width = data[0] | (data[1] << 8);
    info.height = data[2] | (data[3] << 8);
    info.colour_count = data[4] | (data[5] << 8);
    if (info.colour_count < 1 || info.colour_count > 256 ||
        size != 6 + 3u * (size_t)info.colour_count + (size_t)info.width * (size_t)info.height) {
        return 1;
    }
    memcpy(info.palette, data + 6, 3u * (size_t)info.colour_count);
    bound = kpal_encode_bound(info.width, info.height, info.colour_count);
    out = (unsigned char*)malloc(bound ? bound : 1);
    if (!out) return 1;
    st = kpal_encode(&info, data + 6 + 3 * info.colour_count, out, bound, &written);
    if (st == KPAL_OK)
        fwrite(out, 1, written, stdout);
    else
        printf("%d\n", (int)st);
    free(out);
    return 0;
}

static double now_ms(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec * 1e3 + (double)t.tv_nsec / 1e6;
}

static int time_decode(const unsigned char* data, size_t size, int runs) {
    kpal_info info;
    unsigned char* indices;
    double best = 1e30;
    int i;
    if (kpal_read_header(data, size, &info) != KPAL_OK) return 1;
    indices = (unsigned char*)malloc((size_t)info.width * (size_t)info.height);
    if (!indices) return 1;
    for (i = 0; i < runs; ++i) {
        const double start = now_ms();
        kpal_decode(data, size, &info, indices, (size_t)info.width * (size_t)info.height);
        if (now_ms() - start < best) best = now_ms() - start;
    }
    printf("%.2f\n", best);
    free(indices);
    return 0;
}

int main(int argc, char** argv) {
    size_t size = 0;
    unsigned char* data;
    int rc = 1;
    if (argc < 3) {
        fprintf(stderr, "usage: kpal_native decode|encode FILE, kpal_native time FILE N\n");
        return 2;
    }
    data = read_all(argv[2], &size);
    if (!data) {
        fprintf(stderr, "kpal_native: cannot read %s\n", argv[2]);
        return 1;
    }
    if (strcmp(argv[1], "decode") == 0) rc = decode(data, size);
    if (strcmp(argv[1], "encode") == 0) rc = encode(data, size);
    if (strcmp(argv[1], "time") == 0 && argc > 3) rc = time_decode(data, size, atoi(argv[3]));
    free(data);
    return rc;
}
