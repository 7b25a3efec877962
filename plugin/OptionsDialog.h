// What the options dialog does apart from its widgets: the values of its
// controls taken from the settings and given back on every close, the list
// parameters of one list type, the threshold field, the pages' texts and
// the header's links. The GTK form (plugin/GtkDialogs.h) only moves these
// values into its controls and back. Unit OptionsFormUnit.
//
// Threads: the user-interface thread (the functions are plain and may run
// anywhere; ApplyOptions changes the process-wide settings).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "plugin/SharedSettings.h"

namespace plugin {

// The plug-in title the options dialog shows as its caption.
inline constexpr std::string_view PluginTitle = "Quillfs 8.8";
// The most of the debug log the "Debug" page shows: its newest bytes.
constexpr int64_t DebugPageLimit = 1024 * 1024;

// The items of the list-type drop-down, index 0 to 3 (the list modes).
inline constexpr std::string_view LSTypeItems[4] = {
    "Native \"ls -l\" (works on all Android versions)",
    "Busybox \"ls\" (select if you want proper detection of symlink files, directories and "
    "correct file time)",
    "Native \"ls -la\" (shows hidden files but works only on newer Android versions)",
    "Native 8.1 \"ls -la\" (shows hidden files and supports escaped paths on Android 8.1)",
};

// The state of the dialog's controls.
struct TOptionsValues {
  std::string ADBPath;          // ADBPath: the tool path in use
  int32_t LSType = 0;           // LSType: the selected list mode
  std::string SDCardThreshold;  // SDCardThreshold: the field's text
  std::string LsParams;         // the four option sets the form works on
  std::string ListParams;       // ListParams: the selected type's option set
  bool CustomColumns = false;
  bool ShowAPK = false;      // ShowAPKCheckbox: APKIcons
  bool LocalTZ = false;      // LocalTZCheckbox: LocalTZLS
  bool RetrySDCard = false;  // RetryTransfer
  bool AddAPKIcon = false;   // AddAPKIcons
  bool PreserveMode = false;
  bool UsePackages = false;
  bool JobObjects = false;         // UseJobObjects (the control is not shown)
  bool DebugLog = false;           // DebugCheckbox
  bool UseConnectLogProc = false;  // UseFTPConnect
};

// FormShow's filling: every control from Settings, ListParams the selected
// type's field.
TOptionsValues OptionsFromSettings(const TPluginSettings& Settings);
// Field Index (from 0) of LsParams, fields separated by "|", blanks around
// it removed; "" when LsParams has no such field.
std::string ListParamsField(std::string_view LsParams, int32_t Index);
// LsParams rebuilt from four fields joined by "|": field Index is Text, the
// others those of LsParams (empty where it has none). An Index outside 0 to
// 3 gives LsParams as it is.
std::string StoreListParams(std::string_view LsParams, int32_t Index, std::string_view Text);
// The threshold the field's Text stands for: a decimal number from 0 to
// 2147483647 (blanks around it allowed, fewer than 256 characters);
// Previous for anything else (empty, not a number, negative, too large).
int32_t ThresholdFromText(std::string_view Text, int32_t Previous);
// FormClose: stores the list parameters and every control into the settings
// (the threshold through ThresholdFromText, OpenedThreshold being the value
// it had when the dialog opened), saves them, and opens the default debug
// log on PluginDir + "debug.log" when DebugLog is on.
void ApplyOptions(TOptionsValues Values, int32_t OpenedThreshold);
// The "Readme" page: the whole PluginDir + "readme.txt" ("" when missing).
std::string ReadmePageText(const TPluginSettings& Settings);
// The "Debug" page: the newest DebugPageLimit bytes of PluginDir +
// "debug.log", from the start of a line when the log is longer ("" when
// missing).
std::string DebugPageText(const TPluginSettings& Settings);
// The last Limit bytes of the file Path, starting after the first line
// break inside them when the file is longer than Limit; "" when the file
// cannot be read.
std::string FileTail(const std::string& Path, int64_t Limit);

// One clickable control of the dialog's header: its caption and the target
// a click opens ("" opens nothing).
struct THeaderLink {
  std::string_view Control;  // CopyrightLabel, WebPageLabel, ForumPage or Image
  std::string_view Caption;  // the label's text ("" for the image)
  std::string_view Target;   // a mailto: or web address
};
// The header's links, in the header's order. The project publishes no mail
// address or pages yet: every target is empty.
inline constexpr THeaderLink HeaderLinks[] = {
    {"Image", "", ""},
    {"CopyrightLabel", "\xC2\xA9 The Quillfs developers", ""},
    {"WebPageLabel", "Official Web", ""},
    {"ForumPage", "Forum And Discussion", ""},
};
// CopyrightLabelClick: the target of Control in HeaderLinks ("" for an
// unknown control).
std::string_view HeaderLinkTarget(std::string_view Control);
// Opens Target with "xdg-open" (Target one argument), started without
// waiting; its outcome is not looked at. False, with nothing started, for an
// empty Target or when the start failed.
bool OpenLink(std::string_view Target);

}  // namespace plugin
