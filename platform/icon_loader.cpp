#include "platform/icon_loader.hpp"

namespace platform {

bool looks_like_icon_file(std::span<const std::uint8_t> s) {
    return s.size() >= 6 && s[0] == 0 && s[1] == 0 && s[2] == 1 && s[3] == 0 && (s[4] | s[5]) != 0;
}

Result<Bitmap> decode_icon_file(FileData) { return make_error(ErrorKind::unsupported, "icon files are not read yet"); }

Result<Bitmap> load_icon_file(const std::string& path) {
    auto file = read_file(path);
    if (!file) return file.error();
    return decode_icon_file(std::move(file.value()));
}

}  // namespace platform
