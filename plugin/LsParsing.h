// The device's ls: which options a listing passes by the setting BusyBoxLS,
// and the parsing of a long listing into entries without being told which ls
// printed it (toybox, toolbox, busybox; colours, escaped names, a time-zone
// column). Also the permission-string and octal-mode conversions. Unit
// LsParsing.
//
// A listing is recognised at its first entry line and read by that line's
// format to its end:
//   A  link count and month name: MODE LINKS OWNER GROUP SIZE MON DAY HH:MM|YEAR NAME
//      (busybox -e: ... SIZE WEEKDAY MON DAY HH:MM:SS YEAR NAME)
//   B  link count and ISO date:   MODE LINKS OWNER GROUP SIZE Y-M-D HH:MM [ZONE] NAME
//   C  no link count:             MODE OWNER GROUP [SIZE] Y-M-D HH:MM NAME
// A device node's size column holds "MAJOR," with the minor number as one
// more column. A name starts one blank after the column before it and runs to
// the end of the line, so blanks inside and at its ends are kept.
//
// Never raises but for memory.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/TypesUnit.h"
#include "plugin/SharedSettings.h"
#include "plugin/VirtualTree.h"

namespace plugin {

// Field Index (from 0) of the "|"-separated setting LsParams of Settings,
// trimmed; Index -1 means the field of the setting BusyBoxLS. "" for an
// index beyond the last field (or below -1).
std::string LsParamsVariant(int32_t Index, const TPluginSettings& Settings);

// Whether Line looks like an entry of a long listing: its first byte is one
// of "-lpsbcd", followed by the nine bytes of the permissions (and maybe an
// access-list mark), and it has a fifth column.
bool IsListLine(std::string_view Line);
// Text without its colour sequences (ESC "[" up to and including the next
// "m"; an unfinished one is left as it is) and without one trailing CR.
// Blanks are kept.
std::string StripColors(std::string_view Text);
// Text with the escapes of an ls that escapes names removed: "\" and the
// byte after it become that byte, except the C escapes "\a \b \e \f \n \r
// \t \v" and "\" with three octal digits, which become the byte they stand
// for. A "\" at the end stays.
std::string RemoveEscapes(std::string_view Text);
// A Name ending in "/" loses it and gets the folder attribute.
void CheckDirectorySlash(std::string& Name, int32_t& Attributes);
// The Unix permission bits (special bits included, never the type) of a
// permission string such as "-rwsr-xr-x"; 0 for a text shorter than 10
// bytes.
int32_t ParseModeString(std::string_view Text);
// Four octal digits of Mode's permission bits: the special-bits digit, or
// Prefix in its place when Mode has no special bits, then the owner, group
// and others digits.
std::string ModeToOctal(int32_t Mode, std::string_view Prefix);

// The line formats.
enum TLsFormat { lfUnknown, lfA, lfB, lfC };

// How one listing is read.
struct TLsParseOptions {
  int32_t ListMode = 0;          // BusyBoxLS: mode 3 removes escapes from names
  bool BusyboxMode = false;      // busybox printed it (format A with its -e time)
  std::string DevicePath = "/";  // the device folder listed ("/": links count as folders)
  core::TDateTime TimeBias = 0;  // days subtracted from every time (UTC = local + bias)
  bool AppsMode = false;         // the "[apps]" listing: empty files get no time, ".apk" goes
  std::string NameMask;          // case-sensitive wildcard mask of kept names ("" = all)
  core::TDateTime Now = 0;       // the current local time for the year rule (0 = the clock)
  bool SingleEntry = false;      // DevicePath names one entry: only it is kept, by its last name
};

// Reads the lines of one listing into entries. Feed it the lines in order
// and call Finish at the end; every entry it keeps goes to the sink (a new
// item whose one reference the sink takes over). An entry followed by a line
// that is no entry line is dropped (its name held a line feed) and logged.
class TLsParser {
 public:
  using TSink = void (*)(void* Context, TFileItem* Item);

  TLsParser(const TLsParseOptions& Options, TSink Sink, void* Context);
  ~TLsParser();
  TLsParser(const TLsParser&) = delete;
  TLsParser& operator=(const TLsParser&) = delete;

  // One line, without its line feed (a trailing CR is ignored).
  void Line(std::string_view Text);
  // Hands on the last entry.
  void Finish();
  // The format found at the first entry line (lfUnknown before it).
  TLsFormat Format() const { return format_; }
  // Whether the listing has the time-zone column.
  bool HasZoneColumn() const { return zone_; }

 private:
  TFileItem* Parse(std::string_view Text);
  void Flush();

  TLsParseOptions options_;
  TSink sink_;
  void* context_;
  TLsFormat format_ = lfUnknown;
  bool zone_ = false;
  int32_t current_year_ = 0;
  core::Ref<TFileItem> pending_;
};

// Splits Output at line feeds into lines without a trailing CR, leaving out
// lines that are empty or only blanks and control bytes. The views point
// into Output.
std::vector<std::string_view> ListingLines(std::string_view Output);
// Parses Lines with Options into new items (each with the one reference the
// caller takes over).
std::vector<core::Ref<TFileItem>> ParseListing(const std::vector<std::string_view>& Lines,
                                               const TLsParseOptions& Options);

}  // namespace plugin
