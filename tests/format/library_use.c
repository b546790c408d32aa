/* SPDX-License-Identifier: MIT */
/* A program of a user of libkpal: writes a picture and reads it back, whole
   and through the pull reader. */
#include <kpal.h>
#include <stdio.h>
#include <string.h>

/* Encodes a 3 x 2 picture of two colours into a stack buffer, then decodes those bytes through a
   callback with a cursor and compares the pixels. */
typedef struct {
    const unsigned char* data;
    size_t size, at;
} memory;

static ptrdiff_t read_memory(void* user, void* buffer, size_t size) {
    memory* m = (memory*)user;
    /* The cursor never passes size, so the subtraction cannot wrap. With 10 bytes left a request
       for 64 gives 10, and the next gives 0. */
    const size_t n = m->size - m->at < size ? m->size - m->at : size;
    memcpy(buffer, m->data + m->at, n);
    m->at += n;
    return (ptrdiff_t)n;
}

int main(void) {
    /* The single 1 ends the top row; rows in the reverse order would put it last, so the
       comparison also catches a flipped picture. */
    static const unsigned char pixels[6] = {0, 0, 1, 0, 0, 0};
    static kpal_reader reader;
    unsigned char file[64], back[6];
    size_t size = 0;
    kpal_info info;
    memory m;
    kpal_status status;
    memset(&info, 0, sizeof info);
    info.width = 3;
    info.height = 2;
    info.colour_count = 2;
    info.palette[0][0] = 255;
    info.palette[1][2] = 255;
    if (kpal_encode(&info, pixels, file, sizeof file, &size) != KPAL_OK) return 1;
    if (kpal_read_header(file, size, &info) != KPAL_OK) return 1;
    m.data = file;
    m.size = size;
    m.at = 0;
    kpal_reader_init(&reader, read_memory, &m);
    status = kpal_reader_picture(&reader, back, sizeof back, KPAL_TOP_ROW_FIRST);
    if (memcmp(back, pixels, sizeof back) != 0) return 1;
    printf("%u bytes, %s\n", (unsigned)size, kpal_status_text(status));
    return 0;
}
