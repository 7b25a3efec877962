// The backup and restore dialog and the progress dialog on GTK 2.
#include <algorithm>
#include <exception>
#include <string>

#include "plugin/GtkDialogs.h"
#include "plugin/GtkForms.h"
#include "plugin/SharedUnit.h"
#include "system/DateUtils.h"

namespace plugin {

namespace {

// NewDialog uses these as default sizes, so they are where the window starts: GTK makes it larger
// when the controls need more room.
constexpr int32_t FormWidth = 553;
constexpr int32_t FormHeight = 497;
constexpr int32_t ProgressWidth = 371;
constexpr int32_t ProgressHeight = 80;
// The buttons of the backup dialog that act without closing it.
constexpr gint BackupResponse = 1;
// GTK's own response codes are negative, so these positive ids cannot be mistaken for Close,
// Escape or the window frame in ShowModal's loop.
constexpr gint RestoreResponse = 2;
// The numbers are the column positions in packages_ and must follow the order of the types given
// to gtk_list_store_new: the boolean first, then the string.
enum TPackageColumn { pcChecked = 0, pcName = 1 };

GtkWidget* CheckBox(std::string_view Caption, bool Checked) {
  GtkWidget* box = gtk_check_button_new_with_label(DisplayText(Caption).c_str());
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(box), Checked ? TRUE : FALSE);
  return box;
}

bool Checked(GtkWidget* Box) {
  return gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(Box)) != FALSE;
}

// "Backup" with a device whose alias is "Tablet" gives "Backup - Tablet".
std::string WithDevice(std::string_view Caption, std::string_view Serial) {
  return std::string(Caption) + " - " + TDeviceRename::Instance().GetAlias(Serial);
}

// Passes the clicked button on as the sender, because both radio buttons share this handler and
// AllRadioClick treats them differently.
void OnRadioClicked(GtkButton* Radio, gpointer Data) {
  static_cast<TBackupForm*>(Data)->AllRadioClick(GTK_WIDGET(Radio));
}

// The renderer merely reports the click, so the mark changes on screen only because the row in the
// store is inverted here. Path is the row's position as text: "3" is the fourth row.
void OnPackageToggled(GtkCellRendererToggle*, gchar* Path, gpointer Store) {
  GtkTreeModel* model = GTK_TREE_MODEL(Store);
  GtkTreeIter row;
  // Without a matching row the iterator is not valid, and reading through it would be undefined.
  if (!gtk_tree_model_get_iter_from_string(model, &row, Path)) return;
  gboolean checked = FALSE;
  gtk_tree_model_get(model, &row, pcChecked, &checked, -1);
  gtk_list_store_set(GTK_LIST_STORE(Store), &row, pcChecked, !checked, -1);
}

// A file dialog of Action titled Title; the chosen file, "" when cancelled.
std::string ChooseFile(GtkWidget* Parent, const char* Title, GtkFileChooserAction Action,
                       const std::string& SuggestedName) {
  // The buttons are a variable argument list of label and response pairs, which the closing
  // nullptr has to end.
  GtkWidget* chooser = gtk_file_chooser_dialog_new(
      Title, GTK_WINDOW(Parent), Action, GTK_STOCK_CANCEL, GTK_RESPONSE_CANCEL,
      Action == GTK_FILE_CHOOSER_ACTION_SAVE ? GTK_STOCK_SAVE : GTK_STOCK_OPEN, GTK_RESPONSE_ACCEPT,
      nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
  // A folder rather than the recently used files, which take no typed
  // path.
  gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), g_get_home_dir());
  if (Action == GTK_FILE_CHOOSER_ACTION_SAVE) {
    // The chooser itself asks before an existing file is accepted, so a name returned for saving
    // has already been confirmed.
    gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), TRUE);
    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser),
                                      DisplayText(SuggestedName).c_str());
  }
  std::string chosen;
  if (gtk_dialog_run(GTK_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
    // The name is null when the choice has no local path; chosen then stays empty and the callers
    // treat it like a cancel.
    if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser))) {
      chosen = name;
      g_free(name);
    }
  }
  gtk_widget_destroy(chooser);
  return chosen;
}

}  // namespace

