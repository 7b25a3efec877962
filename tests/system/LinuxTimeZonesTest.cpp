#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "system/LinuxTimeZones.h"
#include "tests/support/Exceptions.h"
#include "tests/support/TempDir.h"
#include "tests/support/Wait.h"
#include "tests/system/ScopedTimeZone.h"

using namespace sys;
using quilltest::MessageOf;
using quilltest::ScopedTimeZone;
using quilltest::TempDir;

namespace {

const std::string ZoneDir = "/usr/share/zoneinfo";

int64_t Utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  struct tm t {};
  t.tm_year = y - 1900;
  t.tm_mon = mo - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  t.tm_sec = s;
  return static_cast<int64_t>(timegm(&t));
}

int32_t ThisYear() {
  const time_t now = time(nullptr);
  struct tm t {};
  localtime_r(&now, &t);
  return t.tm_year + 1900;
}

std::u16string Name(const char16_t (&Field)[32]) {
  return std::u16string(Field, std::char_traits<char16_t>::length(Field));
}

std::u16string Widen(const std::string& S) {
  return std::u16string(S.begin(), S.end());
}

// ---------------------------------------------------------------------------
// Zone files made by hand

struct TzType {
  int32_t Offset;
  uint8_t Dst;
  uint8_t Abbr;
};

void PutBE(std::string& Out, uint64_t V, int Bytes) {
  for (int i = Bytes - 1; i >= 0; --i) Out += static_cast<char>((V >> (8 * i)) & 0xFF);
}

// A TZif file: version '\0' writes the 32-bit block alone, '2' and up both
// blocks (the first with the times that fit in 32 bits) and the footer.
struct TzifFile {
  char Version = '2';
  std::vector<int64_t> Times;
  std::vector<uint8_t> Indexes;
  std::vector<TzType> Types;
  std::string Abbreviations;
  std::string Footer;
  uint32_t LeapCount = 0;

  std::string Block(int TimeSize) const {
    std::vector<size_t> kept;
    for (size_t i = 0; i < Times.size(); ++i)
      if (TimeSize == 8 || (Times[i] >= INT32_MIN && Times[i] <= INT32_MAX)) kept.push_back(i);
    std::string out = "TZif";
    out += Version;
    out.append(15, '\0');
    for (uint32_t count :
         {uint32_t(Types.size()), uint32_t(Types.size()), LeapCount, uint32_t(kept.size()),
          uint32_t(Types.size()), uint32_t(Abbreviations.size())})
      PutBE(out, count, 4);
    for (size_t i : kept) PutBE(out, static_cast<uint64_t>(Times[i]), TimeSize);
    for (size_t i : kept) out += static_cast<char>(Indexes[i]);
    for (const TzType& t : Types) {
      PutBE(out, static_cast<uint32_t>(t.Offset), 4);
      out += static_cast<char>(t.Dst);
      out += static_cast<char>(t.Abbr);
    }
    out += Abbreviations;
    for (uint32_t i = 0; i < LeapCount; ++i) {
      PutBE(out, 0, TimeSize);  // when
      PutBE(out, 1, 4);         // the correction
    }
    out.append(2 * Types.size(), '\0');
    return out;
  }

  std::string Bytes() const {
    if (Version < '2') return Block(4);
    return Block(4) + Block(8) + "\n" + Footer + "\n";
  }
};

// One hour east with daylight time: changes in March and October 2026.
TzifFile MadeUpEuropeanZone() {
  TzifFile f;
  f.Types = {{3600, 0, 0}, {7200, 1, 4}};
  f.Abbreviations = std::string("XST\0XDT\0", 8);
  f.Times = {Utc(2026, 3, 29, 1), Utc(2026, 10, 25, 1)};
  f.Indexes = {1, 0};
  f.Footer = "XST-1XDT,M3.5.0,M10.5.0/3";
  return f;
}

// ---------------------------------------------------------------------------
// What the C library shows over a year

struct LocalState {
  int IsDst;
  long GmtOffset;
  std::string Zone;
  bool operator==(const LocalState&) const = default;
};

LocalState StateAt(int64_t T) {
  const time_t t = static_cast<time_t>(T);
  struct tm parts {};
  localtime_r(&t, &parts);
  return {parts.tm_isdst > 0 ? 1 : 0, parts.tm_gmtoff, parts.tm_zone ? parts.tm_zone : ""};
}

int LocalYear(int64_t T) {
  const time_t t = static_cast<time_t>(T);
  struct tm parts {};
  localtime_r(&t, &parts);
  return parts.tm_year + 1900;
}

struct Change {
  int64_t At = 0;  // the first second of the new state
  LocalState After;
};

