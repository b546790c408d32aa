// SPDX-License-Identifier: GPL-3.0-or-later
#include "palette/palette.hpp"

#include <libimagequant.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

// The OpenMP runtime's calls, in the runtime libimagequant is built with
// (GCC's libgomp on Debian). Declared here rather than through a compiler's
// <omp.h>, so that any compiler builds this file and links the same runtime.
extern "C" {
int omp_get_max_threads(void);
void omp_set_num_threads(int threads);
int omp_get_dynamic(void);
void omp_set_dynamic(int dynamic);
int omp_pause_resource_all(int kind);  // kind 1: omp_pause_soft
// What "#pragma omp parallel num_threads(n)" compiles to.
void GOMP_parallel(void (*fn)(void*), void* data, unsigned threads, unsigned flags);
}

namespace palette {
namespace {

// 16384 × 16384: see max_pixels() in the header for what that costs.
// (libimagequant itself takes at most INT_MAX / 4 pixels.)
constexpr std::uint64_t k_max_pixels = std::uint64_t{16384} * 16384;

// pngquant's default: speed 3 halves the pace for about 1 % less error,
// speed 5 and above lose more error than they win time.
constexpr int k_speed = 4;

// libimagequant sums colours per OpenMP thread in fixed slices, so the
// rounding of its averages follows the size of the team. A team of fixed size,
// whatever the machine or OMP_NUM_THREADS say, keeps the output the same
// everywhere (unless OMP_THREAD_LIMIT is set below it, or the system cannot
// start that many threads: see ThreadTeam).
constexpr int k_threads = 8;

// libimagequant first counts a picture's colours at full precision and, when
// they are more than its table holds (2^17 + 6 × 2^18 entries at speed 4),
// counts them all again at 7 bits a channel. A picture of more pixels than
// that may have that many colours, and the first count would most likely be
// in vain (it is the longest step for a photo): such a picture is counted at
// 7 bits from the start (without dithering: a dithered picture keeps the
// palette libimagequant always gave it). The palette is refined on the picture itself
// afterwards (two steps of k-means, see refine), which gives back the bit and
// a little more.
constexpr std::uint64_t k_histogram_entries =
    (std::uint64_t{1} << 17) + 6 * (std::uint64_t{1} << 18);

// A picture reduced without dithering is mapped onto its palette in bands of
// this many rows, each on a thread of the team. Bands do not follow the number
// of threads: the output is the same with any.
constexpr int k_band_rows = 256;
constexpr int k_refine_steps = 2;

constexpr std::uint32_t k_alpha = 0xFF000000u;
constexpr std::uint32_t k_rgb = 0x00FFFFFFu;

struct AttrDeleter {
    void operator()(liq_attr* attr) const { liq_attr_destroy(attr); }
};
struct ImageDeleter {
    void operator()(liq_image* image) const { liq_image_destroy(image); }
};
struct HistogramDeleter {
    void operator()(liq_histogram* histogram) const { liq_histogram_destroy(histogram); }
};
struct ResultDeleter {
    void operator()(liq_result* result) const { liq_result_destroy(result); }
};
using Attr = std::unique_ptr<liq_attr, AttrDeleter>;
using Image = std::unique_ptr<liq_image, ImageDeleter>;
using Result = std::unique_ptr<liq_result, ResultDeleter>;

// How many threads the system lets this process start beside the caller
// right now, up to `wanted`: that many are started, all live at once, and end
// again. Threads of the default stack size, which the OpenMP runtime's are too.
int startable_threads(int wanted) {
    std::mutex mutex;
    std::condition_variable released;
    bool go = false;
    std::vector<std::thread> started;
    try {
        started.reserve(static_cast<std::size_t>(wanted));
        for (int i = 0; i < wanted; ++i) {
            started.emplace_back([&] {
                std::unique_lock<std::mutex> lock(mutex);
                released.wait(lock, [&] { return go; });
            });
        }
    } catch (const std::system_error&) {
        // no more threads now: the team is smaller
    } catch (const std::bad_alloc&) {
    }
    {
        const std::lock_guard<std::mutex> lock(mutex);
        go = true;
    }
    released.notify_all();
    for (std::thread& t : started) t.join();
    return static_cast<int>(started.size());
}

void no_work(void*) {}

// One team at a time: no other team's threads take the room of a team's
// threads between their count and their start.
std::mutex g_one_team;

// The OpenMP team libimagequant runs with, for the calling thread, for as
// long as the object lives; the earlier settings come back afterwards. The
// OpenMP runtime ends the process when it cannot start a thread, so the team
// is only as large as the system lets us start twice over (k_threads unless
// it is short of memory or threads), which leaves room for what other
// threads allocate meanwhile, and it is started here, at once:
// libimagequant's parallel loops then reuse its threads and start none of
// their own. At the end the threads are ended, so that no idle team holds
// their stacks.
class ThreadTeam {
  public:
    ThreadTeam() : lock_(g_one_team), threads_(omp_get_max_threads()), dynamic_(omp_get_dynamic()) {
        omp_set_dynamic(0);
        const int spare = startable_threads(2 * (k_threads - 1));
        const int size = 1 + std::max(0, spare - (k_threads - 1));
        omp_set_num_threads(size);
        GOMP_parallel(no_work, nullptr, static_cast<unsigned>(size), 0);
    }
    ~ThreadTeam() {
        omp_pause_resource_all(1);
        omp_set_num_threads(threads_);
        omp_set_dynamic(dynamic_);
    }
    ThreadTeam(const ThreadTeam&) = delete;
    ThreadTeam& operator=(const ThreadTeam&) = delete;

