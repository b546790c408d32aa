// SPDX-License-Identifier: GPL-3.0-or-later
// The pipelined sink: whatever way a decoder hands its rows over (in order or
// not, rows begun and never done, rows only partly written, runs among rows,
// rows that stop before finish_rows), the inner sink gets the same calls with
// the same bytes as without it; with one core or a small picture there is no
// thread; a failure on the thread reaches the caller; the blocks' charge is
// given back.
#include "converter/pipeline.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "tests/support/test_helpers.hpp"

namespace {

using base::PixelFormat;

// What an inner sink was told, call by call.
struct Call {
    char kind;  // b begin, r row, u runs, f finish
    int y;
    std::vector<std::uint8_t> bytes;  // a row's, or the runs' (x, length, colour)
    bool operator==(const Call&) const = default;
};

class RecordingSink final : public decoders::PictureSink {
  public:
    base::Status put_picture(base::Bitmap) override { return {}; }
    base::Status begin_rows(const decoders::RowLayout& layout) override {
        row_bytes_ = std::size_t(layout.width) * base::bytes_per_pixel(layout.format);
        row_.assign(row_bytes_, 0);
        calls.push_back({'b', layout.height, {}});
        return {};
    }
    std::uint8_t* row_buffer(int) override {
        std::fill(row_.begin(), row_.end(), 0);
        return row_.data();
    }
    void row_done(int y) override {
        if (y == throw_at) throw std::bad_alloc();
        calls.push_back({'r', y, row_});
    }
    base::Status finish_rows() override {
        calls.push_back({'f', 0, {}});
        return {};
    }
    void put_runs(int y, std::span<const decoders::Run> runs) override {
        Call c{'u', y, {}};
        for (const auto& r : runs) {
            c.bytes.push_back(static_cast<std::uint8_t>(r.x));
            c.bytes.push_back(static_cast<std::uint8_t>(r.length));
            c.bytes.push_back(static_cast<std::uint8_t>(r.colour));
        }
        calls.push_back(c);
    }

    std::vector<Call> calls;
    int throw_at = -1;

  private:
    std::size_t row_bytes_ = 0;
    std::vector<std::uint8_t> row_;
};

// How a decoder hands over its rows.
enum class Feed { in_order, interlaced, abandoned_rows, half_rows, runs_among_rows, no_finish };

std::vector<int> row_order(Feed feed, int height) {
    std::vector<int> order;
    if (feed == Feed::interlaced) {
        for (int start : {0, 4, 2, 1}) {
            for (int y = start; y < height; y += start == 0 ? 8 : start * 2) order.push_back(y);
        }
    } else {
        for (int y = 0; y < height; ++y) order.push_back(y);
    }
    return order;
}

void feed_row(decoders::PictureSink& sink, Feed feed, int y, std::size_t row_bytes) {
    if (feed == Feed::runs_among_rows && y % 3 == 0) {
        const decoders::Run runs[] = {{0, 5, base::Rgb(y)}, {5, 7, base::Rgb(y + 1)}};
        sink.put_runs(y, runs);
        return;
    }
    if (feed == Feed::abandoned_rows && y % 5 == 0) {
        std::memset(sink.row_buffer(y), 0xAB, row_bytes);  // begun, never done
    }
    std::uint8_t* row = sink.row_buffer(y);
    const std::size_t written = feed == Feed::half_rows && y % 2 ? row_bytes / 2 : row_bytes;
    for (std::size_t i = 0; i < written; ++i) row[i] = static_cast<std::uint8_t>(i * 7 + y);
    sink.row_done(y);
}

void feed_all(decoders::PictureSink& sink, Feed feed, const decoders::RowLayout& l) {
    ASSERT_TRUE(sink.begin_rows(l));
    const std::size_t row_bytes = std::size_t(l.width) * base::bytes_per_pixel(l.format);
    for (int y : row_order(feed, l.height)) feed_row(sink, feed, y, row_bytes);
    if (feed != Feed::no_finish) {
        EXPECT_TRUE(sink.finish_rows());
    }
}

decoders::RowLayout layout(int width, int height, PixelFormat format) {
    decoders::RowLayout l;
    l.width = width;
    l.height = height;
    l.format = format;
    return l;
}

struct PipelineCase {
    const char* name;
    Feed feed;
    int width;
    int height;
    PixelFormat format;
    unsigned cores;
    bool pipelined;  // expected
};

class PipelineTest : public ::testing::TestWithParam<PipelineCase> {};

TEST_P(PipelineTest, InnerSinkGetsTheSameCalls) {
    const PipelineCase& c = GetParam();
    const decoders::RowLayout l = layout(c.width, c.height, c.format);
    RecordingSink direct;
    feed_all(direct, c.feed, l);

    RecordingSink inner;
    converter::MemoryBudget budget;
    converter::Charge charge(budget);
    {
        converter::PipelinedSink pipe(inner, charge, c.cores);
        feed_all(pipe, c.feed, l);
        pipe.finish();
        EXPECT_EQ(pipe.pipelined(), c.pipelined);
    }
    EXPECT_EQ(charge.bytes(), 0u);
    ASSERT_EQ(inner.calls.size(), direct.calls.size());
    for (std::size_t i = 0; i < inner.calls.size(); ++i)
        ASSERT_EQ(inner.calls[i], direct.calls[i]) << "call " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Feeds, PipelineTest,
    ::testing::Values(
        PipelineCase{"in_order", Feed::in_order, 300, 301, PixelFormat::bgr24, 2, true},
        PipelineCase{"interlaced", Feed::interlaced, 256, 299, PixelFormat::bgrx32, 2, true},
        PipelineCase{"abandoned_rows", Feed::abandoned_rows, 512, 200, PixelFormat::bgr24, 4, true},
        PipelineCase{"half_rows", Feed::half_rows, 4000, 70, PixelFormat::bgr24, 2, true},
        PipelineCase{"runs_among_rows", Feed::runs_among_rows, 300, 300, PixelFormat::bgr24, 2,
                     true},
        PipelineCase{"no_finish", Feed::no_finish, 300, 250, PixelFormat::indexed8, 2, true},
        PipelineCase{"one_core", Feed::interlaced, 300, 300, PixelFormat::bgr24, 1, false},
        PipelineCase{"small_picture", Feed::in_order, 100, 100, PixelFormat::bgr24, 8, false}),
    testing_support::CaseName{});

// An allocation that fails on the thread fails the picture, as on one thread.
TEST(PipelineFailure, ThreadsFailureReachesTheCaller) {
    RecordingSink inner;
    inner.throw_at = 100;
    converter::MemoryBudget budget;
    converter::Charge charge(budget);
    converter::PipelinedSink pipe(inner, charge, 2);
    const decoders::RowLayout l = layout(300, 300, PixelFormat::bgr24);
    ASSERT_TRUE(pipe.begin_rows(l));
    ASSERT_TRUE(pipe.pipelined());
    for (int y = 0; y < l.height; ++y) feed_row(pipe, Feed::in_order, y, 900);
    EXPECT_FALSE(pipe.finish_rows());
    EXPECT_THROW(pipe.finish(), std::bad_alloc);
    EXPECT_EQ(inner.calls.size(), 101u);  // begin, rows 0-99
}

}  // namespace