struct YearScan {
  std::optional<Change> ToStandard, ToDaylight;  // the last of each kind
  LocalState AtStart;                            // in force when the year begins
};

// Steps through the year in six-hour strides and finds each change to the
// second by bisection.
YearScan ScanYear(int Year) {
  YearScan scan;
  const int64_t from = Utc(Year - 1, 12, 30), to = Utc(Year + 1, 1, 3);
  constexpr int64_t Stride = 6 * 3600;
  LocalState state = StateAt(from);
  bool started = false;
  for (int64_t t = from; t < to; t += Stride) {
    if (!started && LocalYear(t + Stride) == Year) {
      scan.AtStart = state;
      started = true;
    }
    const LocalState next = StateAt(t + Stride);
    if (next == state) continue;
    int64_t lo = t, hi = t + Stride;  // state at lo, next at hi
    while (hi - lo > 1) {
      const int64_t mid = lo + (hi - lo) / 2;
      (StateAt(mid) == state ? lo : hi) = mid;
    }
    if (LocalYear(hi) == Year) {
      if (!started) scan.AtStart = state;
      (next.IsDst ? scan.ToDaylight : scan.ToStandard) = Change{hi, next};
    }
    state = next;
  }
  return scan;
}

// The date of a change as the description gives it: the wall clock of
// Offset at T.
TSystemTime ChangeDate(int64_t T, int32_t Offset) {
  const time_t t = static_cast<time_t>(T + Offset);
  struct tm p {};
  gmtime_r(&t, &p);
  static const int month_days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const int y = p.tm_year + 1900;
  const int days =
      p.tm_mon == 1 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0) ? 29 : month_days[p.tm_mon];
  TSystemTime st;
  st.wMonth = static_cast<uint16_t>(p.tm_mon + 1);
  st.wDayOfWeek = static_cast<uint16_t>(p.tm_wday);
  st.wDay = static_cast<uint16_t>(p.tm_mday > days - 7 ? 5 : (p.tm_mday - 1) / 7 + 1);
  st.wHour = static_cast<uint16_t>(p.tm_hour);
  st.wMinute = static_cast<uint16_t>(p.tm_min);
  st.wSecond = static_cast<uint16_t>(p.tm_sec);
  return st;
}

std::string DateText(const TSystemTime& D) {
  char buf[96];
  snprintf(buf, sizeof buf, "y%u m%u dow%u d%u %02u:%02u:%02u ms%u", D.wYear, D.wMonth,
           D.wDayOfWeek, D.wDay, D.wHour, D.wMinute, D.wSecond, D.wMilliseconds);
  return buf;
}

std::string AsText(const std::string& V) {
  return V;
}
std::string AsText(const std::u16string& V) {
  return std::string(V.begin(), V.end());
}
std::string AsText(int64_t V) {
  return std::to_string(V);
}

// Every difference between the description and the C library's view of
// the year, one line each; empty when they agree.
std::string CompareWithCLibrary(const TLinuxTimeZoneInfo& zone, int Year) {
  const YearScan scan = ScanYear(Year);
  std::string diff;
  auto same = [&diff](const char* what, const auto& actual, const auto& expected) {
    if (!(actual == expected))
      diff += std::string("  ") + what + " " + AsText(actual) + " vs " + AsText(expected) + "\n";
  };
  // A kind of change: when it happened, and the type and name after it.
  auto side = [&same](const char* what, int64_t start, const tttinfo& type,
                      const std::string& abbreviation, const char16_t(&name)[32],
                      const Change& change) {
    same(what, start, change.At);
    same("offset", int64_t(type.GmtOffset), int64_t(change.After.GmtOffset));
    same("abbreviation", abbreviation, change.After.Zone);
    same("name", Name(name), Widen(change.After.Zone));
  };
  const TIME_ZONE_INFORMATION& zi = zone.GetZoneInfo();
  same("StandardBias", int64_t(zi.StandardBias), int64_t(0));
  same("HasDaylight", int64_t(zone.GetHasDaylight()), int64_t(scan.ToDaylight.has_value()));
  if (!scan.ToDaylight) {
    // The type in force: that of the last change in the year, or the one
    // at its start.
    Change standard{zone.GetStandardStart(), scan.AtStart};
    if (scan.ToStandard) standard = *scan.ToStandard;
    side("StandardStart", standard.At, zone.GetStandardType(), zone.GetStandardAbbreviation(),
         zi.StandardName, standard);
    same("Bias", int64_t(zi.Bias), int64_t(-(standard.After.GmtOffset / 60)));
    same("DaylightName", Name(zi.DaylightName), Widen(standard.After.Zone));
    same("StandardDate", DateText(zi.StandardDate), DateText({}));
    same("DaylightDate", DateText(zi.DaylightDate), DateText({}));
    same("DaylightBias", int64_t(zi.DaylightBias), int64_t(0));
    return diff;
  }
  const Change& d = *scan.ToDaylight;
  side("DaylightStart", zone.GetDaylightStart(), zone.GetDaylightType(),
       zone.GetDaylightAbbreviation(), zi.DaylightName, d);
  if (!scan.ToStandard) return diff + "  (no change to standard time in the year)\n";
  const Change& s = *scan.ToStandard;
  side("StandardStart", zone.GetStandardStart(), zone.GetStandardType(),
       zone.GetStandardAbbreviation(), zi.StandardName, s);
  same("Bias", int64_t(zi.Bias), int64_t(-(s.After.GmtOffset / 60)));
  same("DaylightBias", int64_t(zi.DaylightBias),
       int64_t((s.After.GmtOffset - d.After.GmtOffset) / 60));
  same("StandardDate", DateText(zi.StandardDate),
       DateText(ChangeDate(s.At, int32_t(d.After.GmtOffset))));
  same("DaylightDate", DateText(zi.DaylightDate),
       DateText(ChangeDate(d.At, int32_t(s.After.GmtOffset))));
  return diff;
}