  private:
    std::lock_guard<std::mutex> lock_;
    int threads_;
    int dynamic_;
};

// libimagequant reads RGBA bytes; in memory our values are R, G, B, 0. The
// alpha byte is set in place, without a copy of the picture, and cleared again
// unless the picture has been overwritten with its result. Pixels of the key
// colour stay at alpha 0: libimagequant keeps them apart as transparent.
class OpaqueAlpha {
  public:
    OpaqueAlpha(std::uint32_t* data, std::size_t count, std::optional<Rgb> key = std::nullopt)
        : data_(data), count_(count) {
        if (!key) {
            for (std::size_t i = 0; i < count_; ++i) data_[i] |= k_alpha;
            return;
        }
        for (std::size_t i = 0; i < count_; ++i)
            data_[i] = (data_[i] & k_rgb) == *key ? data_[i] & k_rgb : data_[i] | k_alpha;
    }
    ~OpaqueAlpha() {
        if (!data_) return;
        for (std::size_t i = 0; i < count_; ++i) data_[i] &= k_rgb;
    }
    OpaqueAlpha(const OpaqueAlpha&) = delete;
    OpaqueAlpha& operator=(const OpaqueAlpha&) = delete;

  private:
    std::uint32_t* data_;
    std::size_t count_;
};

int red(Rgb c) { return static_cast<int>(c & 0xFF); }
int green(Rgb c) { return static_cast<int>((c >> 8) & 0xFF); }
int blue(Rgb c) { return static_cast<int>((c >> 16) & 0xFF); }
Rgb pack(int r, int g, int b) {
    return static_cast<Rgb>(r) | (static_cast<Rgb>(g) << 8) | (static_cast<Rgb>(b) << 16);
}

std::size_t pixel_count(Pixels pixels) {
    return static_cast<std::size_t>(pixels.width) * static_cast<std::size_t>(pixels.height);
}

std::optional<std::string> check_picture(Pixels pixels) {
    if (!pixels.data || pixels.width < 1 || pixels.height < 1) return "the picture has no pixels";
    const std::uint64_t count =
        static_cast<std::uint64_t>(pixels.width) * static_cast<std::uint64_t>(pixels.height);
    if (count > k_max_pixels) {
        return "the picture of " + std::to_string(pixels.width) + " x " +
               std::to_string(pixels.height) +
               " pixels is too large for colour reduction (at most " +
               std::to_string(k_max_pixels) + " pixels)";
    }
    return std::nullopt;
}

// Whether the picture has more than `limit` (at most 256) distinct colours,
// the key colour counted whether a pixel has it or not; stops at the first
// colour past the limit.
bool has_more_colours_than(Pixels pixels, int limit, std::optional<Rgb> key = std::nullopt) {
    constexpr std::size_t k_slots = 1024;  // over twice 257: probe runs stay short
    constexpr std::uint32_t k_empty = 0xFFFFFFFFu;
    std::array<std::uint32_t, k_slots> slots;
    slots.fill(k_empty);
    int seen = 0;
    if (key) {
        slots[(*key * 0x9E3779B1u) >> 22] = *key;
        seen = 1;
    }
    std::uint32_t previous = k_empty;
    const std::size_t count = pixel_count(pixels);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t c = pixels.data[i] & k_rgb;
        if (c == previous) continue;
        previous = c;
        std::size_t slot = (c * 0x9E3779B1u) >> 22;
        while (slots[slot] != k_empty && slots[slot] != c) slot = (slot + 1) % k_slots;
        if (slots[slot] == c) continue;
        if (++seen > limit) return true;
        slots[slot] = c;
    }
    return false;
}

// One colour for the whole picture: its mean, the colour of least squared error.
void fill_with_mean(Pixels pixels) {
    const std::size_t count = pixel_count(pixels);
    std::uint64_t sum[3] = {};
    for (std::size_t i = 0; i < count; ++i) {
        const Rgb c = pixels.data[i];
        sum[0] += static_cast<std::uint64_t>(red(c));
        sum[1] += static_cast<std::uint64_t>(green(c));
        sum[2] += static_cast<std::uint64_t>(blue(c));
    }
    auto mean = [count](std::uint64_t s) { return static_cast<int>((s + count / 2) / count); };
    std::fill_n(pixels.data, count, pack(mean(sum[0]), mean(sum[1]), mean(sum[2])));
}

std::string liq_failure(const char* step, liq_error error) {
    switch (error) {
        case LIQ_OUT_OF_MEMORY:
            return std::string("not enough memory for ") + step;
        case LIQ_ABORTED:
            return std::string(step) + " was aborted";
        default:
            return std::string("libimagequant failed at ") + step + " (error " +
                   std::to_string(error) + ")";
    }
}

// The nearest entry of `colours` to c, leaving out entry `skip`.
std::size_t nearest_other(Rgb c, const std::array<Rgb, 256>& colours, unsigned count,
                          unsigned skip) {
    std::size_t best = skip;
    int best_distance = 1 << 30;
    for (unsigned i = 0; i < count; ++i) {
        if (i == skip) continue;
        const int dr = red(c) - red(colours[i]), dg = green(c) - green(colours[i]),
                  db = blue(c) - blue(colours[i]);
        const int d = dr * dr + dg * dg + db * db;
        if (d < best_distance) best_distance = d, best = i;
    }
    return best;
}

// libimagequant's palette, beside its indices.
struct Quantized {
    std::array<Rgb, 256> colours{};
    unsigned count = 0;
};

// With a key colour, libimagequant's transparent entry stands for the key:
// key pixels (alpha 0) take it, every other pixel an opaque entry.
std::optional<std::string> place_key(Pixels pixels, const liq_palette& chosen, Quantized& q,
                                     unsigned char* indices, Rgb key) {
    unsigned transparent = chosen.count;
    for (unsigned i = 0; i < chosen.count && transparent == chosen.count; ++i)
        if (chosen.entries[i].a == 0) transparent = i;
    if (transparent == chosen.count) return "libimagequant kept no place for the key colour";
    q.colours[transparent] = key;
    const std::size_t count = pixel_count(pixels);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t c = pixels.data[i];
        if ((c & k_alpha) == 0) {
            indices[i] = static_cast<unsigned char>(transparent);
        } else if (indices[i] == transparent) {
            indices[i] = static_cast<unsigned char>(
                nearest_other(c & k_rgb, q.colours, chosen.count, transparent));
        }
    }
    return std::nullopt;
}

