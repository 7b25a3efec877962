// The options dialog on GTK 2.
#include <string>

#include "plugin/GtkDialogs.h"
#include "plugin/GtkForms.h"
#include "plugin/SharedSettings.h"

namespace plugin {

namespace {

// Starting size for NewDialog; the window can be resized afterwards.
constexpr int32_t FormWidth = 691;
constexpr int32_t FormHeight = 624;
// The memos' font: the platform's console font where installed.
constexpr const char* MemoFont = "Lucida Console, monospace 9";
// These are notebook positions and must match the order in which the constructor appends the
// pages.
enum TPage : int32_t { OptionsPage = 0, ReadmePage = 1, DebugPage = 2 };

GtkWidget* CheckBox(std::string_view Caption) {
  return gtk_check_button_new_with_label(DisplayText(Caption).c_str());
}

bool Checked(GtkWidget* Box) {
  return gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(Box)) != FALSE;
}

void SetChecked(GtkWidget* Box, bool Value) {
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(Box), Value ? TRUE : FALSE);
}

std::string EntryText(GtkWidget* Entry) {
  return gtk_entry_get_text(GTK_ENTRY(Entry));
}

void SetEntryText(GtkWidget* Entry, std::string_view Text) {
  gtk_entry_set_text(GTK_ENTRY(Entry), DisplayText(Text).c_str());
}

// The border is set on Content, so the space lies between the frame's line and the controls. The
// frame takes over Content; the caller packs the returned frame.
GtkWidget* Frame(std::string_view Caption, GtkWidget* Content) {
  GtkWidget* frame = gtk_frame_new(DisplayText(Caption).c_str());
  gtk_container_set_border_width(GTK_CONTAINER(Content), 6);
  gtk_container_add(GTK_CONTAINER(frame), Content);
  return frame;
}

// A read-only memo filling its page, both scroll bars shown.
GtkWidget* Memo(GtkWidget*& TextView) {
  GtkWidget* scrolled = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_ALWAYS,
                                 GTK_POLICY_ALWAYS);
  // TextView hands the inner widget back for SetMemoText, while the returned scrolled window is
  // what goes into the page.
  TextView = gtk_text_view_new();
  gtk_text_view_set_editable(GTK_TEXT_VIEW(TextView), FALSE);
  PangoFontDescription* font = pango_font_description_from_string(MemoFont);
  gtk_widget_modify_font(TextView, font);
  // The widget keeps its own copy of the font, so the description can be freed at once.
  pango_font_description_free(font);
  gtk_container_add(GTK_CONTAINER(scrolled), TextView);
  return scrolled;
}

void SetMemoText(GtkWidget* TextView, std::string_view Text) {
  const std::string shown = DisplayText(Text);
  // The buffer takes its length in bytes, which is what size() gives, and requires valid UTF-8,
  // hence DisplayText.
  gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(TextView)), shown.c_str(),
                           gint(shown.size()));
}

// A clickable header label: underlined, with the hand cursor once shown.
GtkWidget* LinkLabel(std::string_view Caption, GtkWidget*& Box) {
  GtkWidget* label = gtk_label_new(nullptr);
  // Escapes the caption, so that an ampersand or angle bracket in it is shown as itself and does
  // not break the markup.
  gchar* markup = g_markup_printf_escaped("<u>%s</u>", DisplayText(Caption).c_str());
  gtk_label_set_markup(GTK_LABEL(label), markup);
  g_free(markup);
  gtk_misc_set_alignment(GTK_MISC(label), 0, 0.5);
  // A GTK 2 label has no window of its own and gets no mouse events; the event box around it
  // receives them.
  Box = gtk_event_box_new();
  gtk_event_box_set_visible_window(GTK_EVENT_BOX(Box), FALSE);
  gtk_container_add(GTK_CONTAINER(Box), label);
  return Box;
}

// Connected to "realize", because a cursor can be set only on a GdkWindow and none exists before
// that.
void SetHandCursor(GtkWidget* Box, gpointer) {
  GdkCursor* hand = gdk_cursor_new(GDK_HAND2);
  if (GdkWindow* window = gtk_widget_get_window(Box)) gdk_window_set_cursor(window, hand);
  gdk_cursor_unref(hand);
}

// ---- handlers (Data is the form)

