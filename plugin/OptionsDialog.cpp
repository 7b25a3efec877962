/*
 * Carries the option values on a round trip: OptionsFromSettings copies the settings into plain
 * control values, and ApplyOptions writes them back, saves them and then opens the debug log if it
 * is wanted. The parameters of the selected list type travel twice, inside LsParams and alone in
 * ListParams, and StoreListParams folds the edited copy back in before anything is stored. The
 * remaining functions read the texts of two pages from the plug-in folder and start a program for
 * a header link.
 */
#include "plugin/OptionsDialog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "core/StringEdits.h"
#include "core/StringTokens.h"
#include "plugin/ADBLib.h"
#include "plugin/CommandBuilder.h"
#include "plugin/DebugLogger.h"
#include "system/FileLayer.h"
#include "system/SafeCalls.h"
#include "system/SystemProcesses.h"
#include "system/WholeFile.h"

namespace plugin {

namespace {

// The number of option sets in LsParams.
constexpr int32_t ListTypes = 4;
// From this length on the threshold's text counts as no number.
constexpr size_t ThresholdTextLimit = 256;

}  // namespace

TOptionsValues OptionsFromSettings(const TPluginSettings& Settings) {
  TOptionsValues v;
  v.ADBPath = Settings.ADBBinary;
  v.LSType = Settings.BusyBoxLS;
  v.SDCardThreshold = std::to_string(Settings.SDCardThreshold);
  v.LsParams = Settings.LsParams;
  v.ListParams = ListParamsField(Settings.LsParams, Settings.BusyBoxLS);
  v.CustomColumns = Settings.CustomColumns;
  v.ShowAPK = Settings.APKIcons;
  v.LocalTZ = Settings.LocalTZLS;
  v.RetrySDCard = Settings.RetryTransfer;
  v.AddAPKIcon = Settings.AddAPKIcons;
  v.PreserveMode = Settings.PreserveFileMode;
  v.UsePackages = Settings.UsePackages;
  v.JobObjects = Settings.UseJobObjects;
  v.DebugLog = Settings.DebugLog;
  v.UseConnectLogProc = Settings.UseFTPConnect;
  return v;
}

std::string ListParamsField(std::string_view LsParams, int32_t Index) {
  if (Index < 0) return {};
  // Fields are counted with every "|", empty ones included.
  size_t start = 0;
  // Each round steps over one field. For "a||c" and Index 2, start goes from 0 to 2 to 3, which
  // leaves "c"; Index 1 gives the empty field between the bars.
  for (int32_t i = 0; i < Index; ++i) {
    const size_t bar = LsParams.find('|', start);
    if (bar == std::string_view::npos) return {};
    start = bar + 1;
  }
  const size_t end = LsParams.find('|', start);
  return core::TrimFast(std::string(LsParams.substr(
      start, end == std::string_view::npos ? std::string_view::npos : end - start)));
}

std::string StoreListParams(std::string_view LsParams, int32_t Index, std::string_view Text) {
  if (Index < 0 || Index >= ListTypes) return std::string(LsParams);
  std::string result;
  // The result has four fields even when LsParams has fewer: "-l|-e" with Index 2 and Text "-la"
  // becomes "-l|-e|-la|". Fields beyond the fourth are dropped.
  for (int32_t k = 0; k < ListTypes; ++k) {
    if (k > 0) result += '|';
    result += k == Index ? std::string(Text) : ListParamsField(LsParams, k);
  }
  return result;
}

int32_t ThresholdFromText(std::string_view Text, int32_t Previous) {
  if (Text.size() >= ThresholdTextLimit) return Previous;
  const std::string trimmed = core::TrimFast(std::string(Text));
  if (trimmed.empty()) return Previous;
  int64_t value = 0;
  for (size_t i = trimmed[0] == '+' ? 1 : 0; i < trimmed.size(); ++i) {
    const char c = trimmed[i];
    if (c < '0' || c > '9') return Previous;
    value = value * 10 + (c - '0');
    // Testing after every digit keeps value at 2147483647 or less before the next multiplication,
    // so a long run of digits cannot overflow the 64 bits.
    if (value > std::numeric_limits<int32_t>::max()) return Previous;
  }
  // A lone "+" passes the loop without meeting a digit and would otherwise count as 0.
  if (trimmed == "+") return Previous;
  return static_cast<int32_t>(value);
}

void ApplyOptions(TOptionsValues Values, int32_t OpenedThreshold) {
  // Must come before the settings are changed, because the lambda stores LsParams and never looks
  // at ListParams.
  Values.LsParams = StoreListParams(Values.LsParams, Values.LSType, Values.ListParams);
  ChangeSettings([&](TPluginSettings& s) {
    s.ADBBinary = Values.ADBPath;
    s.BusyBoxLS = Values.LSType;
    s.SDCardThreshold = ThresholdFromText(Values.SDCardThreshold, OpenedThreshold);
    s.LsParams = Values.LsParams;
    s.CustomColumns = Values.CustomColumns;
    s.APKIcons = Values.ShowAPK;
    s.LocalTZLS = Values.LocalTZ;
    s.RetryTransfer = Values.RetrySDCard;
    s.AddAPKIcons = Values.AddAPKIcon;
    s.PreserveFileMode = Values.PreserveMode;
    s.UsePackages = Values.UsePackages;
    s.UseJobObjects = Values.JobObjects;
    s.DebugLog = Values.DebugLog;
    s.UseFTPConnect = Values.UseConnectLogProc;
  });
  SaveSettings();
  const TPluginSettingsRef settings = CurrentSettings();
  if (settings->DebugLog)
    OpenDebugLog(settings->PluginDir + "debug.log", nullptr, dlTimeStamp | dlThreadId);
}

std::string ReadmePageText(const TPluginSettings& Settings) {
  return sys::LoadFileToString(Settings.PluginDir + "readme.txt");
}

std::string DebugPageText(const TPluginSettings& Settings) {
  return FileTail(Settings.PluginDir + "debug.log", DebugPageLimit);
}

std::string FileTail(const std::string& Path, int64_t Limit) {
  if (!sys::IsUsablePath(Path) || Limit <= 0) return {};
  const int fd = sys::SafeOpen(Path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string text;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    const int64_t size = info.st_size;
    // With a Limit of 100, a file of 250 bytes is read from offset 150, and one of 80 bytes from
    // 0.
    const int64_t from = size > Limit ? size - Limit : 0;
    text.resize(static_cast<size_t>(size - from));
    size_t got = 0;
    // pread may return fewer bytes than asked for, so reading goes on until the text is full. An
    // interrupted call is repeated; an error or an early end keeps what was read so far.
    while (got < text.size()) {
      const ssize_t n = ::pread(fd, text.data() + got, text.size() - got, from + int64_t(got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += size_t(n);
    }
    text.resize(got);
    // The cut may fall inside a line, so everything through the first line break goes. A tail
    // without a line break becomes empty.
    if (from > 0) {
      const size_t line_end = text.find('\n');
      text.erase(0, line_end == std::string::npos ? text.size() : line_end + 1);
    }
  }
  sys::SafeClose(fd);
  return text;
}

std::string_view HeaderLinkTarget(std::string_view Control) {
  for (const THeaderLink& link : HeaderLinks)
    if (link.Control == Control) return link.Target;
  return {};
}

bool OpenLink(std::string_view Target) {
  if (Target.empty()) return false;
  const std::string command = TShellCommand("xdg-open").Arg(Target).Text();
  ADBLog("Opening " + command);
  int32_t exit_code = 0;
  return sys::ExecuteProcess(command, exit_code, 0, -1, true, false, nullptr, "", true, nullptr,
                             true);
}

}  // namespace plugin
