// What the XML item tests share: zone switches (the C library's zone and
// the record that GetTimeZoneInformation gives), the zone files' offsets,
// and xmllint over the documents a test wrote.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <ctime>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "system/DateUtils.h"
#include "system/LinuxTimeZones.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPki.h"

namespace xmlitemtest {

inline core::TDateTime At(int Year, int Month, int Day, int Hour = 0, int Minute = 0,
                          int Second = 0) {
  return sys::EncodeDate(Year, Month, Day) + sys::EncodeTime(Hour, Minute, Second, 0);
}

inline constexpr double Hour = 1.0 / 24;

inline bool HaveZoneFile(const std::string& Name) {
  return bool(std::ifstream("/usr/share/zoneinfo/" + Name));
}

// TZ set to a zone (nullopt: the machine's own, TZ as it is) for one scope,
// with the C library and the zone description reloaded on both ends.
class ZoneScope {
 public:
  explicit ZoneScope(const std::optional<std::string>& Name) {
    if (Name) env_.emplace("TZ", ":" + *Name);
    Reload();
  }
  ~ZoneScope() {
    env_.reset();
    Reload();
  }
  ZoneScope(const ZoneScope&) = delete;
  ZoneScope& operator=(const ZoneScope&) = delete;

 private:
  static void Reload() {
    tzset();
    sys::TLinuxTimeZoneInfo::ReloadTimeZone();
  }
  std::optional<quilltest::ScopedEnv> env_;
};

// The zone files' offset in days east of UTC at a UTC day count.
inline double SystemOffset(core::TDateTime Utc) {
  const time_t t = time_t(std::llround((Utc - sys::UnixDateDelta) * 86400));
  struct tm local {};
  localtime_r(&t, &local);
  return double(local.tm_gmtoff) / 86400;
}

// Runs xmllint over Documents; a failure names the document. Skips without
// the tool.
inline void ExpectWellFormed(const std::vector<std::string>& Documents) {
  if (access("/usr/bin/xmllint", X_OK) != 0) {
    GTEST_SKIP() << "/usr/bin/xmllint is missing (Debian package libxml2-utils)";
  }
  quilltest::TempDir dir;
  for (size_t i = 0; i < Documents.size(); ++i) {
    const std::string file = dir.file("doc" + std::to_string(i) + ".xml");
    quilltest::WriteFileBytes(file, Documents[i]);
    const quilltest::ToolResult result = quilltest::RunTool({"/usr/bin/xmllint", "--noout", file});
    EXPECT_TRUE(result.Ok()) << result.Err << "\n" << Documents[i];
    EXPECT_EQ(result.Err.find("parser error"), std::string::npos) << result.Err;
  }
}

}  // namespace xmlitemtest
