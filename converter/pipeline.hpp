// SPDX-License-Identifier: GPL-3.0-or-later
// A sink between a decoder and the sink that indexes its rows, which lets the
// two run side by side: the decoder's rows are collected in blocks of 16 to
// 64 rows, and a thread of the sink's own hands each full block on to the
// inner sink, row by row in the order they came, while the decoder goes on
// with the next. The inner sink sees the same calls in the same order as
// without it, so the output is the same.
//
// Only where a core is free for it: on a machine of one core, for a small
// picture, or while the conversions side by side already have every core,
// the rows go straight through as they come, on the decoder's thread. So
// they do when the thread or its blocks cannot be had.
//
// Memory: four blocks of 64 KiB, or of 16 rows where rows are wider than
// 4 KiB (at most 8 MiB in all, for the widest rows), charged to the
// conversion.
#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "base/memory_block.hpp"
#include "converter/memory_budget.hpp"
#include "decoders/decoder.hpp"
#include "decoders/load.hpp"

namespace converter {

class PipelinedSink final : public decoders::PictureSink {
  public:
    // `cores`: those of the machine unless told (0).
    PipelinedSink(decoders::PictureSink& inner, Charge& charge, unsigned cores = 0);
    ~PipelinedSink() override;
    PipelinedSink(const PipelinedSink&) = delete;
    PipelinedSink& operator=(const PipelinedSink&) = delete;

    base::Status put_picture(base::Bitmap picture) override;
    base::Status begin_rows(const decoders::RowLayout& layout) override;
    std::uint8_t* row_buffer(int y) override;
    void row_done(int y) override;
    base::Status finish_rows() override;
    void put_runs(int y, std::span<const decoders::Run> runs) override;

    // Once the decoder is done (whether or not it finished its rows): every
    // row it handed over is with the inner sink; what the thread met
    // (std::bad_alloc) is thrown here.
    void finish();
    // Whether the rows went through a thread of their own.
    bool pipelined() const { return pipelined_; }

  private:
    struct Entry {
        int y = 0;
        std::uint32_t first_run = 0;  // runs: where in the block's runs
        std::uint32_t run_count = 0;
        bool runs = false;
    };
    struct Block {
        std::vector<Entry> entries;
        std::vector<decoders::Run> runs;
    };
    static constexpr std::size_t k_blocks = 4;

    bool start(const decoders::RowLayout& layout);
    bool take_cores();
    bool make_blocks(const decoders::RowLayout& layout);
    void give_back();
    Block& filling();
    void filled();
    void stop();
    void work();
    void deliver(std::size_t b);
    std::uint8_t* slot(std::size_t block, std::size_t row);

    decoders::PictureSink& inner_;
    Charge& charge_;
    unsigned cores_;
    bool helper_counted_ = false;
    bool pipelined_ = false;
    std::size_t row_bytes_ = 0;
    std::size_t rows_per_block_ = 0;
    base::MemoryBlock storage_;
    std::uint64_t charged_ = 0;
    std::array<Block, k_blocks> blocks_{};
    std::size_t filling_ = k_blocks;  // the decoder's block; k_blocks: none

    // Shared with the thread, under mutex_: blocks free and blocks full (in
    // the order they were filled), each a ring of block numbers.
    std::mutex mutex_;
    std::condition_variable changed_;
    std::array<std::size_t, k_blocks> free_{};
    std::size_t free_count_ = 0;
    std::array<std::size_t, k_blocks> full_{};
    std::size_t full_first_ = 0;
    std::size_t full_count_ = 0;
    bool closing_ = false;
    std::exception_ptr failure_;  // the thread's; read once it is joined
    std::jthread thread_;         // last: it goes first
};

// Frame 0 of the file into sink, through a pipeline where a core is free.
base::Status decode_pipelined(decoders::PictureFile& file, decoders::PictureSink& sink,
                              Charge& charge, base::Warnings& warnings);

}  // namespace converter