// ---------------------------------------------------------------------------
// The backup dialog

TBackupForm::TBackupForm() {
  // Builds the whole form once and leaves the window hidden. FormShow does not touch the three
  // check boxes, so the defaults set here hold for the first showing and the user's ticks carry
  // over to later ones.
  window_ = NewDialog(design_caption_, FormWidth, FormHeight);
  GtkWidget* content = gtk_dialog_get_content_area(GTK_DIALOG(window_));
  GtkWidget* box = gtk_vbox_new(FALSE, 3);
  ApkCheckbox = CheckBox("Include APKs files (Parameter: -apk)", false);
  SharedCheckbox =
      CheckBox("Include device's shared storage / SD card contents (Parameter: -shared)", false);
  SystemCheckbox = CheckBox("Include all system applications (Parameter: -system)", true);
  // A null group starts a new one with this button active; PackagesRadio joins it below, so one of
  // the two is active at a time.
  AllRadio = gtk_radio_button_new_with_label(nullptr, "Backup all apps (Parameter: -all)");
  PackagesRadio = gtk_radio_button_new_with_label_from_widget(GTK_RADIO_BUTTON(AllRadio),
                                                              "Backup selected packages:");
  for (GtkWidget* control : {ApkCheckbox, SharedCheckbox, SystemCheckbox, AllRadio, PackagesRadio})
    gtk_box_pack_start(GTK_BOX(box), control, FALSE, FALSE, 0);
  GtkWidget* packages_label = gtk_label_new("Packages:");
  gtk_misc_set_alignment(GTK_MISC(packages_label), 0, 0.5);
  gtk_box_pack_start(GTK_BOX(box), packages_label, FALSE, FALSE, 0);

  // This reference belongs to the form and is given back in the destructor; the tree view takes
  // another one of its own.
  packages_ = gtk_list_store_new(2, G_TYPE_BOOLEAN, G_TYPE_STRING);
  PackagesList = gtk_tree_view_new_with_model(GTK_TREE_MODEL(packages_));
  gtk_tree_view_set_headers_visible(GTK_TREE_VIEW(PackagesList), FALSE);
  GtkCellRenderer* toggle = gtk_cell_renderer_toggle_new();
  // Unlike the radio buttons' handlers, this one receives the store as its data, not the form.
  signals_.Connect(toggle, "toggled", G_CALLBACK(OnPackageToggled), packages_);
  gtk_tree_view_insert_column_with_attributes(GTK_TREE_VIEW(PackagesList), -1, "", toggle, "active",
                                              pcChecked, nullptr);
  gtk_tree_view_insert_column_with_attributes(
      GTK_TREE_VIEW(PackagesList), -1, "", gtk_cell_renderer_text_new(), "text", pcName, nullptr);
  GtkWidget* scrolled = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_AUTOMATIC,
                                 GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scrolled), GTK_SHADOW_IN);
  gtk_container_add(GTK_CONTAINER(scrolled), PackagesList);
  gtk_box_pack_start(GTK_BOX(box), scrolled, TRUE, TRUE, 0);

  GtkWidget* frame = gtk_frame_new("Backup");
  gtk_container_set_border_width(GTK_CONTAINER(box), 6);
  gtk_container_add(GTK_CONTAINER(frame), box);
  gtk_box_pack_start(GTK_BOX(content), frame, TRUE, TRUE, 0);

  BackupButton = gtk_dialog_add_button(GTK_DIALOG(window_), "Backup...", BackupResponse);
  RestoreButton = gtk_dialog_add_button(GTK_DIALOG(window_), "Restore...", RestoreResponse);
  OKButton = gtk_dialog_add_button(GTK_DIALOG(window_), "Close", GTK_RESPONSE_OK);
  // Enter therefore starts a backup rather than closing the dialog.
  gtk_dialog_set_default_response(GTK_DIALOG(window_), BackupResponse);
  gtk_widget_show_all(content);

  // Connected after everything is built, so AllRadioClick cannot run while the list or the window
  // is still missing.
  signals_.Connect(AllRadio, "clicked", G_CALLBACK(OnRadioClicked), this);
  signals_.Connect(PackagesRadio, "clicked", G_CALLBACK(OnRadioClicked), this);
}

