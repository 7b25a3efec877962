/*
 * Turns a raw device frame into packed 8-bit RGB and then into a PNG file held in memory.
 * FrameToImage checks the format and the size of the input before it touches a pixel, and
 * EncodePNG takes the resulting TRGBImage, checks it again and hands it to libpng. Both work
 * without shared state, so separate pictures can be converted on separate threads.
 */
#include "plugin/ScreenImage.h"

#include <png.h>

#include <cstring>

namespace plugin {

namespace {

// The byte positions of red, green and blue in a 32-bit pixel, by order.
constexpr uint8_t ChannelBytes[4][3] = {{1, 2, 3}, {3, 2, 1}, {0, 1, 2}, {2, 1, 0}};

}  // namespace

bool FrameToImage(std::string_view Raw, uint32_t Width, uint32_t Height, uint32_t BitsPerPixel,
                  int32_t Order, TRGBImage& Image) {
  Image = TRGBImage();
  if (BitsPerPixel != 16 && BitsPerPixel != 24 && BitsPerPixel != 32) return false;
  if (BitsPerPixel == 32 && (Order < 0 || Order > 3)) return false;
  const uint64_t pixels = uint64_t(Width) * uint64_t(Height);
  const uint64_t bytes_per_pixel = BitsPerPixel / 8;
  // The product is formed in 64 bits because 65536 x 65536 would wrap to 0 in 32. A longer Raw is
  // accepted and its tail ignored.
  if (pixels == 0 || pixels * bytes_per_pixel > Raw.size()) return false;
  std::string rgb(size_t(pixels) * 3, '\0');
  const auto* source = reinterpret_cast<const uint8_t*>(Raw.data());
  auto* target = reinterpret_cast<uint8_t*>(rgb.data());
  for (uint64_t i = 0; i < pixels; ++i, source += bytes_per_pixel, target += 3) {
    if (BitsPerPixel == 16) {
      const uint32_t v = uint32_t(source[0]) | uint32_t(source[1]) << 8;
      const uint32_t r = v >> 11 & 0x1F, g = v >> 5 & 0x3F, b = v & 0x1F;
      // Adding the top bits fills the low ones, so full intensity stays full: 31 gives 248 + 7 =
      // 255, and green 63 gives 252 + 3 = 255.
      target[0] = uint8_t(r * 8 + r / 4);
      target[1] = uint8_t(g * 4 + g / 16);
      target[2] = uint8_t(b * 8 + b / 4);
    } else if (BitsPerPixel == 24) {
      std::memcpy(target, source, 3);
    } else {
      // With Order 3 the row is 2, 1, 0: red comes from the third source byte and blue from the
      // first. The unused byte is dropped.
      const uint8_t* at = ChannelBytes[Order];
      target[0] = source[at[0]];
      target[1] = source[at[1]];
      target[2] = source[at[2]];
    }
  }
  Image.Width = Width;
  Image.Height = Height;
  Image.Pixels = std::move(rgb);
  return true;
}

std::string EncodePNG(const TRGBImage& Image) {
  // libpng gets a bare pointer without a length, so a short Pixels would be read past its end.
  if (Image.Width == 0 || Image.Height == 0 ||
      Image.Pixels.size() != size_t(Image.Width) * Image.Height * 3)
    return {};
  png_image image;
  std::memset(&image, 0, sizeof(image));
  image.version = PNG_IMAGE_VERSION;
  image.width = Image.Width;
  image.height = Image.Height;
  image.format = PNG_FORMAT_RGB;
  // Room for the largest file the picture can give: one pass of libpng.
  png_alloc_size_t size = PNG_IMAGE_PNG_SIZE_MAX(image);
  std::string png(size, '\0');
  // The size goes in as the buffer's capacity and comes back as the bytes written, which the
  // resize below relies on. The row stride of 0 means rows without padding.
  if (!png_image_write_to_memory(&image, png.data(), &size, 0, Image.Pixels.data(), 0, nullptr)) {
    png_image_free(&image);
    return {};
  }
  png.resize(size);
  png_image_free(&image);
  return png;
}

}  // namespace plugin
