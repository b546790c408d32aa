// SPDX-License-Identifier: GPL-3.0-or-later
#include "palette/histogram.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <new>
#include <utility>

#include "palette/liq.hpp"
#include "palette/pixels.hpp"
#include "palette/team.hpp"

namespace palette {
namespace {

// Colours are counted in this many parts of their values, whatever the team.
constexpr int k_parts = 8;
constexpr std::uint32_t k_transparent = 0;
constexpr std::uint64_t k_key_weight = 2000;  // libimagequant's for a transparent pixel
constexpr std::uint32_t k_none = std::numeric_limits<std::uint32_t>::max();

std::uint64_t spread(std::uint32_t colour) { return colour * 0x9E3779B97F4A7C15ull; }
int part_of(std::uint32_t colour) { return static_cast<int>(spread(colour) >> 61); }

// libimagequant's posterization: the low bits of each channel given up and
// the top bits repeated in their place, all four channels at once.
std::uint32_t posterize(std::uint32_t colour, int bits) {
    if (bits == 0) return colour;
    const std::uint32_t channel = (255u >> bits << bits) & 0xFFu;
    const std::uint32_t high = (255u >> bits) ^ 0xFFu;
    const std::uint32_t mask = channel * 0x01010101u;
    const std::uint32_t high_mask = high * 0x01010101u;
    return (colour & mask) | ((colour & high_mask) >> (8 - bits));
}

// The colours of one part in order of first occurrence, with an open table
// of their places.
class PartCount {
  public:
    std::vector<CountedColour> colours;

    // The place of `colour`, first seen at pixel `at`, made when new.
    std::uint32_t place(std::uint32_t colour, std::uint32_t at) {
        if (2 * (colours.size() + 1) > slots_.size()) grow();
        std::size_t slot = slot_of(colour);
        for (; slots_[slot].place != 0; slot = (slot + 1) & (slots_.size() - 1)) {
            if (slots_[slot].colour == colour) return slots_[slot].place - 1;
        }
        colours.push_back({colour, at, 0});
        slots_[slot] = {colour, static_cast<std::uint32_t>(colours.size())};
        return static_cast<std::uint32_t>(colours.size() - 1);
    }

  private:
    // A colour beside its place, so that a look-up reads one line.
    struct Slot {
        std::uint32_t colour;
        std::uint32_t place;  // + 1; 0 is empty
    };
    std::vector<Slot> slots_;