// The order matters: the handlers go while the objects they were connected to still exist, then
// the window with its view, and last the form's own reference to the store.
TBackupForm::~TBackupForm() {
  signals_.DisconnectAll();
  gtk_widget_destroy(window_);
  g_object_unref(packages_);
}

// Runs the dialog again after each backup or restore, so several can follow one another in one
// showing. The window is hidden at the end, not destroyed, and serves the next call.
void TBackupForm::ShowModal(std::string_view Serial) {
  serial_ = std::string(Serial);
  FormShow();
  gtk_widget_show(window_);
  while (true) {
    const gint response = gtk_dialog_run(GTK_DIALOG(window_));
    if (response == BackupResponse) {
      BackupButtonClick();
    } else if (response == RestoreResponse) {
      RestoreButtonClick();
    } else {
      break;  // Close, Escape or the window frame
    }
  }
  gtk_widget_hide(window_);
}

// Brings the form to its starting state. The rows and packages_listed_ are reset together, because
// the next listing may come from another device and would otherwise be skipped or appended to the
// old rows.
void TBackupForm::FormShow() {
  caption_ = WithDevice(design_caption_, ThreadAdbClient().Serial());
  gtk_window_set_title(GTK_WINDOW(window_), DisplayText(caption_).c_str());
  gtk_list_store_clear(packages_);
  packages_listed_ = false;
  gtk_widget_grab_focus(ApkCheckbox);
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(AllRadio), TRUE);
  // Called directly because GTK sends no "clicked" when AllRadio was active already. The window as
  // sender makes the call set just the sensitivity of the list and return before the listing.
  AllRadioClick(window_);
}

// Enables the list for the "selected packages" choice and fills it late, because asking the device
// takes time. Later clicks in the same showing keep the rows and their ticks.
void TBackupForm::AllRadioClick(GtkWidget* Sender) {
  const bool packages = Checked(PackagesRadio);
  gtk_widget_set_sensitive(PackagesList, packages ? TRUE : FALSE);
  if (Sender != PackagesRadio || packages_listed_) return;
  // Set before the device is asked, so a listing that fails counts as done too and is not repeated
  // until FormShow clears the flag.
  packages_listed_ = true;
  // Null until the window is realized; the cursor is then left alone.
  GdkWindow* window = gtk_widget_get_window(window_);
  GdkCursor* watch = gdk_cursor_new(GDK_WATCH);
  if (window) gdk_window_set_cursor(window, watch);
  gdk_cursor_unref(watch);
  // ListPackages blocks this thread and with it the main loop, so the watch cursor has to be sent
  // to the display now to be seen.
  gdk_flush();
  core::TAnsiStringArray names;
  try {
    ThreadAdbClient().ListPackages(0, names);
  } catch (const std::exception& e) {
    // The exception stops here because it must not travel through GTK's C code that called the
    // handler. The list then stays empty, without part of an answer.
    ADBLog(std::string("Backup: the package list cannot be read: ") + e.what());
    names.clear();
  }
  if (window) gdk_window_set_cursor(window, nullptr);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    GtkTreeIter row;
    gtk_list_store_append(packages_, &row);
    gtk_list_store_set(packages_, &row, pcChecked, FALSE, pcName, DisplayText(name).c_str(), -1);
  }
}

// Collects the ticked names in row order. An empty store gives no first row, so the result is
// empty.
core::TAnsiStringArray TBackupForm::CheckedPackages() const {
  core::TAnsiStringArray names;
  GtkTreeModel* model = GTK_TREE_MODEL(packages_);
  GtkTreeIter row;
  for (gboolean more = gtk_tree_model_get_iter_first(model, &row); more;
       more = gtk_tree_model_iter_next(model, &row)) {
    gboolean checked = FALSE;
    gchar* name = nullptr;
    gtk_tree_model_get(model, &row, pcChecked, &checked, pcName, &name, -1);
    if (checked && name) names.emplace_back(name);
    // gtk_tree_model_get hands out a copy of the string, which has to be freed for unticked rows
    // as well.
    g_free(name);
  }
  return names;
}

