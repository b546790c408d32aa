/* SPDX-License-Identifier: GPL-3.0-or-later */
/* The gdk-pixbuf loader of KPAL pictures (libpixbufloader-kpal.so).
 *
 * Loading is incremental only: gdk-pixbuf hands the file over in pieces of
 * any size (a whole-file load is the same thing in 64 KiB pieces). libkpal's
 * streaming decoder turns the pieces into rows of palette indices, bottom row
 * first; each row becomes RGB in the pixbuf as soon as it is complete, so a
 * viewer can show the picture growing from the bottom. The pixbuf is made,
 * zero-filled, once the header and palette are in, at the size the program
 * asks for when that is smaller than the picture (a thumbnailer's): the rows
 * are then sampled as they arrive (nearest neighbour, at pixel centres, as
 * kpal-thumbnail does), so that memory follows the size asked, not the size
 * the file declares. A file that ends early keeps the pixels decoded so far,
 * the others black (as the viewer shows them), and is reported as a corrupt
 * image when the loader is closed. No saving. */
/* MAP_ANONYMOUS of mmap is no part of C99. */
#define _DEFAULT_SOURCE
#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf-io.h>
#undef GDK_PIXBUF_ENABLE_BACKEND
#include <stdint.h>
#include <string.h>
#ifdef __linux__
#include <sys/mman.h>
#endif

#include "format/kpal.h"

typedef struct {
    GdkPixbufModuleSizeFunc size_func;
    GdkPixbufModulePreparedFunc prepared_func;
    GdkPixbufModuleUpdatedFunc updated_func;
    gpointer user_data;
    kpal_stream stream;
    GdkPixbuf* pixbuf;     /* from the header on */
    int width, height;     /* the pixbuf's: the picture's, or smaller when asked */
    int* columns;          /* the picture column under each pixbuf column; NULL at full width */
    int next_row;          /* the lowest pixbuf row not painted yet (rows arrive bottom first) */
    guchar* row;           /* one row of indices, from the header on */
    guint32 colours[256];  /* each palette entry as red, green, blue, 0 in memory order */
    guchar spans[256][24]; /* each palette entry eight times: red, green, blue, red, ... */
    guchar* pixels;        /* the pixbuf's, and its row stride */
    gsize rowstride;
    int top_done;     /* the highest pixbuf row painted */
    int top_reported; /* the highest pixbuf row the program has been told of */
    gboolean failed;  /* an error was reported; the rest of the file is not looked at */
} KpalContext;

static void set_error(GError** error, int code, const char* what, kpal_status status) {
    g_set_error(error, GDK_PIXBUF_ERROR, code, "KPAL picture: %s: %s", what,
                kpal_status_text(status));
}

/* The pixbuf's memory, zero-filled. Large pictures take fresh pages of the
   system, in huge pages where it offers them: a 4096 x 4096 picture is 48 MB,
   and faulting it in 4 KiB pages would cost more than decoding it. Pages stay
   untouched (and cost nothing) until they are painted. Sanitizer builds keep
   to the allocator, which watches the buffer's bounds. */
#if defined(__linux__) && !defined(__SANITIZE_ADDRESS__)
#define KPAL_SYSTEM_PAGES 1
#endif

static void free_pixels(guchar* pixels, gpointer data) {
#ifdef KPAL_SYSTEM_PAGES
    if (data) {
        munmap(pixels, GPOINTER_TO_SIZE(data));
        return;
    }
#else
    (void)data;
#endif
    g_free(pixels);
}

static guchar* allocate_pixels(gsize bytes, gpointer* free_data) {
    *free_data = NULL;
#ifdef KPAL_SYSTEM_PAGES
    if (bytes >= ((gsize)4 << 20)) {
        void* pages = mmap(NULL, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (pages != MAP_FAILED) {
#ifdef MADV_HUGEPAGE
            madvise(pages, bytes, MADV_HUGEPAGE); /* a hint: without it the pages are small */
#endif
            *free_data = GSIZE_TO_POINTER(bytes);
            return pages;
        }
    }
#endif
    return g_try_malloc0(bytes);
}

/* The pixbuf for the picture the header describes, all black. */
static GdkPixbuf* make_pixbuf(int width, int height, GError** error) {
    const gsize rowstride = ((gsize)width * 3 + 3) & ~(gsize)3;
    gsize bytes = 0;
    if (!g_size_checked_mul(&bytes, rowstride, (gsize)height) || rowstride > G_MAXINT) {
        g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                    "KPAL picture: %d x %d pixels do not fit in memory", width, height);
        return NULL;
    }
    gpointer free_data = NULL;
    guchar* pixels = allocate_pixels(bytes, &free_data);
    if (!pixels) {
        g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                    "KPAL picture: not enough memory for %d x %d pixels", width, height);
        return NULL;
    }
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(pixels, GDK_COLORSPACE_RGB, FALSE, 8, width,
                                                 height, (int)rowstride, free_pixels, free_data);
    if (!pixbuf) free_pixels(pixels, free_data);
    return pixbuf;
}

