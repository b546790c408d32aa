/* SPDX-License-Identifier: GPL-3.0-or-later */
/*
 * libimagequant for WebAssembly: the few C library functions it takes (a
 * bump allocator that the JavaScript side resets after every reduction,
 * pow, the memory functions) and kq_reduce, the converter's reduction to N
 * colours: the same settings (speed 4, posterization at 7 bits for a large
 * picture without dithering, a fixed transparent entry for a key colour),
 * libimagequant's own remapping with dithering level 1.0, and without
 * dithering its palette refined by two steps of k-means on the picture and
 * every pixel mapped to its nearest entry.
 */
#include <stddef.h>
#include <stdint.h>

#include "libimagequant.h"

#define KQ_EXPORT(name) __attribute__((export_name(#name))) name

extern unsigned char __heap_base;
static size_t kq_top;

/* ---- memory ---- */

void* malloc(size_t size) {
    size_t at, end, have;
    if (kq_top == 0) kq_top = (size_t)&__heap_base;
    at = (kq_top + 15) & ~(size_t)15;
    if (size > SIZE_MAX - at - 16) return NULL;
    end = at + size;
    have = __builtin_wasm_memory_size(0) * 65536u;
    if (end > have && __builtin_wasm_memory_grow(0, (end - have + 65535) / 65536) == (size_t)-1)
        return NULL;
    kq_top = end;
    return (void*)at;
}

void free(void* p) { (void)p; }

void* memset(void* dst, int value, size_t n) {
    __builtin_memset(dst, value, n);
    return dst;
}

void* memcpy(void* dst, const void* src, size_t n) {
    __builtin_memcpy(dst, src, n);
    return dst;
}

void* memmove(void* dst, const void* src, size_t n) {
    __builtin_memmove(dst, src, n);
    return dst;
}

void* calloc(size_t count, size_t size) {
    void* p;
    if (size != 0 && count > SIZE_MAX / size) return NULL;
    p = malloc(count * size);
    if (p) memset(p, 0, count * size); /* memory once handed out is used again */
    return p;
}

int memcmp(const void* a, const void* b, size_t n) {
    const volatile unsigned char* p = (const volatile unsigned char*)a;
    const volatile unsigned char* q = (const volatile unsigned char*)b;
    size_t i;
    for (i = 0; i < n; ++i)
        if (p[i] != q[i]) return p[i] < q[i] ? -1 : 1;
    return 0;
}

size_t strlen(const char* s) {
    const volatile char* p = s;
    size_t n = 0;
    while (p[n]) ++n;
    return n;
}

void abort(void) { __builtin_trap(); }

/* libimagequant's sorts are liq_stable_qsort (glibc's order, see
   cmake/windows-deps/libimagequant/stable_qsort.c), which falls back on this
   only when it gets no memory: then the reduction stops with a trap, which
   the JavaScript side reports as lack of memory. */
void qsort(void* base, size_t n, size_t size, int (*compare)(const void*, const void*)) {
    (void)base;
    (void)n;
    (void)size;
    (void)compare;
    __builtin_trap();
}

/* libimagequant's messages only go to a log callback, which is never set. */
int vsnprintf(char* out, size_t size, const char* format, __builtin_va_list args) {
    (void)format;
    (void)args;
    if (size > 0) out[0] = 0;
    return 0;
}

/* ---- pow, through log and exp in double precision ---- */

static double kq_log(double x) {
    /* x = m * 2^e with m in [sqrt(1/2), sqrt(2)); log m = 2 atanh(s). */
    union {
        double d;
        uint64_t u;
    } v = {x};
    int e = (int)((v.u >> 52) & 0x7ff) - 1023;
    double m, s, s2, sum = 0, term;
    int k;
    v.u = (v.u & 0x000fffffffffffffull) | 0x3ff0000000000000ull;
    m = v.d;
    if (m > 1.4142135623730951) {
        m *= 0.5;
        ++e;
    }
    s = (m - 1) / (m + 1);
    s2 = s * s;
    term = s;
    for (k = 1; k < 40; k += 2) {
        sum += term / k;
        term *= s2;
    }
    return 2 * sum + e * 0.6931471805599453;
}

static double kq_exp(double x) {
    /* x = k ln 2 + r, |r| <= ln 2 / 2; exp r by its series. */
    const double k = __builtin_floor(x / 0.6931471805599453 + 0.5);
    const double r = x - k * 0.6931471805599453;
    double sum = 1, term = 1;
    int i;
    union {
        double d;
        uint64_t u;
    } scale;
    for (i = 1; i < 30; ++i) {
        term *= r / i;
        sum += term;
    }
    scale.u = (uint64_t)((int64_t)k + 1023) << 52;
    return sum * scale.d;
}