// Asks for the file first, then reads the controls. Ticks survive a switch back to AllRadio, so
// BackupArguments gets both the state of the radio button and the ticked names.
void TBackupForm::BackupButtonClick() {
  const std::string file = ChooseFile(window_, "Backup", GTK_FILE_CHOOSER_ACTION_SAVE,
                                      SuggestedBackupName(ThreadAdbClient().Serial(), sys::Now()));
  // A cancelled chooser ends this click alone; ShowModal's loop keeps the backup dialog open.
  if (file.empty()) return;
  const std::string arguments =
      BackupArguments(Checked(ApkCheckbox), Checked(SharedCheckbox), Checked(SystemCheckbox),
                      Checked(AllRadio), CheckedPackages());
  RunBackupProgress(0, arguments, file);
}

void TBackupForm::RestoreButtonClick() {
  const std::string file = ChooseFile(window_, "Restore", GTK_FILE_CHOOSER_ACTION_OPEN, "");
  if (file.empty()) return;
  // Mode 1 is the restore; the arguments are empty because the check boxes do not apply to it.
  RunBackupProgress(1, "", file);
}

// ---------------------------------------------------------------------------
// The progress dialog

TProgressForm::TProgressForm(int32_t Mode, std::string Arguments, std::string FileName,
                             std::string Serial)
    : progress_(Mode, std::move(Arguments), std::move(FileName), Serial) {
  // Serial went to progress_ without std::move, since the title here still reads it.
  window_ = NewDialog(WithDevice("Backup Progress", Serial), ProgressWidth, ProgressHeight);
  // Asks the window manager to leave out the close button. Escape can still end gtk_dialog_run,
  // which ShowModal handles.
  gtk_window_set_deletable(GTK_WINDOW(window_), FALSE);
  if (TBackupForm* backup = BackupForm())
    gtk_window_set_transient_for(GTK_WINDOW(window_), GTK_WINDOW(backup->Window()));
  ProgressLabel = gtk_label_new(DisplayText(UnlockDeviceText).c_str());
  gtk_label_set_justify(GTK_LABEL(ProgressLabel), GTK_JUSTIFY_CENTER);
  gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(window_))), ProgressLabel, TRUE,
                     TRUE, 6);
  CancelButton = gtk_dialog_add_button(GTK_DIALOG(window_), "Cancel", GTK_RESPONSE_CANCEL);
  gtk_widget_show_all(gtk_dialog_get_content_area(GTK_DIALOG(window_)));
  // Both callbacks reach the widgets through this, so the form must not go away before the
  // transfer has ended.
  progress_.OnProgress = [this](const std::string& Text) {
    gtk_label_set_text(GTK_LABEL(ProgressLabel), DisplayText(Text).c_str());
  };
  // The response makes the gtk_dialog_run in ShowModal return, which then finds Finished set.
  progress_.OnFinished = [this] { gtk_dialog_response(GTK_DIALOG(window_), GTK_RESPONSE_OK); };
}

// Waits first, because a transfer still running could report to a label that is already destroyed.
TProgressForm::~TProgressForm() {
  progress_.WaitFor();
  signals_.DisconnectAll();
  gtk_widget_destroy(window_);
}

uint32_t TProgressForm::ShowModal() {
  gtk_widget_show(window_);
  progress_.Start();
  while (true) {
    const gint response = gtk_dialog_run(GTK_DIALOG(window_));
    // Tested before the response: when the transfer ended just as Cancel was pressed, its real
    // outcome counts and no cancel is sent.
    if (progress_.Finished()) break;
    if (response == GTK_RESPONSE_CANCEL) {
      CancelButtonClick();
      break;
    }
    // Escape and the window frame: no close while the transfer runs.
  }
  // Reached after the end and after a cancel alike; in the second case it blocks until the
  // transfer has stopped.
  const uint32_t outcome = progress_.WaitFor();
  gtk_widget_hide(window_);
  return outcome;
}

void TProgressForm::CancelButtonClick() {
  progress_.Cancel();
}

}  // namespace plugin