bool IsZoneFile(const std::filesystem::path& P) {
  FILE* f = fopen(P.c_str(), "rb");
  if (f == nullptr) return false;
  char magic[4] = {};
  const bool ok = fread(magic, 1, 4, f) == 4 && memcmp(magic, "TZif", 4) == 0;
  fclose(f);
  return ok;
}

// The zone files of the system's zone folder (the right/ and posix/ copies
// and the links left out), as names relative to it.
std::vector<std::string> SystemZoneNames() {
  std::vector<std::string> names;
  namespace fs = std::filesystem;
  for (auto it = fs::recursive_directory_iterator(ZoneDir);
       it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = fs::relative(it->path(), ZoneDir).string();
    if (it->is_directory() && (rel == "right" || rel == "posix")) {
      it.disable_recursion_pending();
      continue;
    }
    if (!it->is_symlink() && it->is_regular_file() && IsZoneFile(it->path())) names.push_back(rel);
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

// ---------------------------------------------------------------------------
// The system's zones

TEST(LinuxTimeZones, EveryZoneAgreesWithTheCLibrary) {
  const std::vector<std::string> names = SystemZoneNames();
  ASSERT_GT(names.size(), 300u) << "tzdata is installed by scripts/setup";
  // The current year, the turn of the 32-bit tables (whose files hold a
  // change that changes nothing in 2038) and a year past them.
  const int years[] = {ThisYear(), 2038, 2040};
  std::string failures;
  for (const std::string& name : names) {
    ScopedTimeZone tz(name.c_str());
    for (int year : years) {
      std::string diff;
      try {
        TLinuxTimeZoneInfo zone(year, ZoneDir + "/" + name);
        diff = CompareWithCLibrary(zone, year);
      } catch (const core::Exception& e) {
        diff = std::string("  raised: ") + e.what() + "\n";
      }
      if (!diff.empty()) failures += name + " " + std::to_string(year) + ":\n" + diff;
    }
  }
  EXPECT_EQ(failures, "");
}

TEST(LinuxTimeZones, EverySlimZoneGivesTheFatDescription) {
  // Slim files carry no 32-bit data and leave to the footer rule every
  // change it predicts; zic makes them from the system's own zone source.
  TempDir dir;
  const std::string command = "zic -b slim -d '" + dir.path() + "' " + ZoneDir + "/tzdata.zi 2>&1";
  ASSERT_EQ(system(command.c_str()), 0) << command;
  std::string failures;
  int compared = 0;
  for (const std::string& name : SystemZoneNames()) {
    const std::string slim = dir.path() + "/" + name;
    if (!quilltest::PathExists(slim)) continue;
    ScopedTimeZone tz(name.c_str());
    for (int year : {ThisYear(), 2040}) {
      TLinuxTimeZoneInfo s(year, slim), f(year, ZoneDir + "/" + name);
      ++compared;
      if (memcmp(&s.GetZoneInfo(), &f.GetZoneInfo(), sizeof(TIME_ZONE_INFORMATION)) != 0 ||
          s.GetHasDaylight() != f.GetHasDaylight() ||
          (s.GetHasDaylight() && (s.GetStandardStart() != f.GetStandardStart() ||
                                  s.GetDaylightStart() != f.GetDaylightStart())))
        failures += name + " " + std::to_string(year) + "\n";
    }
  }
  EXPECT_GT(compared, 600);
  EXPECT_EQ(failures, "");
}

TEST(LinuxTimeZones, ThePartExamples) {
  struct Case {
    const char* Zone;
    int Year;
    int32_t Bias, DaylightBias;
    const char16_t *StandardName, *DaylightName;
    TSystemTime StandardDate, DaylightDate;  // wMonth, wDayOfWeek, wDay, wHour order below
  };
  auto date = [](uint16_t month, uint16_t day, uint16_t hour) {
    TSystemTime st;
    st.wMonth = month;
    st.wDayOfWeek = 0;  // every change below falls on a Sunday
    st.wDay = day;
    st.wHour = hour;
    return st;
  };
  const Case cases[] = {
      // One hour east: back on the last Sunday of October at 3:00 on the
      // daylight clock, forward on the last Sunday of March at 2:00. The
      // 25th of October 2026 and the 28th of March 2027 are "last" (5) too.
      {"Europe/Berlin", 2026, -60, -60, u"CET", u"CEST", date(10, 5, 3), date(3, 5, 2)},
      {"Europe/Berlin", 2027, -60, -60, u"CET", u"CEST", date(10, 5, 3), date(3, 5, 2)},
      // Southern: back in April, forward in October (first Sundays).
      {"Australia/Sydney", 2026, -600, -60, u"AEST", u"AEDT", date(4, 1, 3), date(10, 1, 2)},
      // No daylight time: both names equal, dates 0.
      {"Asia/Tokyo", 2026, -540, 0, u"JST", u"JST", {}, {}},
      // A fixed offset without any transition: its first type.
      {"Etc/GMT-3", 2026, -180, 0, u"+03", u"+03", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Zone) + " " + std::to_string(c.Year));
    ScopedTimeZone tz(c.Zone);
    TLinuxTimeZoneInfo zone(c.Year);
    const TIME_ZONE_INFORMATION& zi = zone.GetZoneInfo();
    EXPECT_EQ(zi.Bias, c.Bias);
    EXPECT_EQ(zi.StandardBias, 0);
    EXPECT_EQ(zi.DaylightBias, c.DaylightBias);
    EXPECT_EQ(Name(zi.StandardName), c.StandardName);
    EXPECT_EQ(Name(zi.DaylightName), c.DaylightName);
    EXPECT_EQ(DateText(zi.StandardDate), DateText(c.StandardDate));
    EXPECT_EQ(DateText(zi.DaylightDate), DateText(c.DaylightDate));
  }
  EXPECT_EQ(TLinuxTimeZoneInfo(2026, ZoneDir + "/Etc/GMT-3").GetInfo().TimeCount, 0);
}

TEST(LinuxTimeZones, StateCodeFollowsTheSeasons) {
  struct Case {
    const char* Zone;
    int64_t At;
    uint32_t Code;
  };
  const Case cases[] = {
      {"Australia/Sydney", Utc(2026, 1, 15, 12), 2},  // southern summer
      {"Australia/Sydney", Utc(2026, 6, 15, 12), 1},
      {"Australia/Sydney", Utc(2026, 12, 15, 12), 2},
      {"Europe/Berlin", Utc(2026, 1, 15, 12), 1},
      {"Europe/Berlin", Utc(2026, 7, 1, 12), 2},
      {"Europe/Berlin", Utc(2026, 3, 29, 1) - 1, 1},  // the last second before the change
      {"Europe/Berlin", Utc(2026, 3, 29, 1), 2},
      {"Europe/Berlin", Utc(2026, 10, 25, 1), 1},
      {"Asia/Tokyo", Utc(2026, 7, 1), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Zone) + " " + std::to_string(c.At));
    ScopedTimeZone tz(c.Zone);
    EXPECT_EQ(TLinuxTimeZoneInfo(2026).StateAt(c.At), c.Code);
  }

  // Both changes at one moment (a made-up file): standard time.
  TzifFile f = MadeUpEuropeanZone();
  f.Times = {Utc(2026, 6, 1), Utc(2026, 6, 1)};
  ScopedTimeZone tz("UTC");
  EXPECT_EQ(TLinuxTimeZoneInfo::CreateFromData(2026, f.Bytes())->StateAt(Utc(2026, 7, 1)), 1u);
}

