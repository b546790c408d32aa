// SPDX-License-Identifier: GPL-3.0-or-later
// The index sink: rows in any order give the palette and indices of pixel
// order, colour-table entries of one colour share an index, colours beyond
// 256 are counted (or kept, when asked), and rows never handed over are black.
#include "converter/index_sink.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "platform/memory.hpp"

namespace {

using base::PixelFormat;
using base::Rgb;

// A picture given row 0 (the top) first, one colour a pixel.
struct Picture {
    int width;
    int height;
    std::vector<Rgb> pixels;
    Rgb at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

// Palette in order of first occurrence in pixel order, bottom row first, and
// the index of every pixel in that order: what the sink must give.
struct Expected {
    std::vector<Rgb> palette;
    std::vector<std::uint8_t> indices;
};

Expected expected_for(const Picture& p) {
    Expected e;
    for (int y = p.height - 1; y >= 0; --y) {
        for (int x = 0; x < p.width; ++x) {
            const Rgb c = p.at(x, y);
            auto it = std::find(e.palette.begin(), e.palette.end(), c);
            if (it == e.palette.end()) it = e.palette.insert(e.palette.end(), c);
            e.indices.push_back(static_cast<std::uint8_t>(it - e.palette.begin()));
        }
    }
    return e;
}

Expected result_of(const converter::IndexSink& sink) {
    Expected r;
    r.palette.assign(sink.palette().begin(), sink.palette().end());
    for (int k = 0; k < sink.height(); ++k) {
        for (std::uint8_t b : sink.rows().row(k)) r.indices.push_back(sink.map()[b]);
    }
    return r;
}

// Writes pixel colour c at p in the given direct format.
void put_pixel(std::uint8_t* p, PixelFormat format, Rgb c) {
    p[0] = static_cast<std::uint8_t>(c >> 16);
    p[1] = static_cast<std::uint8_t>(c >> 8);
    p[2] = static_cast<std::uint8_t>(c);
    if (format == PixelFormat::bgrx32) p[3] = 0xA5;  // plays no part
}

// Colour-table entries for the picture's colours, from 255 down so that
// table order differs from palette order. With `repeat`, each colour has two
// entries, used in turn.
struct Table {
    std::array<Rgb, 256> colours{};
    std::vector<Rgb> distinct;
    bool repeat = false;
    std::uint8_t entry(Rgb c, int x) {
        auto it = std::find(distinct.begin(), distinct.end(), c);
        if (it == distinct.end()) it = distinct.insert(distinct.end(), c);
        const int n = static_cast<int>(it - distinct.begin());
        const int e = repeat ? 255 - 2 * n - (x & 1) : 255 - n;
        colours[static_cast<std::size_t>(e)] = c;
        return static_cast<std::uint8_t>(e);
    }
};

// Hands the picture's rows to the sink in the order of `rows` (top row 0).
void stream(converter::IndexSink& sink, const Picture& p, PixelFormat format,
            const std::vector<int>& rows, bool repeat = false) {
    Table table;
    table.repeat = repeat;
    std::vector<std::vector<std::uint8_t>> entries(static_cast<std::size_t>(p.height));
    if (format == PixelFormat::indexed8) {
        for (int y : rows) {
            for (int x = 0; x < p.width; ++x)
                entries[static_cast<std::size_t>(y)].push_back(table.entry(p.at(x, y), x));
        }
    }
    decoders::RowLayout layout;
    layout.width = p.width;
    layout.height = p.height;
    layout.format = format;
    layout.colour_table = table.colours;
    ASSERT_TRUE(sink.begin_rows(layout).ok());
    for (int y : rows) {
        std::uint8_t* row = sink.row_buffer(y);
        for (int x = 0; x < p.width; ++x) {
            if (format == PixelFormat::indexed8) {
                row[x] = entries[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)];
            } else {
                put_pixel(row + x * base::bytes_per_pixel(format), format, p.at(x, y));
            }
        }
        sink.row_done(y);
    }
    ASSERT_TRUE(sink.finish_rows().ok());
}

// Hands the picture over as runs of one colour, top row first, from the
// right end of each row as a decoder of right-to-left rows hands them.
void stream_runs(converter::IndexSink& sink, const Picture& p) {
    decoders::RowLayout layout;
    layout.width = p.width;
    layout.height = p.height;
    ASSERT_TRUE(sink.begin_rows(layout).ok());
    for (int y = 0; y < p.height; ++y) {
        std::vector<decoders::Run> runs;
        for (int x = p.width - 1; x >= 0; --x) {
            const Rgb c = p.at(x, y);
            if (!runs.empty() && runs.back().colour == c) {
                --runs.back().x;
                ++runs.back().length;
            } else {
                runs.push_back({x, 1, c});
            }
        }
        sink.put_runs(y, runs);
    }
    ASSERT_TRUE(sink.finish_rows().ok());
}

// The picture as one bitmap.
base::Bitmap bitmap_of(const Picture& p, PixelFormat format) {
    auto made = platform::create_bitmap(p.width, p.height, format);
    EXPECT_TRUE(made.ok());
    base::Bitmap b = std::move(made.value());
    Table table;
    for (int y = 0; y < p.height; ++y) {
        for (int x = 0; x < p.width; ++x) {
            if (format == PixelFormat::indexed8) {
                b.row(y)[x] = table.entry(p.at(x, y), x);
            } else {
                put_pixel(b.row(y) + x * base::bytes_per_pixel(format), format, p.at(x, y));
            }
        }
    }
    b.colour_table() = table.colours;
    return b;
}

// Runs of colours, single pixels and a colour that appears first high up
// and only later low down, in rows of odd width.
Picture test_picture(int colours = 40) {
    Picture p{37, 11, {}};
    for (int y = 0; y < p.height; ++y) {
        for (int x = 0; x < p.width; ++x) {
            const int band = (x / 9 + y * 3) % colours;
            const bool speck = (x * 7 + y * 5) % 13 == 0;
            p.pixels.push_back(
                speck ? Rgb(0x010203u * static_cast<Rgb>((x + y) % colours + 1)) & 0xFFFFFF
                      : Rgb(0x00A01000u + static_cast<Rgb>(band) * 0x030507u) & 0xFFFFFF);
        }
    }
    p.pixels[static_cast<std::size_t>(p.width) * 2 + 30] =
        0x123456;  // high up, and once near the bottom
    p.pixels[static_cast<std::size_t>(p.width) * 9 + 36] = 0x123456;
    return p;
}

std::vector<int> top_first(int h) {
    std::vector<int> v(static_cast<std::size_t>(h));
    std::iota(v.begin(), v.end(), 0);
    return v;
}
std::vector<int> bottom_first(int h) {
    auto v = top_first(h);
    std::reverse(v.begin(), v.end());
    return v;
}
// Even rows, then odd rows: the order of passes over a picture.
std::vector<int> interleaved(int h) {
    std::vector<int> v;
    for (int y = 0; y < h; y += 2) v.push_back(y);
    for (int y = 1; y < h; y += 2) v.push_back(y);
    return v;
}

struct OrderCase {
    const char* name;
    PixelFormat format;
    std::vector<int> (*order)(int);  // nullptr: the whole picture at once
};

class IndexSinkOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(IndexSinkOrder, GivesThePaletteAndIndicesOfPixelOrder) {
    const OrderCase& c = GetParam();
    const Picture p = test_picture();
    converter::IndexSink sink;
    if (c.order) {
        stream(sink, p, c.format, c.order(p.height));
    } else {
        ASSERT_TRUE(sink.put_picture(bitmap_of(p, c.format)).ok());
    }
    ASSERT_FALSE(sink.too_many_colours());
    const Expected want = expected_for(p);
    const Expected got = result_of(sink);
    EXPECT_EQ(got.palette, want.palette);
    EXPECT_EQ(got.indices, want.indices);
    EXPECT_EQ(sink.colour_count(), want.palette.size());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IndexSinkOrder,
    ::testing::Values(OrderCase{"bgr24_top_first", PixelFormat::bgr24, top_first},
                      OrderCase{"bgr24_bottom_first", PixelFormat::bgr24, bottom_first},
                      OrderCase{"bgr24_interleaved", PixelFormat::bgr24, interleaved},
                      OrderCase{"bgr24_whole", PixelFormat::bgr24, nullptr},
                      OrderCase{"bgrx32_top_first", PixelFormat::bgrx32, top_first},
                      OrderCase{"bgrx32_whole", PixelFormat::bgrx32, nullptr},
                      OrderCase{"indexed8_top_first", PixelFormat::indexed8, top_first},
                      OrderCase{"indexed8_interleaved", PixelFormat::indexed8, interleaved},
                      OrderCase{"indexed8_whole", PixelFormat::indexed8, nullptr}),
    [](const auto& c) { return std::string(c.param.name); });

// Rows handed over as runs of one colour.
TEST(IndexSink, RowsAsRunsGiveThePaletteAndIndicesOfPixelOrder) {
    const Picture p = test_picture();
    converter::IndexSink sink;
    stream_runs(sink, p);
    const Expected want = expected_for(p);
    const Expected got = result_of(sink);
    EXPECT_EQ(got.palette, want.palette);
    EXPECT_EQ(got.indices, want.indices);
}

// Two entries of one colour, used in turn, are one palette entry, and their
// pixels make one run.
TEST(IndexSink, TableEntriesOfOneColourShareAnIndex) {
    const Picture p = test_picture();
    converter::IndexSink sink;
    stream(sink, p, PixelFormat::indexed8, top_first(p.height), true);
    const Expected want = expected_for(p);
    const Expected got = result_of(sink);
    EXPECT_EQ(got.palette, want.palette);
    EXPECT_EQ(got.indices, want.indices);
}

// Rows the decoder never handed over are black, first met at the start of
// the lowest of them.
TEST(IndexSink, RowsNeverHandedOverAreBlack) {
    Picture p = test_picture();
    std::vector<int> rows = top_first(p.height);
    std::erase_if(rows, [](int y) { return y >= 6 && y < 9; });  // rows 6 to 8 are missing
    for (int y = 6; y < 9; ++y) {
        for (int x = 0; x < p.width; ++x) p.pixels[static_cast<std::size_t>(y) * p.width + x] = 0;
    }
    for (PixelFormat format : {PixelFormat::bgr24, PixelFormat::indexed8}) {
        converter::IndexSink sink;
        stream(sink, p, format, rows);
        const Expected want = expected_for(p);
        const Expected got = result_of(sink);
        EXPECT_EQ(got.palette, want.palette);
        EXPECT_EQ(got.indices, want.indices);
    }
}

// 256 colours fit; past that every colour of the picture is counted, also
// those after the 257th and in rows handed over later.
TEST(IndexSink, CountsEveryColourOnceMoreThan256AreMet) {
    struct Case {
        int colours;
        bool whole;
    };
    for (const Case c : {Case{256, false}, Case{257, false}, Case{1000, false}, Case{1000, true}}) {
        Picture p{50, 40, {}};
        for (int i = 0; i < p.width * p.height; ++i)
            p.pixels.push_back(static_cast<Rgb>((i % c.colours) * 40503) & 0xFFFFFF);
        converter::IndexSink sink;
        if (c.whole) {
            ASSERT_TRUE(sink.put_picture(bitmap_of(p, PixelFormat::bgr24)).ok());
        } else {
            stream(sink, p, PixelFormat::bgr24, top_first(p.height));
        }
        EXPECT_EQ(sink.too_many_colours(), c.colours > 256) << c.colours;
        EXPECT_EQ(sink.colour_count(), static_cast<std::uint64_t>(c.colours));
    }
}

// A colour table of more than 256 colours in use cannot happen, but black
// for missing rows can be the 257th colour.
TEST(IndexSink, BlackOfMissingRowsCountsAsAColour) {
    Picture p{256, 2, {}};
    for (int i = 0; i < 512; ++i) p.pixels.push_back(static_cast<Rgb>(i % 256 + 1));
    converter::IndexSink sink;
    stream(sink, p, PixelFormat::bgr24, {0});
    EXPECT_TRUE(sink.too_many_colours());
    EXPECT_EQ(sink.colour_count(), 257u);
}

// Asked to keep colours, the sink gives every pixel's colour whatever the
// way the rows come, whether the picture has more than 256 colours (kept from
// the 257th on, the rows before turned back from their indices) or fewer
// (made from the indices at the end); rows never handed over are black.
TEST(IndexSink, KeepsTheColoursOfEveryPixelWhenAsked) {
    enum class Way { rows, whole, runs };
    struct Case {
        const char* name;
        int colours;
        PixelFormat format;
        Way way;
        std::vector<int> (*order)(int);
        bool rows_missing;
    };
    const Case cases[] = {
        {"bgr24_top_first", 1000, PixelFormat::bgr24, Way::rows, top_first, false},
        {"bgr24_bottom_first", 1000, PixelFormat::bgr24, Way::rows, bottom_first, false},
        {"bgr24_interleaved", 1000, PixelFormat::bgr24, Way::rows, interleaved, false},
        {"bgr24_rows_missing", 1000, PixelFormat::bgr24, Way::rows, top_first, true},
        {"bgrx32_bottom_first", 1000, PixelFormat::bgrx32, Way::rows, bottom_first, false},
        {"bgr24_whole", 1000, PixelFormat::bgr24, Way::whole, nullptr, false},
        {"bgrx32_whole", 1000, PixelFormat::bgrx32, Way::whole, nullptr, false},
        {"runs", 1000, PixelFormat::bgr24, Way::runs, nullptr, false},
        {"few_colours_rows", 40, PixelFormat::bgr24, Way::rows, interleaved, true},
        {"few_colours_whole", 40, PixelFormat::indexed8, Way::whole, nullptr, false},
        // 256 colours of a table and black for the missing rows: the 257th
        // comes only at the end.
        {"table_and_black", 256, PixelFormat::indexed8, Way::rows, top_first, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Picture p{64, 20, {}};
        for (int i = 0; i < p.width * p.height; ++i) {
            // Runs of three, the 257th colour met part of the way along a row.
            p.pixels.push_back(static_cast<Rgb>((i / 3 % c.colours + 1) * 40503) & 0xFFFFFF);
        }
        std::vector<int> rows = c.order ? c.order(p.height) : std::vector<int>{};
        if (c.rows_missing) {
            std::erase_if(rows, [](int y) { return y == 3 || y == 17; });
            for (int y : {3, 17}) {
                std::fill_n(p.pixels.begin() + static_cast<std::ptrdiff_t>(y) * p.width, p.width,
                            Rgb{0});
            }
        }
        converter::IndexSink sink;
        sink.keep_colours_beyond_256(std::uint64_t{1} << 20);
        if (c.way == Way::rows) {
            stream(sink, p, c.format, rows);
        } else if (c.way == Way::whole) {
            ASSERT_TRUE(sink.put_picture(bitmap_of(p, c.format)).ok());
        } else {
            stream_runs(sink, p);
        }
        EXPECT_EQ(sink.too_many_colours(), c.colours + (c.rows_missing ? 1 : 0) > 256);
        auto colours = sink.take_colours();
        ASSERT_TRUE(colours.ok());
        ASSERT_EQ(colours.value().size(), p.pixels.size() * 4);
        std::vector<Rgb> got(p.pixels.size());
        std::memcpy(got.data(), colours.value().data(), colours.value().size());
        EXPECT_EQ(got, p.pixels);
    }
}

// A picture larger than the sink may keep has its colours counted instead.
TEST(IndexSink, CountsTheColoursOfAPictureLargerThanItMayKeep) {
    Picture p{50, 40, {}};
    for (int i = 0; i < p.width * p.height; ++i)
        p.pixels.push_back(static_cast<Rgb>(i * 40503) & 0xFFFFFF);
    converter::IndexSink sink;
    sink.keep_colours_beyond_256(p.width * p.height - 1);
    stream(sink, p, PixelFormat::bgr24, top_first(p.height));
    EXPECT_TRUE(sink.too_many_colours());
    EXPECT_EQ(sink.colour_count(), 2000u);
}

}  // namespace
