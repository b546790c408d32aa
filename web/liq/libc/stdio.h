/* SPDX-License-Identifier: GPL-3.0-or-later */
#ifndef KQ_STDIO_H
#define KQ_STDIO_H
#include <stdarg.h>
#include <stddef.h>
/* Messages go nowhere: fprintf in liq_wasm.c ignores its stream, so a null stderr serves. */
#define stderr ((void*)0)
int fprintf(void* stream, const char* format, ...);
int vsnprintf(char* out, size_t size, const char* format, va_list args);
#endif
