/* SPDX-License-Identifier: GPL-3.0-or-later */
/* One thread that tells libimagequant the converter's team size (8), so
   that the choices it makes by the team's size are the converter's. */
#ifndef KQ_OMP_H
#define KQ_OMP_H
#define omp_get_max_threads() 8
#define omp_get_thread_num() 0
#endif
