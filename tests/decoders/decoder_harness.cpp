#include "tests/decoders/decoder_harness.hpp"

#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "converter/decoders/jpeg.hpp"
#include "converter/decoders/png.hpp"
#include "converter/decoders/tga.hpp"
#include "format/writer.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_helpers.hpp"

namespace decoder_tests {
namespace {

struct Closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

using testing_support::VectorSink;

}  // namespace

imageload::Decoder tga_decoder() {
    return {decoders::tga::check, decoders::tga::decode, decoders::tga::get_width, decoders::tga::get_height};
}
imageload::Decoder png_decoder() {
    return {decoders::png::check, decoders::png::decode, decoders::png::get_width, decoders::png::get_height};
}
imageload::Decoder jpeg_decoder() {
    return {decoders::jpeg::check, decoders::jpeg::decode, decoders::jpeg::get_width, decoders::jpeg::get_height};
}

Rgb Decoded::at(int x, int y) const {
    const std::uint8_t* p = memory.data() + static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * pixel_bytes;
    return rgb(p[2], p[1], p[0]);
}

std::vector<Rgb> Decoded::pixels() const {
    std::vector<Rgb> out;
    if (!decoded) return out;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) out.push_back(at(x, y));
    return out;
}

Bytes Decoded::padding() const {
    Bytes out;
    if (!decoded) return out;
    for (int y = 0; y < height; ++y) {
        const std::size_t row = static_cast<std::size_t>(y) * stride;
        out.insert(out.end(), memory.begin() + static_cast<std::ptrdiff_t>(row + width * pixel_bytes),
                   memory.begin() + static_cast<std::ptrdiff_t>(row + stride));
    }
    return out;
}

Decoded run_decoder(const imageload::Decoder& decoder, const Bytes& file, std::uint8_t fill, std::size_t max_bytes) {
    Decoded out;
    std::unique_ptr<std::FILE, Closer> stream(std::tmpfile());
    if (!stream) {
        ADD_FAILURE() << "no temporary file";
        return out;
    }
    if (!file.empty()) std::fwrite(file.data(), 1, file.size(), stream.get());
    std::fflush(stream.get());
    std::rewind(stream.get());
    out.result = decoder.check(stream.get());
    if (out.result == 0) return out;
    out.width = decoder.get_width();
    out.height = decoder.get_height();
    if (out.width < 1 || out.height < 1 || out.width > 32767 || out.height > 32767) return out;
    out.pixel_bytes = out.result == 2 ? 4 : 3;
    out.stride = out.result == 2 ? std::size_t(out.width) * 4 : std::size_t(out.width) * 3 + (out.width & 3);
    if (out.stride * out.height > max_bytes) return out;
    out.memory.assign(out.stride * out.height, fill);
    decoder.decode(out.memory.data(), static_cast<int>(out.stride));
    out.decoded = true;
    return out;
}

Bytes expected_kpal(int width, int height, const std::vector<Rgb>& pixels) {
    std::vector<format::Rgb> palette;
    Bytes indices;
    for (int y = height - 1; y >= 0; --y) {
        for (int x = 0; x < width; ++x) {
            const Rgb c = pixels[static_cast<std::size_t>(y) * width + x];
            std::size_t i = 0;
            while (i < palette.size() && palette[i] != c) ++i;
            if (i == palette.size()) palette.push_back(c);
            indices.push_back(static_cast<std::uint8_t>(i));
        }
    }
    VectorSink sink;
    format::write_kpal(sink, width, height, palette, indices);
    return sink.bytes;
}

int open_descriptors() {
    int count = 0;
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir) return -1;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] != '.') ++count;
    }
    ::closedir(dir);
    return count - 1;  // the directory's own descriptor
}

std::filesystem::path corpus_file(const std::string& relative) {
    const auto dir = testing_support::corpus_dir();
    return dir.empty() ? dir : dir / relative;
}

int max_channel_difference(const std::vector<Rgb>& a, const std::vector<Rgb>& b) {
    int worst = 0;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        for (int shift = 0; shift < 24; shift += 8) {
            const int d = std::abs(static_cast<int>((a[i] >> shift) & 0xFF) - static_cast<int>((b[i] >> shift) & 0xFF));
            if (d > worst) worst = d;
        }
    }
    return worst;
}

}  // namespace decoder_tests
