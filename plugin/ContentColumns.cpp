/*
 * Answers the host's questions about its extra columns: which fields exist, what a field holds for
 * an entry, and which view to show by default. A value request goes from ContentGetValue to
 * ListedFacts, which copies the entry out of the listing cache, so an entry must have been listed
 * before it has values. Owner, group and mode come straight from that copy; the info field takes a
 * link's target or, for a package, goes on to PackageInfo. SharedLock() is released again by then,
 * so a slow metadata request does not hold up other users of the cache.
 */
#include "plugin/ContentColumns.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

#include "core/StringEncodings.h"
#include "plugin/ADBLib.h"
#include "plugin/APKCache.h"
#include "plugin/APKLib.h"
#include "plugin/LsParsing.h"
#include "plugin/PluginLifecycle.h"
#include "plugin/SharedUnit.h"
#include "plugin/VirtualTree.h"
#include "system/FileNames.h"

namespace plugin {

namespace {

// Contents and headers pair up by position, six columns each, so a column added or moved here
// needs the same change in ViewHeaders. The separator is a backslash followed by the letter n, not
// a line feed.
constexpr std::u16string_view ViewContents =
    u"[=<fs>.owner]\\n[=<fs>.group]\\n[=tc.size]\\n[=tc.writedate]\\n[=<fs>.attributes]\\n[=<fs>."
    u"info]";
constexpr std::u16string_view ViewHeaders = u"Owner\\nGroup\\nSize\\nDate\\nAttr\\nInfo";
constexpr std::u16string_view ViewWidths = u"180,40,40,40,-40,-70,-30,80";
constexpr std::u16string_view ViewOptions = u"1928|1";

// What the columns show of one listed entry, copied out of the listing
// cache under its lock.
struct TListedFacts {
  int64_t Size = 0;
  int32_t Attributes = 0;
  int32_t Mode = 0;
  std::string Owner;
  std::string Group;
  std::string LinkTarget;
};

std::optional<TListedFacts> ListedFacts(const std::string& Path) {
  std::lock_guard<sys::TCriticalSection> lock(SharedLock());
  const auto* item = static_cast<const TFileItem*>(ListingCache().Get(Path));
  if (item == nullptr) return std::nullopt;
  return TListedFacts{item->Size,  item->Attributes, item->Mode,
                      item->Owner, item->Group,      item->LinkTarget};
}

// A package's info: its label, a blank and its version; ft_fieldempty when
// its metadata cannot be had.
int32_t PackageInfo(const std::string& Name, const TListedFacts& Facts, std::string& Value) {
  TADBClass& client = ThreadAdbClient();
  const std::string path = RemotePathOf(Name);
  // The path of an entry under "[apps]" is virtual, so it is first translated to a path on the
  // device; an empty translation leaves the field empty.
  const std::string device_path =
      IsVirtualFolder(path, "[apps]", true) ? AppsEntryDevicePath(Name, &client) : path;
  if (device_path.empty()) return ft_fieldempty;
  TAPKMetaData meta;
  if (!TAPKClass::GetDeviceAPKInfo(DeviceOfPath(Name), device_path, meta, Facts.Size, false,
                                   &client))
    return ft_fieldempty;
  Value = meta.Label + " " + meta.Version;
  return ft_stringw;
}

}  // namespace

int32_t ContentGetSupportedField(int32_t FieldIndex, char* FieldName, char* Units, int32_t maxlen) {
  (void)Units;
  if (FieldIndex < 0 || FieldIndex >= int32_t(std::size(ContentFieldNames))) return ft_nomorefields;
  if (FieldName != nullptr && maxlen > 0) {
    const std::string_view name = ContentFieldNames[FieldIndex];
    // One byte stays reserved for the zero: with maxlen 4, "owner" becomes "own".
    const size_t count = std::min(name.size(), size_t(maxlen - 1));
    std::memcpy(FieldName, name.data(), count);
    FieldName[count] = '\0';
  }
  return ft_stringw;
}

int32_t ContentGetValue(std::u16string_view FileName, int32_t FieldIndex, int32_t UnitIndex,
                        void* FieldValue, int32_t maxlen, int32_t Flags) {
  (void)UnitIndex;
  ThreadAdbClient();
  if (FieldIndex < 0 || FieldIndex >= int32_t(std::size(ContentFieldNames))) return ft_nomorefields;
  try {
    const std::string name = core::UTF16ToUTF8(FileName);
    const std::optional<TListedFacts> facts = ListedFacts(name);
    if (!facts) return ft_fieldempty;
    std::string value;
    int32_t result = ft_stringw;
    switch (FieldIndex) {
      case 0:
        value = facts->Owner;
        break;
      case 1:
        value = facts->Group;
        break;
      case 2:
        value = ModeToOctal(facts->Mode, "-");
        break;
      default:
        // Links are tested first, so a link whose name ends in ".apk" shows its target and causes
        // no metadata request.
        if (facts->Attributes & faItemLink) {
          value = facts->LinkTarget;
        } else if (CurrentSettings()->APKIcons && sys::ExtractFileExtEx(name) == ".apk") {
          // Answered before PackageInfo runs, so a call with this flag does not wait for the
          // metadata.
          if (Flags & CONTENT_DELAYIFSLOW) return ft_delayed;
          result = PackageInfo(name, *facts, value);
        } else {
          result = ft_fieldempty;
        }
    }
    // maxlen counts bytes while WriteHostText takes characters: with two-byte characters, 100
    // bytes give room for 50. For other results FieldValue stays untouched.
    if (result == ft_stringw)
      WriteHostText(static_cast<WCHAR*>(FieldValue), maxlen / int32_t(sizeof(WCHAR)),
                    core::UTF8ToUTF16(value));
    return result;
  } catch (const std::exception& e) {
    ADBLog(std::string("Columns: a value could not be read: ") + e.what());
    return ft_fieldempty;
  }
}

bool ContentGetDefaultView(WCHAR* Contents, WCHAR* Headers, WCHAR* Widths, WCHAR* Options,
                           int32_t maxlen) {
  if (!CurrentSettings()->CustomColumns) return false;
  WriteHostText(Contents, maxlen, ViewContents);
  WriteHostText(Headers, maxlen, ViewHeaders);
  WriteHostText(Widths, maxlen, ViewWidths);
  WriteHostText(Options, maxlen, ViewOptions);
  return true;
}

}  // namespace plugin