// ---------------------------------------------------------------------------
// Bad and unusual files

TEST(LinuxTimeZones, BadFilesRaiseTheirTexts) {
  const std::string valid = MadeUpEuropeanZone().Bytes();
  auto patched = [&valid](size_t at, char byte) {
    std::string s = valid;
    s[at] = byte;
    return s;
  };
  // The offsets below are those of the 64-bit block of the made-up file:
  // 2 transitions, 2 types, 8 abbreviation bytes.
  const size_t v1 = 44 + 2 * 5 + 2 * 6 + 8 + 4;
  const size_t v2_indexes = v1 + 44 + 2 * 8;
  const size_t v2_types = v2_indexes + 2;
  TzifFile no_types = MadeUpEuropeanZone();
  no_types.Types.clear();
  no_types.Times.clear();
  no_types.Indexes.clear();
  TzifFile leaps = MadeUpEuropeanZone();
  leaps.LeapCount = 1;
  TzifFile v1_leaps = leaps;
  v1_leaps.Version = '\0';

  struct Case {
    const char* What;
    std::string Data;
    const char* Message;
  };
  const std::string cannot_read = "Exception: Cannot read tzhead";
  const std::string invalid = "Exception: Invalid time zone file";
  const std::string leap = "Exception: Number of leap seconds is not 0, not supported.";
  const Case cases[] = {
      {"empty", "", cannot_read.c_str()},
      {"shorter than the header", valid.substr(0, 43), cannot_read.c_str()},
      {"no magic", "TZiF" + valid.substr(4), cannot_read.c_str()},
      {"cut inside the first block", valid.substr(0, 60), invalid.c_str()},
      {"cut inside the second header", valid.substr(0, v1 + 20), invalid.c_str()},
      {"cut inside the transitions", valid.substr(0, v1 + 44 + 12), invalid.c_str()},
      {"cut inside the abbreviations", valid.substr(0, v2_types + 12 + 3), invalid.c_str()},
      {"second header without magic", patched(v1, 'X'), invalid.c_str()},
      {"type index out of range", patched(v2_indexes + 1, 2), invalid.c_str()},
      {"abbreviation index out of range", patched(v2_types + 5, 8), invalid.c_str()},
      {"no types", no_types.Bytes(), invalid.c_str()},
      {"leap seconds, version 2", leaps.Bytes(), leap.c_str()},
      {"leap seconds, version 1", v1_leaps.Bytes(), leap.c_str()},
  };
  ScopedTimeZone tz("UTC");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    EXPECT_EQ(MessageOf([&] { TLinuxTimeZoneInfo::CreateFromData(2026, c.Data); }), c.Message);
  }

  // The same through files, and the real leap-second file.
  TempDir dir;
  quilltest::WriteFileBytes(dir.file("short"), valid.substr(0, 10));
  quilltest::WriteFileBytes(dir.file("cut"), valid.substr(0, v1 + 44 + 12));
  EXPECT_EQ(MessageOf([&] { TLinuxTimeZoneInfo(2026, dir.file("short")); }), cannot_read);
  EXPECT_EQ(MessageOf([&] { TLinuxTimeZoneInfo(2026, dir.file("cut")); }), invalid);
  EXPECT_EQ(MessageOf([&] { TLinuxTimeZoneInfo(2026, dir.file("missing")); }),
            "Exception: Cannot open file");
  EXPECT_EQ(MessageOf([&] { TLinuxTimeZoneInfo(2026, dir.path()); }), cannot_read);
  EXPECT_EQ(MessageOf([&] { TLinuxTimeZoneInfo(2026, ZoneDir + "/right/Europe/Berlin"); }), leap);
  EXPECT_EQ(MessageOf([&] { TLinuxTimeZoneInfo(2026, ZoneDir + "/zone.tab"); }), cannot_read);
}

