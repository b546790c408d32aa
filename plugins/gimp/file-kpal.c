/* SPDX-License-Identifier: GPL-3.0-or-later */
/* file-kpal: KPAL pictures in GIMP 2.10.
 *
 * file-kpal-load opens a KPAL file as an INDEXED image whose colour map is the
 * file's palette, in its order and count. file-kpal-save writes an INDEXED
 * image with its colour map as it stands, and an RGB or GRAY image of at most
 * 256 colours with its colours in order of first occurrence, exactly as the
 * converter would. Run interactively, the export dialog flattens layers and
 * alpha, and offers the conversion to indexed for a picture of more colours.
 * Every byte of the file is read and written by libkpal. */
#include <libgimp/gimp.h>
#include <libgimp/gimpui.h>
#include <string.h>

#include "format/kpal.h"

#define LOAD_PROC "file-kpal-load"
#define SAVE_PROC "file-kpal-save"
#define PLUG_IN_BINARY "file-kpal"

static void query(void);
static void run(const gchar* name, gint nparams, const GimpParam* param, gint* nreturn_vals,
                GimpParam** return_vals);

const GimpPlugInInfo PLUG_IN_INFO = {NULL, NULL, query, run};

MAIN()

static void query(void) {
    static const GimpParamDef load_args[] = {
        {GIMP_PDB_INT32, "run-mode",
         "The run mode { RUN-INTERACTIVE (0), RUN-NONINTERACTIVE (1) }"},
        {GIMP_PDB_STRING, "filename", "The name of the file to load"},
        {GIMP_PDB_STRING, "raw-filename", "The name entered"},
    };
    static const GimpParamDef load_return[] = {
        {GIMP_PDB_IMAGE, "image", "Output image"},
    };
    static const GimpParamDef save_args[] = {
        {GIMP_PDB_INT32, "run-mode",
         "The run mode { RUN-INTERACTIVE (0), RUN-NONINTERACTIVE (1) }"},
        {GIMP_PDB_IMAGE, "image", "Input image"},
        {GIMP_PDB_DRAWABLE, "drawable", "Drawable to export"},
        {GIMP_PDB_STRING, "filename", "The name of the file to export the image in"},
        {GIMP_PDB_STRING, "raw-filename", "The name entered"},
    };

    gimp_install_procedure(LOAD_PROC, "Loads KPAL palette pictures",
                           "Opens a KPAL file as an indexed image whose colour map is the file's "
                           "palette, in its order.",
                           "KPAL developers", "KPAL developers", "2026", "KPAL picture", NULL,
                           GIMP_PLUGIN, G_N_ELEMENTS(load_args), G_N_ELEMENTS(load_return),
                           load_args, load_return);
    gimp_register_file_handler_mime(LOAD_PROC, "image/x-kpal");
    gimp_register_magic_load_handler(LOAD_PROC, "kpal", "", "0,string," KPAL_MAGIC);

    gimp_install_procedure(SAVE_PROC, "Exports KPAL palette pictures",
                           "Exports an indexed image with its colour map in order and count, or "
                           "an RGB or grayscale image of at most 256 colours in order of first "
                           "occurrence (bottom row first).",
                           "KPAL developers", "KPAL developers", "2026", "KPAL picture",
                           "INDEXED*, RGB*, GRAY*", GIMP_PLUGIN, G_N_ELEMENTS(save_args), 0,
                           save_args, NULL);
    gimp_register_file_handler_mime(SAVE_PROC, "image/x-kpal");
    gimp_register_save_handler(SAVE_PROC, "kpal", "");
}

/* ---- Loading -------------------------------------------------------------- */

/* The colour map of a loaded picture: the file's palette, in its order. A
   damaged file may hold indices beyond it; those entries are added, black,
   as every KPAL reader shows them, so that no pixel is without a colour. */
static int colour_map_size(const kpal_info* info, const guchar* indices, gsize count) {
    int highest = 0;
    for (gsize i = 0; i < count; ++i)
        if (indices[i] > highest) highest = indices[i];
    return MAX(info->colour_count, highest + 1);
}

