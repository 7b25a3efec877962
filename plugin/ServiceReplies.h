// What the device services read from a device: the header of the
// framebuffer service, the lines of the package manager's package list and
// its "Success" answer. Each reads from any exact reader or from a text, so
// the fuzz targets feed them from memory. Part of ADBLib.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/StringTokens.h"
#include "plugin/HostReplies.h"

namespace plugin {

// The largest frame the screenshot takes (32 MiB).
constexpr uint32_t MaxFrameSize = 33554432;

// The header of a "framebuffer:" stream, as read.
struct TFramebufferHeader {
  uint32_t Version = 0;  // 1: the 48-byte header; more: the 52-byte one
  uint32_t BitsPerPixel = 0;
  uint32_t Size = 0;  // the bytes of pixel data that follow
  uint32_t Width = 0;
  uint32_t Height = 0;
  uint32_t RedOffset = 0, RedLength = 0;
  uint32_t BlueOffset = 0, BlueLength = 0;
  uint32_t GreenOffset = 0, GreenLength = 0;
  uint32_t AlphaOffset = 0, AlphaLength = 0;
  std::string Fault;  // empty for a header that may be converted, else why not
};

// Reads the version (4 bytes) and the header of that version (48 bytes for
// version 1 and below, 52 for any higher version; the colour space field of
// the longer one is skipped), all 32-bit little-endian. Fault says why the
// header is refused: a short read, bits per pixel other than 16, 24 or 32,
// a width or height of 0, a size of 0 or above MaxFrameSize, or a size
// smaller than Width x Height x bytes per pixel (computed in 64 bits).
// Nothing is read after the header.
TFramebufferHeader ReadFramebufferHeader(const TExactReader& Read);

// The channel order of a 32-bit frame (0 to 3, the rows of the pixel table
// of TADBClass::RawToPNG): 0 for alpha at offset 0 and red at 8, 1 for
// alpha at 0 and blue at 8, else 2 for red at 0, 3 for blue at 0, else 0.
// 16- and 24-bit frames: 0.
int32_t FrameChannelOrder(const TFramebufferHeader& Header);

// The packages of the output of "pm list packages -f": of each line that
// begins with "package:" (lines trimmed, other lines ignored) the package
// name (Kind 0: the text after the last "=", or after "package:" when the
// line has none) or the package file's path (Kind 1: from the first "/" to
// the last "=", for lines that hold both). Any other Kind gives nothing.
// With ExactName given, only lines of that package name count (the
// package manager's filter matches any name that contains it).
core::TAnsiStringArray ParsePackageList(std::string_view Output, int32_t Kind,
                                        std::string_view ExactName = {});

// Whether a line of Output begins with "Success" (after blanks): the
// package manager's answer to a done install or uninstall.
bool HasSuccessLine(std::string_view Output);

}  // namespace plugin
