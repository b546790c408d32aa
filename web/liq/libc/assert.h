/* SPDX-License-Identifier: GPL-3.0-or-later */
#define assert(x) ((void)0)
