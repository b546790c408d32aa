// SPDX-License-Identifier: GPL-3.0-or-later
#include "converter/pipeline.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <system_error>
#include <utility>

#include "platform/memory.hpp"

namespace converter {
namespace {

// The size a block aims at; the row limits below take precedence, so wide rows make a block larger
// than this and narrow rows make it smaller.
constexpr std::size_t k_block_bytes = std::size_t{64} << 10;
constexpr std::size_t k_fewest_rows = 16;
constexpr std::size_t k_most_rows = 64;
// Below this a thread costs about what it saves.
constexpr std::uint64_t k_fewest_pixels = std::uint64_t{1} << 16;

// The threads at work converting in this process: one for each conversion
// under way, one for each of their pipelines.
std::atomic<unsigned> g_busy{0};

}  // namespace

// Counts the conversion itself as busy for as long as the sink lives. hardware_concurrency may
// return 0 when the number is unknown, hence at least 1.
PipelinedSink::PipelinedSink(decoders::PictureSink& inner, Charge& charge, unsigned cores)
    : inner_(inner),
      charge_(charge),
      cores_(cores ? cores : std::max(1u, std::thread::hardware_concurrency())) {
    g_busy.fetch_add(1);
}

// The thread is joined before its blocks are released. give_back may already have run in stop, and
// a second call then changes nothing.
PipelinedSink::~PipelinedSink() {
    stop();
    give_back();
    g_busy.fetch_sub(1);
}

base::Status PipelinedSink::put_picture(base::Bitmap picture) {
    return inner_.put_picture(std::move(picture));
}

// The inner sink begins first, on the decoder's thread, so it is ready before the helper can hand
// it a row.
base::Status PipelinedSink::begin_rows(const decoders::RowLayout& layout) {
    base::Status begun = inner_.begin_rows(layout);
    if (begun && !pipelined_) pipelined_ = start(layout);
    return begun;
}

// A free core, the blocks and the thread, or the rows go straight through.
bool PipelinedSink::start(const decoders::RowLayout& layout) {
    const std::uint64_t pixels = std::uint64_t(layout.width) * std::uint64_t(layout.height);
    // take_cores comes last because it alone changes something; a refusal by the earlier tests
    // leaves nothing to undo. A picture of 256 x 256 is just large enough.
    if (cores_ < 2 || pixels < k_fewest_pixels || !take_cores()) return false;
    if (!make_blocks(layout)) {
        give_back();
        return false;
    }
    try {
        // Started only after make_blocks, as work() uses the blocks at once. From here on
        // thread_.joinable() tells the row methods which way to go.
        thread_ = std::jthread([this] { work(); });
        return true;
    } catch (const std::system_error&) {
    } catch (const std::bad_alloc&) {
    }
    give_back();
    return false;
}

bool PipelinedSink::take_cores() {
    unsigned busy = g_busy.load();
    // When another conversion changes the count first, the exchange reloads busy and the limit is
    // tested again. With 4 cores, a count of 3 becomes 4, and the next caller is refused.
    do {
        if (busy >= cores_) return false;
    } while (!g_busy.compare_exchange_weak(busy, busy + 1));
    helper_counted_ = true;
    return true;
}

bool PipelinedSink::make_blocks(const decoders::RowLayout& layout) {
    row_bytes_ = std::size_t(layout.width) * std::size_t(base::bytes_per_pixel(layout.format));
    // At 1920 bytes a row, 65536 / 1920 gives 34 rows; at 640 bytes, 102 is cut to 64; at 8000
    // bytes, 8 is raised to 16.
    rows_per_block_ = std::clamp(k_block_bytes / row_bytes_, k_fewest_rows, k_most_rows);
    const std::size_t bytes = k_blocks * rows_per_block_ * row_bytes_;
    charged_ = bytes;
    charge_.set(charge_.bytes() + charged_);
    storage_ = platform::allocate_block(bytes, false);
    if (!storage_) return false;
    try {
        // Reserved up front so that adding an entry never allocates while rows flow: a block is
        // handed over at this size, and clear() keeps the capacity.
        for (Block& b : blocks_) b.entries.reserve(rows_per_block_);
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (std::size_t b = 0; b < k_blocks; ++b) free_[b] = b;
    free_count_ = k_blocks;
    return true;
}

// What start took, once the thread has gone (or never came).
void PipelinedSink::give_back() {
    storage_ = base::MemoryBlock{};
    if (charged_) charge_.set(charge_.bytes() - charged_);
    charged_ = 0;
    if (helper_counted_) g_busy.fetch_sub(1);
    helper_counted_ = false;
}

// Rows lie end to end across the blocks: with 16 rows a block, row 3 of block 2 is row 35 of the
// storage.
std::uint8_t* PipelinedSink::slot(std::size_t block, std::size_t row) {
    return storage_.data() + (block * rows_per_block_ + row) * row_bytes_;
}

// The block the decoder fills, a free one taken when it has none.
PipelinedSink::Block& PipelinedSink::filling() {
    if (filling_ == k_blocks) {
        std::unique_lock lock(mutex_);
        // Holds the decoder back while all blocks are full or being delivered, which is what
        // bounds the memory for pixels. Free blocks may be taken in any order; only full_ has to
        // keep the order.
        changed_.wait(lock, [&] { return free_count_ > 0; });
        filling_ = free_[--free_count_];
    }
    return blocks_[filling_];
}

// The decoder's block to the thread, when full (or when the rows end).
void PipelinedSink::filled() {
    if (filling_ == k_blocks || blocks_[filling_].entries.empty()) return;
    {
        const std::lock_guard lock(mutex_);
        // The slot after the last full one: first 3 and count 2 give (3 + 2) % 4 = 1. It cannot
        // overflow, as there are only k_blocks block numbers.
        full_[(full_first_ + full_count_) % k_blocks] = filling_;
        ++full_count_;
    }
    filling_ = k_blocks;
    changed_.notify_all();
}

std::uint8_t* PipelinedSink::row_buffer(int y) {
    if (!thread_.joinable()) return inner_.row_buffer(y);
    Block& b = filling();
    // The slot follows from the number of entries, so it stays the same until row_done adds one.
    // deliver relies on this, and an entry of runs leaves its slot unused.
    std::uint8_t* row = slot(filling_, b.entries.size());
    // Blocks are used again, so without this, pixels the decoder skips would show an earlier row.
    std::memset(row, 0, row_bytes_);
    return row;
}

void PipelinedSink::row_done(int y) {
    if (!thread_.joinable()) return inner_.row_done(y);
    Block& b = filling();
    b.entries.push_back(Entry{y});
    if (b.entries.size() == rows_per_block_) filled();
}

void PipelinedSink::put_runs(int y, std::span<const decoders::Run> runs) {
    if (!thread_.joinable()) return inner_.put_runs(y, runs);
    Block& b = filling();
    // The runs of all rows in a block share one vector, so an entry keeps its offset and count;
    // pointers would break when the vector grows.
    const auto first = static_cast<std::uint32_t>(b.runs.size());
    b.runs.insert(b.runs.end(), runs.begin(), runs.end());
    b.entries.push_back(Entry{y, first, static_cast<std::uint32_t>(runs.size()), true});
    if (b.entries.size() == rows_per_block_) filled();
}

base::Status PipelinedSink::finish_rows() {
    if (thread_.joinable()) {
        stop();
        // Safe to read after the join. It is left in place, so finish() still throws it.
        if (failure_) return base::make_error(base::ErrorKind::out_of_memory, "out of memory");
    }
    return inner_.finish_rows();
}

void PipelinedSink::finish() {
    stop();
    if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
}

// The rows handed over so far go on to the inner sink; then the thread ends.
void PipelinedSink::stop() {
    if (!thread_.joinable()) return;
    filled();
    {
        const std::lock_guard lock(mutex_);
        // Set under the mutex, or the thread could miss it between testing the condition and going
        // to sleep.
        closing_ = true;
    }
    changed_.notify_all();
    thread_.join();
    give_back();
}

// The thread: full blocks in turn, until none is left and the rows end.
void PipelinedSink::work() {
    for (;;) {
        std::size_t b = 0;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return full_count_ > 0 || closing_; });
            // Closing alone does not end the thread; blocks still full are delivered first.
            if (full_count_ == 0) return;
            b = full_[full_first_];
            full_first_ = (full_first_ + 1) % k_blocks;
            --full_count_;
        }
        // After a failure blocks are still taken and freed, only not delivered; otherwise the
        // decoder would wait for a free block for ever.
        if (!failure_) {
            try {
                deliver(b);
            } catch (...) {
                failure_ = std::current_exception();  // the rest go nowhere
            }
        }
        // Emptied before the block is listed as free, because the decoder may fill it from that
        // moment.
        blocks_[b].entries.clear();
        blocks_[b].runs.clear();
        {
            const std::lock_guard lock(mutex_);
            free_[free_count_++] = b;
        }
        changed_.notify_all();
    }
}

void PipelinedSink::deliver(std::size_t b) {
    const Block& block = blocks_[b];
    for (std::size_t i = 0; i < block.entries.size(); ++i) {
        const Entry& e = block.entries[i];
        if (e.runs) {
            inner_.put_runs(e.y, std::span(block.runs).subspan(e.first_run, e.run_count));
        } else {
            std::memcpy(inner_.row_buffer(e.y), slot(b, i), row_bytes_);
            inner_.row_done(e.y);
        }
    }
}

base::Status decode_pipelined(decoders::PictureFile& file, decoders::PictureSink& sink,
                              Charge& charge, base::Warnings& warnings) {
    PipelinedSink pipeline(sink, charge);
    const base::Status loaded = file.frame(0, pipeline, warnings);
    // Called even when loading failed, so the rows decoded so far reach the sink and an exception
    // of the thread comes out here.
    pipeline.finish();
    return loaded;
}

}  // namespace converter
