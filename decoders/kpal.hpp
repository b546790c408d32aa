// SPDX-License-Identifier: GPL-3.0-or-later
// KPAL files as input, read through libkpal's pull reader with the
// viewer's reading rules: the palette becomes the colour table, the indices
// the rows, so that converting a KPAL file the converter wrote gives the same
// bytes again, and --colours and --palette work on KPAL files too.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "decoders/decoder.hpp"

namespace decoders::kpal {

// "LAPK".
bool sniff(std::span<const std::uint8_t> first);

std::unique_ptr<Decoder> make_decoder();

}  // namespace decoders::kpal