// Maps the picture onto the palette of a reduction without dithering, after
// steps that bring the palette closer to the picture (see the definition below).
std::optional<std::string> map_reduced(Pixels pixels, Quantized& q, std::optional<Rgb> key,
                                       unsigned key_index, std::uint8_t* indices);

// libimagequant's memory. It does not check every allocation it makes, and
// one it does not check may fail where memory is short: a reduction holds a
// reserve, given back at the first failure so that the allocation can be
// made after all and libimagequant can finish on it. Only when an allocation
// fails even then does libimagequant see a failure, and the reduction fails
// whatever libimagequant says (it may have done without something and chosen
// other colours). One reduction runs at a time (ThreadTeam), its team's
// threads allocating too.
class LiqMemory {
  public:
    // The reserve for a picture of this many pixels: libimagequant's maps of
    // a picture take a few bytes a pixel.
    explicit LiqMemory(std::size_t pixels) {
        const std::size_t bytes =
            std::clamp<std::size_t>(pixels * 4, std::size_t{1} << 20, std::size_t{64} << 20);
        g_reserve.store(std::malloc(bytes));
        g_refused.store(false);
    }
    ~LiqMemory() { std::free(g_reserve.exchange(nullptr)); }
    LiqMemory(const LiqMemory&) = delete;
    LiqMemory& operator=(const LiqMemory&) = delete;

    bool reserved() const { return g_reserve.load() != nullptr; }
    // True when libimagequant was refused memory.
    static bool refused() { return g_refused.load(); }

    static void* allocate(std::size_t size) {
        if (void* p = std::malloc(size)) return p;
        std::free(g_reserve.exchange(nullptr));
        if (void* p = std::malloc(size)) return p;
        g_refused.store(true);
        return nullptr;
    }
    static void release(void* p) { std::free(p); }

  private:
    static inline std::atomic<void*> g_reserve{nullptr};
    static inline std::atomic<bool> g_refused{false};
};

// The settings of a reduction to `colours` colours of a picture of `pixels`
// pixels; dithered, the palette is libimagequant's as it always was.
std::optional<std::string> set_up(liq_attr* attr, int colours, std::size_t pixels, bool dither) {
    liq_error error = liq_set_max_colors(attr, colours);
    if (error == LIQ_OK) error = liq_set_speed(attr, k_speed);
    if (error == LIQ_OK && !dither && pixels > k_histogram_entries)
        error = liq_set_min_posterization(attr, 1);
    if (error != LIQ_OK) return liq_failure("its settings", error);
    return std::nullopt;
}

// The picture remapped by libimagequant with its own Floyd–Steinberg
// dithering (level 1.0), which dithers less where edges and noise hide the
// steps between colours and fully in smooth areas, where they show; the
// palette is refined while remapping and taken afterwards.
std::optional<std::string> remap_dithered(Pixels pixels, ReduceOptions options, liq_image* image,
                                          liq_result* result, unsigned char* indices,
                                          Quantized& q) {
    const std::size_t count = pixel_count(pixels);
    liq_error error = liq_set_dithering_level(result, 1.0f);
    if (error == LIQ_OK) error = liq_write_remapped_image(result, image, indices, count);
    if (error != LIQ_OK) return liq_failure("remapping the picture", error);
    const liq_palette* chosen = liq_get_palette(result);
    if (!chosen || chosen->count < 1 || chosen->count > static_cast<unsigned>(options.colours)) {
        return "libimagequant gave no usable palette";
    }
    q.count = chosen->count;
    for (unsigned i = 0; i < chosen->count; ++i) {
        const liq_color& e = chosen->entries[i];
        q.colours[i] = pack(e.r, e.g, e.b);
    }
    if (std::any_of(indices, indices + count, [&](unsigned char i) { return i >= chosen->count; }))
        return "libimagequant gave an index beyond its palette";
    if (LiqMemory::refused()) return "not enough memory for colour reduction";
    if (options.key) return place_key(pixels, *chosen, q, indices, *options.key);
    return std::nullopt;
}