static gint32 make_image(const char* filename, const kpal_info* info, const guchar* indices,
                         int colours) {
    const gint32 image = gimp_image_new(info->width, info->height, GIMP_INDEXED);
    gimp_image_set_filename(image, filename);
    gimp_image_set_colormap(image, &info->palette[0][0], colours);
    const gint32 layer =
        gimp_layer_new(image, "Background", info->width, info->height, GIMP_INDEXED_IMAGE, 100,
                       gimp_image_get_default_new_layer_mode(image));
    gimp_image_insert_layer(image, layer, -1, 0);
    GeglBuffer* buffer = gimp_drawable_get_buffer(layer);
    gegl_buffer_set(buffer, GEGL_RECTANGLE(0, 0, info->width, info->height), 0,
                    gimp_drawable_get_format(layer), indices, GEGL_AUTO_ROWSTRIDE);
    g_object_unref(buffer);
    return image;
}

static gint32 load_image(const char* filename, GError** error) {
    kpal_info info;
    guchar* indices = NULL;
    gimp_progress_init_printf("Opening '%s'", gimp_filename_to_utf8(filename));
    const kpal_status status = kpal_read_file(filename, &info, &indices);
    if (status != KPAL_OK && status != KPAL_NOT_ENOUGH_DATA) {
        g_set_error(error, G_FILE_ERROR, G_FILE_ERROR_FAILED, "Could not open '%s': %s",
                    gimp_filename_to_utf8(filename), kpal_status_text(status));
        kpal_free(indices);
        return -1;
    }
    const gsize count = (gsize)info.width * (gsize)info.height;
    const int colours = colour_map_size(&info, indices, count);
    if (status == KPAL_NOT_ENOUGH_DATA)
        g_message("'%s' ends early: %u of %lu pixels are in the file; the rest have colour 0.",
                  gimp_filename_to_utf8(filename), (unsigned)info.decoded, (unsigned long)count);
    if (colours > info.colour_count)
        g_message("'%s' uses colours beyond its palette of %d; they are black.",
                  gimp_filename_to_utf8(filename), info.colour_count);
    const gint32 image = make_image(filename, &info, indices, colours);
    kpal_free(indices);
    gimp_progress_update(1.0);
    return image;
}

/* ---- Exporting ------------------------------------------------------------ */

/* The drawable's pixels in `format`, rows top first; NULL without the
   memory for them. */
static guchar* read_pixels(gint32 drawable, const Babl* format, int width, int height) {
    const gsize bpp = (gsize)babl_format_get_bytes_per_pixel(format);
    guchar* pixels = g_try_malloc((gsize)width * (gsize)height * bpp);
    if (!pixels) return NULL;
    GeglBuffer* buffer = gimp_drawable_get_buffer(drawable);
    gegl_buffer_get(buffer, GEGL_RECTANGLE(0, 0, width, height), 1.0, format, pixels,
                    GEGL_AUTO_ROWSTRIDE, GEGL_ABYSS_NONE);
    g_object_unref(buffer);
    return pixels;
}

/* An indexed drawable: its indices, and the image's colour map as the
   palette, in order and count. */
static kpal_status index_indexed(gint32 image, gint32 drawable, kpal_info* info, guchar* indices) {
    gint colours = 0;
    guchar* map = gimp_image_get_colormap(image, &colours);
    if (!map || colours < 1 || colours > KPAL_MAX_COLOURS) {
        g_free(map);
        return KPAL_BAD_COLOUR_COUNT;
    }
    info->colour_count = colours;
    memcpy(info->palette, map, (gsize)colours * 3);
    g_free(map);
    const Babl* format = gimp_drawable_get_format(drawable);
    const gsize bpp = (gsize)babl_format_get_bytes_per_pixel(format);
    guchar* pixels = read_pixels(drawable, format, info->width, info->height);
    if (!pixels) return KPAL_OUT_OF_MEMORY;
    /* With an alpha channel each pixel is its index, then its alpha; a KPAL
       picture has no transparency, so the alpha goes. */
    const gsize count = (gsize)info->width * (gsize)info->height;
    for (gsize i = 0; i < count; ++i) indices[i] = pixels[i * bpp];
    g_free(pixels);
    return KPAL_OK;
}

