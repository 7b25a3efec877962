// The ls parser on any bytes, in every list mode and parsing option (the
// first byte chooses them): every entry it keeps has a name, a folder has
// no size, a link has its arrow text and the link bits, modes hold only
// permission bits, times are 0 or real dates, names hold no line feed
// unless escapes made one, the "[apps]" listing keeps only packages and
// ".", a single-entry listing only the entry asked for, and no more entries
// come out than entry lines went in. The small conversions keep their
// shapes on every line.
#include "plugin/LsParsing.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "system/DateUtils.h"

namespace {

void Check(bool Condition) {
  if (!Condition) __builtin_trap();
}

bool EndsWith(std::string_view Text, std::string_view Tail) {
  return Text.size() >= Tail.size() && Text.substr(Text.size() - Tail.size()) == Tail;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size == 0) return 0;
  const uint8_t choice = Data[0];
  const std::string_view text(reinterpret_cast<const char*>(Data + 1), Size - 1);

  plugin::TLsParseOptions options;
  options.ListMode = choice & 3;
  options.BusyboxMode = (choice & 4) != 0;
  options.AppsMode = (choice & 8) != 0;
  if (options.AppsMode) options.NameMask = "*.apk";
  options.SingleEntry = (choice & 16) != 0;
  options.DevicePath = options.SingleEntry ? "/sdcard/a b.txt" : (choice & 32) ? "/" : "/dev/";
  options.TimeBias = (choice & 64) ? 1.0 / 24 : 0;
  options.Now = sys::EncodeDate(2024, 6, 15) + 0.5;

  const auto lines = plugin::ListingLines(text);
  size_t entry_lines = 0;
  for (std::string_view line : lines) {
    Check(!line.empty() && line.find('\n') == std::string_view::npos);
    if (plugin::IsListLine(line)) {
      ++entry_lines;
      Check(std::string_view("-lpsbcd").find(line[0]) != std::string_view::npos);
    }
    const int32_t mode = plugin::ParseModeString(line);
    Check((mode & ~07777) == 0);
    Check(plugin::ModeToOctal(mode, "-").size() == 4);
  }

  const auto items = plugin::ParseListing(lines, options);
  Check(items.size() <= entry_lines);
  for (const core::Ref<plugin::TFileItem>& item : items) {
    Check(!item->Name.empty());
    if (options.ListMode != 3) Check(item->Name.find('\n') == std::string::npos);
    Check((item->Attributes & ~0x414) == 0);
    if (item->Attributes & plugin::faItemFolder) Check(item->Size == 0);
    Check(item->Size >= 0);
    Check((item->Mode & ~07777) == 0);
    if (!item->LinkTarget.empty()) {
      Check(item->LinkTarget.rfind("->", 0) == 0);
      Check((item->Attributes & 0x404) == 0x404);
    }
    if (item->Time != 0) {
      Check(std::isfinite(item->Time));
      sys::TDateTimeParts parts;
      Check(sys::TryDecodeDateTime(item->Time + options.TimeBias, parts));
    }
    if (options.SingleEntry)
      Check(item->Name == "a b.txt");
    else if (options.AppsMode)
      Check(item->Name == "." || EndsWith(item->Name, ".apk"));
  }
  return 0;
}