TEST(LinuxTimeZones, MadeUpFilesAndRules) {
  ScopedTimeZone tz("UTC");  // the transitions' years as UTC sees them

  // The 64-bit block is the one read: the first block here holds nothing.
  TzifFile european = MadeUpEuropeanZone();
  {
    std::string bytes = european.Bytes();
    TzifFile empty_first = european;
    empty_first.Times.clear();
    empty_first.Indexes.clear();
    bytes = empty_first.Block(4) + european.Block(8) + "\n" + european.Footer + "\n";
    auto zone = TLinuxTimeZoneInfo::CreateFromData(2026, bytes);
    EXPECT_EQ(zone->GetInfo().TimeCount, 2);
    EXPECT_EQ(zone->GetDaylightStart(), Utc(2026, 3, 29, 1));
    EXPECT_EQ(zone->GetStandardStart(), Utc(2026, 10, 25, 1));
    EXPECT_EQ(zone->GetDaylightAbbreviation(), "XDT");
  }

  // Years past the table follow the footer: the same changes in 2027 and
  // 2040, including a transition that changes nothing in 2027.
  {
    TzifFile f = european;
    f.Times.push_back(Utc(2027, 1, 1, 12));
    f.Indexes.push_back(0);
    for (int year : {2027, 2040}) {
      SCOPED_TRACE(year);
      auto zone = TLinuxTimeZoneInfo::CreateFromData(year, f.Bytes());
      ASSERT_TRUE(zone->GetHasDaylight());
      const int march = year == 2027 ? 28 : 25, october = year == 2027 ? 31 : 28;
      EXPECT_EQ(zone->GetDaylightStart(), Utc(year, 3, march, 1));
      EXPECT_EQ(zone->GetStandardStart(), Utc(year, 10, october, 1));
      EXPECT_EQ(zone->GetStandardAbbreviation(), "XST");
      EXPECT_EQ(zone->GetDaylightAbbreviation(), "XDT");
      EXPECT_EQ(zone->GetZoneInfo().DaylightBias, -60);
      EXPECT_EQ(zone->GetZoneInfo().DaylightDate.wDay, 5);
    }
  }

  // A footer without daylight time, a footer that is no rule, no footer:
  // the last type before the year.
  for (const char* footer : {"XST-1", "not a rule", ""}) {
    SCOPED_TRACE(footer);
    TzifFile f = european;
    f.Footer = footer;
    auto zone = TLinuxTimeZoneInfo::CreateFromData(2030, f.Bytes());
    EXPECT_FALSE(zone->GetHasDaylight());
    EXPECT_EQ(zone->GetZoneInfo().Bias, -60);
    EXPECT_EQ(Name(zone->GetZoneInfo().DaylightName), u"XST");
  }

  // A year before the first transition: the first type. A version-1 file
  // reads as well.
  TzifFile v1 = european;
  v1.Version = '\0';
  for (const std::string& bytes : {european.Bytes(), v1.Bytes()}) {
    auto zone = TLinuxTimeZoneInfo::CreateFromData(2020, bytes);
    EXPECT_FALSE(zone->GetHasDaylight());
    EXPECT_EQ(zone->GetStandardAbbreviation(), "XST");
  }
  EXPECT_TRUE(TLinuxTimeZoneInfo::CreateFromData(2026, v1.Bytes())->GetHasDaylight());

  // Names are cut to 31 units.
  TzifFile long_name = european;
  long_name.Abbreviations = std::string(40, 'A') + std::string("\0XDT\0", 5);
  long_name.Types[1].Abbr = 41;
  auto zone = TLinuxTimeZoneInfo::CreateFromData(2026, long_name.Bytes());
  EXPECT_EQ(Name(zone->GetZoneInfo().StandardName), std::u16string(31, u'A'));
}

