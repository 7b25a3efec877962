// Decodes a PNG file with libpng into 8-bit RGB, for the checks of the
// screenshots.
#pragma once

#include <png.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace quilltest {

struct TDecodedPng {
  bool Ok = false;
  uint32_t Width = 0;
  uint32_t Height = 0;
  std::string Rgb;  // Width x Height x 3 bytes, rows from the top
  // The red, green and blue bytes of the pixel at X, Y as "R,G,B".
  std::string Pixel(uint32_t X, uint32_t Y) const {
    const size_t at = (size_t(Y) * Width + X) * 3;
    return std::to_string(uint8_t(Rgb[at])) + "," + std::to_string(uint8_t(Rgb[at + 1])) + "," +
           std::to_string(uint8_t(Rgb[at + 2]));
  }
};

inline TDecodedPng DecodePng(const std::string& Png) {
  TDecodedPng decoded;
  png_image image;
  std::memset(&image, 0, sizeof(image));
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, Png.data(), Png.size())) return decoded;
  image.format = PNG_FORMAT_RGB;
  decoded.Rgb.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, decoded.Rgb.data(), 0, nullptr)) {
    png_image_free(&image);
    return decoded;
  }
  decoded.Width = image.width;
  decoded.Height = image.height;
  decoded.Ok = true;
  return decoded;
}

}  // namespace quilltest
