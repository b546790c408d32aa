// Images held by number, loaded by file signature, and read pixel by pixel.
//
// load_image picks the reader by the first two bytes: "BM" goes to the
// bitmap-file loader; anything else to the icon-file loader and, when that
// refuses, to the decoder chain.
#pragma once

#include <cstdint>
#include <string>

#include "platform/bitmap.hpp"
#include "platform/result.hpp"

namespace imageload {

inline constexpr int k_max_images = 8;

// Loads the file at path into image `number`, freeing what the number held.
// Non-zero on success; 0 on failure, with the reason in load_error().
int load_image(int number, const std::string& path);

// Why the last load_image failed ("not a picture this program reads", ...).
const platform::Error& load_error();

int image_width(int number);   // 0 when the number holds no image
int image_height(int number);  // 0 when the number holds no image
int image_depth(int number);   // bits per pixel of the source; 0 without an image

// The image's bitmap for fast row access, or nullptr without an image.
const platform::Bitmap* image_bitmap(int number);

// A drawing target: the bitmap whose pixels read_pixel reads.
struct DrawingTarget;
DrawingTarget* image_drawing_target(int number);  // nullptr without an image
void start_drawing(DrawingTarget* target);        // ends the current drawing first
void stop_drawing();                              // nothing current afterwards

// Colour of pixel (x, y) of the current target, row 0 at the top, as an RGB
// colour value; 0xFFFFFFFF when nothing is current or outside the bitmap.
std::uint32_t read_pixel(int x, int y);

// Destroys the image and empties the number; nothing for an empty number.
void free_image(int number);

}  // namespace imageload
