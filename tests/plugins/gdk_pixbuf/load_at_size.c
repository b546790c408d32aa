/* SPDX-License-Identifier: GPL-3.0-or-later */
/* load_at_size FILE SIZE: loads FILE through GdkPixbuf scaled to fit SIZE x
   SIZE pixels (gdk_pixbuf_new_from_file_at_scale, as thumbnailers load) and
   prints "W x H RRGGBB RRGGBB": the size, and the colours of the top-left and
   the bottom-right pixel. Exit 1 with gdk-pixbuf's message on stderr when it
   fails. The loader tests run it under the peak-memory helper. */
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
    if (argc != 3) {
        fputs("usage: load_at_size FILE SIZE\n", stderr);
        return 2;
    }
    const int size = atoi(argv[2]);
    GError* error = NULL;
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file_at_scale(argv[1], size, size, TRUE, &error);
    if (!pixbuf) {
        fprintf(stderr, "%s\n", error ? error->message : "no pixbuf and no error");
        g_clear_error(&error);
        return 1;
    }
    const int width = gdk_pixbuf_get_width(pixbuf);
    const int height = gdk_pixbuf_get_height(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    const guchar* first = gdk_pixbuf_read_pixels(pixbuf);
    const guchar* last = first + (gsize)(height - 1) * (gsize)gdk_pixbuf_get_rowstride(pixbuf) +
                         (gsize)(width - 1) * (gsize)channels;
    printf("%d x %d %02X%02X%02X %02X%02X%02X\n", width, height, first[0], first[1], first[2],
           last[0], last[1], last[2]);
    g_object_unref(pixbuf);
    return 0;
}
