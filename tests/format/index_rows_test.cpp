// SPDX-License-Identifier: GPL-3.0-or-later
// The writer's row-by-row form: index bytes handed over one row at a time
// and translated through a map must give exactly the file of the translated
// indices handed over whole.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "format-cpp/writer.hpp"
#include "tests/support/test_helpers.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

using testing_support::VectorSink;

// Rows of width bytes, one after the other in pixel order.
class Rows final : public format::IndexRows {
  public:
    Rows(const Bytes& bytes, int width) : bytes_(bytes), width_(width) {}
    std::span<const std::uint8_t> row(int k) const override {
        return {bytes_.data() + static_cast<std::size_t>(k) * width_,
                static_cast<std::size_t>(width_)};
    }

  private:
    const Bytes& bytes_;
    int width_;
};

struct RowsCase {
    const char* name;
    int width;
    int height;
    std::vector<int> runs;  // lengths of runs of bytes 0, 1, 2, 0, 1, 2, ... in pixel order
};

Bytes bytes_of(const RowsCase& c) {
    Bytes out;
    for (std::size_t i = 0; out.size() < static_cast<std::size_t>(c.width) * c.height; ++i) {
        out.insert(out.end(), static_cast<std::size_t>(c.runs[i % c.runs.size()]),
                   static_cast<std::uint8_t>(i % 3));
    }
    out.resize(static_cast<std::size_t>(c.width) * c.height);
    return out;
}

class IndexRowsWriter : public ::testing::TestWithParam<RowsCase> {};

TEST_P(IndexRowsWriter, MatchesTheTranslatedIndicesWrittenWhole) {
    const RowsCase& c = GetParam();
    const Bytes raw = bytes_of(c);
    format::IndexMap map;
    std::iota(map.begin(), map.end(), 0);
    map[0] = 2;  // one to one, but not the identity
    map[2] = 0;
    Bytes translated;
    for (std::uint8_t b : raw) translated.push_back(map[b]);
    const std::vector<format::Rgb> palette = {0x0000FF, 0x00FF00, 0xFF0000};

    VectorSink whole;
    format::write_kpal(whole, c.width, c.height, palette, translated);
    VectorSink by_rows;
    format::write_kpal(by_rows, c.width, c.height, palette, Rows(raw, c.width), map);
    EXPECT_EQ(by_rows.bytes, whole.bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IndexRowsWriter,
    ::testing::Values(RowsCase{"run_crosses_row_ends", 3, 4, {4, 2, 6}},
                      RowsCase{"run_of_255_over_three_rows", 100, 4, {255, 145}},
                      RowsCase{"run_of_254_over_rows_then_other", 127, 3, {254, 127}},
                      RowsCase{"whole_picture_one_run", 300, 300, {90000}},
                      RowsCase{"short_runs_are_raw", 17, 9, {1, 1, 2, 1}},
                      RowsCase{"short_runs_over_many_blocks_are_raw", 300, 300, {1, 1, 2, 1}},
                      RowsCase{"runs_of_two_stay_run_length", 300, 300, {2}},
                      RowsCase{
                          "runs_at_block_edges", 47, 40, {15, 16, 17, 1, 31, 33, 254, 255, 509}},
                      RowsCase{"one_pixel_rows", 1, 600, {300, 1, 299}}),
    [](const ::testing::TestParamInfo<RowsCase>& param_info) {
        return std::string(param_info.param.name);
    });

}  // namespace
