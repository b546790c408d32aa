// SPDX-License-Identifier: GPL-3.0-or-later
// The format layer alone, in the process: reading each KPAL file from memory
// as the viewer reads it, and writing the same picture as the converter
// writes it, each the median of N runs in milliseconds.
//
//   kpal_bench_format [--runs N] FILE.kpal...
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "format-cpp/reader.hpp"
#include "format-cpp/writer.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Stands in for an output file: the bytes are dropped, so the timed write includes no disk or
// buffer cost, and the total is kept for the size check in main.
class CountingSink final : public format::ByteSink {
  public:
    void write(const std::uint8_t* data, std::size_t n) override {
        bytes += n;
        // An empty write has no last byte, and data[n - 1] would read out of bounds.
        if (n > 0) last ^= data[n - 1];
    }
    std::size_t bytes = 0;
    std::uint8_t last = 0;
};

// Needs runs of at least 1, since an empty vector has no middle element. With an even count it
// takes the upper of the two middle times: 4 runs give index 2, the third smallest.
template <class Run>
double median_ms(int runs, Run run) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        run();
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 9;
    int first = 1;
    if (argc > 2 && std::string(argv[1]) == "--runs") {
        // atoi gives 0 for text that is not a number; raising that to 1 keeps median_ms within its
        // vector.
        runs = std::max(1, std::atoi(argv[2]));
        first = 3;
    }
    if (first >= argc) {
        std::fputs("usage: kpal_bench_format [--runs N] FILE.kpal...\n", stderr);
        return 2;
    }
    std::printf("%-28s %10s %10s\n", "file", "read ms", "write ms");
    for (int i = first; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        const std::vector<std::uint8_t> file{std::istreambuf_iterator<char>(in), {}};
        format::Picture picture;
        format::MemorySource source(file);
        // This untimed read checks the file once, so the timed reads can ignore their status, and
        // it fills the picture that the write passes use.
        if (format::read_kpal(source, picture) != format::ReadStatus::ok) {
            std::fprintf(stderr, "kpal_bench_format: %s: not a complete KPAL file\n", argv[i]);
            return 1;
        }
        // Picture and source are new in each run, so their setup and teardown count towards the
        // time.
        const double read_ms = median_ms(runs, [&] {
            format::Picture p;
            format::MemorySource s(file);
            (void)format::read_kpal(s, p);
        });
        // Both spans only view picture, which must outlive the timed writes.
        const std::span<const format::Rgb> palette(picture.palette.data(),
                                                   static_cast<std::size_t>(picture.palette_size));
        const std::span<const std::uint8_t> indices(picture.indices.get(), picture.pixel_count());
        CountingSink check;
        format::write_kpal(check, picture.width, picture.height, palette, indices);
        // Compares lengths only, not contents.
        if (check.bytes != file.size()) {
            std::fprintf(stderr, "kpal_bench_format: %s: written again, %zu bytes, not %zu\n",
                         argv[i], check.bytes, file.size());
            return 1;
        }
        const double write_ms = median_ms(runs, [&] {
            CountingSink sink;
            format::write_kpal(sink, picture.width, picture.height, palette, indices);
        });
        const std::string path = argv[i];
        // With no slash, npos + 1 wraps to 0 and the whole path is kept.
        const std::string name = path.substr(path.find_last_of('/') + 1);
        std::printf("%-28s %10.1f %10.1f\n", name.c_str(), read_ms, write_ms);
    }
    return 0;
}
