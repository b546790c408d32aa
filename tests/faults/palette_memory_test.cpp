// SPDX-License-Identifier: GPL-3.0-or-later
// Colour reduction and mapping under a shortage of memory: the nth C++
// allocation fails (on whichever thread of the team makes it), for every n
// until a run makes fewer than n. Each run either gives exactly what a run
// without the fault gives, or fails for want of memory (an out_of_memory
// reason, or std::bad_alloc, which the converter takes the same way: it
// converts the picture again, alone), with the pixels as they were.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <new>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "palette/palette.hpp"
#include "tests/faults/fault_calls.hpp"
#include "tests/palette/pictures.hpp"
#include "tests/support/test_helpers.hpp"

namespace {

using palette::Rgb;
using palette_pictures::Picture;

// What a run gave: its palette and indices, or that memory ran short.
struct Outcome {
    bool short_of_memory = false;
    std::string failure;  // a reason other than memory, "" if none
    std::vector<Rgb> palette;
    std::vector<std::uint8_t> indices;
};

using Work = std::function<base::Status(Picture&, Outcome&)>;

Outcome run(const Work& work, Picture& p) {
    Outcome r;
    try {
        const base::Status s = work(p, r);
        if (!s && s.error().kind == base::ErrorKind::out_of_memory) r.short_of_memory = true;
        if (!s && !r.short_of_memory) r.failure = s.error().message;
    } catch (const std::bad_alloc&) {
        r.short_of_memory = true;
    }
    return r;
}

base::Status reduce(Picture& p, Outcome& r, palette::ReduceOptions options) {
    r.indices.assign(p.pixels.size(), 0);
    return palette::reduce_to_indices(p.view(), options, r.palette, r.indices.data());
}

base::Status map_dithered(Picture& p, Outcome& r) {
    const std::vector<Rgb> palette = {0x000000, 0xFFFFFF, 0x0000FF, 0x00FF00,
                                      0xFF0000, 0x808080, 0x00FFFF, 0x204060};
    r.indices.assign(p.pixels.size(), 0);
    r.palette = palette;
    return palette::map_to_indices(p.view(), palette, true, std::nullopt, r.indices.data());
}

base::Status shared(Picture& p, Outcome& r) {
    palette::SharedPalette together(16, std::nullopt);
    if (base::Status s = together.add(p.view()); !s) return s;
    Picture flipped = p;
    std::reverse(flipped.pixels.begin(), flipped.pixels.end());
    if (base::Status s = together.add(flipped.view()); !s) return s;
    base::Result<std::vector<Rgb>> chosen = together.choose();
    if (!chosen) return chosen.error();
    r.palette = chosen.value();
    return {};
}

struct MemoryCase {
    const char* name;
    int width;
    int height;
    Work work;
};

void PrintTo(const MemoryCase& c, std::ostream* os) { *os << c.name; }

class PaletteMemory : public ::testing::TestWithParam<MemoryCase> {};

TEST_P(PaletteMemory, SameAnswerOrOutOfMemory) {
    const MemoryCase& c = GetParam();
    Picture p = palette_pictures::grainy(c.width, c.height);
    const std::vector<Rgb> original = p.pixels;
    const Outcome clean = run(c.work, p);
    ASSERT_FALSE(clean.short_of_memory);
    ASSERT_EQ(clean.failure, "");
    long n = 1;
    for (;; ++n) {
        faults::inject(faults::Call::alloc, n, ENOMEM);
        const Outcome r = run(c.work, p);
        const bool fired = faults::fired();
        faults::clear();
        SCOPED_TRACE("allocation " + std::to_string(n) + " failing");
        EXPECT_EQ(r.failure, "");
        EXPECT_TRUE(p.pixels == original) << "the pixels changed";
        if (!r.short_of_memory) {
            EXPECT_TRUE(r.palette == clean.palette) << "another palette";
            EXPECT_TRUE(r.indices == clean.indices) << "other indices";
        } else {
            EXPECT_TRUE(fired);
        }
        p.pixels = original;
        if (!fired || HasFailure()) break;
    }
    EXPECT_GT(n, 1) << "no allocation failed";
}

INSTANTIATE_TEST_SUITE_P(
    Work, PaletteMemory,
    ::testing::Values(
        MemoryCase{"reduced_dithered", 120, 90,
                   [](Picture& p, Outcome& r) {
                       return reduce(p, r, {16, true});
                   }},
        MemoryCase{"reduced_plain", 120, 90,
                   [](Picture& p, Outcome& r) {
                       return reduce(p, r, {16, false});
                   }},
        MemoryCase{"reduced_key", 120, 90,
                   [](Picture& p, Outcome& r) {
                       return reduce(p, r, {16, true, Rgb{0x808080}});
                   }},
        // more than one band of rows, and more than is dithered on the caller's thread
        MemoryCase{"mapped_dithered", 600, 520, map_dithered},
        MemoryCase{"shared", 120, 90, shared}),
    testing_support::CaseName{});

}  // namespace
