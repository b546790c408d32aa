// SPDX-License-Identifier: GPL-3.0-or-later
#include "converter/memory_budget.hpp"

#include <algorithm>

namespace converter {
namespace {

// What converting a picture of this size costs at most: the decoded picture
// and one index byte a pixel.
std::uint64_t picture_cost(int width, int height, base::PixelFormat format) {
    if (width <= 0 || height <= 0) return 0;
    const std::uint64_t bytes_per_pixel = format == base::PixelFormat::bgrx32  ? 4
                                          : format == base::PixelFormat::bgr24 ? 3
                                                                               : 1;
    return static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) *
           (bytes_per_pixel + 1);
}

std::uint64_t pixels(int width, int height) {
    return static_cast<std::uint64_t>(std::max(width, 0)) *
           static_cast<std::uint64_t>(std::max(height, 0));
}

}  // namespace

void MemoryBudget::recharge(std::uint64_t from, std::uint64_t to) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The old charge is dropped before the wait, and the others are woken because they may fit
    // now. The test for an empty budget on the next lines lets in a charge above k_memory_budget,
    // which the sum alone would refuse for ever.
    held_ -= from;
    fits_.notify_all();
    fits_.wait(lock, [&] { return held_ == 0 || held_ + to <= k_memory_budget; });
    held_ += to;
}

void Charge::set(std::uint64_t bytes) {
    if (bytes == bytes_) return;
    budget_.recharge(bytes_, bytes);
    bytes_ = bytes;
}

base::Status BudgetedSink::put_picture(base::Bitmap picture) {
    // Both sizes are read here, before the move below empties the picture, and the call may block
    // until they fit.
    add(picture_cost(picture.width(), picture.height(), picture.format()),
        pixels(picture.width(), picture.height()));
    return inner_.put_picture(std::move(picture));
}

base::Status BudgetedSink::begin_rows(const decoders::RowLayout& layout) {
    const std::uint64_t n = pixels(layout.width, layout.height);
    add(n, n);
    return inner_.begin_rows(layout);
}

void BudgetedSink::add(std::uint64_t bytes, std::uint64_t pixels) {
    if (added_) return;  // one picture per sink
    added_ = true;
    // The new total includes what was charged before. A bgr24 picture of 100 by 100 from a file
    // charged at 1000 bytes comes to 1000 + 40000, and 50000 more when recolouring: 91000.
    charge_.set(charge_.bytes() + bytes + pixels * recolouring_);
}

}  // namespace converter