/* An RGB or greyscale drawable: its colours in order of first occurrence. */
static kpal_status index_colours(gint32 drawable, kpal_info* info, guchar* indices) {
    guchar* rgb = read_pixels(drawable, babl_format("R'G'B' u8"), info->width, info->height);
    if (!rgb) return KPAL_OUT_OF_MEMORY;
    const kpal_status status = kpal_index_rgb(rgb, info->width, info->height, info, indices);
    g_free(rgb);
    return status;
}

/* The number of colours of a drawable, counted up to `limit` + 1. */
static guint count_colours(gint32 drawable, int width, int height, guint limit) {
    guchar* rgb = read_pixels(drawable, babl_format("R'G'B' u8"), width, height);
    guint32* seen = g_try_new0(guint32, (1u << 24) / 32);
    guint colours = 0;
    if (rgb && seen) {
        const gsize count = (gsize)width * (gsize)height;
        for (gsize i = 0; i < count && colours <= limit; ++i) {
            const guint32 c =
                (guint32)rgb[i * 3] << 16 | (guint32)rgb[i * 3 + 1] << 8 | rgb[i * 3 + 2];
            if (!(seen[c / 32] & (1u << (c % 32)))) {
                seen[c / 32] |= 1u << (c % 32);
                ++colours;
            }
        }
    }
    g_free(rgb);
    g_free(seen);
    return colours;
}

/* Encodes the picture and puts the file in place whole: an earlier file of
   that name stays as it was unless every byte of the new one is written. */
static gboolean write_file(const char* filename, const kpal_info* info, const guchar* indices,
                           GError** error) {
    const gsize bound = kpal_encode_bound(info->width, info->height, info->colour_count);
    guchar* bytes = bound ? g_try_malloc(bound) : NULL;
    size_t written = 0;
    const kpal_status status =
        bytes ? kpal_encode(info, indices, bytes, bound, &written) : KPAL_OUT_OF_MEMORY;
    gboolean ok = status == KPAL_OK;
    if (!ok) {
        g_set_error(error, G_FILE_ERROR, G_FILE_ERROR_FAILED, "Could not export '%s': %s",
                    gimp_filename_to_utf8(filename), kpal_status_text(status));
    } else {
        ok = g_file_set_contents(filename, (const gchar*)bytes, (gssize)written, error);
    }
    g_free(bytes);
    return ok;
}

static gboolean save_image(const char* filename, gint32 image, gint32 drawable, GError** error) {
    const char* name = gimp_filename_to_utf8(filename);
    kpal_info info;
    memset(&info, 0, sizeof info);
    info.width = gimp_drawable_width(drawable);
    info.height = gimp_drawable_height(drawable);
    if (info.width > KPAL_MAX_DIMENSION || info.height > KPAL_MAX_DIMENSION) {
        g_set_error(error, G_FILE_ERROR, G_FILE_ERROR_FAILED,
                    "Could not export '%s': %d x %d pixels; a KPAL picture is at most %d each way",
                    name, info.width, info.height, KPAL_MAX_DIMENSION);
        return FALSE;
    }
    guchar* indices = g_try_malloc((gsize)info.width * (gsize)info.height);
    kpal_status status = KPAL_OUT_OF_MEMORY;
    gimp_progress_init_printf("Exporting '%s'", name);
    if (indices) {
        status = gimp_drawable_is_indexed(drawable) ? index_indexed(image, drawable, &info, indices)
                                                    : index_colours(drawable, &info, indices);
    }
    if (status == KPAL_TOO_MANY_COLOURS) {
        g_set_error(error, G_FILE_ERROR, G_FILE_ERROR_FAILED,
                    "Could not export '%s': %u colours; at most 256 fit (Image > Mode > Indexed "
                    "reduces them)",
                    name, count_colours(drawable, info.width, info.height, G_MAXUINT - 1));
        g_free(indices);
        return FALSE;
    }
    if (status != KPAL_OK) {
        g_set_error(error, G_FILE_ERROR, G_FILE_ERROR_FAILED, "Could not export '%s': %s", name,
                    kpal_status_text(status));
        g_free(indices);
        return FALSE;
    }
    const gboolean ok = write_file(filename, &info, indices, error);
    g_free(indices);
    if (ok) gimp_progress_update(1.0);
    return ok;
}

