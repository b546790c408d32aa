// The bitmap-file loader: files that begin with "BM".
//
// Reads the Windows and OS/2 bitmap variants listed in the README into a
// Bitmap: palette pictures (1, 2, 4, 8 bits, RLE4, RLE8) as indexed8 with the
// file's colour table, everything else as bgr24 or bgrx32. The bitmap's
// depth() is the file's own bits per pixel. Damaged files and variants that
// are not read (embedded JPEG or PNG, unknown compressions) are refused with
// an Error; the loader never reads outside the file.
#pragma once

#include <string>

#include "platform/bitmap.hpp"
#include "platform/file.hpp"
#include "platform/result.hpp"

namespace platform {

// Decodes a whole bitmap file held in memory. Takes the file copy over, so
// that uncompressed pixel rows may be used where they lie.
Result<Bitmap> decode_bitmap_file(FileData file);

// Reads the regular file at path and decodes it.
Result<Bitmap> load_bitmap_file(const std::string& path);

}  // namespace platform
