// SPDX-License-Identifier: GPL-3.0-or-later
#include "converter/palette/palette.hpp"

#include <libimagequant.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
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

constexpr std::uint32_t k_alpha = 0xFF000000u;
constexpr std::uint32_t k_rgb = 0x00FFFFFFu;

struct AttrDeleter {
    void operator()(liq_attr* attr) const { liq_attr_destroy(attr); }
};
struct ImageDeleter {
    void operator()(liq_image* image) const { liq_image_destroy(image); }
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
// unless the picture has been overwritten with its result.
class OpaqueAlpha {
  public:
    OpaqueAlpha(std::uint32_t* data, std::size_t count) : data_(data), count_(count) {
        for (std::size_t i = 0; i < count_; ++i) data_[i] |= k_alpha;
    }
    ~OpaqueAlpha() {
        if (!data_) return;
        for (std::size_t i = 0; i < count_; ++i) data_[i] &= k_rgb;
    }
    void dismiss() { data_ = nullptr; }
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

// Whether the picture has more than `limit` (at most 256) distinct colours;
// stops at the first colour past the limit.
bool has_more_colours_than(Pixels pixels, int limit) {
    constexpr std::size_t k_slots = 1024;  // over twice 257: probe runs stay short
    constexpr std::uint32_t k_empty = 0xFFFFFFFFu;
    std::array<std::uint32_t, k_slots> slots;
    slots.fill(k_empty);
    int seen = 0;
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

// libimagequant's part: the palette and one index a pixel into `indices`,
// and the pixels replaced by their palette colours.
std::optional<std::string> quantize_into(Pixels pixels, ReduceOptions options,
                                         unsigned char* indices) {
    const std::size_t count = pixel_count(pixels);
    const Attr attr(liq_attr_create_with_allocator(LiqMemory::allocate, LiqMemory::release));
    if (!attr) return "not enough memory for colour reduction";
    liq_error error = liq_set_max_colors(attr.get(), options.colours);
    if (error == LIQ_OK) error = liq_set_speed(attr.get(), k_speed);
    if (error != LIQ_OK) return liq_failure("its settings", error);

    OpaqueAlpha opaque(pixels.data, count);
    // Gamma 0: libimagequant's default, sRGB.
    const Image image(
        liq_image_create_rgba(attr.get(), pixels.data, pixels.width, pixels.height, 0.0));
    if (!image) return "libimagequant cannot take a picture of this size (or memory ran out)";

    liq_result* quantized = nullptr;
    error = liq_image_quantize(image.get(), attr.get(), &quantized);
    const Result result(quantized);
    if (error != LIQ_OK) return liq_failure("choosing the palette", error);
    if (!result) return "libimagequant chose no palette";

    error = liq_set_dithering_level(result.get(), options.dither ? 1.0f : 0.0f);
    if (error == LIQ_OK)
        error = liq_write_remapped_image(result.get(), image.get(), indices, count);
    if (error != LIQ_OK) return liq_failure("remapping the picture", error);

    // The palette is refined while remapping: it is taken afterwards.
    const liq_palette* chosen = liq_get_palette(result.get());
    if (!chosen || chosen->count < 1 || chosen->count > static_cast<unsigned>(options.colours)) {
        return "libimagequant gave no usable palette";
    }
    std::array<Rgb, 256> colours{};
    for (unsigned i = 0; i < chosen->count; ++i) {
        const liq_color& e = chosen->entries[i];
        colours[i] = pack(e.r, e.g, e.b);
    }
    if (std::any_of(indices, indices + count,
                    [&](unsigned char i) { return i >= chosen->count; })) {
        return "libimagequant gave an index beyond its palette";
    }
    if (LiqMemory::refused()) return "not enough memory for colour reduction";
    for (std::size_t i = 0; i < count; ++i) pixels.data[i] = colours[indices[i]];
    opaque.dismiss();
    return std::nullopt;
}

// The reduction itself, on a thread whose team is started.
std::optional<std::string> quantize_with_team(Pixels pixels, ReduceOptions options) {
    const std::size_t count = pixel_count(pixels);
    std::unique_ptr<unsigned char[]> indices(new (std::nothrow) unsigned char[count]);
    if (!indices) return "not enough memory for the palette indices of colour reduction";
    const LiqMemory memory(count);
    if (!memory.reserved()) return "not enough memory for colour reduction";
    return quantize_into(pixels, options, indices.get());
}

// One reduction handed to the reduction thread.
struct Job {
    Pixels pixels;
    ReduceOptions options;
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
                current.answer = quantize_with_team(current.pixels, current.options);
            } catch (const std::bad_alloc&) {
                current.out_of_memory = true;
            }
            lock.lock();
            current.done = true;
            changed.notify_all();
        }
    }

