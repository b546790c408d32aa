/* SPDX-License-Identifier: GPL-3.0-or-later */
#ifndef KQ_MATH_H
#define KQ_MATH_H
/* Declares pow and powf, which liq_wasm.c defines; the macros become WebAssembly's own
   instructions. */
double pow(double x, double y);
float powf(float x, float y);
#define sqrt(x) __builtin_sqrt(x)
#define sqrtf(x) __builtin_sqrtf(x)
#define fabs(x) __builtin_fabs(x)
#define fabsf(x) __builtin_fabsf(x)
#endif
