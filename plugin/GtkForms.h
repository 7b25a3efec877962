// The GTK forms of the dialogs and what they share: the signal handlers a
// form connected (disconnected together), the idle source that runs the
// main thread's queue, text made safe for GTK. Private to plugin/Gtk*.cpp.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "plugin/BackupDialog.h"
#include "plugin/OptionsDialog.h"
#include "plugin/UserInterface.h"

namespace plugin {

// The handlers one form connected, so that all of them go before its
// widgets do.
class TSignalSet {
 public:
  ~TSignalSet() { DisconnectAll(); }
  // g_signal_connect, remembered.
  void Connect(gpointer Instance, const char* Signal, GCallback Handler, gpointer Data);
  void DisconnectAll();

 private:
  std::vector<std::pair<GObject*, gulong>> handlers_;
};

// Text as valid UTF-8 for a widget (invalid bytes become U+FFFD).
std::string DisplayText(std::string_view Text);
// Runs a nested main loop until Quit (the GDK lock released meanwhile, as
// the dialogs' own loops do).
class TNestedLoop {
 public:
  TNestedLoop();
  ~TNestedLoop();
  void Run();
  void Quit();

 private:
  GMainLoop* loop_;
};
// The window the dialogs are made transient for: none (the host's window is
// not known), so they are centred on the screen.
GtkWidget* NewDialog(std::string_view Title, int32_t Width, int32_t Height);

// ---- the forms

class TOptionsForm {
 public:
  TOptionsForm();
  ~TOptionsForm();
  // Fills the controls (FormShow), runs the dialog, stores on every close
  // (FormClose).
  void ShowModal(std::string_view Caption);

  // The handlers.
  void FormShow();
  void FormClose();
  void PageControlChange(int32_t Page);
  void LSTypeChange();
  void ListParamsExit();
  void ADBOpenClick(GtkWidget* Sender);
  void CopyrightLabelClick(std::string_view Control);
  GtkWidget* Window() const { return window_; }

 private:
  void ShowListParams();
  TOptionsValues ReadControls() const;

  TSignalSet signals_;
  GtkWidget* window_ = nullptr;
  GtkWidget* NameLabel = nullptr;
  GtkWidget* PageControl = nullptr;
  GtkWidget* SDCardThreshold = nullptr;
  GtkWidget* LSType = nullptr;
  GtkWidget* ListParams = nullptr;
  GtkWidget* CustomColumns = nullptr;
  GtkWidget* ShowAPKCheckbox = nullptr;
  GtkWidget* LocalTZCheckbox = nullptr;
  GtkWidget* RetrySDCard = nullptr;
  GtkWidget* AddAPKIcon = nullptr;
  GtkWidget* PreserveMode = nullptr;
  GtkWidget* UsePackages = nullptr;
  GtkWidget* ADBPath = nullptr;
  GtkWidget* ADBOpen = nullptr;
  GtkWidget* JobObjects = nullptr;
  GtkWidget* DebugCheckbox = nullptr;
  GtkWidget* UseConnectLogProc = nullptr;
  GtkWidget* ReadmeMemo = nullptr;
  GtkWidget* DebugMemo = nullptr;
  GtkWidget* OKButton = nullptr;
  // The option sets being edited, the list type ListParams shows, and the
  // threshold when the dialog opened.
  std::string ls_params_;
  int32_t shown_type_ = 0;
  int32_t opened_threshold_ = 0;
  bool filling_ = false;  // FormShow sets the controls
};

class TBackupForm {
 public:
  TBackupForm();
  ~TBackupForm();
  void ShowModal(std::string_view Serial);

  void FormShow();
  void AllRadioClick(GtkWidget* Sender);
  void BackupButtonClick();
  void RestoreButtonClick();
  // The form's caption as shown (the design caption and the device).
  const std::string& Caption() const { return caption_; }
  GtkWidget* Window() const { return window_; }

 private:
  core::TAnsiStringArray CheckedPackages() const;

  TSignalSet signals_;
  GtkWidget* window_ = nullptr;
  GtkWidget* ApkCheckbox = nullptr;
  GtkWidget* SharedCheckbox = nullptr;
  GtkWidget* SystemCheckbox = nullptr;
  GtkWidget* AllRadio = nullptr;
  GtkWidget* PackagesRadio = nullptr;
  GtkWidget* PackagesList = nullptr;
  GtkListStore* packages_ = nullptr;
  GtkWidget* BackupButton = nullptr;
  GtkWidget* RestoreButton = nullptr;
  GtkWidget* OKButton = nullptr;
  const std::string design_caption_ = "Backup";
  std::string caption_ = "Backup";
  std::string serial_;
  bool packages_listed_ = false;
};

// The progress dialog of one transfer; lives for that transfer.
class TProgressForm {
 public:
  TProgressForm(int32_t Mode, std::string Arguments, std::string FileName, std::string Serial);
  ~TProgressForm();
  // Shows the dialog until the transfer ends or is cancelled; the outcome.
  uint32_t ShowModal();
  void CancelButtonClick();

 private:
  TSignalSet signals_;
  GtkWidget* window_ = nullptr;
  GtkWidget* ProgressLabel = nullptr;
  GtkWidget* CancelButton = nullptr;
  TBackupProgress progress_;
};

class TRebootMenuForm {
 public:
  TRebootMenuForm();
  ~TRebootMenuForm();
  TPowerChoice Show();
  void RebootItemClick(GtkWidget* Sender);
  void Deactivated();

 private:
  void MeasureRebootMenu();

  TSignalSet signals_;
  GtkWidget* PopupMenu = nullptr;
  GtkWidget* items_[6] = {};
  int32_t MenuWidth = 0;
  int32_t MenuHeight = 0;
  uint8_t Choice = pcNone;
  TNestedLoop* loop_ = nullptr;
};

// The forms that exist (nullptr until made).
TOptionsForm*& OptionsForm();
TBackupForm*& BackupForm();

}  // namespace plugin
