/* SPDX-License-Identifier: GPL-3.0-or-later */
/* A stable qsort for libimagequant on Windows. libimagequant sorts palette
 * entries and channels whose keys can be equal; the GNU C library's qsort
 * keeps such entries in their order (it is a merge sort), the Windows C
 * runtime's does not. Any stable sort gives the same order as the GNU one,
 * so with this one the Windows programs make the same palettes as the Linux
 * programs. */
#include <stdlib.h>
#include <string.h>

typedef int (*compare_fn)(const void*, const void*);

static void insertion_sort(char* base, size_t n, size_t size, compare_fn compare, char* item) {
    for (size_t i = 1; i < n; ++i) {
        size_t j = i;
        memcpy(item, base + i * size, size);
        while (j > 0 && compare(base + (j - 1) * size, item) > 0) {
            memcpy(base + j * size, base + (j - 1) * size, size);
            --j;
        }
        memcpy(base + j * size, item, size);
    }
}

void liq_stable_qsort(void* data, size_t n, size_t size, compare_fn compare) {
    char* base = data;
    if (n < 2 || size == 0) return;
    char* buffer = n <= ((size_t)-1) / size ? malloc(n * size) : NULL;
    if (!buffer) {
        char* item = malloc(size);
        if (item) insertion_sort(base, n, size, compare, item);
        free(item);
        return;
    }
    /* Bottom-up merge sort: runs of width w are merged into the buffer and
     * copied back; on equal keys the left run's entry comes first. */
    for (size_t width = 1; width < n; width *= 2) {
        for (size_t left = 0; left < n; left += 2 * width) {
            size_t mid = left + width < n ? left + width : n;
            size_t right = left + 2 * width < n ? left + 2 * width : n;
            size_t i = left, j = mid, k = left;
            while (i < mid && j < right) {
                if (compare(base + j * size, base + i * size) < 0) {
                    memcpy(buffer + k++ * size, base + j++ * size, size);
                } else {
                    memcpy(buffer + k++ * size, base + i++ * size, size);
                }
            }
            if (i < mid) memcpy(buffer + k * size, base + i * size, (mid - i) * size), k += mid - i;
            if (j < right) memcpy(buffer + k * size, base + j * size, (right - j) * size);
        }
        memcpy(base, buffer, n * size);
    }
    free(buffer);
}
