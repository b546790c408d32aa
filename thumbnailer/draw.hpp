// SPDX-License-Identifier: GPL-3.0-or-later
// A KPAL file drawn as a thumbnail straight from libkpal's row decoder: the
// file is read front to back in blocks, and no row is kept once it has been
// sampled, so a file that declares the largest picture costs no more than one
// row and the thumbnail.
#pragma once

#include <memory>

#include "format/kpal.h"
#include "platform/file.hpp"
#include "thumbnailer/thumbnail.hpp"

namespace thumbnailer {

enum class Drawn {
    whole,          // the whole picture was decoded
    cut_short,      // the pixel data end early; the missing pixels are black
    not_kpal,       // the magic is not "LAPK"
    bad_size,       // width or height outside what the format holds
    no_memory,      // the thumbnail or a row could not be allocated
    read_error,     // the file could not be read (the file's read_error says why)
    decoder_error,  // the decoder stopped with another status (decoder_status)
};

struct Drawing {
    Drawn status = Drawn::not_kpal;
    kpal_status decoder_status = KPAL_OK;  // the decoder's last word
    Size declared;                         // the picture's size as the header gives it
    std::unique_ptr<Canvas> canvas;        // for whole and cut_short
};

// Reads the KPAL file from its start and draws it scaled to fit a box of
// `box` pixels each way (fit_size).
Drawing draw_kpal(platform::InputFile& file, int box);

}  // namespace thumbnailer