/* Run from the export dialog: layers merged and alpha flattened as GIMP's
   export dialog offers it, and, for a picture of more than 256 colours, the
   conversion to indexed. The copies made for the export are deleted after. */
static GimpPDBStatusType export_interactively(gint32* image, gint32* drawable,
                                              gboolean* made_copy) {
    gimp_ui_init(PLUG_IN_BINARY, FALSE);
    const GimpExportReturn first = gimp_export_image(
        image, drawable, "KPAL",
        GIMP_EXPORT_CAN_HANDLE_RGB | GIMP_EXPORT_CAN_HANDLE_GRAY | GIMP_EXPORT_CAN_HANDLE_INDEXED);
    if (first == GIMP_EXPORT_CANCEL) return GIMP_PDB_CANCEL;
    *made_copy = first == GIMP_EXPORT_EXPORT;
    if (gimp_drawable_is_indexed(*drawable) ||
        count_colours(*drawable, gimp_drawable_width(*drawable), gimp_drawable_height(*drawable),
                      KPAL_MAX_COLOURS) <= KPAL_MAX_COLOURS)
        return GIMP_PDB_SUCCESS;
    gint32 indexed_image = *image;
    gint32 indexed_drawable = *drawable;
    const GimpExportReturn second = gimp_export_image(&indexed_image, &indexed_drawable, "KPAL",
                                                      GIMP_EXPORT_CAN_HANDLE_INDEXED);
    if (second == GIMP_EXPORT_EXPORT) {
        if (*made_copy) gimp_image_delete(*image);
        *image = indexed_image;
        *drawable = indexed_drawable;
        *made_copy = TRUE;
    }
    return second == GIMP_EXPORT_CANCEL ? GIMP_PDB_CANCEL : GIMP_PDB_SUCCESS;
}

static GimpPDBStatusType export_file(GimpRunMode mode, gint32 image, gint32 drawable,
                                     const char* filename, GError** error) {
    gboolean made_copy = FALSE;
    GimpPDBStatusType status = GIMP_PDB_SUCCESS;
    if (mode == GIMP_RUN_INTERACTIVE || mode == GIMP_RUN_WITH_LAST_VALS)
        status = export_interactively(&image, &drawable, &made_copy);
    if (status == GIMP_PDB_SUCCESS && !save_image(filename, image, drawable, error))
        status = GIMP_PDB_EXECUTION_ERROR;
    if (made_copy) gimp_image_delete(image);
    return status;
}

static void run(const gchar* name, gint nparams, const GimpParam* param, gint* nreturn_vals,
                GimpParam** return_vals) {
    static GimpParam values[2];
    GimpPDBStatusType status = GIMP_PDB_CALLING_ERROR;
    GError* error = NULL;
    gegl_init(NULL, NULL);
    *nreturn_vals = 1;
    *return_vals = values;
    values[0].type = GIMP_PDB_STATUS;
    if (strcmp(name, LOAD_PROC) == 0 && nparams >= 3) {
        const gint32 image = load_image(param[1].data.d_string, &error);
        status = image != -1 ? GIMP_PDB_SUCCESS : GIMP_PDB_EXECUTION_ERROR;
        if (image != -1) {
            *nreturn_vals = 2;
            values[1].type = GIMP_PDB_IMAGE;
            values[1].data.d_image = image;
        }
    } else if (strcmp(name, SAVE_PROC) == 0 && nparams >= 5) {
        status = export_file((GimpRunMode)param[0].data.d_int32, param[1].data.d_int32,
                             param[2].data.d_int32, param[3].data.d_string, &error);
    }
    /* GIMP shows the message; the values must outlive this call. */
    if (status != GIMP_PDB_SUCCESS && error) {
        *nreturn_vals = 2;
        values[1].type = GIMP_PDB_STRING;
        values[1].data.d_string = error->message;
    }
    values[0].data.d_status = status;
}