    std::size_t slot_of(std::uint32_t colour) const {
        return static_cast<std::size_t>(spread(colour) >> 20) & (slots_.size() - 1);
    }
    void grow() {
        slots_.assign(std::max<std::size_t>(1024, slots_.size() * 2), Slot{0, 0});
        for (std::size_t i = 0; i < colours.size(); ++i) {
            std::size_t slot = slot_of(colours[i].colour);
            while (slots_[slot].place != 0) slot = (slot + 1) & (slots_.size() - 1);
            slots_[slot] = {colours[i].colour, static_cast<std::uint32_t>(i + 1)};
        }
    }
};

// What a count reads: the same for every part.
struct CountInput {
    Pixels pixels;
    std::optional<Rgb> key;
    const std::uint8_t* importance;
    int ignorebits;
    std::size_t max_colours;
};

// What the threads of a count share; the counters on lines of their own,
// away from what the threads read for every pixel.
struct Count {
    CountInput in;
    std::vector<PartCount>* parts;
    alignas(64) std::atomic<int> next{0};
    std::atomic<int> done{0};
    alignas(64) std::atomic<std::size_t> colours{0};  // of all parts, as they report them
    std::atomic<bool> too_many{false};                // more than max_colours: the count stops
};

// libimagequant's view of a pixel of ours.
std::uint32_t seen_as(const CountInput& in, std::uint32_t pixel) {
    const Rgb rgb = pixel & k_rgb;
    if (in.key && rgb == *in.key) return k_transparent;
    return posterize(rgb | k_alpha, in.ignorebits);
}

// A part reports its new colours to the count this many at a time (and at
// its end), and stops when all parts' are more than libimagequant takes.
constexpr std::size_t k_report_every = 4096;

bool report(Count& c, std::size_t& unreported) {
    if (c.colours.fetch_add(unreported) + unreported > c.in.max_colours) c.too_many = true;
    unreported = 0;
    return !c.too_many.load();
}

// Every pixel whose colour falls in `part`, counted into it. A run of one
// colour is found once.
void count_part(Count& c, int part, PartCount& into) {
    const CountInput in = c.in;
    const std::size_t count = pixel_count(in.pixels);
    std::uint32_t previous = ~in.pixels.data[0];  // not the first pixel
    std::uint32_t place = k_none;                 // previous's place, k_none when in another part
    std::size_t unreported = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t pixel = in.pixels.data[i];
        if (pixel != previous) {
            previous = pixel;
            const std::uint32_t colour = seen_as(in, pixel);
            place = k_none;
            if (part_of(colour) != part) continue;
            const std::size_t before = into.colours.size();
            place = into.place(colour, static_cast<std::uint32_t>(i));
            if (into.colours.size() != before && ++unreported == k_report_every &&
                !report(c, unreported))
                return;
        }
        if (place == k_none) continue;
        const bool transparent = into.colours[place].colour == k_transparent;
        into.colours[place].weight += transparent     ? k_key_weight
                                      : in.importance ? in.importance[i]
                                                      : 255u;
    }
    report(c, unreported);
}

void count_parts(void* data) {
    Count& c = *static_cast<Count*>(data);
    try {
        for (int part = c.next++; part < k_parts; part = c.next++) {
            count_part(c, part, (*c.parts)[static_cast<std::size_t>(part)]);
            ++c.done;
        }
    } catch (const std::bad_alloc&) {
        // this part stays uncounted
    }
}

// The parts' colours together, in order of first occurrence.
std::vector<CountedColour> merged(std::vector<PartCount>& parts) {
    std::size_t total = 0;
    for (const PartCount& p : parts) total += p.colours.size();
    std::vector<CountedColour> all;
    all.reserve(total);
    std::vector<std::size_t> at(parts.size(), 0);
    while (all.size() < total) {
        std::size_t best = parts.size();
        for (std::size_t p = 0; p < parts.size(); ++p) {
            if (at[p] == parts[p].colours.size()) continue;
            if (best == parts.size() ||
                parts[p].colours[at[p]].first < parts[best].colours[at[best]].first)
                best = p;
        }
        all.push_back(parts[best].colours[at[best]++]);
    }
    return all;
}

// How the colours go to libimagequant: `first` entries in a first list, then
// the rest, `total` in all (the colours, then copies of the first that weigh
// nothing), and whether their weights are capped here or by libimagequant.
struct ListShape {
    std::size_t first;
    std::size_t total;
    bool capped_here;
};

// libimagequant caps a colour's weight at a tenth of the pixels it was given
// (in its units, 128 to a flat pixel), in float as it computes it. It takes
// a list of n colours as n × n pixels (the first list's length for the width,
// all lists' lengths for the height).
float cap_of(std::size_t width, std::size_t height) {
    return 0.1f * static_cast<float>(width) * static_cast<float>(height);
}

// libimagequant sizes its table of colours by the first count it is given,
// and the order of its histogram follows the table's size: a first list of
// the length that gives the table the picture's size, and lists that make
// its cap the picture's to the last bit, where there are such; else one that
// is never below, and the weights capped here. Its sizes are for below 66000
// colours, below 200000 and more; it reserves room for a sixth of a list's
// n × n at once.
ListShape list_shape(Pixels pixels, std::size_t colours, int ignorebits, std::size_t max_colours) {
    const std::uint64_t surface = pixel_count(pixels);
    const std::uint64_t estimate = std::min<std::uint64_t>(
        max_colours,
        surface / (static_cast<std::uint64_t>(ignorebits) + (surface > 512 * 512 ? 6 : 5)));
    // 629² / 6 = 65940, 1095² / 6 = 199837, 1096² / 6 = 200202
    const std::size_t low = estimate < 66000 ? 1 : estimate < 200000 ? 630 : 1096;
    const std::size_t high = estimate < 66000 ? 629 : estimate < 200000 ? 1095 : 1096;
    const float cap =
        cap_of(static_cast<std::size_t>(pixels.width), static_cast<std::size_t>(pixels.height));
    for (std::size_t first = std::min<std::uint64_t>(high, surface / colours); first >= low;
         --first) {
        for (std::size_t total = surface / first; total <= surface / first + 1; ++total) {
            if (total >= std::max(colours, first) && cap_of(first, total) == cap)
                return {first, total, false};
        }
    }
    const std::size_t total = std::max<std::size_t>(
        {colours, high, static_cast<std::size_t>((surface + high - 1) / high)});
    return {high, total, true};
}

// A colour's weight as libimagequant takes it, capped at `cap` (its units).
unsigned capped(std::uint64_t weight, float cap) {
    if (static_cast<float>(weight) / 128.f > cap) return static_cast<unsigned>(cap * 128.f);
    return static_cast<unsigned>(std::min<std::uint64_t>(weight, 0xFFFFFFFFu));
}

std::vector<liq_histogram_entry> entries_of(std::span<const CountedColour> colours, Pixels pixels,
                                            ListShape shape) {
    const float cap = shape.capped_here ? cap_of(static_cast<std::size_t>(pixels.width),
                                                 static_cast<std::size_t>(pixels.height))
                                        : std::numeric_limits<float>::infinity();
    std::vector<liq_histogram_entry> entries;
    entries.reserve(shape.total);
    for (const CountedColour& c : colours) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(&c.colour);
        entries.push_back(
            {liq_color{bytes[0], bytes[1], bytes[2], bytes[3]}, capped(c.weight, cap)});
    }
    entries.resize(shape.total, liq_histogram_entry{entries.front().color, 0});
    return entries;
}

}  // namespace