TEST(LinuxTimeZones, RuleDatesAndForms) {
  struct Case {
    const char* Rule;
    int Year;
    int64_t DaylightStart, StandardStart;  // UTC
  };
  const Case cases[] = {
      // Last Sunday, with the change back at 3:00 on the daylight clock.
      {"CET-1CEST,M3.5.0,M10.5.0/3", 2040, Utc(2040, 3, 25, 1), Utc(2040, 10, 28, 1)},
      // Southern hemisphere: back in April, forward in October.
      {"AEST-10AEDT,M10.1.0,M4.1.0/3", 2040, Utc(2040, 10, 6, 16), Utc(2040, 3, 31, 16)},
      // Hours past 24 (Thursday before the last Friday at 26:00).
      {"IST-2IDT,M3.4.4/26,M10.5.0", 2040, Utc(2040, 3, 23, 0), Utc(2040, 10, 27, 23)},
      // Negative times, and a west zone with minutes in its offset.
      {"<-0330>3:30<-0230>,M3.2.0/-1,M11.1.0/-1:30", 2040, Utc(2040, 3, 11, 2, 30),
       Utc(2040, 11, 4, 1)},
      // Julian days without February 29 (J60 is March 1 in a leap year too)
      // and zero-based days with it (59 is February 29 in a leap year).
      {"AAA-1BBB,J60/2,J300/3", 2040, Utc(2040, 3, 1, 1), Utc(2040, 10, 27, 1)},
      {"AAA-1BBB,59/2,299/3", 2040, Utc(2040, 2, 29, 1), Utc(2040, 10, 26, 1)},
      {"AAA-1BBB,59/2,299/3", 2041, Utc(2041, 3, 1, 1), Utc(2041, 10, 27, 1)},
      // The daylight offset written out.
      {"AAA-1BBB-3,M3.5.0,M10.5.0/3", 2040, Utc(2040, 3, 25, 1), Utc(2040, 10, 28, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Rule) + " " + std::to_string(c.Year));
    TZoneRule rule;
    ASSERT_TRUE(ParseZoneRule(c.Rule, rule));
    ASSERT_TRUE(rule.HasDates);
    EXPECT_EQ(ZoneRuleDateTime(rule.Start, c.Year, rule.StandardOffset), c.DaylightStart);
    EXPECT_EQ(ZoneRuleDateTime(rule.End, c.Year, rule.DaylightOffset), c.StandardStart);
  }

  for (const char* bad :
       {"", "AB", "AAA", "AAA-25", "<AB>1", "AAA1BBB,M13.1.0,M10.5.0", "AAA1BBB,M3.6.0,M10.5.0",
        "AAA1BBB,M3.1.7,M10.5.0", "AAA1BBB,J0,J5", "AAA1BBB,366,5", "AAA1BBB,M3.1.0/168,M10.5.0",
        "AAA1BBB,M3.1.0", "AAA1BBB,M3.1.0,M10.5.0x", "Europe/Berlin"}) {
    SCOPED_TRACE(bad);
    TZoneRule rule;
    EXPECT_FALSE(ParseZoneRule(bad, rule));
  }
  TZoneRule rule;
  ASSERT_TRUE(ParseZoneRule("<+03>-3", rule));
  EXPECT_EQ(rule.StandardName, "+03");
  EXPECT_EQ(rule.StandardOffset, 3 * 3600);
  EXPECT_FALSE(rule.HasDaylight);
}

