/* SPDX-License-Identifier: MIT */
/* libkpal: the implementation in kpal.h, compiled once. */
#define KPAL_IMPLEMENTATION
#include "kpal.h"
