// The device services' readers on any bytes: a framebuffer header is read
// to its version's length (4 + 48, or 4 + 52 for a later version) or
// refused, and an accepted header always describes a picture that fits its
// frame; the conversion of an accepted header's picture from a frame of
// that size succeeds with 3 bytes per pixel. The package list gives non-empty
// names without line feeds, an exact-name list only that name, and
// "Success" only where a line begins with it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "plugin/ADBLib.h"

namespace {

void Check(bool Condition) {
  if (!Condition) __builtin_trap();
}

void CheckFrameHeader(std::string_view Bytes) {
  size_t position = 0;
  const plugin::TFramebufferHeader header =
      plugin::ReadFramebufferHeader([&](char* Buffer, int32_t Count) {
        if (Count < 0 || Bytes.size() - position < size_t(Count)) return false;
        std::memcpy(Buffer, Bytes.data() + position, size_t(Count));
        position += size_t(Count);
        return true;
      });
  Check(position <= 56);
  if (!header.Fault.empty()) return;
  Check(position == (header.Version > 1 ? 56u : 52u));
  const uint64_t picture = uint64_t(header.Width) * header.Height * (header.BitsPerPixel / 8);
  Check(picture > 0 && picture <= header.Size && header.Size <= plugin::MaxFrameSize);
  const int32_t order = plugin::FrameChannelOrder(header);
  Check(order >= 0 && order <= 3);
  // Small pictures only: the conversion itself is tested elsewhere.
  if (picture <= 4096) {
    plugin::TRGBImage image;
    Check(plugin::FrameToImage(std::string(size_t(picture), '\x5A'), header.Width, header.Height,
                               header.BitsPerPixel, order, image));
    Check(image.Pixels.size() == size_t(header.Width) * header.Height * 3);
  }
}

void CheckPackages(std::string_view Text) {
  for (const std::string& name : plugin::ParsePackageList(Text, 0))
    Check(!name.empty() && name.find('\n') == std::string::npos);
  const size_t cut = Text.find('\x01');
  if (cut != std::string_view::npos && cut > 0) {
    const std::string_view exact = Text.substr(0, cut);
    for (const std::string& name : plugin::ParsePackageList(Text.substr(cut + 1), 0, exact))
      Check(name == exact);
  }
  if (plugin::HasSuccessLine(Text)) Check(Text.find("Success") != std::string_view::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string_view bytes(reinterpret_cast<const char*>(Data), Size);
  CheckFrameHeader(bytes);
  CheckPackages(bytes);
  return 0;
}
