// The power menu on GTK 2: a popup menu in the middle of the screen, run in
// a nested main loop until it is deactivated.
#include "plugin/ADBLib.h"
#include "plugin/GtkDialogs.h"
#include "plugin/GtkForms.h"
#include "plugin/PowerMenu.h"

namespace plugin {

namespace {

// The menu's title, shown by nothing but the window's name (for tools that
// look for it).
constexpr const char* MenuTitle = "Power";

void OnItemActivate(GtkMenuItem* Item, gpointer Data) {
  static_cast<TRebootMenuForm*>(Data)->RebootItemClick(GTK_WIDGET(Item));
}

void OnDeactivate(GtkMenuShell*, gpointer Data) {
  static_cast<TRebootMenuForm*>(Data)->Deactivated();
}

void PlaceMenu(GtkMenu*, gint* X, gint* Y, gboolean* PushIn, gpointer Data) {
  const TMenuPoint* at = static_cast<const TMenuPoint*>(Data);
  *X = at->X;
  *Y = at->Y;
  *PushIn = TRUE;
}

}  // namespace

TRebootMenuForm::TRebootMenuForm() {
  PopupMenu = gtk_menu_new();
  g_object_ref_sink(PopupMenu);
  for (int32_t i = 0; i < RebootMenuItemCount; ++i) {
    const TRebootMenuItem& item = RebootMenuItems[i];
    GtkWidget* menu_item = gtk_menu_item_new_with_label(DisplayText(item.Caption).c_str());
    g_object_set_data(G_OBJECT(menu_item), "tag", GINT_TO_POINTER(int(item.Tag)));
    gtk_menu_shell_append(GTK_MENU_SHELL(PopupMenu), menu_item);
    signals_.Connect(menu_item, "activate", G_CALLBACK(OnItemActivate), this);
    items_[i] = menu_item;
  }
  // The default item reads bold.
  if (GtkWidget* label = gtk_bin_get_child(GTK_BIN(items_[0]))) {
    gchar* markup = g_markup_printf_escaped("<b>%s</b>", RebootMenuItems[0].Caption.data());
    gtk_label_set_markup(GTK_LABEL(label), markup);
    g_free(markup);
  }
  gtk_widget_show_all(PopupMenu);
  signals_.Connect(PopupMenu, "deactivate", G_CALLBACK(OnDeactivate), this);
  MeasureRebootMenu();
}

TRebootMenuForm::~TRebootMenuForm() {
  signals_.DisconnectAll();
  gtk_widget_destroy(PopupMenu);
  g_object_unref(PopupMenu);
}

void TRebootMenuForm::MeasureRebootMenu() {
  int32_t widths[RebootMenuItemCount] = {};
  int32_t heights[RebootMenuItemCount] = {};
  for (int32_t i = 0; i < RebootMenuItemCount; ++i) {
    PangoLayout* layout =
        gtk_widget_create_pango_layout(PopupMenu, RebootMenuItems[i].Caption.data());
    int width = 0, height = 0;
    pango_layout_get_pixel_size(layout, &width, &height);
    g_object_unref(layout);
    widths[i] = width;
    heights[i] = height;
  }
  const TMenuPoint size = RebootMenuSize(widths, heights);
  MenuWidth = size.X;
  MenuHeight = size.Y;
}

TPowerChoice TRebootMenuForm::Show() {
  Choice = pcNone;
  GdkScreen* screen = gdk_screen_get_default();
  TMenuPoint at = RebootMenuPosition(gdk_screen_get_width(screen), gdk_screen_get_height(screen),
                                     MenuWidth, MenuHeight);
  TNestedLoop loop;
  loop_ = &loop;
  // Events still queued from the last use (the click that chose) would
  // reach the new popup and end it at once: they are handled first.
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
  gtk_menu_popup(GTK_MENU(PopupMenu), nullptr, nullptr, PlaceMenu, &at, 0,
                 gtk_get_current_event_time());
  if (GtkWidget* top = gtk_widget_get_toplevel(PopupMenu); GTK_IS_WINDOW(top))
    gtk_window_set_title(GTK_WINDOW(top), MenuTitle);
  // GTK drops a popup whose pointer and keyboard grab failed: nothing to
  // wait for then.
  if (gtk_widget_get_visible(PopupMenu)) {
    loop.Run();
  } else {
    ADBLog("Power menu: the menu could not take the pointer and keyboard");
  }
  loop_ = nullptr;
  return static_cast<TPowerChoice>(Choice);
}

void TRebootMenuForm::RebootItemClick(GtkWidget* Sender) {
  Choice = static_cast<uint8_t>(GPOINTER_TO_INT(g_object_get_data(G_OBJECT(Sender), "tag")));
}

void TRebootMenuForm::Deactivated() {
  // The item's activation follows in the same event; the loop ends after it.
  if (loop_ != nullptr) loop_->Quit();
}

}  // namespace plugin