// libimagequant's palette for the picture, then the picture mapped onto it,
// one index a pixel into `indices` (width × height, top row first). The
// pixels are left as they were. Runs on a thread whose team is started, with
// the memory reserve held.
std::optional<std::string> quantize_into(Pixels pixels, ReduceOptions options,
                                         unsigned char* indices, Quantized& q) {
    const std::size_t count = pixel_count(pixels);
    const Attr attr(liq_attr_create_with_allocator(LiqMemory::allocate, LiqMemory::release));
    if (!attr) return "not enough memory for colour reduction";
    if (auto failed = set_up(attr.get(), options.colours, count, options.dither)) return failed;

    const OpaqueAlpha opaque(pixels.data, count, options.key);
    // Gamma 0: libimagequant's default, sRGB.
    const Image image(
        liq_image_create_rgba(attr.get(), pixels.data, pixels.width, pixels.height, 0.0));
    if (!image) return "libimagequant cannot take a picture of this size (or memory ran out)";
    // The key colour's place: a transparent entry the palette always keeps.
    if (options.key) {
        const liq_error error = liq_image_add_fixed_color(image.get(), liq_color{0, 0, 0, 0});
        if (error != LIQ_OK) return liq_failure("its settings", error);
    }

    liq_result* quantized = nullptr;
    const liq_error error = liq_image_quantize(image.get(), attr.get(), &quantized);
    const Result result(quantized);
    if (error != LIQ_OK) return liq_failure("choosing the palette", error);
    if (!result) return "libimagequant chose no palette";
    if (options.dither)
        return remap_dithered(pixels, options, image.get(), result.get(), indices, q);
    const liq_palette* chosen = liq_get_palette(result.get());
    if (!chosen || chosen->count < 1 || chosen->count > static_cast<unsigned>(options.colours)) {
        return "libimagequant gave no usable palette";
    }
    if (LiqMemory::refused()) return "not enough memory for colour reduction";
    // With a key colour, libimagequant's transparent entry stands for the key.
    unsigned key_index = chosen->count;
    q.count = chosen->count;
    for (unsigned i = 0; i < chosen->count; ++i) {
        const liq_color& e = chosen->entries[i];
        q.colours[i] = pack(e.r, e.g, e.b);
        if (options.key && e.a == 0 && key_index == chosen->count) key_index = i;
    }
    if (options.key && key_index == chosen->count)
        return "libimagequant kept no place for the key colour";
    if (options.key) q.colours[key_index] = *options.key;
    return map_reduced(pixels, q, options.key, key_index, indices);
}

// Work for libimagequant (a reduction, a shared palette's histogram) handed
// to the reduction thread.
struct Job {
    const std::function<std::optional<std::string>()>* work;
    std::optional<std::string> answer;
    bool out_of_memory = false;  // the answer could not be made
    bool done = false;
};

}  // namespace

// The reduction thread and the one job it may hold.
struct ReductionThread::State {
    std::mutex mutex;
    std::condition_variable changed;
    Job* job = nullptr;
    bool team_started = false;
    bool stop = false;
    std::thread thread;

    void serve() {
        const ThreadTeam team;
        std::unique_lock<std::mutex> lock(mutex);
        team_started = true;
        changed.notify_all();
        while (true) {
            changed.wait(lock, [&] { return stop || (job && !job->done); });
            if (stop) return;
            Job& current = *job;
            lock.unlock();
            try {
                current.answer = (*current.work)();
            } catch (const std::bad_alloc&) {
                current.out_of_memory = true;
            }
            lock.lock();
            current.done = true;
            changed.notify_all();
        }
    }

    std::optional<std::string> run(const std::function<std::optional<std::string>()>& work) {
        Job mine{&work, {}, false, false};
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return job == nullptr; });
        job = &mine;
        changed.notify_all();
        changed.wait(lock, [&] { return mine.done; });
        job = nullptr;
        changed.notify_all();
        lock.unlock();
        if (mine.out_of_memory) throw std::bad_alloc();
        return std::move(mine.answer);
    }
};

namespace {

std::atomic<ReductionThread::State*> g_reduction_thread{nullptr};

// Runs work for libimagequant on the reduction thread when there is one,
// else here with a team of its own; one at a time either way.
std::optional<std::string> with_team(const std::function<std::optional<std::string>()>& work) {
    if (ReductionThread::State* service = g_reduction_thread.load()) return service->run(work);
    const ThreadTeam team;
    return work();
}

// A reduction with the memory reserve held, into `indices`.
std::optional<std::string> quantize(Pixels pixels, ReduceOptions options, unsigned char* indices,
                                    Quantized& q) {
    return with_team([&]() -> std::optional<std::string> {
        const LiqMemory memory(pixel_count(pixels));
        if (!memory.reserved()) return "not enough memory for colour reduction";
        return quantize_into(pixels, options, indices, q);
    });
}

// The same, the picture overwritten with the colours of its indices.
std::optional<std::string> quantize_in_place(Pixels pixels, ReduceOptions options) {
    const std::size_t count = pixel_count(pixels);
    std::unique_ptr<unsigned char[]> indices(new (std::nothrow) unsigned char[count]);
    if (!indices) return "not enough memory for the palette indices of colour reduction";
    Quantized q;
    if (auto failed = quantize(pixels, options, indices.get(), q)) return failed;
    for (std::size_t i = 0; i < count; ++i) pixels.data[i] = q.colours[indices[i]];
    return std::nullopt;
}

// Nearest palette colour by squared RGB distance, ties to the lowest index.
// Colour space is cut into 32 × 32 × 32 cells of 8 levels a side. For a cell,
// the entry whose farthest point of the cell is nearest gives a bound, and
// only entries that come within that bound of the cell can be nearest for any
// colour in it: the cell's candidates, worked out on first use and kept in
// index order. A colour is then matched against its cell's few candidates,
// and a direct-mapped cache remembers recent answers.
//
// Entries of the key colour, when one is given, are left out, unless the
// palette holds nothing else.
class Nearest {
  public:
    explicit Nearest(std::span<const Rgb> palette, std::optional<Rgb> key = std::nullopt)
        : cell_first_(k_cells, k_unbuilt),
          cell_count_(k_cells, 0),
          cache_keys_(k_cache_slots, k_empty),
          cache_values_(k_cache_slots) {
        const bool only_key =
            key && std::all_of(palette.begin(), palette.end(), [&](Rgb c) { return c == *key; });
        for (const Rgb c : palette) {
            entries_.push_back({red(c), green(c), blue(c)});
            usable_.push_back(!key || only_key || c != *key);
        }
        // Room for every cell's candidates at once: cells built while the
        // picture is mapped never allocate (untouched pages cost nothing).
        candidates_.reserve(k_cells * entries_.size());
    }