    std::optional<std::string> run(Pixels pixels, ReduceOptions options) {
        Job mine{pixels, options, {}, false, false};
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

std::optional<std::string> quantize(Pixels pixels, ReduceOptions options) {
    if (ReductionThread::State* service = g_reduction_thread.load()) {
        return service->run(pixels, options);
    }
    const ThreadTeam team;
    return quantize_with_team(pixels, options);
}

// Nearest palette colour by squared RGB distance, ties to the lowest index.
// Colour space is cut into 32 × 32 × 32 cells of 8 levels a side. For a cell,
// the entry whose farthest point of the cell is nearest gives a bound, and
// only entries that come within that bound of the cell can be nearest for any
// colour in it: the cell's candidates, worked out on first use and kept in
// index order. A colour is then matched against its cell's few candidates,
// and a direct-mapped cache remembers recent answers.
class Nearest {
  public:
    explicit Nearest(std::span<const Rgb> palette)
        : cell_first_(k_cells, k_unbuilt),
          cell_count_(k_cells, 0),
          cache_keys_(k_cache_slots, k_empty),
          cache_values_(k_cache_slots) {
        for (const Rgb c : palette) entries_.push_back({red(c), green(c), blue(c)});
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
            if (nearest_point[i] <= bound) candidates_.push_back(static_cast<std::uint8_t>(i));
        }
        cell_count_[cell] = static_cast<std::uint16_t>(candidates_.size() - cell_first_[cell]);
    }

    std::vector<std::array<int, 3>> entries_;
    std::vector<std::uint32_t> cell_first_;  // into candidates_, or k_unbuilt
    std::vector<std::uint16_t> cell_count_;
    std::vector<std::uint8_t> candidates_;
    std::vector<std::uint32_t> cache_keys_;
    std::vector<std::uint8_t> cache_values_;
};

void map_nearest(Pixels pixels, std::span<const Rgb> palette, Nearest& nearest) {
    const std::size_t count = pixel_count(pixels);
    std::uint32_t previous = pixels.data[0] & k_rgb;
    Rgb mapped = palette[static_cast<std::size_t>(nearest.find(previous))];
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t c = pixels.data[i] & k_rgb;
        if (c != previous) {
            previous = c;
            mapped = palette[static_cast<std::size_t>(nearest.find(c))];
        }
        pixels.data[i] = mapped;
    }
}

// Floyd–Steinberg with rows taken in alternating directions (left to right on
// even rows), errors kept in sixteenths of a level, one cell of margin at each
// end of a row for the shares that fall off the picture. Each pixel's colour
// plus its share is clamped to 0..255 before matching, so errors stay within
// one level range and cannot build up.
void map_dithered(Pixels pixels, std::span<const Rgb> palette, Nearest& nearest) {
    const std::size_t width = static_cast<std::size_t>(pixels.width);
    std::vector<int> current((width + 2) * 3, 0);
    std::vector<int> next((width + 2) * 3, 0);
    auto share = [](int sixteenths) { return (sixteenths + 8) >> 4; };
    for (int y = 0; y < pixels.height; ++y) {
        std::uint32_t* row = pixels.data + static_cast<std::size_t>(y) * width;
        const bool forward = y % 2 == 0;
        const std::ptrdiff_t step = forward ? 3 : -3;
        std::fill(next.begin(), next.end(), 0);
        for (std::size_t k = 0; k < width; ++k) {
            const std::size_t x = forward ? k : width - 1 - k;
            const std::size_t cell = (x + 1) * 3;
            const Rgb original = row[x];
            const std::array<int, 3> levels = {red(original), green(original), blue(original)};
            std::array<int, 3> want{};
            for (int ch = 0; ch < 3; ++ch)
                want[ch] = std::clamp(levels[ch] + share(current[cell + ch]), 0, 255);
            const Rgb chosen =
                palette[static_cast<std::size_t>(nearest.find(pack(want[0], want[1], want[2])))];
            row[x] = chosen;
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
    if (auto problem = check_picture(pixels)) return problem;
    if (!has_more_colours_than(pixels, options.colours)) return std::nullopt;
    if (options.colours == 1) {
        // libimagequant makes palettes of 2 colours or more.
        fill_with_mean(pixels);
        return std::nullopt;
    }
    return quantize(pixels, options);
}

std::optional<std::string> map_to_palette(Pixels pixels, std::span<const Rgb> palette,
                                          bool dither) {
    if (palette.empty() || palette.size() > 256) {
        return "the palette must have 1 to 256 colours, not " + std::to_string(palette.size());
    }
    if (auto problem = check_picture(pixels)) return problem;
    try {
        Nearest nearest(palette);
        if (dither) {
            map_dithered(pixels, palette, nearest);
        } else {
            map_nearest(pixels, palette, nearest);
        }
    } catch (const std::bad_alloc&) {
        // The search tables and the two error rows are all allocated before any pixel changes.
        return "not enough memory for mapping the picture onto its palette";
    }
    return std::nullopt;
}

}  // namespace palette
