/* SPDX-License-Identifier: GPL-3.0-or-later */
/* The little of the C library that libimagequant takes, for WebAssembly. */
#ifndef KQ_STDLIB_H
#define KQ_STDLIB_H
#include <stddef.h>
void* malloc(size_t size);
void* calloc(size_t count, size_t size);
void free(void* p);
void qsort(void* base, size_t n, size_t size, int (*compare)(const void*, const void*));
void abort(void) __attribute__((noreturn));
#define abs(x) __builtin_abs(x)
#endif