    int find(Rgb colour) {
        const std::size_t slot = (colour * 0x9E3779B1u) >> (32 - k_cache_bits);
        if (cache_keys_[slot] == colour) return cache_values_[slot];
        const std::array<int, 3> c = {red(colour), green(colour), blue(colour)};
        const std::size_t cell =
            static_cast<std::size_t>(((c[0] >> 3) << 10) | ((c[1] >> 3) << 5) | (c[2] >> 3));
        if (cell_first_[cell] == k_unbuilt) build(cell);
        const std::uint8_t* candidate = candidates_.data() + cell_first_[cell];
        int best_index = candidate[0];
        int best_distance = distance(entries_[best_index], c);
        for (int i = 1; i < cell_count_[cell]; ++i) {
            const int d = distance(entries_[candidate[i]], c);
            if (d < best_distance) best_distance = d, best_index = candidate[i];
        }
        cache_keys_[slot] = colour;
        cache_values_[slot] = static_cast<std::uint8_t>(best_index);
        return best_index;
    }

  private:
    static constexpr std::size_t k_cells = 32 * 32 * 32;
    static constexpr std::uint32_t k_unbuilt = 0xFFFFFFFFu;
    static constexpr int k_cache_bits = 16;
    static constexpr std::size_t k_cache_slots = std::size_t{1} << k_cache_bits;
    static constexpr std::uint32_t k_empty = 0xFFFFFFFFu;  // no colour has bits 24-31 set

    static int distance(const std::array<int, 3>& a, const std::array<int, 3>& b) {
        const int dr = a[0] - b[0], dg = a[1] - b[1], db = a[2] - b[2];
        return dr * dr + dg * dg + db * db;
    }

    void build(std::size_t cell) {
        const std::array<int, 3> low = {static_cast<int>(cell >> 10) << 3,
                                        static_cast<int>((cell >> 5) & 31) << 3,
                                        static_cast<int>(cell & 31) << 3};
        std::array<int, 256> nearest_point{};
        int bound = 1 << 30;
        for (std::size_t i = 0; i < entries_.size(); ++i) {
            if (!usable_[i]) continue;
            int near = 0, far = 0;
            for (int ch = 0; ch < 3; ++ch) {
                const int v = entries_[i][ch], lo = low[ch], hi = low[ch] + 7;
                const int inside = std::clamp(v, lo, hi) - v;
                const int outer = std::max(v - lo, hi - v);
                near += inside * inside;
                far += outer * outer;
            }
            nearest_point[i] = near;
            bound = std::min(bound, far);
        }
        // Within the bound, not below it: an entry that only ties must stay, for the lower index.
        cell_first_[cell] = static_cast<std::uint32_t>(candidates_.size());
        for (std::size_t i = 0; i < entries_.size(); ++i) {
            if (usable_[i] && nearest_point[i] <= bound)
                candidates_.push_back(static_cast<std::uint8_t>(i));
        }
        cell_count_[cell] = static_cast<std::uint16_t>(candidates_.size() - cell_first_[cell]);
    }

    std::vector<std::array<int, 3>> entries_;
    std::vector<bool> usable_;
    std::vector<std::uint32_t> cell_first_;  // into candidates_, or k_unbuilt
    std::vector<std::uint16_t> cell_count_;
    std::vector<std::uint8_t> candidates_;
    std::vector<std::uint32_t> cache_keys_;
    std::vector<std::uint8_t> cache_values_;
};

// Where the mapping puts its answers: one palette index a pixel (top row
// first) when `indices` is given, else each pixel's new colour in place. A
// key pixel takes the key's first entry.
struct Mapping {
    std::span<const Rgb> palette;
    std::optional<Rgb> key;
    int key_index = -1;
    std::uint8_t* indices = nullptr;