TEST(LinuxTimeZones, SlimFileGivesTheFatDescription) {
  TempDir dir;
  quilltest::WriteFileBytes(dir.file("rules"),
                            "Rule\tTest\t1990\tmax\t-\tMar\tlastSun\t1:00u\t1:00\tS\n"
                            "Rule\tTest\t1990\tmax\t-\tOct\tlastSun\t1:00u\t0\t-\n"
                            "Zone\tTest/Zone\t1:00\tTest\tCE%sT\n");
  for (const char* kind : {"slim", "fat"}) {
    const std::string command = std::string("zic -b ") + kind + " -d '" + dir.file(kind) + "' '" +
                                dir.file("rules") + "' 2>&1";
    ASSERT_EQ(system(command.c_str()), 0) << command;
  }
  const std::string slim = dir.file("slim") + "/Test/Zone", fat = dir.file("fat") + "/Test/Zone";
  ScopedTimeZone tz(fat.c_str());
  for (int year : {1995, ThisYear(), 2040}) {
    SCOPED_TRACE(year);
    TLinuxTimeZoneInfo s(year, slim), f(year, fat);
    EXPECT_EQ(memcmp(&s.GetZoneInfo(), &f.GetZoneInfo(), sizeof(TIME_ZONE_INFORMATION)), 0);
    EXPECT_EQ(s.GetStandardStart(), f.GetStandardStart());
    EXPECT_EQ(s.GetDaylightStart(), f.GetDaylightStart());
    EXPECT_EQ(CompareWithCLibrary(s, year), "");
  }
  EXPECT_LT(TLinuxTimeZoneInfo(2040, slim).GetInfo().TimeCount,
            TLinuxTimeZoneInfo(2040, fat).GetInfo().TimeCount);
}

// ---------------------------------------------------------------------------
// The local zone and the current description

TEST(LinuxTimeZones, LocalZoneFileFollowsTZ) {
  TempDir dir;
  struct Case {
    const char* TZ;  // nullptr: unset
    const char* TZDIR;
    std::string File;
  };
  const Case cases[] = {
      {nullptr, nullptr, "/etc/localtime"},
      {"Europe/Berlin", nullptr, ZoneDir + "/Europe/Berlin"},
      {":Europe/Berlin", nullptr, ZoneDir + "/Europe/Berlin"},
      {"/tmp/some/zone", nullptr, "/tmp/some/zone"},
      {":/tmp/some/zone", nullptr, "/tmp/some/zone"},
      {"", nullptr, ZoneDir + "/UTC"},
      {"Area/City", dir.path().c_str(), dir.path() + "/Area/City"},
      {"", dir.path().c_str(), dir.path() + "/UTC"},
      // A rule with no file of its name keeps the system's zone; a name
      // that is no rule stays a name (and fails to open).
      {"CET-1CEST,M3.5.0,M10.5.0/3", nullptr, "/etc/localtime"},
      {"XXX-1:30", nullptr, "/etc/localtime"},
      {"EST5EDT", nullptr, ZoneDir + "/EST5EDT"},
      {"Nowhere/Zone", nullptr, ZoneDir + "/Nowhere/Zone"},
  };
  const char* old_dir = getenv("TZDIR");
  const std::optional<std::string> saved_dir =
      old_dir ? std::optional<std::string>(old_dir) : std::nullopt;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.TZ ? c.TZ : "(unset)");
    std::optional<ScopedTimeZone> tz;
    if (c.TZ != nullptr) tz.emplace(c.TZ);
    const char* before = getenv("TZ");
    const std::optional<std::string> saved_tz =
        before && c.TZ == nullptr ? std::optional<std::string>(before) : std::nullopt;
    if (c.TZ == nullptr) unsetenv("TZ");
    if (c.TZDIR != nullptr) {
      setenv("TZDIR", c.TZDIR, 1);
    } else {
      unsetenv("TZDIR");
    }
    EXPECT_EQ(TLinuxTimeZoneInfo::LocalZoneFileName(), c.File);
    if (saved_tz) setenv("TZ", saved_tz->c_str(), 1);
  }
  if (saved_dir) {
    setenv("TZDIR", saved_dir->c_str(), 1);
  } else {
    unsetenv("TZDIR");
  }
}