double pow(double x, double y) {
    if (y == 2) return x * x;
    if (x == 0) return y > 0 ? 0 : 1;
    if (x == 1 || y == 0) return 1;
    return kq_exp(y * kq_log(x));
}

float powf(float x, float y) { return (float)pow(x, y); }

/* Only a use of freed memory, which is a fault of the caller, is told. */
int fprintf(void* stream, const char* format, ...) {
    (void)stream;
    (void)format;
    return 0;
}

/* ---- the reduction ---- */

void KQ_EXPORT(kq_reset)(void) { kq_top = 0; }
void* KQ_EXPORT(kq_alloc)(size_t size) { return malloc(size); }

/* The entry of pal[0 .. n) nearest to (r, g, b) by squared distance, ties
   to the lowest index, `skip` (the key's entry, or -1) left out. */
static int kq_nearest(const unsigned char (*pal)[3], int n, int skip, const unsigned char* c) {
    int best = -1, best_distance = 1 << 30, i;
    for (i = 0; i < n; ++i) {
        const int dr = c[0] - pal[i][0], dg = c[1] - pal[i][1], db = c[2] - pal[i][2];
        const int d = dr * dr + dg * dg + db * db;
        if (i != skip && d < best_distance) best_distance = d, best = i;
    }
    return best < 0 ? 0 : best;
}

/* kq_nearest's answers, found faster: the entries in order of red, searched
   outwards from the pixel's red until the red difference alone passes the
   best distance, and the last answers by colour (pictures repeat theirs). */
typedef struct kq_search {
    uint32_t colour[4096]; /* 0: empty, else 0x1RRGGBB */
    unsigned char index[4096];
    unsigned char order[256]; /* entries by red, then by index */
} kq_search;

static void kq_search_init(kq_search* k, const unsigned char (*pal)[3], int n) {
    int i, j;
    __builtin_memset(k->colour, 0, sizeof k->colour);
    for (i = 0; i < n; ++i) {
        for (j = i; j > 0 && pal[k->order[j - 1]][0] > pal[i][0]; --j)
            k->order[j] = k->order[j - 1];
        k->order[j] = (unsigned char)i;
    }
}

/* Takes entry i for colour c when it is nearer, or as near and lower. */
static void kq_consider(const unsigned char (*pal)[3], int i, const unsigned char* c, int* best,
                        int* best_distance) {
    const int dr = c[0] - pal[i][0], dg = c[1] - pal[i][1], db = c[2] - pal[i][2];
    const int d = dr * dr + dg * dg + db * db;
    if (d < *best_distance || (d == *best_distance && i < *best)) *best_distance = d, *best = i;
}

static int kq_nearest_by_red(const kq_search* k, const unsigned char (*pal)[3], int n, int skip,
                             const unsigned char* c) {
    int lo = 0, hi = n, best = -1, best_distance = 1 << 30;
    while (lo < hi) { /* the first entry of red c[0] or more */
        const int mid = (lo + hi) / 2;
        if (pal[k->order[mid]][0] < c[0])
            lo = mid + 1;
        else
            hi = mid;
    }
    hi = lo;
    --lo;
    while (lo >= 0 || hi < n) {
        if (hi < n) {
            const int i = k->order[hi++], dr = pal[i][0] - c[0];
            if (dr * dr > best_distance)
                hi = n;
            else if (i != skip)
                kq_consider(pal, i, c, &best, &best_distance);
        }
        if (lo >= 0) {
            const int i = k->order[lo--], dr = c[0] - pal[i][0];
            if (dr * dr > best_distance)
                lo = -1;
            else if (i != skip)
                kq_consider(pal, i, c, &best, &best_distance);
        }
    }
    return best < 0 ? 0 : best;
}

static int kq_nearest_fast(kq_search* k, const unsigned char (*pal)[3], int n, int skip,
                           const unsigned char* c) {
    const uint32_t colour = 0x1000000u | (uint32_t)c[0] << 16 | (uint32_t)c[1] << 8 | c[2];
    const uint32_t slot = (colour * 2654435761u) >> 20;
    if (k->colour[slot] != colour) {
        k->colour[slot] = colour;
        k->index[slot] = (unsigned char)kq_nearest_by_red(k, pal, n, skip, c);
    }
    return k->index[slot];
}

/* Keyed pictures: a pixel of alpha 0 is a key pixel. */
static int kq_is_key(const unsigned char* p, int keyed) { return keyed && p[3] == 0; }

/* Each pixel to its nearest entry; key pixels to the key's. */
static void kq_map(const unsigned char* rgba, size_t pixels, const unsigned char (*pal)[3], int n,
                   int keyed, int key_index, unsigned char* indices) {
    static kq_search search;
    size_t i;
    kq_search_init(&search, pal, n);
    for (i = 0; i < pixels; ++i) {
        const unsigned char* p = rgba + 4 * i;
        indices[i] =
            (unsigned char)(kq_is_key(p, keyed) ? key_index
                                                : kq_nearest_fast(&search, pal, n, key_index, p));
    }
}

