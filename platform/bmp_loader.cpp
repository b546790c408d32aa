#include "platform/bmp_loader.hpp"

namespace platform {

Result<Bitmap> decode_bitmap_file(FileData) { return make_error(ErrorKind::unsupported, "bitmap files are not read yet"); }

Result<Bitmap> load_bitmap_file(const std::string& path) {
    auto file = read_file(path);
    if (!file) return file.error();
    return decode_bitmap_file(std::move(file.value()));
}

}  // namespace platform
