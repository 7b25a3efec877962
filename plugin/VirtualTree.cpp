#include "plugin/VirtualTree.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <mutex>

#include "core/StringEncodings.h"
#include "core/StringFormat.h"
#include "plugin/CommandLadder.h"
#include "plugin/LsParsing.h"
#include "plugin/SharedUnit.h"
#include "system/SafeCalls.h"
#include "system/SystemUnit.h"

namespace plugin {

namespace {

// How long after a listing of a virtual folder an action folder entered on
// the same thread is listed instead of acted on: the host lists a folder
// again right after it has been left, which must not open a terminal or a
// menu.
constexpr uint32_t RecentListingMs = 300;
// Days from 1601-01-01 to 1899-12-30.
constexpr double FileTimeDayOffset = 109205;
// The longest name a find record takes, in UTF-16 units (without its zero).
constexpr size_t MaxRecordName = MAX_PATH - 1;

// The memo of the last listing that ran to its end.
struct TListingMemo {
  std::string ShownPath;
  uint32_t Tick = 0;
  pid_t Thread = 0;
};

TListingMemo& Memo() {
  static TListingMemo memo;
  return memo;
}

// The cache with the release of its entries at unload.
struct TListingCacheHolder {
  core::TExpireHashObjectCollection Cache{0, 0, true};
  ~TListingCacheHolder() { Cache.ClearAndFree(); }
};

// The generated file of each file folder: the name format (arguments: the
// device serial and the stamp).
struct TGeneratedFile {
  std::string_view Folder;
  std::string_view Format;
};
constexpr TGeneratedFile GeneratedFiles[] = {{"[screenshot]", "%1:s.png"},
                                             {"[logcat]", "%1:s_logcat.txt"},
                                             {"[clipboard]", "clipboard.txt"},
                                             {"[dmesg]", "%1:s_dmesg.txt"},
                                             {"[bugreport]", "%1:s_bugreport.txt"}};

// What the listing ladder gave.
struct TLadderOutcome {
  std::string Output;        // the output to parse
  std::string FirstOutput;   // the output of the first listing command
  bool Failed = false;       // the listing command could not be sent
  bool Ended = false;        // a su listing could not be sent: nothing is listed
  bool BusyboxMode = false;  // the output is busybox's
  bool Dropped = false;      // unreadable even through su: the output was dropped
};

// Sends one listing command; when the server refuses it for a network
// device, connects the device again through the tool and sends it once
// more. Output is the first command's output in FirstOutput and the last
// one's in Output. True when the last command was accepted.
bool SendListing(TADBClass& Client, const std::string& Request, TLadderOutcome& Outcome) {
  bool sent = Client.ExecuteCommand(Request, Outcome.Output);
  Outcome.FirstOutput = Outcome.Output;
  if (!sent && Client.IsNetworkDevice() && Client.ConnectNetworkDevice(Client.Serial()))
    sent = Client.ExecuteCommand(Request, Outcome.Output);
  return sent;
}

// The ls of RemotePath: through busybox in list mode 1 (when busybox is
// there), else the device's own ls; each under su after a permission
// answer.
TLadderOutcome RunListingLadder(TADBClass& Client, const TPluginSettings& Settings,
                                const std::string& RemotePath) {
  const std::string params = LsParamsVariant(-1, Settings);
  TLadderOutcome outcome;
  if (Settings.BusyBoxLS == 1) {
    const TShellCommand busybox =
        TShellCommand(Settings.BusyboxLsCommand).Add(params).Arg(RemotePath);
    outcome.Failed = !SendListing(Client, ShellRequest(busybox), outcome);
    if (!outcome.Failed && IsPermissionError(outcome.Output) &&
        !Client.ExecuteCommand(SuShellRequest(busybox), outcome.Output)) {
      outcome.Ended = true;
      return outcome;
    }
    if (!IsNotFoundError(outcome.Output)) {
      outcome.BusyboxMode = true;
      return outcome;
    }
  }
  const TShellCommand ls = TShellCommand("ls").Add(params).Arg(RemotePath);
  outcome.Failed = !SendListing(Client, ShellRequest(ls), outcome);
  if (outcome.Failed || !IsPermissionError(outcome.Output)) return outcome;
  if (!Client.ExecuteCommand(SuShellRequest(ls), outcome.Output)) {
    outcome.Ended = true;
    return outcome;
  }
  // Unreadable even as root: nothing to parse.
  if (IsPermissionError(outcome.Output) || IsNotFoundError(outcome.Output)) {
    outcome.Output.clear();
    outcome.Dropped = true;
  }
  return outcome;
}

// The output to parse: the last command's, unless it replaced the first
// one's (a retry, a su listing) and none of its first, middle and last lines
// is an entry line.
const std::string& ListingText(const TLadderOutcome& Ladder) {
  if (Ladder.Output == Ladder.FirstOutput) return Ladder.Output;
  const std::vector<std::string_view> lines = ListingLines(Ladder.Output);
  if (!lines.empty() && (IsListLine(lines.front()) || IsListLine(lines.back()) ||
                         IsListLine(lines[lines.size() / 2])))
    return Ladder.Output;
  return Ladder.FirstOutput;
}

// The listing text of "[apps]" from the package manager: one line of the
// form "-rw-r--r-- system system 1980-1-1 0:0 NAME.apk" for each package.
// False when the package list cannot be had.
bool PackageListing(TADBClass& Client, std::string& Text) {
  core::TAnsiStringArray packages;
  if (!Client.ListPackages(0, packages)) return false;
  Text.clear();
  for (const std::string& name : packages)
    Text += "-rw-r--r-- system system 1980-1-1 0:0 " + name + ".apk\r\n";
  return true;
}

// Starts the terminal of the setting Terminal with an ADB shell on Serial,
// without waiting (the runner collects it).
void OpenTerminal(const TPluginSettings& Settings, const std::string& Serial) {
  if (core::TrimFast(Settings.Terminal).empty()) {
    ADBLog("No terminal is set (setting Terminal): [shell] opens nothing");
    return;
  }
  const std::string line = TShellCommand(Settings.Terminal)
                               .Arg(Settings.ADBBinary)
                               .Add("-s")
                               .Arg(Serial)
                               .Add("shell")
                               .Text();
  ADBLog("Terminal: " + line);
  int32_t exit_code = 0;
  if (!sys::ExecuteProcess(line, exit_code, 0, -1, true, false, nullptr, "", true, nullptr, true))
    ADBLog("Terminal: the command could not be started");
}

// The root: the devices the server lists (bookmarked ones are left to the
// bookmarks), ".", the bookmarks and the two plain entries. False, with
// nothing listed, when the server cannot be reached.
bool ListRoot(TFindData& FindData, TADBClass& Client) {
  Client.ResetDeviceState();
  if (!Client.Connect(false)) return false;
  std::string reply;
  Client.ListDevices(reply);
  std::lock_guard<sys::TCriticalSection> lock(SharedLock());
  TDeviceRename& names = TDeviceRename::Instance();
  TDeviceBookmarks& bookmarks = TDeviceBookmarks::Instance();
  for (const TDeviceListEntry& entry : ParseDeviceList(reply + "\r\n.")) {
    if (bookmarks.IsBookmark(entry.Serial)) continue;
    FindData.AddItem(core::New<TFileItem>(names.GetAlias(entry.Serial), faItemFolder));
  }
  for (const std::string& address : bookmarks.Addresses())
    FindData.AddItem(core::New<TFileItem>(names.GetAlias(address), faItemFolder));
  FindData.AddItem(core::New<TFileItem>(ConnectToDeviceEntry, 0));
  FindData.AddItem(core::New<TFileItem>(OptionsEntry, 0));
  return true;
}

// The one generated file of a file folder, when RemotePath is one.
bool AddGeneratedFile(TFindData& FindData, const std::string& Serial) {
  for (const TGeneratedFile& file : GeneratedFiles) {
    if (!IsVirtualFolder(FindData.RemotePath, file.Folder, false)) continue;
    const core::TDateTime now = sys::Now();
    const std::string stamp = core::FormatDateTimeStr("yyyy-mm-dd_hhnnss", now);
    auto* item = core::New<TFileItem>(core::SafeFormat(file.Format, {Serial, stamp}), 0);
    item->Time = now;
    FindData.AddItem(item);
    return true;
  }
  return false;
}

// The UTF-16 form of Name for a find record: at most MaxRecordName units,
// cut before a surrogate pair that would not fit whole.
std::u16string RecordName(std::string_view Name) {
  std::u16string wide = core::UTF8ToUTF16(Name);
  if (wide.size() > MaxRecordName) {
    size_t length = MaxRecordName;
    if (wide[length - 1] >= 0xD800 && wide[length - 1] <= 0xDBFF) --length;
    wide.resize(length);
  }
  return wide;
}

}  // namespace

// ---------------------------------------------------------------------------
// Find handles, the listing cache and the memo

TFindData::~TFindData() {
  Items.ClearAndFree();
}

core::TExpireHashObjectCollection& ListingCache() {
  static TListingCacheHolder holder;
  return holder.Cache;
}

std::string ListingKey(const TFindData& FindData, std::string_view Name) {
  std::string_view prefix = FindData.FullPath;
  if (FindData.SingleEntry) {
    const size_t slash = prefix.rfind('/');
    prefix = prefix.substr(0, slash == std::string_view::npos ? 0 : slash);
  }
  std::string key(prefix);
  key += '/';
  key += Name;
  return key;
}

void AddListedItem(TFindData& FindData, TFileItem* Item) {
  Item->KeptInCache = true;
  FindData.AddItem(Item);
  std::lock_guard<sys::TCriticalSection> lock(SharedLock());
  Item->Retain();
  ListingCache().Add(ListingKey(FindData, Item->Name), Item, true);
}

void RememberListing(const std::string& ShownPath) {
  std::lock_guard<sys::TCriticalSection> lock(SharedLock());
  TListingMemo& memo = Memo();
  memo.ShownPath = ShownPath;
  memo.Tick = sys::GetTickCount();
  memo.Thread = gettid();
}

bool ListedRecently() {
  std::lock_guard<sys::TCriticalSection> lock(SharedLock());
  const TListingMemo& memo = Memo();
  if (memo.Thread != gettid()) return false;
  const uint32_t elapsed = sys::GetTickCount() - memo.Tick;
  return elapsed <= RecentListingMs && IsVirtualFolder(memo.ShownPath, "", false);
}

// ---------------------------------------------------------------------------
// Host paths

std::string DeviceOfPath(std::string_view Path, bool NoMapping) {
  const size_t first = Path.find('/');
  if (first == std::string_view::npos) return {};
  const size_t second = Path.find('/', first + 1);
  const std::string device(Path.substr(
      first + 1, second == std::string_view::npos ? std::string_view::npos : second - first - 1));
  return NoMapping ? device : TDeviceRename::Instance().GetSerial(device);
}

std::string RemotePathOf(std::string_view Path) {
  const size_t first = Path.find('/');
  const size_t second = first == std::string_view::npos ? first : Path.find('/', first + 1);
  std::string remote = "/";
  if (second != std::string_view::npos) remote += Path.substr(second + 1);
  return remote;
}

std::string NormalizeDevicePath(std::string_view Path) {
  return std::string(Path);
}

bool IsVirtualFolder(std::string_view RemotePath, std::string_view Name, bool Inside) {
  if (RemotePath.size() <= 2 || RemotePath[1] != '[') return false;
  if (Name.empty()) return true;
  if (!Inside)
    return RemotePath.size() == Name.size() + 2 && RemotePath[0] == '/' &&
           RemotePath.substr(1, Name.size()) == Name;
  std::string folder(RemotePath);
  if (folder.rfind('/') == 0) folder += '/';
  folder.resize(folder.rfind('/') + 1);
  return folder.size() == Name.size() + 2 && folder[0] == '/' &&
         std::string_view(folder).substr(1, Name.size()) == Name;
}

bool IsAddressablePath(std::string_view Path, std::string_view Operation) {
  if (Path.find("\xEF\xBF\xBD") == std::string_view::npos) return true;
  ADBLog(std::string(Operation) + ": \"" + std::string(Path) +
         "\" holds a name that is not UTF-8 on the device; refused");
  return false;
}

// ---------------------------------------------------------------------------
// Listings

void RunPowerChoice(TADBClass& Client, TPowerChoice Choice) {
  std::string output;
  switch (Choice) {
    case pcReboot:
      Client.Reboot("");
      break;
    case pcHotReboot:
      Client.ExecuteCommand(SuShellRequest(TShellCommand("busybox pkill -TERM -f system_server")),
                            output);
      break;
    case pcBootloader:
      Client.Reboot("bootloader");
      break;
    case pcDownload:
      Client.ExecuteCommand(SuShellRequest(TShellCommand("reboot download")), output);
      break;
    case pcRecovery:
      Client.Reboot("recovery");
      break;
    case pcPowerOff:
      Client.ExecuteCommand(SuShellRequest(TShellCommand("reboot -p")), output);
      break;
    case pcNone:
      break;
  }
}

void BuildListing(TFindData& FindData, const std::string& Path, bool SingleEntry) {
  const TPluginSettingsRef settings = CurrentSettings();
  TADBClass& client = ThreadAdbClient();
  FindData.Items.ClearAndFree();
  FindData.NextIndex = 0;
  FindData.SingleEntry = SingleEntry;
  FindData.Listed = false;
  FindData.RemotePath = RemotePathOf(Path);
  FindData.ShownPath = FindData.RemotePath;
  FindData.FullPath = Path;
  while (FindData.FullPath.size() > 1 && FindData.FullPath.back() == '/')
    FindData.FullPath.pop_back();
  if (Path == "/") {
    if (ListRoot(FindData, client)) RememberListing(FindData.ShownPath);
    return;
  }
  if (!SingleEntry && FindData.RemotePath.back() != '/') FindData.RemotePath += '/';
  client.SetSerial(DeviceOfPath(Path));
  const std::string& remote = FindData.RemotePath;

  // Action folders act and list nothing, unless the thread listed a virtual
  // folder a moment ago: then they are listed like any folder.
  if (IsVirtualFolder(remote, "[shell]", false) && !ListedRecently()) {
    OpenTerminal(*settings, client.Serial());
    return;
  }
  if (IsVirtualFolder(remote, "[power]", false) && !ListedRecently()) {
    RunPowerChoice(client, UserInterface().ChoosePowerAction());
    return;
  }
  if (IsVirtualFolder(remote, "[backup]", false) && !ListedRecently()) {
    UserInterface().ShowBackupWindow(client.Serial());
    return;
  }
  if (AddGeneratedFile(FindData, client.Serial())) return;
  const bool apps = IsVirtualFolder(remote, "[apps]", false);
  if (apps) FindData.RemotePath = "/data/app/";

  TLadderOutcome ladder;
  if (apps && settings->UsePackages) {
    if (!PackageListing(client, ladder.Output)) return;
    ladder.FirstOutput = ladder.Output;
  } else {
    ladder = RunListingLadder(client, *settings, FindData.RemotePath);
    if (ladder.Ended) return;
    // "[apps]" unreadable even as root: the package manager's list instead.
    if (apps && ladder.Dropped && !PackageListing(client, ladder.Output)) return;
  }
  FindData.Listed = !ladder.Failed && !(ladder.Dropped && !apps);
  TLsParseOptions options;
  options.ListMode = settings->BusyBoxLS;
  options.BusyboxMode = ladder.BusyboxMode;
  options.DevicePath = FindData.RemotePath;
  options.TimeBias = settings->LocalTZLS ? 0 : sys::TimeZoneBias(0);
  options.AppsMode = apps;
  if (apps) options.NameMask = "*.apk";
  options.SingleEntry = SingleEntry;
  TLsParser parser(
      options,
      [](void* Context, TFileItem* Item) {
        AddListedItem(*static_cast<TFindData*>(Context), Item);
      },
      &FindData);
  for (std::string_view line : ListingLines(ListingText(ladder))) parser.Line(line);
  parser.Finish();
  if (!ladder.Failed && FindData.RemotePath == "/") {
    for (std::string_view folder : VirtualFolders)
      FindData.AddItem(core::New<TFileItem>(folder, faItemFolder));
  } else if (FindData.Items.Count() == 0) {
    FindData.AddItem(core::New<TFileItem>(".", faItemFolder));
  }
  RememberListing(FindData.ShownPath);
}

bool FillFindRecord(TFindData& FindData, WIN32_FIND_DATAW& Record) {
  if (FindData.NextIndex < 0 || FindData.NextIndex >= FindData.Items.Count()) return false;
  const TFileItem& item = *FindData.Item(FindData.NextIndex);
  std::memset(&Record, 0, sizeof(Record));
  const bool folder = (item.Attributes & faItemFolder) != 0;
  Record.dwFileAttributes = static_cast<uint32_t>(item.Attributes) | FILE_ATTRIBUTE_UNIX_MODE;
  Record.dwReserved0 = static_cast<uint32_t>(item.Mode) | (folder ? S_IFDIR : S_IFREG);
  Record.nFileSizeHigh = static_cast<uint32_t>(static_cast<uint64_t>(item.Size) >> 32);
  Record.nFileSizeLow = static_cast<uint32_t>(static_cast<uint64_t>(item.Size));
  if (item.Time != 0) {
    core::TDateTime utc = item.Time;
    sys::LocalToUTCInPlace(utc);
    Record.ftLastWriteTime = DateTimeToWfxTime(utc);
  }
  const std::u16string name = RecordName(item.Name);
  std::memcpy(Record.cFileName, name.data(), name.size() * sizeof(WCHAR));
  ++FindData.NextIndex;
  return true;
}

FILETIME DateTimeToWfxTime(core::TDateTime DateTime) {
  sys::TSystemTime fields;
  sys::DateTimeToSystemTime(fields, DateTime);
  if (fields.wYear == 0) return {0, 0};
  const core::TDateTime joined = sys::SystemTimeToDateTime(fields);
  // Whole milliseconds first, so that a value on a full second is not cut to
  // the second before by the rounding of the multiplication.
  const double ms = std::round((joined + FileTimeDayOffset) * sys::MSecsPerDay);
  if (!(ms >= 0)) return {0, 0};
  const uint64_t ticks = static_cast<uint64_t>(ms / 1000) * 10000000ULL;
  return {static_cast<uint32_t>(ticks), static_cast<uint32_t>(ticks >> 32)};
}

}  // namespace plugin
