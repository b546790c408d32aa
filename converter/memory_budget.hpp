// SPDX-License-Identifier: GPL-3.0-or-later
// The memory that the pictures converted side by side may hold together, and
// what each conversion is charged against it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <span>

#include "decoders/decoder.hpp"

namespace converter {

// Pictures that need more than this at once are converted alone; smaller ones
// side by side as long as their sum fits. The largest picture needs about
// 4 GiB, so two of them are never held together.
inline constexpr std::uint64_t k_memory_budget = std::uint64_t{1} << 30;

// Each conversion holds one charge, which it may change as it learns more.
class MemoryBudget {
  public:
    // Changes a charge from `from` to `to` bytes, waiting until `to` fits
    // beside what the others hold; a charge larger than the whole budget
    // waits until nothing else is held. A conversion waits holding nothing,
    // so conversions never wait for each other in a circle.
    void recharge(std::uint64_t from, std::uint64_t to);

  private:
    std::mutex mutex_;
    std::condition_variable fits_;
    std::uint64_t held_ = 0;
};

// A conversion's charge, given back when it ends.
class Charge {
  public:
    explicit Charge(MemoryBudget& budget) : budget_(budget) {}
    ~Charge() { budget_.recharge(bytes_, 0); }
    Charge(const Charge&) = delete;
    Charge& operator=(const Charge&) = delete;

    void set(std::uint64_t bytes);
    std::uint64_t bytes() const { return bytes_; }

  private:
    MemoryBudget& budget_;
    std::uint64_t bytes_ = 0;
};

// Passes a picture on to another sink once its cost fits in the budget. The
// conversion is charged its file's size before the decoder starts (what a
// decoder holds of the file, and about the picture of a file stored
// uncompressed); once the picture's size is known, that cost is added: a
// whole picture and its indices, or for rows handed over one at a time one
// index byte a pixel; and for a picture whose colours may change, what that
// holds: four bytes a pixel of colours and one of new indices.
class BudgetedSink final : public decoders::PictureSink {
  public:
    BudgetedSink(decoders::PictureSink& inner, Charge& charge, bool recolouring)
        : inner_(inner), charge_(charge), recolouring_(recolouring ? 5 : 0) {}

    base::Status put_picture(base::Bitmap picture) override;
    base::Status begin_rows(const decoders::RowLayout& layout) override;
    std::uint8_t* row_buffer(int y) override { return inner_.row_buffer(y); }
    void row_done(int y) override { inner_.row_done(y); }
    base::Status finish_rows() override { return inner_.finish_rows(); }
    void put_runs(int y, std::span<const decoders::Run> runs) override { inner_.put_runs(y, runs); }

  private:
    void add(std::uint64_t bytes, std::uint64_t pixels);

    decoders::PictureSink& inner_;
    Charge& charge_;
    std::uint64_t recolouring_;  // bytes a pixel
    bool added_ = false;
};

}  // namespace converter