    int index_of(Nearest& nearest, Rgb c) const {
        return key && c == *key ? key_index : nearest.find(c);
    }
    void put(Pixels pixels, std::size_t i, int index) const {
        if (indices) {
            indices[i] = static_cast<std::uint8_t>(index);
        } else {
            pixels.data[i] = palette[static_cast<std::size_t>(index)];
        }
    }
};

// Rows [first, end) of the picture.
struct Rows {
    int first;
    int end;
};

void map_nearest(Pixels pixels, const Mapping& m, Nearest& nearest, Rows rows) {
    const std::size_t width = static_cast<std::size_t>(pixels.width);
    const std::size_t end = static_cast<std::size_t>(rows.end) * width;
    std::uint32_t previous = pixels.data[static_cast<std::size_t>(rows.first) * width] & k_rgb;
    int mapped = m.index_of(nearest, previous);
    for (std::size_t i = static_cast<std::size_t>(rows.first) * width; i < end; ++i) {
        const std::uint32_t c = pixels.data[i] & k_rgb;
        if (c != previous) {
            previous = c;
            mapped = m.index_of(nearest, c);
        }
        m.put(pixels, i, mapped);
    }
}

// Floyd–Steinberg with rows taken in alternating directions (left to right on
// even rows), errors kept in sixteenths of a level, one cell of margin at each
// end of a row for the shares that fall off the picture. Each pixel's colour
// plus its share is clamped to 0..255 before matching, so errors stay within
// one level range and cannot build up. A key pixel keeps its colour; the
// error that reaches it is dropped and it spreads none.
void map_dithered(Pixels pixels, const Mapping& m, Nearest& nearest, Rows rows) {
    const std::size_t width = static_cast<std::size_t>(pixels.width);
    std::vector<int> current((width + 2) * 3, 0);
    std::vector<int> next((width + 2) * 3, 0);
    auto share = [](int sixteenths) { return (sixteenths + 8) >> 4; };
    for (int y = rows.first; y < rows.end; ++y) {
        std::uint32_t* row = pixels.data + static_cast<std::size_t>(y) * width;
        const bool forward = y % 2 == 0;
        const std::ptrdiff_t step = forward ? 3 : -3;
        std::fill(next.begin(), next.end(), 0);
        for (std::size_t k = 0; k < width; ++k) {
            const std::size_t x = forward ? k : width - 1 - k;
            const std::size_t cell = (x + 1) * 3;
            const std::size_t at = static_cast<std::size_t>(y) * width + x;
            const Rgb original = row[x] & k_rgb;
            if (m.key && original == *m.key) {
                m.put(pixels, at, m.key_index);
                continue;
            }
            const std::array<int, 3> levels = {red(original), green(original), blue(original)};
            std::array<int, 3> want{};
            for (int ch = 0; ch < 3; ++ch)
                want[ch] = std::clamp(levels[ch] + share(current[cell + ch]), 0, 255);
            const int index = nearest.find(pack(want[0], want[1], want[2]));
            const Rgb chosen = m.palette[static_cast<std::size_t>(index)];
            m.put(pixels, at, index);
            const std::array<int, 3> got = {red(chosen), green(chosen), blue(chosen)};
            for (int ch = 0; ch < 3; ++ch) {
                const int e = want[ch] - got[ch];
                current[static_cast<std::size_t>(static_cast<std::ptrdiff_t>(cell) + step) + ch] +=
                    7 * e;
                next[static_cast<std::size_t>(static_cast<std::ptrdiff_t>(cell) - step) + ch] +=
                    3 * e;
                next[cell + ch] += 5 * e;
                next[static_cast<std::size_t>(static_cast<std::ptrdiff_t>(cell) + step) + ch] += e;
            }
        }
        std::swap(current, next);
    }
}

// Runs a band's work for every band of the picture (k_band_rows rows each) on
// the threads of the calling thread's team, each thread with a worker of its
// own (make_worker() gives one: a callable taking the band's rows), each band
// once, in no fixed order. A thread that cannot make its worker for want of
// memory takes no band; false when some band was left undone so.
template <typename MakeWorker>
bool for_each_band(Pixels pixels, MakeWorker make_worker) {
    struct Shared {
        MakeWorker* make;
        int height;
        int bands;
        std::atomic<int> next{0};
        std::atomic<int> done{0};
    };
    const int bands = (pixels.height + k_band_rows - 1) / k_band_rows;
    Shared shared{&make_worker, pixels.height, bands};
    auto run = [](void* data) {
        Shared& s = *static_cast<Shared*>(data);
        try {
            auto worker = (*s.make)();
            for (int band = s.next++; band < s.bands; band = s.next++) {
                worker(Rows{band * k_band_rows, std::min(s.height, (band + 1) * k_band_rows)});
                ++s.done;
            }
        } catch (const std::bad_alloc&) {
            // this thread's band, if it had one, stays undone
        }
    };
    const int threads = std::clamp(omp_get_max_threads(), 1, bands);
    GOMP_parallel(run, &shared, static_cast<unsigned>(threads), 0);
    return shared.done.load() == bands;
}

// One step of k-means on the picture itself: each entry moves to the mean of
// the pixels nearest to it (in whole levels, rounded); an entry no pixel is
// nearest to, and the key's, stay. The sums are whole numbers, so the step
// comes out the same however the bands are shared among threads.
bool refine(Pixels pixels, const Mapping& m, Quantized& q) {
    using Sums = std::array<std::uint64_t, 4>;  // red, green, blue, pixels
    const std::size_t bands =
        static_cast<std::size_t>((pixels.height + k_band_rows - 1) / k_band_rows);
    std::vector<Sums> sums(bands * 256, Sums{});
    const std::size_t width = static_cast<std::size_t>(pixels.width);
    const bool all_done = for_each_band(pixels, [&] {
        return [&, nearest = Nearest(m.palette, m.key)](Rows rows) mutable {
            Sums* band = sums.data() + static_cast<std::size_t>(rows.first / k_band_rows) * 256;
            const std::uint32_t* p = pixels.data + static_cast<std::size_t>(rows.first) * width;
            const std::uint32_t* end = pixels.data + static_cast<std::size_t>(rows.end) * width;
            for (; p < end; ++p) {
                const Rgb c = *p & k_rgb;
                if (m.key && c == *m.key) continue;
                const int index = nearest.find(c);
                Sums& e = band[static_cast<std::size_t>(index)];
                e[0] += static_cast<std::uint64_t>(red(c));
                e[1] += static_cast<std::uint64_t>(green(c));
                e[2] += static_cast<std::uint64_t>(blue(c));
                ++e[3];
            }
        };
    });
    if (!all_done) return false;
    for (unsigned i = 0; i < q.count; ++i) {
        Sums total{};
        for (std::size_t b = 0; b < bands; ++b)
            for (std::size_t k = 0; k < total.size(); ++k) total[k] += sums[b * 256 + i][k];
        const std::uint64_t n = total[3];
        if (n == 0 || (m.key && static_cast<int>(i) == m.key_index)) continue;
        auto mean = [n](std::uint64_t sum) { return static_cast<int>((sum + n / 2) / n); };
        q.colours[i] = pack(mean(total[0]), mean(total[1]), mean(total[2]));
    }
    return true;
}

// Without dithering: the palette is first refined on the picture
// (k_refine_steps steps of refine), then every pixel takes its nearest entry,
// band by band on the reduction's team. Runs on a thread whose team is started.
std::optional<std::string> map_reduced(Pixels pixels, Quantized& q, std::optional<Rgb> key,
                                       unsigned key_index, std::uint8_t* indices) {
    try {
        const std::span<const Rgb> chosen(q.colours.data(), q.count);
        const Mapping m{chosen, key, static_cast<int>(key_index), indices};
        for (int step = 0; step < k_refine_steps; ++step)
            if (!refine(pixels, m, q))
                return "not enough memory for mapping the picture onto its palette";
        const bool all_done = for_each_band(pixels, [&] {
            return [&, nearest = Nearest(chosen, key)](Rows rows) mutable {
                map_nearest(pixels, m, nearest, rows);
            };
        });
        if (!all_done) return "not enough memory for mapping the picture onto its palette";
    } catch (const std::bad_alloc&) {
        return "not enough memory for mapping the picture onto its palette";
    }
    return std::nullopt;
}

}  // namespace

