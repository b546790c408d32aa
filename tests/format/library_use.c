/* SPDX-License-Identifier: MIT */
/* A program of a user of libkpal: writes a picture and reads it back. */
#include <kpal.h>
#include <stdio.h>
#include <string.h>

int main(void) {
    static const unsigned char pixels[6] = {0, 0, 1, 0, 0, 0};
    unsigned char file[64];
    size_t size = 0;
    kpal_info info;
    memset(&info, 0, sizeof info);
    info.width = 3;
    info.height = 2;
    info.colour_count = 2;
    info.palette[0][0] = 255;
    info.palette[1][2] = 255;
    if (kpal_encode(&info, pixels, file, sizeof file, &size) != KPAL_OK) return 1;
    printf("%u bytes, %s\n", (unsigned)size, kpal_status_text(kpal_read_header(file, size, &info)));
    return 0;
}
