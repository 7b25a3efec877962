/*
 * Shows the plug-in's dialogs when GTK can be used on the calling thread, and otherwise passes the
 * request to the headless layer. The forms are made on first need, kept behind static pointers and
 * shown again until FreePluginForms deletes them. Methods queued for the main thread are run by an
 * idle source that a wake-up hook adds. A mutex guards that source's id, as the hook can be called
 * from other threads. The hook has to be installed before a form is used and removed with the
 * forms at unloading.
 */
#include "plugin/GtkDialogs.h"

#include <mutex>

#include "plugin/ADBLib.h"
#include "plugin/GtkForms.h"
#include "plugin/SharedUnit.h"
#include "system/ThreadTools.h"

namespace plugin {

namespace {

// The idle source that runs the main thread's queue: at most one waits at a
// time; any thread may add it, the main thread removes it at unloading.
struct TWakeSource {
  std::mutex Lock;
  // 0 while no idle source waits.
  guint Id = 0;
  bool Installed = false;
};

TWakeSource& WakeSource() {
  static TWakeSource source;
  return source;
}

// Runs on the main loop, clears the id and then works through the queue. Returning FALSE makes
// GLib drop the source.
gboolean RunQueuedMethods(gpointer) {
  {
    TWakeSource& source = WakeSource();
    std::lock_guard<std::mutex> lock(source.Lock);
    // Cleared before the queue runs and in a scope of its own: a method that queues another one
    // can then take the lock in WakeMainThread and add a new source, where otherwise it would
    // deadlock or its wake-up would be lost.
    source.Id = 0;
  }
  sys::CheckSynchronize(0);
  return FALSE;
}

void WakeMainThread(void*) {
  TWakeSource& source = WakeSource();
  std::lock_guard<std::mutex> lock(source.Lock);
  // Three wake-ups before the main loop gets its turn add one source, and its single run serves
  // them all. The gdk_threads variant calls back with the GDK lock held, as code that touches
  // widgets needs.
  if (source.Id == 0) source.Id = gdk_threads_add_idle(RunQueuedMethods, nullptr);
}

void InstallWakeHook() {
  TWakeSource& source = WakeSource();
  if (source.Installed) return;
  source.Installed = true;
  sys::SetWakeMainThreadHook(WakeMainThread, nullptr);
}

void RemoveWakeHook() {
  TWakeSource& source = WakeSource();
  if (!source.Installed) return;
  // The hook goes first, so that later wake-ups cannot add a source after the pending one is
  // removed.
  sys::SetWakeMainThreadHook(nullptr, nullptr);
  std::lock_guard<std::mutex> lock(source.Lock);
  // A source left behind would call into the plug-in after it has been unloaded.
  if (source.Id != 0) g_source_remove(source.Id);
  source.Id = 0;
  source.Installed = false;
}

TRebootMenuForm*& RebootMenuForm() {
  static TRebootMenuForm* form = nullptr;
  return form;
}

// One log line when GTK cannot be used for What.
bool UsableFor(std::string_view What) {
  if (GtkAvailable()) return true;
  ADBLog("No GTK display on this thread: " + std::string(What) + " without a window");
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// Shared pieces

void TSignalSet::Connect(gpointer Instance, const char* Signal, GCallback Handler, gpointer Data) {
  const gulong id = g_signal_connect(Instance, Signal, Handler, Data);
  // An id of 0 means the connection failed. The object is kept as a bare pointer without a
  // reference.
  if (id != 0) handlers_.emplace_back(G_OBJECT(Instance), id);
}

// Needs the objects still alive, so the forms call it before they destroy their windows. Emptying
// the list makes the second call, from the set's own destructor, do nothing.
void TSignalSet::DisconnectAll() {
  for (auto& [object, id] : handlers_)
    if (g_signal_handler_is_connected(object, id)) g_signal_handler_disconnect(object, id);
  handlers_.clear();
}

std::string DisplayText(std::string_view Text) {
  // The length is passed because a string_view need not end in a null byte.
  gchar* valid = g_utf8_make_valid(Text.data(), gssize(Text.size()));
  std::string result(valid);
  g_free(valid);
  return result;
}

TNestedLoop::TNestedLoop() : loop_(g_main_loop_new(nullptr, FALSE)) {}

TNestedLoop::~TNestedLoop() {
  g_main_loop_unref(loop_);
}

void TNestedLoop::Run() {
  // The caller must hold the GDK lock. Keeping it during the loop would block the callbacks and
  // threads that wait for it.
  gdk_threads_leave();
  g_main_loop_run(loop_);
  gdk_threads_enter();
}

void TNestedLoop::Quit() {
  // Has no effect before Run has started the loop.
  if (g_main_loop_is_running(loop_)) g_main_loop_quit(loop_);
}

GtkWidget* NewDialog(std::string_view Title, int32_t Width, int32_t Height) {
  GtkWidget* dialog = gtk_dialog_new();
  gtk_window_set_title(GTK_WINDOW(dialog), DisplayText(Title).c_str());
  gtk_window_set_type_hint(GTK_WINDOW(dialog), GDK_WINDOW_TYPE_HINT_UTILITY);
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  gtk_window_set_default_size(GTK_WINDOW(dialog), Width, Height);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  return dialog;
}

// Returns a reference to the pointer, so that CreatePluginForms and FreePluginForms can assign
// through it.
TOptionsForm*& OptionsForm() {
  static TOptionsForm* form = nullptr;
  return form;
}

TBackupForm*& BackupForm() {
  static TBackupForm* form = nullptr;
  return form;
}

// ---------------------------------------------------------------------------
// The layer

bool GtkAvailable() {
  // The thread is tested first, so GDK is not called from any other thread.
  return sys::IsMainThread() && gdk_display_get_default() != nullptr;
}

TDialogUserInterface::~TDialogUserInterface() = default;

TPowerChoice TDialogUserInterface::ChoosePowerAction() {
  if (!UsableFor("the power menu")) return headless_.ChoosePowerAction();
  return ShowRebootMenu();
}

void TDialogUserInterface::ShowBackupWindow(std::string_view Serial) {
  if (!UsableFor("the backup dialog")) return headless_.ShowBackupWindow(Serial);
  // Has to come first: ShowBackupDialog returns without a window when the form does not exist.
  CreatePluginForms();
  ShowBackupDialog(Serial);
}

void TDialogUserInterface::ShowOptionsDialog() {
  if (!UsableFor("the options dialog")) return headless_.ShowOptionsDialog();
  plugin::ShowOptionsDialog();
}

void TDialogUserInterface::ShowMessageBox(std::string_view Title, std::string_view Text,
                                          uint32_t Flags) {
  if (!UsableFor("a message box")) return headless_.ShowMessageBox(Title, Text, Flags);
  ShowGtkMessageBox(Title, Text, Flags);
}

void TDialogUserInterface::ReleaseWindows() {
  if (!GtkAvailable()) {
    // Nothing was made off the main thread; the hook alone may be set.
    if (OptionsForm() != nullptr || RebootMenuForm() != nullptr)
      ADBLog("Unloading off the main thread: the dialogs are left to the host");
    return;
  }
  FreePluginForms();
}

void InstallDialogUserInterface() {
  SetUserInterface(std::make_unique<TDialogUserInterface>());
}

// ---------------------------------------------------------------------------
// The forms' entry points

void CreatePluginForms() {
  InstallWakeHook();
  // The options form stands for both, as the two are made and deleted together.
  if (OptionsForm() != nullptr) return;
  OptionsForm() = new TOptionsForm();
  BackupForm() = new TBackupForm();
}

void ShowOptionsDialog() {
  CreatePluginForms();
  OptionsForm()->ShowModal(PluginTitle);
}

void ShowBackupDialog(std::string_view Serial) {
  if (BackupForm() == nullptr) return;
  BackupForm()->ShowModal(Serial);
}

uint32_t RunBackupProgress(int32_t Mode, const std::string& Arguments,
                           const std::string& FileName) {
  TBackupForm* backup = BackupForm();
  const std::string serial = ThreadAdbClient().Serial();
  uint32_t outcome = boFailure;
  {
    // The block ends the form's life before the message box opens, so the progress window is gone
    // by then.
    TProgressForm progress(Mode, Arguments, FileName, serial);
    outcome = progress.ShowModal();
  }
  const TOutcomeMessage message = OutcomeMessage(outcome);
  ADBLog(std::string(Mode == 0 ? "Backup of " : "Restore of ") + FileName + ": " +
         (message.Text.empty() ? std::string("cancelled") : std::string(message.Text)));
  // An empty text stands for a cancelled transfer, which is logged but gets no box.
  if (!message.Text.empty())
    ShowGtkMessageBox(backup ? backup->Caption() : std::string("Backup"), message.Text,
                      message.Flags);
  return outcome;
}

TPowerChoice ShowRebootMenu() {
  InstallWakeHook();
  if (RebootMenuForm() == nullptr) RebootMenuForm() = new TRebootMenuForm();
  return RebootMenuForm()->Show();
}

void ShowGtkMessageBox(std::string_view Title, std::string_view Text, uint32_t Flags) {
  GtkMessageType type = GTK_MESSAGE_OTHER;
  // Only the icon bits choose the type: 0x41 & 0xF0 is 0x40, so information. The low bits are
  // ignored and the box has just OK.
  switch (Flags & 0xF0) {
    case 0x10:
      type = GTK_MESSAGE_ERROR;
      break;
    case 0x20:
      type = GTK_MESSAGE_QUESTION;
      break;
    case 0x30:
      type = GTK_MESSAGE_WARNING;
      break;
    case 0x40:
      type = GTK_MESSAGE_INFO;
      break;
    default:
      break;
  }
  // Text goes through "%s" because GTK reads this argument as a format, and a file name may
  // contain a percent sign.
  GtkWidget* box = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, type, GTK_BUTTONS_OK, "%s",
                                          DisplayText(Text).c_str());
  gtk_window_set_title(GTK_WINDOW(box), DisplayText(Title).c_str());
  gtk_window_set_position(GTK_WINDOW(box), GTK_WIN_POS_CENTER);
  gtk_dialog_run(GTK_DIALOG(box));
  gtk_widget_destroy(box);
}

void FreePluginForms() {
  delete OptionsForm();
  OptionsForm() = nullptr;
  delete BackupForm();
  BackupForm() = nullptr;
  delete RebootMenuForm();
  RebootMenuForm() = nullptr;
  RemoveWakeHook();
}

}  // namespace plugin