TEST(LinuxTimeZones, CurrentDescriptionFollowsReloadAndTheYear) {
  ScopedTimeZone berlin("Europe/Berlin");
  TLinuxTimeZoneInfo::ReloadTimeZone();
  TIME_ZONE_INFORMATION tzi{};
  const uint32_t code = GetTimeZoneInformation(tzi);
  EXPECT_EQ(Name(tzi.StandardName), u"CET");
  EXPECT_EQ(code, StateAt(time(nullptr)).IsDst ? 2u : 1u);

  // A reload that fails keeps the description it had.
  {
    ScopedTimeZone missing("/nonexistent/zone");
    EXPECT_NO_THROW(TLinuxTimeZoneInfo::ReloadTimeZone());
    EXPECT_EQ(GetTimeZoneInformation(tzi), code);
    EXPECT_EQ(Name(tzi.StandardName), u"CET");
  }

  // A description of another year is made anew on the next call.
  ScopedTimeZone utc("UTC");
  auto old = detail::ExchangeTimeZoneForTesting(
      TLinuxTimeZoneInfo::CreateFromData(ThisYear() - 1, MadeUpEuropeanZone().Bytes()));
  EXPECT_EQ(GetTimeZoneInformation(tzi), 0u);
  EXPECT_EQ(Name(tzi.StandardName), u"UTC");
  // One of this year stays.
  detail::ExchangeTimeZoneForTesting(
      TLinuxTimeZoneInfo::CreateFromData(ThisYear(), MadeUpEuropeanZone().Bytes()));
  GetTimeZoneInformation(tzi);
  EXPECT_EQ(Name(tzi.StandardName), u"XST");
  detail::ExchangeTimeZoneForTesting(std::move(old));
}

TEST(LinuxTimeZonesThreaded, ReadersShareTheDescriptionWhileItIsReloaded) {
  ScopedTimeZone berlin("Europe/Berlin");
  TLinuxTimeZoneInfo::ReloadTimeZone();
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0}, reads{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      while (!stop) {
        TIME_ZONE_INFORMATION tzi{};
        const uint32_t code = GetTimeZoneInformation(tzi);
        if (Name(tzi.StandardName) != u"CET" || tzi.Bias != -60 || code < 1 || code > 2) ++wrong;
        ++reads;
      }
    });
  }
  for (int i = 0; i < 50; ++i) TLinuxTimeZoneInfo::ReloadTimeZone();
  EXPECT_TRUE(quilltest::Eventually([&] { return reads > 100; }));
  stop = true;
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

// The load when the program starts never raises: with an unreadable zone
// the first GetTimeZoneInformation loads again and passes the error on. Run
// in a fresh copy of this program started with such a zone.
TEST(LinuxTimeZones, FailedLoadAtStartRaisesOnFirstUse) {
  if (getenv("QUILL_TZ_START_CHILD") != nullptr) {
    TIME_ZONE_INFORMATION tzi{};
    EXPECT_EQ(MessageOf([&] { GetTimeZoneInformation(tzi); }), "Exception: Cannot open file");
    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_EQ(GetTimeZoneInformation(tzi), 0u);
    EXPECT_EQ(Name(tzi.StandardName), u"UTC");
    return;
  }
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = '\0';
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setenv("QUILL_TZ_START_CHILD", "1", 1);
    setenv("TZ", "/nonexistent/zone", 1);
    const char* filter = "--gtest_filter=LinuxTimeZones.FailedLoadAtStartRaisesOnFirstUse";
    execl(self, self, filter, "--gtest_brief=1", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
}
