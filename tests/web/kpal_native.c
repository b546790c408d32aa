/* SPDX-License-Identifier: MIT */
/*
 * libkpal's decode and encode as a program, for the web package's tests
 * (and its speed note):
 *   kpal_native decode FILE... for each file "STATUS WIDTH HEIGHT COUNT DECODED\n",
 *                              then for KPAL_OK and KPAL_NOT_ENOUGH_DATA the
 *                              palette (3 bytes an entry) and the indices, top
 *                              row first
 *   kpal_native encode FILE    FILE holds width, height and colour count (16-bit
 *                              little-endian each), the palette and the indices;
 *                              the KPAL file's bytes, or "STATUS\n"
 *   kpal_native time FILE N    decodes FILE N times; the fastest in ms, into
 *                              one buffer, then each time into fresh memory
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

/* The fastest of `runs` decodes, into one buffer (fresh = 0) or each into
   memory allocated for it (fresh = 1), as a caller that makes a new picture. */
static double fastest(const unsigned char* data, size_t size, int runs, int fresh) {
    kpal_info info;
    const size_t pixels = kpal_read_header(data, size, &info) == KPAL_OK
                              ? (size_t)info.width * (size_t)info.height
                              : 0;
    unsigned char* indices = fresh || pixels == 0 ? NULL : (unsigned char*)malloc(pixels);
    double best = -1;
    int i;
    if (pixels == 0 || (!fresh && !indices)) return -1;
    for (i = 0; i < runs; ++i) {
        const double start = now_ms();
        double took;
        if (fresh) indices = (unsigned char*)malloc(pixels);
        if (!indices) return -1;
        kpal_decode(data, size, &info, indices, pixels);
        if (fresh) {
            free(indices);
            indices = NULL;
        }
        took = now_ms() - start;
        if (best < 0 || took < best) best = took;
    }
    free(indices);
    return best;
}

static int time_decode(const unsigned char* data, size_t size, int runs) {
    const double reused = fastest(data, size, runs, 0);
    const double fresh = fastest(data, size, runs, 1);
    if (reused < 0 || fresh < 0) return 1;
    printf("%.2f %.2f\n", reused, fresh);
    return 0;
}

int main(int argc, char** argv) {
    int rc = 0, i;
    if (argc < 3 || (strcmp(argv[1], "time") == 0 && argc < 4)) {
        fprintf(stderr, "usage: kpal_native decode FILE..., encode FILE, time FILE N\n");
        return 2;
    }
    for (i = 2; i < argc && rc == 0; ++i) {
        size_t size = 0;
        unsigned char* data = read_all(argv[i], &size);
        if (!data) {
            fprintf(stderr, "kpal_native: cannot read %s\n", argv[i]);
            return 1;
        }
        if (strcmp(argv[1], "decode") == 0) {
            rc = decode(data, size);
        } else {
            if (strcmp(argv[1], "encode") == 0) rc = encode(data, size);
            if (strcmp(argv[1], "time") == 0) rc = time_decode(data, size, atoi(argv[3]));
            i = argc;
        }
        free(data);
    }
    return rc;
}