TOptionsForm& FormOf(gpointer Data) {
  return *static_cast<TOptionsForm*>(Data);
}

void OnSwitchPage(GtkNotebook*, gpointer, guint Page, gpointer Data) {
  FormOf(Data).PageControlChange(int32_t(Page));
}

void OnLSTypeChanged(GtkComboBox*, gpointer Data) {
  FormOf(Data).LSTypeChange();
}

// FALSE lets the entry's own focus handling run after the text has been stored.
gboolean OnListParamsFocusOut(GtkWidget*, GdkEventFocus*, gpointer Data) {
  FormOf(Data).ListParamsExit();
  return FALSE;
}

void OnADBOpenClicked(GtkButton* Button, gpointer Data) {
  FormOf(Data).ADBOpenClick(GTK_WIDGET(Button));
}

gboolean OnLinkPressed(GtkWidget* Box, GdkEventButton* Event, gpointer Data) {
  // Button 1 is the primary one. Presses of the others are passed on to further handlers, while
  // TRUE below ends the handling of a press that opened a link.
  if (Event->button != 1) return FALSE;
  // The constructor attached this string to the box; a box without one gives an empty name.
  const char* control = static_cast<const char*>(g_object_get_data(G_OBJECT(Box), "control"));
  FormOf(Data).CopyrightLabelClick(control ? control : "");
  return TRUE;
}

}  // namespace

