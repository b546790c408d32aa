/* SPDX-License-Identifier: MIT */
/* The three byte functions libkpal uses, for its WebAssembly build without a
   C library; kpal_wasm.c defines them. */
#ifndef KPAL_WASM_STRING_H
#define KPAL_WASM_STRING_H
#include <stddef.h>
void* memcpy(void* dst, const void* src, size_t n);
void* memset(void* dst, int value, size_t n);
int memcmp(const void* a, const void* b, size_t n);
#endif
