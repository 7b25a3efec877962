/*
 * Parses what device services send back: the binary framebuffer header, and the text of package
 * lists and install answers. ReadFramebufferHeader fills a TFramebufferHeader and reports problems
 * through Fault instead of raising them itself, and FrameChannelOrder then derives the channel
 * order from the offsets in it. ParsePackageList and HasSuccessLine both go through
 * ForEachTrimmedLine. No state is kept between calls.
 */
#include "plugin/ServiceReplies.h"

#include "core/StringEdits.h"
#include "plugin/SyncReplies.h"

namespace plugin {

namespace {

// Twelve 32-bit fields make 48 bytes; the longer header has one more, which makes 52.
constexpr size_t HeaderV1Size = 48;
constexpr size_t HeaderV2Size = 52;
constexpr std::string_view PackagePrefix = "package:";

// The lines of Output, trimmed, without empty ones.
template <class TVisit>
void ForEachTrimmedLine(std::string_view Output, TVisit Visit) {
  while (!Output.empty()) {
    // A last line without a line break gives npos: substr then takes the rest, and removing the
    // whole size ends the loop.
    const size_t end = Output.find('\n');
    const std::string line = core::TrimFast(std::string(Output.substr(0, end)));
    Output.remove_prefix(end == std::string_view::npos ? Output.size() : end + 1);
    if (!line.empty()) Visit(line);
  }
}

}  // namespace

TFramebufferHeader ReadFramebufferHeader(const TExactReader& Read) {
  TFramebufferHeader header;
  char version[4];
  if (!Read(version, 4)) {
    header.Fault = "the version did not arrive";
    return header;
  }
  // The version has to be read first because it decides how many bytes follow; asking for too many
  // would take pixel data from the stream.
  header.Version = ReadLe32(version);
  const size_t size = header.Version > 1 ? HeaderV2Size : HeaderV1Size;
  char bytes[HeaderV2Size];
  if (!Read(bytes, int32_t(size))) {
    header.Fault = "the header did not arrive whole";
    return header;
  }
  // The longer header has the colour space after the bits per pixel.
  const char* fields = header.Version > 1 ? bytes + 4 : bytes;
  // Index counts as in the short header. Size, index 1, is at byte 4 there and at byte 8 in the
  // longer one, because fields starts 4 bytes later.
  const auto field = [&](size_t Index) { return ReadLe32(fields + 4 * Index); };
  // Taken from bytes and not through field(0), which would give the colour space in the longer
  // header.
  header.BitsPerPixel = ReadLe32(bytes);
  header.Size = field(1);
  header.Width = field(2);
  header.Height = field(3);
  header.RedOffset = field(4);
  header.RedLength = field(5);
  header.BlueOffset = field(6);
  header.BlueLength = field(7);
  header.GreenOffset = field(8);
  header.GreenLength = field(9);
  header.AlphaOffset = field(10);
  header.AlphaLength = field(11);
  // For 1080 x 1920 at 32 bits this is 8294400. The checks below run in order and the first that
  // fails sets Fault; the fields read so far stay filled in either way.
  const uint64_t needed =
      uint64_t(header.Width) * uint64_t(header.Height) * uint64_t(header.BitsPerPixel / 8);
  if (header.BitsPerPixel != 16 && header.BitsPerPixel != 24 && header.BitsPerPixel != 32) {
    header.Fault = "unknown bits per pixel " + std::to_string(header.BitsPerPixel);
  } else if (header.Width == 0 || header.Height == 0) {
    header.Fault = "an empty picture";
  } else if (header.Size == 0 || header.Size > MaxFrameSize) {
    header.Fault = "a frame of " + std::to_string(header.Size) + " bytes";
  } else if (needed > header.Size) {
    header.Fault = "a picture of " + std::to_string(needed) + " bytes in a frame of " +
                   std::to_string(header.Size);
  }
  return header;
}

int32_t FrameChannelOrder(const TFramebufferHeader& Header) {
  if (Header.BitsPerPixel != 32) return 0;
  // An alpha offset of 0 alone does not decide, since a format without alpha may report 0 as well,
  // so red or blue at 8 is also required. Red 0, blue 16, alpha 0 therefore falls through to order
  // 2.
  if (Header.AlphaOffset == 0 && Header.RedOffset == 8) return 0;
  if (Header.AlphaOffset == 0 && Header.BlueOffset == 8) return 1;
  if (Header.RedOffset == 0) return 2;
  if (Header.BlueOffset == 0) return 3;
  return 0;
}

core::TAnsiStringArray ParsePackageList(std::string_view Output, int32_t Kind,
                                        std::string_view ExactName) {
  core::TAnsiStringArray items;
  if (Kind != 0 && Kind != 1) return items;
  ForEachTrimmedLine(Output, [&](std::string_view Line) {
    if (Line.substr(0, PackagePrefix.size()) != PackagePrefix) return;
    // The last "=" is used because the path may contain some itself:
    // "package:/data/app/x==/base.apk=org.demo" gives the name org.demo and the path
    // /data/app/x==/base.apk.
    const size_t equals = Line.rfind('=');
    const std::string_view name = equals == std::string_view::npos
                                      ? Line.substr(PackagePrefix.size())
                                      : Line.substr(equals + 1);
    if (name.empty() || (!ExactName.empty() && name != ExactName)) return;
    if (Kind == 0) {
      items.emplace_back(name);
      return;
    }
    const size_t slash = Line.find('/');
    // A path needs a "/" before the last "=", otherwise the length passed to substr below would be
    // wrong.
    if (slash == std::string_view::npos || equals == std::string_view::npos || slash > equals)
      return;
    items.emplace_back(Line.substr(slash, equals - slash));
  });
  return items;
}

bool HasSuccessLine(std::string_view Output) {
  bool found = false;
  ForEachTrimmedLine(Output, [&](std::string_view Line) {
    // The test is on the start of the line, so a failure text that mentions the word later does
    // not count.
    if (Line.substr(0, 7) == "Success") found = true;
  });
  return found;
}

}  // namespace plugin
