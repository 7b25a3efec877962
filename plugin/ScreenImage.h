// The screenshot's picture: the device's frame (16, 24 or 32 bits per
// pixel in one of four channel orders) turned into 8-bit RGB in memory and
// encoded as PNG with libpng. Part of ADBLib (TADBClass::RawToPNG and
// SaveAsPNG use it).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace plugin {

// A picture of 8-bit red, green and blue bytes, rows from the top.
struct TRGBImage {
  uint32_t Width = 0;
  uint32_t Height = 0;
  std::string Pixels;  // Width x Height x 3 bytes
};

// Converts the first Width x Height pixels of Raw (BitsPerPixel 16: little-
// endian RGB 5-6-5 widened to 8 bits; 24: the bytes red, green, blue; 32:
// by Order, 0 xRGB, 1 xBGR, 2 RGBx, 3 BGRx) into Image. False, with Image
// left empty, for other bits per pixel, an order outside 0 to 3 (32 bits),
// a width or height of 0, or a Raw shorter than the picture needs.
bool FrameToImage(std::string_view Raw, uint32_t Width, uint32_t Height, uint32_t BitsPerPixel,
                  int32_t Order, TRGBImage& Image);

// The PNG file of Image (8-bit RGB, no alpha); "" when libpng refuses it
// (an empty or inconsistent picture).
std::string EncodePNG(const TRGBImage& Image);

}  // namespace plugin