std::uint64_t max_pixels() { return k_max_pixels; }

ReductionThread::ReductionThread() {
    try {
        auto state = std::make_unique<State>();
        state->thread = std::thread([s = state.get()] { s->serve(); });
        std::unique_lock<std::mutex> lock(state->mutex);
        state->changed.wait(lock, [&] { return state->team_started; });
        lock.unlock();
        state_ = std::move(state);
        g_reduction_thread.store(state_.get());
    } catch (const std::system_error&) {
        // no thread now: each reduction starts its team itself
    } catch (const std::bad_alloc&) {
    }
}

ReductionThread::~ReductionThread() {
    if (!state_) return;
    g_reduction_thread.store(nullptr);
    {
        const std::lock_guard<std::mutex> lock(state_->mutex);
        state_->stop = true;
    }
    state_->changed.notify_all();
    state_->thread.join();
}

std::optional<std::string> reduce_colours(Pixels pixels, ReduceOptions options) {
    if (options.colours < 1 || options.colours > 256) {
        return "the number of colours must be 1 to 256, not " + std::to_string(options.colours);
    }
    if (options.key && options.colours < 2)
        return "a key colour leaves no room in a palette of 1 colour";
    if (auto problem = check_picture(pixels)) return problem;
    if (!has_more_colours_than(pixels, options.colours, options.key)) return std::nullopt;
    if (options.colours == 1) {
        // libimagequant makes palettes of 2 colours or more.
        fill_with_mean(pixels);
        return std::nullopt;
    }
    return quantize_in_place(pixels, options);
}

std::optional<std::string> map_to_palette(Pixels pixels, std::span<const Rgb> palette, bool dither,
                                          std::optional<Rgb> key) {
    return map_to_indices(pixels, palette, dither, key, nullptr);
}

std::optional<std::string> reduce_to_indices(Pixels pixels, ReduceOptions options,
                                             std::vector<Rgb>& palette, std::uint8_t* indices) {
    if (options.colours < 1 || options.colours > 256) {
        return "the number of colours must be 1 to 256, not " + std::to_string(options.colours);
    }
    if (auto problem = check_picture(pixels)) return problem;
    if (options.colours > 1 && has_more_colours_than(pixels, options.colours, options.key)) {
        Quantized q;
        if (auto failed = quantize(pixels, options, indices, q)) return failed;
        palette.assign(q.colours.begin(), q.colours.begin() + q.count);
        return std::nullopt;
    }
    // Nothing for libimagequant to do: the colours as they are (one colour: the mean).
    if (auto failed = reduce_colours(pixels, options)) return failed;
    palette.clear();
    std::vector<std::pair<Rgb, std::uint8_t>> seen;  // at most `colours` of them
    const std::size_t count = pixel_count(pixels);
    for (std::size_t i = 0; i < count; ++i) {
        const Rgb c = pixels.data[i] & k_rgb;
        if (i > 0 && c == (pixels.data[i - 1] & k_rgb)) {
            indices[i] = indices[i - 1];
            continue;
        }
        auto at =
            std::find_if(seen.begin(), seen.end(), [c](const auto& e) { return e.first == c; });
        if (at == seen.end()) {
            seen.emplace_back(c, static_cast<std::uint8_t>(palette.size()));
            palette.push_back(c);
            at = seen.end() - 1;
        }
        indices[i] = at->second;
    }
    return std::nullopt;
}

std::optional<std::string> map_to_indices(Pixels pixels, std::span<const Rgb> palette, bool dither,
                                          std::optional<Rgb> key, std::uint8_t* indices) {
    if (palette.empty() || palette.size() > 256) {
        return "the palette must have 1 to 256 colours, not " + std::to_string(palette.size());
    }
    const auto key_at = key ? std::find(palette.begin(), palette.end(), *key) : palette.end();
    if (key && key_at == palette.end()) return "the key colour is not in the palette";
    if (auto problem = check_picture(pixels)) return problem;
    const Mapping m{palette, key, static_cast<int>(key_at - palette.begin()), indices};
    try {
        Nearest nearest(palette, key);
        const Rows all{0, pixels.height};
        if (dither) {
            map_dithered(pixels, m, nearest, all);
        } else {
            map_nearest(pixels, m, nearest, all);
        }
    } catch (const std::bad_alloc&) {
        // The search tables and the two error rows are all allocated before any pixel changes.
        return "not enough memory for mapping the picture onto its palette";
    }
    return std::nullopt;
}