// Builds all controls once and leaves the window hidden. The values shown here are placeholders,
// since FormShow fills the controls from the settings at every opening.
TOptionsForm::TOptionsForm() {
  window_ = NewDialog("Options", FormWidth, FormHeight);
  gtk_window_set_resizable(GTK_WINDOW(window_), TRUE);
  GtkWidget* content = gtk_dialog_get_content_area(GTK_DIALOG(window_));

  // The header: the logo, the name and the three links.
  GtkWidget* header = gtk_hbox_new(FALSE, 12);
  gtk_container_set_border_width(GTK_CONTAINER(header), 6);
  GtkWidget* image_box = gtk_event_box_new();
  gtk_event_box_set_visible_window(GTK_EVENT_BOX(image_box), FALSE);
  gtk_container_add(GTK_CONTAINER(image_box),
                    gtk_image_new_from_stock(GTK_STOCK_HARDDISK, GTK_ICON_SIZE_DIALOG));
  gtk_box_pack_start(GTK_BOX(header), image_box, FALSE, FALSE, 0);
  GtkWidget* texts = gtk_vbox_new(FALSE, 2);
  NameLabel = gtk_label_new("Name");
  gtk_misc_set_alignment(GTK_MISC(NameLabel), 0, 0.5);
  gtk_box_pack_start(GTK_BOX(texts), NameLabel, FALSE, FALSE, 0);
  for (const THeaderLink& link : HeaderLinks) {
    // A link without a caption gets no label of its own: box stays the logo's event box, and
    // clicking the logo opens it.
    GtkWidget* box = image_box;
    if (!link.Caption.empty()) {
      LinkLabel(link.Caption, box);
      gtk_box_pack_start(GTK_BOX(texts), box, FALSE, FALSE, 0);
    }
    // The pointer is stored, not a copy, and OnLinkPressed reads it up to a null byte. Control
    // must therefore view a null-terminated string that lives as long as the form.
    g_object_set_data(G_OBJECT(box), "control", const_cast<char*>(link.Control.data()));
    signals_.Connect(box, "button-press-event", G_CALLBACK(OnLinkPressed), this);
    signals_.Connect(box, "realize", G_CALLBACK(SetHandCursor), nullptr);
  }
  gtk_box_pack_start(GTK_BOX(header), texts, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(content), header, FALSE, FALSE, 0);

  PageControl = gtk_notebook_new();
  gtk_box_pack_start(GTK_BOX(content), PageControl, TRUE, TRUE, 0);

  // Page "Options": the groups General, Advanced and Debug.
  GtkWidget* options = gtk_vbox_new(FALSE, 6);
  gtk_container_set_border_width(GTK_CONTAINER(options), 6);
  GtkWidget* general = gtk_vbox_new(FALSE, 3);
  GtkWidget* row = gtk_hbox_new(FALSE, 6);
  gtk_box_pack_start(
      GTK_BOX(row),
      gtk_label_new("Threshold to use SDCard for copying large files to device (MB):"), FALSE,
      FALSE, 0);
  SDCardThreshold = gtk_entry_new();
  gtk_entry_set_text(GTK_ENTRY(SDCardThreshold), "5");
  gtk_entry_set_width_chars(GTK_ENTRY(SDCardThreshold), 8);
  gtk_box_pack_start(GTK_BOX(row), SDCardThreshold, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(general), row, FALSE, FALSE, 0);
  row = gtk_hbox_new(FALSE, 6);
  gtk_box_pack_start(GTK_BOX(row), gtk_label_new("File list command:"), FALSE, FALSE, 0);
  LSType = gtk_combo_box_text_new();
  // The position of an item is the list type itself: FormShow selects by v.LSType and ReadControls
  // stores the active index, so a changed order of LSTypeItems would change the meaning of saved
  // values.
  for (std::string_view item : LSTypeItems)
    gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(LSType), DisplayText(item).c_str());
  gtk_box_pack_start(GTK_BOX(row), LSType, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(general), row, FALSE, FALSE, 0);
  ListParams = gtk_entry_new();
  gtk_box_pack_start(GTK_BOX(general), ListParams, FALSE, FALSE, 0);
  CustomColumns = CheckBox("Display custom columns");
  ShowAPKCheckbox = CheckBox(
      "Display application (APK) icons and metadata (turn off if too slow or blocks Total "
      "Commander)");
  LocalTZCheckbox = CheckBox(
      "Local timezone (toggle if time shifted - \"ls\" command returns time in UTC or local time)");
  RetrySDCard = CheckBox("Retry file transfer if failed (rw mount, busybox and SDCard attempts)");
  AddAPKIcon = CheckBox("Add shortcut to launcher for newly installed APK");
  PreserveMode = CheckBox("Preserve mode and owner of updated file");
  UsePackages =
      CheckBox("Use Packages (pm) command to retrieve installed apps instead of /data/app");
  for (GtkWidget* box : {CustomColumns, ShowAPKCheckbox, LocalTZCheckbox, RetrySDCard, AddAPKIcon,
                         PreserveMode, UsePackages})
    gtk_box_pack_start(GTK_BOX(general), box, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(options), Frame("General", general), FALSE, FALSE, 0);

  GtkWidget* advanced = gtk_vbox_new(FALSE, 3);
  row = gtk_hbox_new(FALSE, 6);
  gtk_box_pack_start(GTK_BOX(row), gtk_label_new("ADB binary path:"), FALSE, FALSE, 0);
  ADBPath = gtk_entry_new();
  gtk_box_pack_start(GTK_BOX(row), ADBPath, TRUE, TRUE, 0);
  ADBOpen = gtk_button_new_with_label("...");
  gtk_box_pack_start(GTK_BOX(row), ADBOpen, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(advanced), row, FALSE, FALSE, 0);
  JobObjects = CheckBox("Use Windows Job Objects (automatically kills all child processes)");
  // Keeps the box hidden when gtk_widget_show_all runs below. Its value still goes from the
  // settings through FormShow and ReadControls, so saving does not lose it.
  gtk_widget_set_no_show_all(JobObjects, TRUE);
  gtk_box_pack_start(GTK_BOX(advanced), JobObjects, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(options), Frame("Advanced", advanced), FALSE, FALSE, 0);

  GtkWidget* debug = gtk_vbox_new(FALSE, 3);
  DebugCheckbox = CheckBox("Debug logging to file (\"debug.log\" under plugin directory)");
  UseConnectLogProc = CheckBox("Debug logging to Total Commander FTP connection toolbar");
  gtk_box_pack_start(GTK_BOX(debug), DebugCheckbox, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(debug), UseConnectLogProc, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(options), Frame("Debug", debug), FALSE, FALSE, 0);

  gtk_notebook_append_page(GTK_NOTEBOOK(PageControl), options, gtk_label_new("Options"));
  // Memo creates the text view and stores it in the field passed to it, which PageControlChange
  // fills when the page is opened.
  gtk_notebook_append_page(GTK_NOTEBOOK(PageControl), Memo(ReadmeMemo), gtk_label_new("Readme"));
  gtk_notebook_append_page(GTK_NOTEBOOK(PageControl), Memo(DebugMemo), gtk_label_new("Debug"));

  OKButton = gtk_dialog_add_button(GTK_DIALOG(window_), "OK", GTK_RESPONSE_OK);
  gtk_dialog_set_default_response(GTK_DIALOG(window_), GTK_RESPONSE_OK);
  gtk_widget_show_all(content);

  // Connected last: appending the first page already makes the notebook switch to it, and the
  // handlers would then run on a form that is only partly built.
  signals_.Connect(PageControl, "switch-page", G_CALLBACK(OnSwitchPage), this);
  signals_.Connect(LSType, "changed", G_CALLBACK(OnLSTypeChanged), this);
  signals_.Connect(ListParams, "focus-out-event", G_CALLBACK(OnListParamsFocusOut), this);
  signals_.Connect(ADBOpen, "clicked", G_CALLBACK(OnADBOpenClicked), this);
}

