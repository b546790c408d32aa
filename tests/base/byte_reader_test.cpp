// SPDX-License-Identifier: GPL-3.0-or-later
// The bounds-checked byte reader every parser reads through.
#include "base/byte_reader.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <limits>

namespace {

using base::ByteReader;

// Checks the reader base::ByteReader and the free function base::sub_span against one array of six
// bytes. A table of single reads pins value, byte order and position, each on a fresh reader. The
// plain tests after it take one reader through several calls, since a failure is state that the
// reader carries along. The sub_span table needs no reader and tries pairs of offset and length.
// The array ends in 0xFE 0xFF so that the signed reads meet a set top bit.
constexpr std::array<std::uint8_t, 6> k_bytes = {0x01, 0x02, 0x03, 0x04, 0xFE, 0xFF};

struct ReadCase {
    const char* name;
    // Takes the reader by reference so that a case can skip to its bytes first. The 64-bit result
    // holds unsigned 32-bit values and negative ones alike.
    std::function<std::int64_t(ByteReader&)> read;
    std::int64_t value;
    std::size_t position;  // after the read
};

class ByteReaderReads : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ByteReaderReads, GivesTheValueInItsByteOrder) {
    const ReadCase& c = GetParam();
    ByteReader r(k_bytes);
    EXPECT_EQ(c.read(r), c.value);
    EXPECT_EQ(r.position(), c.position);
    EXPECT_FALSE(r.failed());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ByteReaderReads,
    ::testing::Values(ReadCase{"u8", [](ByteReader& r) { return r.u8(); }, 0x01, 1},
                      ReadCase{"u16le", [](ByteReader& r) { return r.u16le(); }, 0x0201, 2},
                      ReadCase{"u16be", [](ByteReader& r) { return r.u16be(); }, 0x0102, 2},
                      ReadCase{"u32le", [](ByteReader& r) { return r.u32le(); }, 0x04030201, 4},
                      ReadCase{"u32be", [](ByteReader& r) { return r.u32be(); }, 0x01020304, 4},
                      ReadCase{"i16le_negative",
                               [](ByteReader& r) {
                                   // Leaves FE FF, which is 0xFFFE with the low byte first, so -2
                                   // as a signed 16-bit value.
                                   r.skip(4);
                                   return r.i16le();
                               },
                               -2, 6},
                      ReadCase{"i32le_negative",
                               [](ByteReader& r) {
                                   // Leaves 03 04 FE FF, read as 0xFFFE0403; without the sign the
                                   // 64-bit comparison would see a positive number.
                                   r.skip(2);
                                   return r.i32le();
                               },
                               static_cast<std::int32_t>(0xFFFE0403u), 6}),
    [](const auto& info) { return std::string(info.param.name); });

// A read that does not fit gives 0 and fails, the position goes to the end,
// and every read after it fails too, also one that would have fitted before.
TEST(ByteReader, AReadPastTheEndFailsAndStaysFailed) {
    ByteReader r(k_bytes);
    // Three bytes are left, one too few for a 32-bit read.
    r.skip(3);
    EXPECT_EQ(r.u32le(), 0u);
    EXPECT_TRUE(r.failed());
    EXPECT_EQ(r.position(), k_bytes.size());
    EXPECT_EQ(r.remaining(), 0u);
    EXPECT_EQ(r.u8(), 0u);
    EXPECT_TRUE(r.bytes(0).empty());
    EXPECT_TRUE(r.failed());
}

TEST(ByteReader, BytesSkipAndSeekStayInside) {
    ByteReader r(k_bytes);
    const auto two = r.bytes(2);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[1], 0x02);
    EXPECT_EQ(r.rest().size(), 4u);
    r.seek(k_bytes.size());  // the end itself is a place to be
    EXPECT_FALSE(r.failed());
    r.seek(1);
    // 1 + 5 is 6, exactly the end, so this still fits.
    r.skip(5);
    EXPECT_FALSE(r.failed());

    // Each overrun gets a reader of its own, because a failure sticks and would hide whether the
    // next call fails by itself.
    ByteReader past(k_bytes);
    past.seek(k_bytes.size() + 1);
    EXPECT_TRUE(past.failed());
    ByteReader too_many(k_bytes);
    EXPECT_TRUE(too_many.bytes(7).empty());
    EXPECT_TRUE(too_many.failed());
    ByteReader huge(k_bytes);
    huge.skip(std::numeric_limits<std::size_t>::max());
    EXPECT_TRUE(huge.failed());
}

struct SpanCase {
    const char* name;
    std::uint64_t offset;
    std::uint64_t length;
    bool inside;
};

class SubSpan : public ::testing::TestWithParam<SpanCase> {};

// Never forms offset + length: sums that would wrap are outside too.
TEST_P(SubSpan, IsGivenOnlyWhenItLiesWhollyInside) {
    const SpanCase& c = GetParam();
    std::span<const std::uint8_t> out;
    EXPECT_EQ(base::sub_span(k_bytes, c.offset, c.length, out), c.inside);
    if (c.inside) {
        EXPECT_EQ(out.size(), c.length);
        EXPECT_EQ(out.data(), k_bytes.data() + c.offset);
    }
}

constexpr std::uint64_t k_max = std::numeric_limits<std::uint64_t>::max();

// 2 + (k_max - 1) wraps to 0 and k_max + 2 wraps to 1; both would pass a check made on the sum.
INSTANTIATE_TEST_SUITE_P(Cases, SubSpan,
                         ::testing::Values(SpanCase{"whole", 0, 6, true},
                                           SpanCase{"empty_at_the_end", 6, 0, true},
                                           SpanCase{"one_past_the_end", 1, 6, false},
                                           SpanCase{"offset_past_the_end", 7, 0, false},
                                           SpanCase{"length_that_wraps", 2, k_max - 1, false},
                                           SpanCase{"offset_that_wraps", k_max, 2, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
