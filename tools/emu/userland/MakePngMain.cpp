// emu-mkpng OUT WIDTH HEIGHT RRGGBB: writes a PNG image of one colour (the
// device root's builder makes the icons of its test packages with it).
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Big-endian, as PNG wants its numbers: the shift runs 24, 16, 8, 0, so 258 comes out as the bytes
// 00 00 01 02.
void Put32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
}

// Appends length, type, data and CRC. The length counts the data alone, while the CRC covers type
// and data, hence the joined body.
void Chunk(std::string& out, const char* type, const std::string& data) {
  Put32(out, static_cast<uint32_t>(data.size()));
  std::string body = std::string(type, 4) + data;
  out += body;
  Put32(out, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()),
                                         static_cast<uInt>(body.size()))));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: emu-mkpng OUT WIDTH HEIGHT RRGGBB\n");
    return 2;
  }
  int w = std::atoi(argv[2]), h = std::atoi(argv[3]);
  unsigned long rgb = std::strtoul(argv[4], nullptr, 16);
  if (w < 1 || h < 1 || w > 4096 || h > 4096) {
    std::fprintf(stderr, "emu-mkpng: bad size\n");
    return 2;
  }
  std::string raw;
  for (int y = 0; y < h; ++y) {
    // Each row starts with its filter byte, 0 for unfiltered, so an image 2 wide and 3 high gives
    // 3 * (1 + 6) = 21 bytes.
    raw += '\0';
    for (int x = 0; x < w; ++x) {
      raw += static_cast<char>((rgb >> 16) & 0xFF);
      raw += static_cast<char>((rgb >> 8) & 0xFF);
      raw += static_cast<char>(rgb & 0xFF);
    }
  }
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(size, '\0');
  compress(reinterpret_cast<Bytef*>(packed.data()), &size,
           reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()));
  // compress() has set size to the bytes really used; the rest of the bound is cut off.
  packed.resize(size);
  std::string header;
  Put32(header, static_cast<uint32_t>(w));
  Put32(header, static_cast<uint32_t>(h));
  // The explicit length 5 keeps the zero bytes, at which a plain C string would end.
  header += std::string("\x08\x02\x00\x00\x00", 5);
  std::string png = "\x89PNG\r\n\x1a\n";
  Chunk(png, "IHDR", header);
  Chunk(png, "IDAT", packed);
  Chunk(png, "IEND", std::string());
  FILE* f = std::fopen(argv[1], "wb");
  // fclose is checked too, since buffered bytes may fail to reach the disk only there.
  if (!f || std::fwrite(png.data(), 1, png.size(), f) != png.size() || std::fclose(f) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