// The colours of the pictures as they come, up to one past the limit.
struct SharedPalette::State {
    int colours = 256;
    std::optional<Rgb> key;
    Attr attr;
    std::unique_ptr<liq_histogram, HistogramDeleter> histogram;
    std::vector<Rgb> exact;  // first occurrences while they fit
    std::unordered_set<Rgb> seen;
    bool over = false;          // more than `colours` colours together
    std::uint64_t sum[3] = {};  // for a palette of one colour: the mean of all pixels
    std::uint64_t pixels = 0;

    void note(Rgb c) {
        if (over || !seen.insert(c).second) return;
        if (exact.size() == static_cast<std::size_t>(colours)) {
            over = true;
            seen.clear();
            return;
        }
        exact.push_back(c);
    }
};

SharedPalette::SharedPalette(int colours, std::optional<Rgb> key) : state_(new State) {
    state_->colours = std::clamp(colours, 1, 256);
    state_->key = key;
    if (key) state_->note(*key);
}

SharedPalette::~SharedPalette() = default;

std::optional<std::string> SharedPalette::add(Pixels pixels) {
    State& s = *state_;
    if (auto problem = check_picture(pixels)) return problem;
    const std::size_t width = static_cast<std::size_t>(pixels.width);
    // Pixel order: the bottom row first.
    for (int y = pixels.height - 1; y >= 0 && !s.over; --y) {
        const std::uint32_t* row = pixels.data + static_cast<std::size_t>(y) * width;
        std::uint32_t previous = k_alpha;  // no colour has alpha bits
        for (std::size_t x = 0; x < width && !s.over; ++x) {
            if ((row[x] & k_rgb) == previous) continue;
            previous = row[x] & k_rgb;
            s.note(previous);
        }
    }
    if (s.colours == 1) {
        const std::size_t count = pixel_count(pixels);
        for (std::size_t i = 0; i < count; ++i) {
            s.sum[0] += static_cast<std::uint64_t>(red(pixels.data[i]));
            s.sum[1] += static_cast<std::uint64_t>(green(pixels.data[i]));
            s.sum[2] += static_cast<std::uint64_t>(blue(pixels.data[i]));
        }
        s.pixels += count;
        return std::nullopt;
    }
    // libimagequant's part.
    return with_team([&]() -> std::optional<std::string> {
        if (!s.attr) {
            s.attr.reset(liq_attr_create());
            if (!s.attr) return "not enough memory for colour reduction";
            liq_error error = liq_set_max_colors(s.attr.get(), std::max(s.colours, 2));
            if (error == LIQ_OK) error = liq_set_speed(s.attr.get(), k_speed);
            if (error != LIQ_OK) return liq_failure("its settings", error);
            s.histogram.reset(liq_histogram_create(s.attr.get()));
            if (!s.histogram) return "not enough memory for the colours of the pictures";
        }
        OpaqueAlpha opaque(pixels.data, pixel_count(pixels), s.key);
        const Image image(
            liq_image_create_rgba(s.attr.get(), pixels.data, pixels.width, pixels.height, 0.0));
        if (!image) return "libimagequant cannot take a picture of this size (or memory ran out)";
        const liq_error error =
            liq_histogram_add_image(s.histogram.get(), s.attr.get(), image.get());
        if (error != LIQ_OK) return liq_failure("counting the colours", error);
        return std::nullopt;
    });
}

std::variant<std::vector<Rgb>, std::string> SharedPalette::choose() {
    State& s = *state_;
    if (!s.over) {
        if (s.exact.empty()) return std::string("the pictures have no pixels");
        return s.exact;
    }
    if (s.key && s.colours < 2)
        return std::string("a key colour leaves no room in a palette of 1 colour");
    if (s.colours == 1) {
        const std::uint64_t n = s.pixels;
        auto mean = [n](std::uint64_t v) { return static_cast<int>((v + n / 2) / n); };
        return std::vector<Rgb>{pack(mean(s.sum[0]), mean(s.sum[1]), mean(s.sum[2]))};
    }
    std::vector<Rgb> palette;
    const auto failed = with_team([&]() -> std::optional<std::string> {
        liq_error error = LIQ_OK;
        if (s.key)
            error = liq_histogram_add_fixed_color(s.histogram.get(), liq_color{0, 0, 0, 0}, 0.0);
        if (error != LIQ_OK) return liq_failure("its settings", error);
        liq_result* quantized = nullptr;
        error = liq_histogram_quantize(s.histogram.get(), s.attr.get(), &quantized);
        const Result result(quantized);
        if (error != LIQ_OK) return liq_failure("choosing the palette", error);
        if (!result) return std::string("libimagequant chose no palette");
        const liq_palette* chosen = liq_get_palette(result.get());
        if (!chosen || chosen->count < 1 || chosen->count > 256)
            return std::string("libimagequant gave no usable palette");
        if (s.key) palette.push_back(*s.key);
        for (unsigned i = 0; i < chosen->count; ++i) {
            const liq_color& e = chosen->entries[i];
            if (e.a == 0 && s.key) continue;  // the key's place, already first
            palette.push_back(pack(e.r, e.g, e.b));
        }
        return std::nullopt;
    });
    if (failed) return *failed;
    return palette;
}

}  // namespace palette
