/* SPDX-License-Identifier: GPL-3.0-or-later */
/* The qsort of libimagequant on Windows. libimagequant's comparison
 * functions never answer "equal" (two entries of equal popularity or
 * distance compare as "before" or "after" by their argument order alone),
 * so the order they give depends on which comparisons a sort makes. The
 * GNU C library's qsort is a top-down merge sort: it sorts the first n / 2
 * entries and the rest, then merges them, taking the left entry whenever the
 * comparison of left with right is not above 0. This sort makes the same
 * comparisons in the same order, so the Windows programs make the same
 * palettes as the Linux programs; the Windows C runtime's own qsort does not. */
#include <stdlib.h>
#include <string.h>

typedef int (*compare_fn)(const void*, const void*);

static void merge_sort(char* base, size_t n, size_t size, compare_fn compare, char* tmp) {
    if (n <= 1) return;
    const size_t n1 = n / 2;
    const size_t n2 = n - n1;
    char* b1 = base;
    char* b2 = base + n1 * size;
    merge_sort(b1, n1, size, compare, tmp);
    merge_sort(b2, n2, size, compare, tmp);
    size_t left = n1, right = n2;
    char* out = tmp;
    while (left > 0 && right > 0) {
        if (compare(b1, b2) <= 0) {
            memcpy(out, b1, size);
            b1 += size;
            --left;
        } else {
            memcpy(out, b2, size);
            b2 += size;
            --right;
        }
        out += size;
    }
    /* What is left of the right half is in place already. */
    if (left > 0) memcpy(out, b1, left * size);
    memcpy(base, tmp, (n - right) * size);
}

void liq_stable_qsort(void* data, size_t n, size_t size, compare_fn compare) {
    /* libimagequant sorts a palette or its colour channels, a few kilobytes. */
    char local[16384];
    if (n < 2 || size == 0 || n > ((size_t)-1) / size) return;
    if (n * size <= sizeof local) {
        merge_sort(data, n, size, compare, local);
        return;
    }
    char* tmp = malloc(n * size);
    if (tmp) {
        merge_sort(data, n, size, compare, tmp);
        free(tmp);
    } else {
        qsort(data, n, size, compare); /* the runtime's own: another order, but sorted */
    }
}
