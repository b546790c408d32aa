// SPDX-License-Identifier: GPL-3.0-or-later
// The JPEG decoder's pieces around libjpeg: a data source that hands libjpeg
// a whole file held in memory, the route of libjpeg's memory, and a row sink
// that takes decoded scanlines one at a time and writes them into a
// blue-green-red bitmap.
#pragma once

// jpeglib.h needs size_t and FILE first.
#include <cstddef>
#include <cstdint>
#include <cstdio>
// clang-format off
#include <jpeglib.h>
// clang-format on

namespace decoders::jpeg {

// Makes the block [data, data + length) the record's data source. libjpeg gets
// the whole block with its first fill; once it is used up, every further fill
// supplies an end-of-image marker with the warning "Premature end of JPEG
// file", so the source never suspends and a truncated file ends cleanly. The
// source lives in the record's permanent pool: it is allocated the first time
// and reused by later calls on the same record. The block must outlive the
// decompression.
void set_memory_source(j_decompress_ptr record, const std::uint8_t* data, std::size_t length);

// How the samples of a scanline are turned into a row.
enum class RowKind {
    rgb,   // red, green, blue, written as blue, green, red
    cmyk,  // Adobe's inverted ink, turned into blue, green, red
    grey,  // one byte a pixel, copied as it is
};

// Where libjpeg's memory comes from: its allocation functions for objects and
// rows are replaced by ones that take the memory through the decoders'
// library memory, block by block, so that it fails as every other allocation
// does; a request that fails raises libjpeg's out-of-memory error. The
// memory manager's own arrays (those of progressive files) stay libjpeg's.
// Plain data, living as long as the record it serves.
struct MemoryRoute {
    jpeg_memory_mgr original;      // libjpeg's functions, for its own pools
    void* blocks[JPOOL_NUMPOOLS];  // the route's blocks of each pool, linked
};

// Routes the allocations of a freshly created record through `route`, which
// must outlive it; released with the pools (jpeg_abort, jpeg_destroy).
void route_memory(j_decompress_ptr record, MemoryRoute& route);

// One scanline buffer and where its row goes in the bitmap.
struct RowSink {
    std::uint8_t* target_row;  // set by the caller before each scanline
    JSAMPARRAY sample_buffer;  // one row, handed to jpeg_read_scanlines
    JDIMENSION buffer_height;  // 1: one scanline per read
};

// Computes the output dimensions and allocates the sink and its one-row
// buffer (output_width × output_components samples, brought up to a multiple
// of 4) from the record's image pool, so they go away with the decompression.
// Call after the decompression parameters are set, before
// jpeg_start_decompress. Raises a libjpeg error when memory runs out.
RowSink* create_row_sink(j_decompress_ptr record);

// Copies the scanline in the sink's buffer to its target row: output_width
// grey bytes as they are, or pixels of blue, green, red. The buffer holds red,
// green, blue, or for cmyk four samples of cyan, magenta, yellow, black stored
// inverted as Adobe writes them (255 means no ink), which are turned into red,
// green, blue. Bytes after the row's last pixel are not touched.
void put_row(j_decompress_ptr record, const RowSink& sink, RowKind kind);

}  // namespace decoders::jpeg