CountRules count_rules(const liq_attr* attr) {
    const int speed = liq_get_speed(attr);
    CountRules rules;
    rules.ignorebits = std::max(liq_get_min_posterization(attr), speed >= 8 ? 1 : 0);
    rules.max_colours =
        (std::size_t{1} << 17) + (std::size_t{1} << 18) * static_cast<std::size_t>(10 - speed);
    return rules;
}

base::Status count_colours(Pixels pixels, std::optional<Rgb> key, const std::uint8_t* importance,
                           CountRules& rules, std::vector<CountedColour>& colours) {
    // As libimagequant does: a count of more colours than it takes starts
    // again with one more bit of each channel given up.
    for (;; ++rules.ignorebits) {
        std::vector<PartCount> parts(k_parts);
        Count c{{pixels, key, importance, rules.ignorebits, rules.max_colours}, &parts};
        run_on_team(count_parts, &c, std::clamp(team_threads(), 1, k_parts));
        if (c.too_many.load() && rules.ignorebits < 7) continue;
        if (c.done.load() != k_parts)
            return out_of_memory("not enough memory for counting the colours");
        colours = merged(parts);
        return {};
    }
}

base::Status add_counted(liq_histogram* histogram, const liq_attr* attr,
                         std::span<const CountedColour> colours, Pixels pixels, int ignorebits) {
    if (colours.empty()) return {};
    const ListShape shape =
        list_shape(pixels, colours.size(), ignorebits, count_rules(attr).max_colours);
    const std::vector<liq_histogram_entry> entries = entries_of(colours, pixels, shape);
    const int head = static_cast<int>(shape.first);
    const int rest = static_cast<int>(entries.size()) - head;
    liq_error error = liq_histogram_add_colors(histogram, attr, entries.data(), head, 0.0);
    if (error == LIQ_OK && rest > 0)
        error = liq_histogram_add_colors(histogram, attr, entries.data() + head, rest, 0.0);
    if (error == LIQ_OUT_OF_MEMORY)
        return out_of_memory("not enough memory for counting the colours");
    if (error != LIQ_OK) return liq_failure("counting the colours", error);
    return {};
}

}  // namespace palette
