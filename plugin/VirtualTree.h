// The virtual tree the host browses: host paths and what they name (the
// root, a device, a path on it, a virtual folder), the listing of a host
// path into a find handle, the find records handed to the host, the
// process-wide listing cache of listed entries and the memo of the last
// listing. Unit VirtualTree.
//
// Host paths are "/" (the root), "/DEVICE" (a device root, DEVICE being a
// display name or a serial) and "/DEVICE/path/on/device"; a virtual folder
// is "/DEVICE/[name]". Paths are never trimmed: a name with blanks or
// control characters at its ends names that entry, not another.
//
// Threads: every host thread lists with its own client. The listing cache
// and the memo are shared and used under SharedLock(); a find handle is
// used by the thread that got it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/ObjectCollection.h"
#include "core/TypesUnit.h"
#include "plugin/ADBLib.h"
#include "plugin/HostInterface.h"
#include "plugin/UserInterface.h"

namespace plugin {

// Attribute bits of a listed entry.
constexpr int32_t faItemFolder = 0x10;
constexpr int32_t faItemLink = 0x400;
constexpr int32_t faItemLinkExtra = 0x4;  // set together with faItemLink

// The virtual folders of a device root, in the order they are listed.
inline constexpr std::array<std::string_view, 9> VirtualFolders = {
    "[shell]",  "[logcat]",    "[dmesg]", "[power]",     "[clipboard]",
    "[backup]", "[bugreport]", "[apps]",  "[screenshot]"};

// The two plain entries of the root after the devices.
inline constexpr std::string_view ConnectToDeviceEntry = "Connect To Device";
inline constexpr std::string_view OptionsEntry = "Options";

// One listed entry. Retained: the listing cache and every find handle that
// lists it hold a reference each, so an entry replaced in the cache lives
// on while a find handle still lists it. Not changed once listed.
class TFileItem : public core::TRetainable {
 public:
  QUILL_CLASS_NAME(TFileItem)
  TFileItem() = default;
  TFileItem(std::string_view AName, int32_t AAttributes) : Name(AName), Attributes(AAttributes) {}

  std::string Name;          // UTF-8
  int64_t Size = 0;          // 0 for folders
  core::TDateTime Time = 0;  // modification time, local; 0 unknown
  int32_t Attributes = 0;    // faItem... bits
  int32_t Mode = 0;          // Unix permission bits; 0 unknown
  std::string Owner;
  std::string Group;
  std::string LinkTarget;    // of a link: the name column from "->" on
  bool KeptInCache = false;  // the entry is in the listing cache too

 protected:
  ~TFileItem() override = default;
};

// The find handle of one listing: the entries in the order the host gets
// them.
class TFindData : public core::TObject {
 public:
  QUILL_CLASS_NAME(TFindData)
  // Releases the handle's reference of every entry (entries kept in the
  // listing cache live on there).
  ~TFindData() override;

  // Appends Item; the handle takes over the reference given.
  void AddItem(TFileItem* Item) { Items.Add(Item); }
  TFileItem* Item(int32_t Index) const { return static_cast<TFileItem*>(Items.GetItem(Index)); }

  std::string ShownPath;   // RemotePathOf the host path, as given
  std::string FullPath;    // the host path (without a trailing "/"): prefix of the cache keys
  std::string RemotePath;  // the device path listed; ends in "/" unless SingleEntry
  core::TObjectCollection Items;
  int32_t NextIndex = 0;     // the next entry for the host
  bool SingleEntry = false;  // the path names one entry, not a folder
  // The device folder's listing command ran and its answer was parsed
  // (false at the root, for action and file folders, when the command could
  // not be sent and when the folder cannot be read even through su).
  bool Listed = false;
};

// ---- the listing cache and the memo

// The listing cache: full host path of every entry parsed from a listing ->
// its TFileItem (case-sensitive keys, no expiry). Made on first use
// (FsInitW) and kept until unload. Use it only under SharedLock().
core::TExpireHashObjectCollection& ListingCache();
// Adds Item (whose reference the caller gives) to FindData and keeps it in
// the listing cache under ListingKey, with a reference of the cache's own;
// an entry stored under that key before is released by the cache.
void AddListedItem(TFindData& FindData, TFileItem* Item);
// The cache key of an entry named Name of FindData: FullPath + "/" + Name;
// in single-entry mode the folder part of FullPath + "/" + Name.
std::string ListingKey(const TFindData& FindData, std::string_view Name);

// Notes that the calling thread has just listed ShownPath.
void RememberListing(const std::string& ShownPath);
// True when the calling thread's last listing was a virtual-folder path
// and ended at most 300 ms ago (on the wrapping millisecond clock).
bool ListedRecently();

// ---- host paths

// The device component of Path (the text between its first and second
// "/"); unless NoMapping a display name becomes its device's serial.
std::string DeviceOfPath(std::string_view Path, bool NoMapping = false);
// "/" and everything after the device component of Path; "/" for a device
// root.
std::string RemotePathOf(std::string_view Path);
// Path with the local path delimiter written as "/" (unchanged here).
std::string NormalizeDevicePath(std::string_view Path);
// Whether RemotePath is a virtual folder: with an empty Name any of them
// (RemotePath longer than 2 bytes whose second byte is "["); with Inside
// off the folder Name itself ("/" + Name + one more byte, the trailing
// "/"); with Inside on the folder or an entry directly in it. Names compare
// byte for byte.
bool IsVirtualFolder(std::string_view RemotePath, std::string_view Name, bool Inside);

// Whether an operation that changes or transfers may act on the host path
// Path: false, logged with Operation, when it holds U+FFFD, which stands for
// bytes of a device name that are not UTF-8 (the name is listed, but that
// spelling is not the device's and cannot address it).
bool IsAddressablePath(std::string_view Path, std::string_view Operation);

// ---- listings

// Fills FindData for the host path Path with the calling thread's client:
// at "/" the devices the server lists, the bookmarks and the two plain
// entries; in a device folder the listing ladder's entries, at a device
// root the virtual folders; in a file folder its one generated file; an
// action folder does its action and lists nothing. SingleEntry lists the
// one entry Path names. Raises only what the library raises on a fault of
// its own.
void BuildListing(TFindData& FindData, const std::string& Path, bool SingleEntry);
// Carries out a power-menu choice on Client's device: the tool's reboot
// (with no mode, "bootloader" or "recovery") or the su commands of a hot
// reboot, the download mode and power-off; pcNone does nothing. Results
// are not reported.
void RunPowerChoice(TADBClass& Client, TPowerChoice Choice);

// Fills Record (all 8264 bytes) from the next entry of FindData and moves
// on; false, with Record untouched, when no entry is left.
bool FillFindRecord(TFindData& FindData, WIN32_FIND_DATAW& Record);
// The FILETIME of a UTC date-time, in whole seconds (fractions cut); all
// zero for a value before 1601 or that is no date-time.
FILETIME DateTimeToWfxTime(core::TDateTime DateTime);

}  // namespace plugin