// Handlers go first, because destroying the widgets can still send signals such as a loss of
// focus, which would reach a form being destroyed.
TOptionsForm::~TOptionsForm() {
  signals_.DisconnectAll();
  gtk_widget_destroy(window_);
}

// The title has to be set before FormShow, which copies it into NameLabel. Whatever ended the
// dialog, FormClose then stores the values; there is no way out that discards them.
void TOptionsForm::ShowModal(std::string_view Caption) {
  gtk_window_set_title(GTK_WINDOW(window_), DisplayText(Caption).c_str());
  FormShow();
  gtk_widget_show(window_);
  gtk_dialog_run(GTK_DIALOG(window_));
  FormClose();
  gtk_widget_hide(window_);
}

// Loads the current settings into the controls and into the working copies ls_params_ and
// shown_type_, which hold the edits until FormClose.
void TOptionsForm::FormShow() {
  const TPluginSettingsRef settings = CurrentSettings();
  const TOptionsValues v = OptionsFromSettings(*settings);
  // This can send "switch-page", but PageControlChange does nothing for the options page.
  gtk_notebook_set_current_page(GTK_NOTEBOOK(PageControl), OptionsPage);
  gtk_label_set_text(GTK_LABEL(NameLabel), gtk_window_get_title(GTK_WINDOW(window_)));
  SetEntryText(ADBPath, v.ADBPath);
  ls_params_ = v.LsParams;
  shown_type_ = v.LSType;
  // The field is filled below; the change handler must not store the old
  // text over it.
  filling_ = true;
  // The list has the positions 0 to 3. A stored type of 7 selects nothing (-1), and ReadControls
  // then falls back to the type in the settings instead of saving -1.
  gtk_combo_box_set_active(GTK_COMBO_BOX(LSType), v.LSType >= 0 && v.LSType < 4 ? v.LSType : -1);
  filling_ = false;
  SetEntryText(SDCardThreshold, v.SDCardThreshold);
  // The number in use at opening, kept apart from the editable text and handed to ApplyOptions
  // together with it.
  opened_threshold_ = settings->SDCardThreshold;
  SetChecked(CustomColumns, v.CustomColumns);
  SetChecked(ShowAPKCheckbox, v.ShowAPK);
  SetChecked(LocalTZCheckbox, v.LocalTZ);
  SetChecked(RetrySDCard, v.RetrySDCard);
  SetChecked(AddAPKIcon, v.AddAPKIcon);
  SetChecked(PreserveMode, v.PreserveMode);
  SetChecked(UsePackages, v.UsePackages);
  SetChecked(JobObjects, v.JobObjects);
  SetChecked(DebugCheckbox, v.DebugLog);
  SetChecked(UseConnectLogProc, v.UseConnectLogProc);
  // Needs ls_params_ and shown_type_, both set above.
  ShowListParams();
  gtk_widget_grab_focus(CustomColumns);
}

// One entry serves all list types: the options of every type are held in ls_params_, and
// ListParamsField takes out those of shown_type_.
void TOptionsForm::ShowListParams() {
  SetEntryText(ListParams, ListParamsField(ls_params_, shown_type_));
}

// Moves the entry from one type to the next. From type 0 to type 2, the text is stored under 0,
// shown_type_ becomes 2, and the entry is filled with the options of 2. Changing shown_type_ first
// would store the old text under the new type.
void TOptionsForm::LSTypeChange() {
  if (filling_) return;
  // What was typed for the type shown so far is kept before the field
  // shows the new type's options.
  ListParamsExit();
  shown_type_ = gtk_combo_box_get_active(GTK_COMBO_BOX(LSType));
  ShowListParams();
}

