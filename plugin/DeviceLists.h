// The display names that the user gave to devices and the bookmarked network
// devices that the root always shows, with their text forms in the settings
// section. Part of SharedUnit (plugin/SharedUnit.h).
//
// Both lists are process-wide singletons. Every operation takes SharedLock()
// for its whole run, and every change is saved to the ini file at once
// (SaveSettings). Serials and addresses are compared exactly, display names
// without ASCII case.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "core/ObjectCollection.h"
#include "core/StringTokens.h"

namespace plugin {

// One display name: the device's serial (or network address) and its name.
class TDeviceRenameObject : public core::TObject {
 public:
  QUILL_CLASS_NAME(TDeviceRenameObject)
  TDeviceRenameObject(std::string_view ASerial, std::string_view AAlias)
      : Serial(ASerial), Alias(AAlias) {}

  std::string Serial;
  std::string Alias;
};

// The display names, held in two maps of the same entries: by serial and by
// display name. Each entry is in both maps; the singleton owns the entries.
class TDeviceRename : public core::TObject {
 public:
  QUILL_CLASS_NAME(TDeviceRename)

  // The one instance, made on first use and kept until unload.
  static TDeviceRename& Instance();

  // The display name of Serial, or Serial itself when it has none.
  std::string GetAlias(std::string_view Serial);
  // The serial whose display name is Name, or Name itself when Name is no
  // display name.
  std::string GetSerial(std::string_view Name);
  // Gives the device shown as Name (its display name, or its serial) the
  // display name NewAlias and saves the settings; an empty NewAlias removes
  // the display name. A name that another device has moves to this one (the
  // other device shows its serial again).
  // False, with nothing changed or saved, when NewAlias is empty and Name is
  // no display name, and when NewAlias equals (ASCII case ignored) the
  // serial of another device (one with a display name, a bookmark, or one of
  // ListedSerials, the devices the ADB server lists), so two devices never
  // show under one name. True otherwise.
  bool SetAlias(std::string_view Name, std::string_view NewAlias,
                std::span<const std::string> ListedSerials = {});
  // The RenamedDevices text: URL-encode(serial) + "=" + URL-encode(name) +
  // "," for every entry, in the map's order.
  std::string AliasesToText();
  // Adds the entries of a RenamedDevices text: pieces between "," trimmed,
  // empty ones skipped, split at their first "=" and URL-decoded. An entry
  // of the same serial or the same name is replaced; a piece without a
  // serial or a name is skipped. Nothing is saved.
  void AliasesFromText(std::string_view Text);
  // Every serial with a display name, in the map's order.
  core::TAnsiStringArray Serials();
  // Drops every entry (nothing is saved).
  void Clear();

  ~TDeviceRename() override;

 private:
  TDeviceRename();

  void Link(TDeviceRenameObject* Entry);
  void Unlink(TDeviceRenameObject* Entry);
  void Drop(TDeviceRenameObject* Entry);
  bool IsOtherSerial(std::string_view NewAlias, std::string_view OwnSerial,
                     std::span<const std::string> ListedSerials);

  core::THashObjectCollection BySerial{true};
  core::THashObjectCollection ByAlias{false};
};

// One bookmark: a network device's host and port, joined by a colon.
class TDeviceObject : public core::TObject {
 public:
  QUILL_CLASS_NAME(TDeviceObject)
  explicit TDeviceObject(std::string_view AAddress) : Address(AAddress) {}

  std::string Address;
};

// The bookmarked network devices, by address; the singleton owns them.
class TDeviceBookmarks : public core::TObject {
 public:
  QUILL_CLASS_NAME(TDeviceBookmarks)

  // The one instance, made on first use and kept until unload.
  static TDeviceBookmarks& Instance();

  // True when Address is bookmarked.
  bool IsBookmark(std::string_view Address);
  // Bookmarks Address and saves the settings; one already there is kept and
  // nothing is saved. Returns true.
  bool AddBookmark(std::string_view Address);
  // Removes the bookmark and saves the settings; false when there was none.
  bool RemoveBookmark(std::string_view Address);
  // The Bookmarks text: URL-encode(address) + "," for every bookmark, in the
  // map's order.
  std::string BookmarksToText();
  // Replaces every bookmark with those of a Bookmarks text: pieces between
  // "," trimmed, empty ones skipped, URL-decoded. Nothing is saved.
  void BookmarksFromText(std::string_view Text);
  // Every bookmarked address, in the map's order.
  core::TAnsiStringArray Addresses();

  ~TDeviceBookmarks() override;

 private:
  TDeviceBookmarks();

  core::THashObjectCollection Items{true};
};

}  // namespace plugin
