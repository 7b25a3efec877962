/*
 * Keeps the user's display names for devices and the bookmarked network devices, and turns both
 * lists into settings text and back. The interactive changes (SetAlias, AddBookmark,
 * RemoveBookmark) end in SaveSettings, while loading from text does not save. The two classes
 * share SharedLock(), and some methods call others that take it again, so the lock has to be
 * re-entrant. SetAlias also consults the bookmarks, to keep a new name from matching another
 * device's address.
 */
#include "plugin/DeviceLists.h"

#include <mutex>

#include "core/HashTable.h"
#include "core/StringFormat.h"
#include "mail/MimeURL.h"
#include "plugin/SharedSettings.h"

namespace plugin {

namespace {

using Guard = std::lock_guard<sys::TCriticalSection>;

// The pieces of a list text: split at ",", trimmed, empty ones left out.
core::TAnsiStringArray ListPieces(std::string_view Text) {
  core::TAnsiStringArray pieces;
  core::SplitToArray(Text, ',', pieces, true);
  return pieces;
}

}  // namespace

// ---------------------------------------------------------------------------
// Display names

TDeviceRename& TDeviceRename::Instance() {
  static TDeviceRename instance;
  return instance;
}

// The lock is made first, so it outlives the lists at unload.
TDeviceRename::TDeviceRename() {
  SharedLock();
}

TDeviceRename::~TDeviceRename() {
  Clear();
}

// Neither key may still belong to another entry: callers unlink or drop such entries first, so
// that both maps hold the same set.
void TDeviceRename::Link(TDeviceRenameObject* Entry) {
  BySerial.Add(Entry->Serial, Entry);
  ByAlias.Add(Entry->Alias, Entry);
}

// The entry's current strings are the keys, so this must run before Serial or Alias is changed.
// The comparison leaves a key alone that leads to a different entry.
void TDeviceRename::Unlink(TDeviceRenameObject* Entry) {
  if (BySerial.Lookup(Entry->Serial) == Entry) BySerial.Delete(Entry->Serial);
  if (ByAlias.Lookup(Entry->Alias) == Entry) ByAlias.Delete(Entry->Alias);
}

void TDeviceRename::Drop(TDeviceRenameObject* Entry) {
  Unlink(Entry);
  core::DisposeAndNil(Entry);
}

// The device's own serial is exempt, so a device with serial "ABC" may be named "abc". Serials()
// walks BySerial with the map's own cursor, so this must not be called from within such a walk.
bool TDeviceRename::IsOtherSerial(std::string_view NewAlias, std::string_view OwnSerial,
                                  std::span<const std::string> ListedSerials) {
  auto taken = [&](std::string_view serial) {
    return serial != OwnSerial && core::tString::Compare(serial, NewAlias, true) == 0;
  };
  for (const std::string& serial : Serials())
    if (taken(serial)) return true;
  for (const std::string& address : TDeviceBookmarks::Instance().Addresses())
    if (taken(address)) return true;
  for (const std::string& serial : ListedSerials)
    if (taken(serial)) return true;
  return false;
}

std::string TDeviceRename::GetAlias(std::string_view Serial) {
  Guard lock(SharedLock());
  auto* entry = static_cast<TDeviceRenameObject*>(BySerial.Lookup(Serial));
  return entry != nullptr ? entry->Alias : std::string(Serial);
}

std::string TDeviceRename::GetSerial(std::string_view Name) {
  Guard lock(SharedLock());
  auto* entry = static_cast<TDeviceRenameObject*>(ByAlias.Lookup(Name));
  return entry != nullptr ? entry->Serial : std::string(Name);
}

bool TDeviceRename::SetAlias(std::string_view Name, std::string_view NewAlias,
                             std::span<const std::string> ListedSerials) {
  Guard lock(SharedLock());
  // The entry of the device shown as Name: Name is its display name, or a
  // serial that already has one (the device is then renamed, not given a
  // second entry).
  auto* entry = static_cast<TDeviceRenameObject*>(ByAlias.Lookup(Name));
  if (entry == nullptr) {
    // Only a display name can be removed; a serial given as Name together with an empty NewAlias
    // changes nothing.
    if (NewAlias.empty()) return false;
    entry = static_cast<TDeviceRenameObject*>(BySerial.Lookup(Name));
  }
  const std::string own_serial = entry != nullptr ? entry->Serial : std::string(Name);
  if (!NewAlias.empty()) {
    if (IsOtherSerial(NewAlias, own_serial, ListedSerials)) return false;
    // The name moves here: the device that had it shows its serial again.
    auto* holder = static_cast<TDeviceRenameObject*>(ByAlias.Lookup(NewAlias));
    // ByAlias ignores case, so renaming "Phone" to "phone" finds the entry itself as holder.
    // Without the second test it would be freed here and used again below.
    if (holder != nullptr && holder != entry) Drop(holder);
  }
  if (entry == nullptr) {
    entry = new TDeviceRenameObject(Name, NewAlias);
  } else {
    // The alias is a key of ByAlias, so the entry leaves the maps before the alias changes and is
    // linked again afterwards.
    Unlink(entry);
    if (NewAlias.empty()) {
      core::DisposeAndNil(entry);
      SaveSettings();
      return true;
    }
    entry->Alias = std::string(NewAlias);
  }
  Link(entry);
  SaveSettings();
  return true;
}

std::string TDeviceRename::AliasesToText() {
  Guard lock(SharedLock());
  std::string text;
  // The walk position is kept in the map itself, so the lock must cover the whole loop, up to
  // ResetCursor.
  for (BySerial.First(); BySerial.HasCurrent(); BySerial.Next()) {
    auto* entry = static_cast<TDeviceRenameObject*>(BySerial.CurrentValue());
    text += mail::URLEncode(entry->Serial) + "=" + mail::URLEncode(entry->Alias) + ",";
  }
  BySerial.ResetCursor();
  return text;
}

void TDeviceRename::AliasesFromText(std::string_view Text) {
  Guard lock(SharedLock());
  for (const std::string& piece : ListPieces(Text)) {
    const size_t eq = piece.find('=');
    if (eq == std::string::npos) continue;
    // Trimming comes before decoding, so blanks around the separators go while encoded blanks
    // within a name survive: "S1 = %20Desk" keeps the blank before "Desk".
    const std::string serial = mail::URLDecode(core::TrimFast(piece.substr(0, eq)));
    const std::string alias = mail::URLDecode(core::TrimFast(piece.substr(eq + 1)));
    if (serial.empty() || alias.empty()) continue;
    if (auto* old = static_cast<TDeviceRenameObject*>(BySerial.Lookup(serial))) Drop(old);
    // Looked up only after the first Drop. When one entry has both this serial and this name, it
    // has left both maps by now and is not freed twice.
    if (auto* old = static_cast<TDeviceRenameObject*>(ByAlias.Lookup(alias))) Drop(old);
    Link(new TDeviceRenameObject(serial, alias));
  }
}

core::TAnsiStringArray TDeviceRename::Serials() {
  Guard lock(SharedLock());
  core::TAnsiStringArray serials;
  for (BySerial.First(); BySerial.HasCurrent(); BySerial.Next())
    serials.push_back(static_cast<TDeviceRenameObject*>(BySerial.CurrentValue())->Serial);
  BySerial.ResetCursor();
  return serials;
}

void TDeviceRename::Clear() {
  Guard lock(SharedLock());
  // Both maps point to the same objects, so ByAlias merely forgets them and BySerial frees them,
  // once each.
  ByAlias.Clear();
  BySerial.ClearAndFree();
}

// ---------------------------------------------------------------------------
// Bookmarks

TDeviceBookmarks& TDeviceBookmarks::Instance() {
  static TDeviceBookmarks instance;
  return instance;
}

TDeviceBookmarks::TDeviceBookmarks() {
  // Makes the lock before this singleton is complete, so at unload the lock is destroyed later and
  // the destructor can still take it.
  SharedLock();
}

TDeviceBookmarks::~TDeviceBookmarks() {
  Guard lock(SharedLock());
  Items.ClearAndFree();
}

bool TDeviceBookmarks::IsBookmark(std::string_view Address) {
  Guard lock(SharedLock());
  return Items.ContainsKey(Address);
}

bool TDeviceBookmarks::AddBookmark(std::string_view Address) {
  Guard lock(SharedLock());
  if (Items.ContainsKey(Address)) return true;
  Items.Add(Address, new TDeviceObject(Address));
  SaveSettings();
  return true;
}

bool TDeviceBookmarks::RemoveBookmark(std::string_view Address) {
  Guard lock(SharedLock());
  // The pointer is fetched before the key is deleted: Delete takes the entry out of the map and
  // the object is freed separately.
  core::TObject* bookmark = Items.Lookup(Address);
  if (bookmark == nullptr) return false;
  Items.Delete(Address);
  core::DisposeAndNil(bookmark);
  SaveSettings();
  return true;
}

std::string TDeviceBookmarks::BookmarksToText() {
  std::string text;
  // Works on the copy made by Addresses(), so the map's cursor is not in use while the text is
  // built.
  for (const std::string& address : Addresses()) text += mail::URLEncode(address) + ",";
  return text;
}

void TDeviceBookmarks::BookmarksFromText(std::string_view Text) {
  Guard lock(SharedLock());
  Items.ClearAndFree();
  for (const std::string& piece : ListPieces(Text)) {
    const std::string address = mail::URLDecode(piece);
    if (!address.empty()) Items.Add(address, new TDeviceObject(address), true);
  }
}

core::TAnsiStringArray TDeviceBookmarks::Addresses() {
  Guard lock(SharedLock());
  core::TAnsiStringArray addresses;
  for (Items.First(); Items.HasCurrent(); Items.Next())
    addresses.push_back(static_cast<TDeviceObject*>(Items.CurrentValue())->Address);
  Items.ResetCursor();
  return addresses;
}

}  // namespace plugin