// Puts the entry's text back into ls_params_ under the type it belongs to. It runs when the entry
// loses the focus and before a change of type.
void TOptionsForm::ListParamsExit() {
  ls_params_ = StoreListParams(ls_params_, shown_type_, EntryText(ListParams));
}

// Copies the controls as they stand. LsParams may still lack the last text typed into ListParams,
// which FormClose merges in.
TOptionsValues TOptionsForm::ReadControls() const {
  TOptionsValues v;
  v.ADBPath = EntryText(ADBPath);
  v.LSType = gtk_combo_box_get_active(GTK_COMBO_BOX(LSType));
  // Nothing is selected when the stored type was outside the list; the setting is then kept.
  if (v.LSType < 0) v.LSType = CurrentSettings()->BusyBoxLS;
  v.SDCardThreshold = EntryText(SDCardThreshold);
  v.LsParams = ls_params_;
  v.ListParams = EntryText(ListParams);
  v.CustomColumns = Checked(CustomColumns);
  v.ShowAPK = Checked(ShowAPKCheckbox);
  v.LocalTZ = Checked(LocalTZCheckbox);
  v.RetrySDCard = Checked(RetrySDCard);
  v.AddAPKIcon = Checked(AddAPKIcon);
  v.PreserveMode = Checked(PreserveMode);
  v.UsePackages = Checked(UsePackages);
  v.JobObjects = Checked(JobObjects);
  v.DebugLog = Checked(DebugCheckbox);
  v.UseConnectLogProc = Checked(UseConnectLogProc);
  return v;
}

void TOptionsForm::FormClose() {
  TOptionsValues v = ReadControls();
  // ListParams belongs to the type it shows.
  v.LsParams = StoreListParams(ls_params_, shown_type_, v.ListParams);
  // Taken again from the merged options for the type being saved, so that LSType, LsParams and
  // ListParams agree.
  v.ListParams = ListParamsField(v.LsParams, v.LSType);
  ApplyOptions(std::move(v), opened_threshold_);
}

// Builds the text of a memo page at each switch to it, from the settings in force at that moment.
// Edits not yet stored by FormClose do not show there.
void TOptionsForm::PageControlChange(int32_t Page) {
  const TPluginSettingsRef settings = CurrentSettings();
  if (Page == ReadmePage) {
    SetMemoText(ReadmeMemo, ReadmePageText(*settings));
  } else if (Page == DebugPage) {
    SetMemoText(DebugMemo, DebugPageText(*settings));
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(DebugMemo));
    GtkTextIter start, end;
    gtk_text_buffer_get_bounds(buffer, &start, &end);
    // Selects the whole text, so that a single copy command takes all of it.
    gtk_text_buffer_select_range(buffer, &start, &end);
  }
}

void TOptionsForm::ADBOpenClick(GtkWidget* Sender) {
  if (Sender != ADBOpen) return;
  GtkWidget* chooser = gtk_file_chooser_dialog_new(
      "ADB binary path:", GTK_WINDOW(window_), GTK_FILE_CHOOSER_ACTION_OPEN, GTK_STOCK_CANCEL,
      GTK_RESPONSE_CANCEL, GTK_STOCK_OPEN, GTK_RESPONSE_ACCEPT, nullptr);
  // The tool has no mark of its own here: every file is offered.
  const std::string current = EntryText(ADBPath);
  // GTK accepts only absolute names here. A bare "adb" or an empty entry is skipped, and the
  // chooser opens in its default folder.
  if (g_path_is_absolute(current.c_str())) {
    gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(chooser), current.c_str());
  }
  if (gtk_dialog_run(GTK_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
    if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser))) {
      // Changes the entry alone; the path reaches the settings when FormClose runs.
      SetEntryText(ADBPath, name);
      g_free(name);
    }
  }
  gtk_widget_destroy(chooser);
}

// Control is the name the constructor attached to the clicked box; HeaderLinkTarget turns it into
// the target to open.
void TOptionsForm::CopyrightLabelClick(std::string_view Control) {
  OpenLink(HeaderLinkTarget(Control));
}

}  // namespace plugin