/* One step of k-means: each entry (but the key's, and those no pixel is
   nearest to) to the rounded mean of the pixels nearest to it. */
static void kq_refine(const unsigned char* rgba, size_t pixels, unsigned char (*pal)[3], int n,
                      int keyed, int key_index, unsigned char* indices) {
    uint64_t sums[256][4];
    size_t i;
    int e, k;
    __builtin_memset(sums, 0, sizeof sums);
    kq_map(rgba, pixels, (const unsigned char(*)[3])pal, n, keyed, key_index, indices);
    for (i = 0; i < pixels; ++i) {
        const unsigned char* p = rgba + 4 * i;
        if (kq_is_key(p, keyed)) continue;
        for (k = 0; k < 3; ++k) sums[indices[i]][k] += p[k];
        ++sums[indices[i]][3];
    }
    for (e = 0; e < n; ++e) {
        const uint64_t count = sums[e][3];
        if (count == 0 || e == key_index) continue;
        for (k = 0; k < 3; ++k) pal[e][k] = (unsigned char)((sums[e][k] + count / 2) / count);
    }
}

/* The first transparent entry of libimagequant's palette, or -1. */
static int kq_transparent(const liq_palette* chosen) {
    unsigned i;
    for (i = 0; i < chosen->count; ++i)
        if (chosen->entries[i].a == 0) return (int)i;
    return -1;
}

/* Reduces rgba (width x height, alpha 255 but for key pixels, alpha 0, when
   keyed) to at most `colours` entries: indices, and the palette as 3 bytes
   an entry (the key's entry holds 0, 0, 0 for the caller to set). Gives the
   number of entries, or minus libimagequant's error (-1000 when it kept no
   place for the key). */
int KQ_EXPORT(kq_reduce)(const unsigned char* rgba, int width, int height, int colours, int dither,
                         int keyed, int posterize, unsigned char* indices, unsigned char* palette) {
    const size_t pixels = (size_t)width * (size_t)height;
    liq_attr* attr = liq_attr_create_with_allocator(malloc, free);
    liq_image* image;
    liq_result* result = NULL;
    const liq_palette* chosen;
    liq_error error;
    int n, key_index = -1, i, step;
    unsigned char(*pal)[3] = (unsigned char(*)[3])palette;
    if (!attr) return -LIQ_OUT_OF_MEMORY;
    error = liq_set_max_colors(attr, colours);
    if (error == LIQ_OK) error = liq_set_speed(attr, 4);
    if (error == LIQ_OK && posterize) error = liq_set_min_posterization(attr, 1);
    if (error != LIQ_OK) return -(int)error;
    image = liq_image_create_rgba(attr, rgba, width, height, 0.0);
    if (!image) return -LIQ_OUT_OF_MEMORY;
    if (keyed) {
        const liq_color clear = {0, 0, 0, 0};
        error = liq_image_add_fixed_color(image, clear);
        if (error != LIQ_OK) return -(int)error;
    }
    error = liq_image_quantize(image, attr, &result);
    if (error != LIQ_OK) return -(int)error;
    if (dither) {
        error = liq_set_dithering_level(result, 1.0f);
        if (error == LIQ_OK) error = liq_write_remapped_image(result, image, indices, pixels);
        if (error != LIQ_OK) return -(int)error;
    }
    chosen = liq_get_palette(result);
    n = (int)chosen->count;
    if (n < 1 || n > colours) return -LIQ_QUALITY_TOO_LOW;
    for (i = 0; i < n; ++i) {
        pal[i][0] = chosen->entries[i].r;
        pal[i][1] = chosen->entries[i].g;
        pal[i][2] = chosen->entries[i].b;
    }
    if (keyed) {
        key_index = kq_transparent(chosen);
        if (key_index < 0) return -1000;
        pal[key_index][0] = pal[key_index][1] = pal[key_index][2] = 0;
    }
    if (dither) {
        /* Key pixels take the key's entry, and no other pixel does. */
        size_t k;
        for (k = 0; keyed && k < pixels; ++k) {
            const unsigned char* p = rgba + 4 * k;
            if (kq_is_key(p, keyed))
                indices[k] = (unsigned char)key_index;
            else if (indices[k] == key_index)
                indices[k] =
                    (unsigned char)kq_nearest((const unsigned char(*)[3])pal, n, key_index, p);
        }
        return n;
    }
    for (step = 0; step < 2; ++step) kq_refine(rgba, pixels, pal, n, keyed, key_index, indices);
    kq_map(rgba, pixels, (const unsigned char(*)[3])pal, n, keyed, key_index, indices);
    return n;
}