/* The picture column (or row) under the centre of pixbuf column (or row) i
   when `in` pixels are shown as `out`: floor((i + 0.5) x in / out). */
static int sample_at(int i, int out, int in) {
    return (int)(((gint64)2 * i + 1) * in / ((gint64)2 * out));
}

/* A width or height the format cannot hold is a corrupt file, said before
   anything is allocated for it (the decoder hands out the header of any size
   a file declares). */
static gboolean check_size(const kpal_info* info, GError** error) {
    if (kpal_size_usable(info->width, info->height)) return TRUE;
    const gboolean width_bad = !kpal_size_usable(info->width, 1);
    g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_CORRUPT_IMAGE,
                "KPAL picture: a %s of %d pixels", width_bad ? "width" : "height",
                width_bad ? info->width : info->height);
    return FALSE;
}

/* Asks the program for the size it wants (0 means it wants no pixels) and
   takes it where it is smaller than the picture; where it is larger,
   gdk-pixbuf scales the picture up afterwards. */
static gboolean choose_size(KpalContext* context, GError** error) {
    const kpal_info* info = &context->stream.info;
    int width = info->width;
    int height = info->height;
    if (context->size_func) {
        context->size_func(&width, &height, context->user_data);
        if (width <= 0 || height <= 0) {
            g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_FAILED,
                        "KPAL picture: no pixels were asked for");
            return FALSE;
        }
    }
    context->width = MIN(width, info->width);
    context->height = MIN(height, info->height);
    return TRUE;
}

/* The row of indices and, when the pixbuf is narrower than the picture, the
   column each pixbuf column samples. */
static gboolean make_row_buffers(KpalContext* context, GError** error) {
    const int width = context->stream.info.width;
    context->row = g_try_malloc((gsize)width);
    if (!context->row) {
        g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                    "KPAL picture: not enough memory for a row of %d pixels", width);
        return FALSE;
    }
    if (context->width == width) return TRUE;
    context->columns = g_try_new(int, (gsize)context->width);
    if (!context->columns) {
        g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                    "KPAL picture: not enough memory for a row of %d pixels", context->width);
        return FALSE;
    }
    for (int x = 0; x < context->width; ++x)
        context->columns[x] = sample_at(x, context->width, width);
    return TRUE;
}

/* Header and palette are in: checks the size, asks the program for the size
   it wants, then makes the pixbuf. */
static gboolean begin_picture(KpalContext* context, GError** error) {
    const kpal_info* info = &context->stream.info;
    if (!check_size(info, error) || !choose_size(context, error)) return FALSE;
    for (int i = 0; i < 256; ++i) {
        const unsigned char rgb[4] = {info->palette[i][0], info->palette[i][1], info->palette[i][2],
                                      0};
        memcpy(&context->colours[i], rgb, 4);
        for (int k = 0; k < 8; ++k) memcpy(&context->spans[i][3 * k], rgb, 3);
    }
    if (!make_row_buffers(context, error)) return FALSE;
    context->pixbuf = make_pixbuf(context->width, context->height, error);
    if (!context->pixbuf) return FALSE;
    context->pixels = gdk_pixbuf_get_pixels(context->pixbuf);
    context->rowstride = (gsize)gdk_pixbuf_get_rowstride(context->pixbuf);
    context->next_row = context->height - 1;
    context->top_done = context->height;
    context->top_reported = context->height;
    if (context->prepared_func) context->prepared_func(context->pixbuf, NULL, context->user_data);
    return TRUE;
}

/* Paints pixbuf row y from `count` indices, eight pixels at a time: eight of
   one index (a run, the common case) as one 24-byte span, others each as four
   bytes whose fourth the next pixel overwrites. The pixels after the last
   whole eight go one by one, the very last as three bytes, so that nothing is
   written past the row. */
static void paint_row(KpalContext* context, int y, const guchar* indices, int count) {
    guchar* out = context->pixels + (gsize)y * context->rowstride;
    int x = 0;
    for (; x + 8 < count; x += 8) {
        uint64_t eight;
        memcpy(&eight, indices + x, 8);
        if (eight == UINT64_C(0x0101010101010101) * indices[x]) {
            memcpy(out + 3 * x, context->spans[indices[x]], 24);
        } else {
            for (int k = 0; k < 8; ++k)
                memcpy(out + 3 * (x + k), &context->colours[indices[x + k]], 4);
        }
    }
    for (; x + 1 < count; ++x) memcpy(out + 3 * x, &context->colours[indices[x]], 4);
    if (x < count) memcpy(out + 3 * x, &context->colours[indices[x]], 3);
}

/* Paints pixbuf row y, narrower than the picture, from the picture row whose
   first `count` indices are known: the columns beyond stay black. */
static void paint_sampled_row(KpalContext* context, int y, const guchar* indices, int count) {
    guchar* out = context->pixels + (gsize)y * context->rowstride;
    for (int x = 0; x < context->width; ++x) {
        const int column = context->columns[x];
        if (column < count) memcpy(out + 3 * x, &context->colours[indices[column]], 3);
    }
}

/* Picture row y has arrived with its first `count` indices: paints the pixbuf
   rows that sample it. Rows arrive bottom first, and so are the pixbuf's
   painted. */
