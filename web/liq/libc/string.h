/* SPDX-License-Identifier: GPL-3.0-or-later */
#ifndef KQ_STRING_H
#define KQ_STRING_H
#include <stddef.h>
/* Declares byte functions that liq_wasm.c defines; memcmp and strlen there read through volatile,
   so their loops cannot become calls to themselves. */
void* memcpy(void* dst, const void* src, size_t n);
void* memmove(void* dst, const void* src, size_t n);
void* memset(void* dst, int value, size_t n);
int memcmp(const void* a, const void* b, size_t n);
size_t strlen(const char* s);
#endif
