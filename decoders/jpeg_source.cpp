// SPDX-License-Identifier: GPL-3.0-or-later
#include "decoders/jpeg_source.hpp"

// jerror.h needs the definitions of jpeglib.h first.
// libjpeg's header uses size_t and FILE without including their headers.
#include <cstddef>
#include <cstdio>

#include <jerror.h>

#include <cstdint>
#include <cstring>

#include "decoders/library_memory.hpp"

namespace decoders::jpeg {
namespace {

constexpr std::size_t k_end_buffer_size = 4096;
constexpr JOCTET k_end_of_image[2] = {0xFF, JPEG_EOI};

// libjpeg sees only the first member; the rest is the source's own.
struct MemorySource {
    jpeg_source_mgr pub;
    const JOCTET* data;
    std::size_t remaining;  // bytes not yet handed over: the block until the first fill, then 0
    JOCTET* end_buffer;
};

MemorySource* source_of(j_decompress_ptr record) {
    return reinterpret_cast<MemorySource*>(record->src);
}

void init_source(j_decompress_ptr) {}
void term_source(j_decompress_ptr) {}

boolean fill_input_buffer(j_decompress_ptr record) {
    MemorySource* source = source_of(record);
    if (source->remaining > 0) {
        source->pub.next_input_byte = source->data;
        source->pub.bytes_in_buffer = source->remaining;
    } else {
        WARNMS(record, JWRN_JPEG_EOF);
        source->end_buffer[0] = k_end_of_image[0];
        source->end_buffer[1] = k_end_of_image[1];
        source->pub.next_input_byte = source->end_buffer;
        source->pub.bytes_in_buffer = 2;
    }
    source->remaining = 0;
    return TRUE;
}

// A skip beyond the block consumes end-of-image markers, each with its
// warning; counts come from 16-bit marker lengths, so this stays short.
void skip_input_data(j_decompress_ptr record, long count) {
    if (count <= 0) return;
    jpeg_source_mgr* source = record->src;
    auto left = static_cast<std::size_t>(count);
    while (left > source->bytes_in_buffer) {
        left -= source->bytes_in_buffer;
        (void)(*source->fill_input_buffer)(record);
    }
    source->next_input_byte += left;
    source->bytes_in_buffer -= left;
}

// One channel of light from its inverted ink and the inverted black: what the
// ink leaves of white, darkened by the black.
inline std::uint8_t ink_to_light(unsigned inverted_ink, unsigned inverted_black) {
    return static_cast<std::uint8_t>((inverted_ink * inverted_black + 127) / 255);
}

// Every block of the route starts with the link to the next block of its
// pool, in a prefix that keeps what follows aligned for vector loads, as
// libjpeg aligns its own; sizes and rows are rounded up to that alignment,
// since vector code may read and write up to it.
constexpr std::size_t k_align = 64;

std::size_t rounded(std::size_t n) { return (n + k_align - 1) & ~(k_align - 1); }

MemoryRoute& route_of(j_common_ptr record) {
    return *static_cast<MemoryRoute*>(record->client_data);
}

void* take_block(j_common_ptr record, int pool, std::size_t size) {
    if (pool < 0 || pool >= JPOOL_NUMPOOLS) ERREXIT1(record, JERR_BAD_POOL_ID, pool);
    void* block = size <= SIZE_MAX - 2 * k_align ? library_memory::allocate(k_align + rounded(size))
                                                 : nullptr;
    if (!block) ERREXIT1(record, JERR_OUT_OF_MEMORY, 0);
    MemoryRoute& route = route_of(record);
    *static_cast<void**>(block) = route.blocks[pool];
    route.blocks[pool] = block;
    return static_cast<std::uint8_t*>(block) + k_align;
}

void* alloc_object(j_common_ptr record, int pool, std::size_t size) {
    return take_block(record, pool, size);
}

// numrows rows of row_bytes each, behind an array of their starts.
template <class Row>
Row* alloc_rows(j_common_ptr record, int pool, std::size_t row_bytes, JDIMENSION numrows) {
    const std::size_t stride = rounded(row_bytes);
    if (row_bytes > SIZE_MAX / 2 || (numrows > 0 && stride > SIZE_MAX / 2 / numrows))
        ERREXIT1(record, JERR_OUT_OF_MEMORY, 0);
    auto* rows = static_cast<Row*>(take_block(record, pool, sizeof(Row) * numrows));
    auto* data = static_cast<std::uint8_t*>(take_block(record, pool, stride * numrows));
    for (JDIMENSION i = 0; i < numrows; ++i) rows[i] = reinterpret_cast<Row>(data + stride * i);
    return rows;
}

JSAMPARRAY alloc_sample_rows(j_common_ptr record, int pool, JDIMENSION samples, JDIMENSION rows) {
    return alloc_rows<JSAMPROW>(record, pool, std::size_t{samples} * sizeof(JSAMPLE), rows);
}

JBLOCKARRAY alloc_block_rows(j_common_ptr record, int pool, JDIMENSION blocks, JDIMENSION rows) {
    return alloc_rows<JBLOCKROW>(record, pool, std::size_t{blocks} * sizeof(JBLOCK), rows);
}

void release_blocks(MemoryRoute& route, int pool) {
    for (void* block = route.blocks[pool]; block;) {
        void* next = *static_cast<void**>(block);
        library_memory::release(block);
        block = next;
    }
    route.blocks[pool] = nullptr;
}

void free_pool(j_common_ptr record, int pool) {
    MemoryRoute& route = route_of(record);
    if (pool >= 0 && pool < JPOOL_NUMPOOLS) release_blocks(route, pool);
    (*route.original.free_pool)(record, pool);
}

void self_destruct(j_common_ptr record) {
    MemoryRoute& route = route_of(record);
    for (int pool = 0; pool < JPOOL_NUMPOOLS; ++pool) release_blocks(route, pool);
    (*route.original.self_destruct)(record);
}

}  // namespace

void route_memory(j_decompress_ptr record, MemoryRoute& route) {
    route.original = *record->mem;
    for (void*& blocks : route.blocks) blocks = nullptr;
    record->client_data = &route;
    record->mem->alloc_small = alloc_object;
    record->mem->alloc_large = alloc_object;
    record->mem->alloc_sarray = alloc_sample_rows;
    record->mem->alloc_barray = alloc_block_rows;
    record->mem->free_pool = free_pool;
    record->mem->self_destruct = self_destruct;
}

void set_memory_source(j_decompress_ptr record, const std::uint8_t* data, std::size_t length) {
    if (!record->src) {
        auto* source = static_cast<MemorySource*>((*record->mem->alloc_small)(
            reinterpret_cast<j_common_ptr>(record), JPOOL_PERMANENT, sizeof(MemorySource)));
        source->end_buffer = static_cast<JOCTET*>((*record->mem->alloc_small)(
            reinterpret_cast<j_common_ptr>(record), JPOOL_PERMANENT, k_end_buffer_size));
        record->src = &source->pub;
    }
    MemorySource* source = source_of(record);
    source->pub.init_source = init_source;
    source->pub.fill_input_buffer = fill_input_buffer;
    source->pub.skip_input_data = skip_input_data;
    source->pub.resync_to_restart = jpeg_resync_to_restart;
    source->pub.term_source = term_source;
    source->data = data;
    source->remaining = length;
    source->pub.next_input_byte = nullptr;
    source->pub.bytes_in_buffer = 0;
}

RowSink* create_row_sink(j_decompress_ptr record) {
    auto* sink = static_cast<RowSink*>((*record->mem->alloc_small)(
        reinterpret_cast<j_common_ptr>(record), JPOOL_IMAGE, sizeof(RowSink)));
    jpeg_calc_output_dimensions(record);
    // output_width is at most 65535 and output_components small, so neither
    // the product nor its rounding overflows.
    const JDIMENSION samples =
        (record->output_width * static_cast<JDIMENSION>(record->output_components) + 3) &
        ~JDIMENSION{3};
    sink->target_row = nullptr;
    sink->sample_buffer = (*record->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(record),
                                                       JPOOL_IMAGE, samples, 1);
    sink->buffer_height = 1;
    return sink;
}

void put_row(j_decompress_ptr record, const RowSink& sink, RowKind kind) {
    const JSAMPLE* s = sink.sample_buffer[0];
    std::uint8_t* t = sink.target_row;
    const JDIMENSION width = record->output_width;
    if (kind == RowKind::grey) {
        std::memcpy(t, s, width);
        return;
    }
    if (kind == RowKind::rgb) {
        for (JDIMENSION k = 0; k < width; ++k, s += 3, t += 3) {
            t[0] = s[2];
            t[1] = s[1];
            t[2] = s[0];
        }
        return;
    }
    for (JDIMENSION k = 0; k < width; ++k, s += 4, t += 3) {
        t[0] = ink_to_light(s[2], s[3]);
        t[1] = ink_to_light(s[1], s[3]);
        t[2] = ink_to_light(s[0], s[3]);
    }
}

}  // namespace decoders::jpeg