static void take_row(KpalContext* context, int y, int count) {
    const int rows = context->stream.info.height;
    while (context->next_row >= 0 && sample_at(context->next_row, context->height, rows) == y) {
        if (context->columns)
            paint_sampled_row(context, context->next_row, context->row, count);
        else
            paint_row(context, context->next_row, context->row, count);
        context->top_done = context->next_row--;
    }
}

/* Tells the program of the rows painted since it was last told: one update
   for all of them. */
static void report_rows(KpalContext* context) {
    if (!context->pixbuf || context->top_done >= context->top_reported) return;
    if (context->updated_func)
        context->updated_func(context->pixbuf, 0, context->top_done, context->width,
                              context->top_reported - context->top_done, context->user_data);
    context->top_reported = context->top_done;
}

static gpointer begin_load(GdkPixbufModuleSizeFunc size_func,
                           GdkPixbufModulePreparedFunc prepared_func,
                           GdkPixbufModuleUpdatedFunc updated_func, gpointer user_data,
                           GError** error) {
    KpalContext* context = g_try_new0(KpalContext, 1);
    if (!context) {
        g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                    "KPAL picture: not enough memory to begin loading");
        return NULL;
    }
    context->size_func = size_func;
    context->prepared_func = prepared_func;
    context->updated_func = updated_func;
    context->user_data = user_data;
    kpal_stream_init(&context->stream);
    return context;
}

/* What the decoder handed out: the header, a row, or the end. FALSE with
   `error` set when the picture cannot go on. */
static gboolean take_status(KpalContext* context, kpal_status status, GError** error) {
    switch (status) {
        case KPAL_HEADER:
            return begin_picture(context, error);
        case KPAL_ROW:
            take_row(context, context->stream.y, context->stream.info.width);
            return TRUE;
        case KPAL_NEED_DATA:
        case KPAL_OK:
            return TRUE;
        default:
            set_error(error, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, "cannot be read", status);
            return FALSE;
    }
}

static gboolean load_increment(gpointer data, const guchar* buf, guint size, GError** error) {
    KpalContext* context = data;
    if (context->failed) return FALSE;
    gsize left = size;
    kpal_status status = KPAL_NEED_DATA;
    do {
        size_t used = 0;
        const size_t row_size = context->row ? (size_t)context->stream.info.width : 0;
        status = kpal_stream_feed(&context->stream, buf, left, &used, context->row, row_size);
        buf += used;
        left -= used;
        if (!take_status(context, status, error)) {
            context->failed = TRUE;
            return FALSE;
        }
    } while (status != KPAL_NEED_DATA && status != KPAL_OK);
    report_rows(context);
    return TRUE;
}

/* The file ended before the picture: the row being decoded keeps its first
   stream.x pixels; the pixels not reached stay black, as the viewer shows
   them (and painting them would cost a hostile file's whole declared size). */
static void finish_short_picture(KpalContext* context) {
    if (context->stream.x > 0) {
        take_row(context, context->stream.y, context->stream.x);
        report_rows(context);
    }
}

static gboolean stop_load(gpointer data, GError** error) {
    KpalContext* context = data;
    gboolean ok = !context->failed;
    if (ok) {
        /* The bytes given may still hold the header (missing bytes read as 0)
           or rows of a pair already read. */
        kpal_status status = KPAL_HEADER;
        while (ok) {
            const size_t row_size = context->row ? (size_t)context->stream.info.width : 0;
            status = kpal_stream_end(&context->stream, context->row, row_size);
            if (status != KPAL_HEADER && status != KPAL_ROW) break;
            ok = take_status(context, status, error);
        }
        report_rows(context);
        if (ok && status == KPAL_NOT_ENOUGH_DATA && context->pixbuf) {
            finish_short_picture(context);
            set_error(error, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, "the file ends early", status);
            ok = FALSE;
        } else if (ok) {
            ok = take_status(context, status, error);
        }
    }
    if (context->pixbuf) g_object_unref(context->pixbuf);
    g_free(context->row);
    g_free(context->columns);
    g_free(context);
    return ok;
}

G_MODULE_EXPORT void fill_vtable(GdkPixbufModule* module);
G_MODULE_EXPORT void fill_info(GdkPixbufFormat* info);

G_MODULE_EXPORT void fill_vtable(GdkPixbufModule* module) {
    module->begin_load = begin_load;
    module->stop_load = stop_load;
    module->load_increment = load_increment;
}

G_MODULE_EXPORT void fill_info(GdkPixbufFormat* info) {
    static GdkPixbufModulePattern signature[] = {
        {KPAL_MAGIC, NULL, 100},
        {NULL, NULL, 0},
    };
    static gchar* mime_types[] = {"image/x-kpal", NULL};
    static gchar* extensions[] = {"kpal", NULL};
    info->name = "kpal";
    info->signature = signature;
    info->description = "KPAL palette picture";
    info->mime_types = mime_types;
    info->extensions = extensions;
    info->flags = GDK_PIXBUF_FORMAT_THREADSAFE;
    info->license = "GPL";
}
