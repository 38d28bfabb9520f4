/*
 * Builds two GTK top-level windows and turns their signals into calls on the mediator and the
 * workflow manager. The static callbacks receive the controller as user data and forward to its
 * methods, so it must stay at one address while they are connected. Size changes travel from the
 * content's "size-allocate" signal through contentAllocated and scheduleRelayout to an idle
 * callback, where the mediator places the views. The constructor makes both windows at once, and
 * the destructor cuts the callbacks before it destroys them.
 */
#include "ui/AppController.h"

#include <gtk/gtk.h>

#include <utility>

#include "app/workflow/WorkflowManager.h"
#include "app/workflow/WorkflowState.h"
#include "core/StringUtils.h"
#include "core/ZevozoLog.h"
#include "ui/DisplayToolkit.h"
#include "ui/OSBarProgressControl.h"
#include "ui/ViewMediatorUI.h"

namespace zzui {

namespace {

const char* const kAppControllerComponent = "AppController";

AppController* gAppControllerCurrent = nullptr;  // main thread only

// Returning TRUE in both branches stops GTK's default handling of "delete-event", which would
// destroy the window while window_ still points to it. The window's deletable flag, not a member,
// decides whether the page is asked.
gboolean appControllerMainDelete(GtkWidget* widget, GdkEvent*, gpointer data) {
  // A close button switched off (after the user confirmed quitting) refuses
  // without asking again.
  if (gtk_window_get_deletable(GTK_WINDOW(widget))) {
    static_cast<AppController*>(data)->windowShouldClose();
  }
  return TRUE;
}

gboolean appControllerType3Delete(GtkWidget*, GdkEvent*, gpointer data) {
  static_cast<AppController*>(data)->type3WindowShouldClose();
  return TRUE;
}

void appControllerQuitActivated(GtkMenuItem*, gpointer data) {
  static_cast<AppController*>(data)->requestTerminate();
}

// Declared here because the constructor needs its address; the body follows at the end, in the
// reopened unnamed namespace, next to contentAllocated.
void appControllerContentAllocated(GtkWidget*, GdkRectangle*, gpointer data);

}  // namespace

// The title itself is part of the key. "Quit Installer" is looked up as "dud.menu.Quit Installer";
// with the translation "Quit {0}" and the product name "Sample" the result is "Quit Sample". An
// empty title or a missing lookup function gives "" without a lookup.
std::string LocalizedMenuTitle(const std::string& title,
                               const std::function<std::string(const std::string&)>& lookup,
                               const std::string& productName) {
  if (title.empty() || !lookup) return "";
  std::string text = lookup("dud.menu." + title);
  zevozo::StringUtils::replaceAll(text, "{0}", productName);
  return text;
}

AppController::AppController(ViewMediatorUI& mediator, zzapp::WorkflowManager* manager,
                             std::string productName)
    : mediator_(mediator), manager_(manager), productName_(std::move(productName)) {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // GTK holds its own reference to a top-level window and drops it on destroy. This extra one
  // keeps the pointer valid until the destructor releases it, and type3Window_ is held the same
  // way.
  g_object_ref_sink(window_);
  gtk_window_set_default_size(GTK_WINDOW(window_), kDefaultWidth, kDefaultHeight);
  gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
  g_signal_connect(window_, "delete-event", G_CALLBACK(appControllerMainDelete), this);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(window_), box);
  buildMenu(box);
  content_ = gtk_fixed_new();
  gtk_widget_set_hexpand(content_, TRUE);
  gtk_widget_set_vexpand(content_, TRUE);
  gtk_box_pack_start(GTK_BOX(box), content_, TRUE, TRUE, 0);
  g_signal_connect(content_, "size-allocate", G_CALLBACK(appControllerContentAllocated), this);
  // Shows the box and what it holds but not window_ itself, which stays hidden until present().
  gtk_widget_show_all(box);

  type3Window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  g_object_ref_sink(type3Window_);
  gtk_window_set_default_size(GTK_WINDOW(type3Window_), kDefaultWidth, kDefaultHeight);
  gtk_window_set_position(GTK_WINDOW(type3Window_), GTK_WIN_POS_CENTER);
  g_signal_connect(type3Window_, "delete-event", G_CALLBACK(appControllerType3Delete), this);
  type3Content_ = gtk_fixed_new();
  gtk_container_add(GTK_CONTAINER(type3Window_), type3Content_);
  gtk_widget_show(type3Content_);

  gAppControllerCurrent = this;
}

// The order matters. A pending idle callback holds this pointer, so it is removed first. The
// handlers go next, while content_ is still alive: it is a child of window_ and holds no reference
// of its own here. Only then is each window destroyed and its extra reference released, so that no
// signal sent during destruction reaches a half-destroyed controller.
AppController::~AppController() {
  if (gAppControllerCurrent == this) gAppControllerCurrent = nullptr;
  if (relayoutSource_) g_source_remove(relayoutSource_);
  g_signal_handlers_disconnect_by_data(content_, this);
  g_signal_handlers_disconnect_by_data(window_, this);
  g_signal_handlers_disconnect_by_data(type3Window_, this);
  gtk_widget_destroy(type3Window_);
  g_object_unref(type3Window_);
  gtk_widget_destroy(window_);
  g_object_unref(window_);
}

AppController* AppController::current() { return gAppControllerCurrent; }

// Needs window_ to exist, since the accelerator group is attached to it, and runs before content_
// is packed, which puts the menu bar on top.
void AppController::buildMenu(GtkWidget* box) {
  menuBar_ = gtk_menu_bar_new();
  GtkAccelGroup* accelerators = gtk_accel_group_new();
  gtk_window_add_accel_group(GTK_WINDOW(window_), accelerators);
  GtkWidget* top = gtk_menu_item_new_with_label("Installer");
  GtkWidget* menu = gtk_menu_new();
  gtk_menu_set_accel_group(GTK_MENU(menu), accelerators);
  GtkWidget* quit = gtk_menu_item_new_with_label("Quit Installer");
  gtk_widget_add_accelerator(quit, "activate", accelerators, GDK_KEY_q, GDK_CONTROL_MASK,
                             GTK_ACCEL_VISIBLE);
  g_signal_connect(quit, "activate", G_CALLBACK(appControllerQuitActivated), this);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), quit);
  gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), menu);
  gtk_menu_shell_append(GTK_MENU_SHELL(menuBar_), top);
  // The window and the menu keep their own references to the group, so the one from its creation
  // can go.
  g_object_unref(accelerators);
  gtk_box_pack_start(GTK_BOX(box), menuBar_, FALSE, FALSE, 0);
}

void AppController::launch(const std::string& startUrl, const std::string& bridgePagePrefix) {
  mediator_.createViews(content_, startUrl, bridgePagePrefix);
  // The page may not run full screen: nothing here offers it.
}

bool AppController::shouldTerminate() const {
  // Without a manager there is no workflow to interrupt, so a quit request ends the loop directly.
  if (!manager_) return true;
  const int32_t state = manager_->state();
  // The fatal error state ends the run like the normal end: its termination
  // step asks to quit too.
  return state == zzapp::TERMINATE_ZOV || state == zzapp::FATAL_ERROR_STATE;
}

void AppController::terminate() {
  AppLog(zevozo::kLogInfo, kAppControllerComponent, "The workflow has ended: leaving the run loop");
  // gtk_main_quit is only valid inside a running main loop; at level 0 there is nothing to leave.
  if (gtk_main_level() > 0) gtk_main_quit();
}

bool AppController::requestTerminate() {
  if (shouldTerminate()) {
    terminate();
    return true;
  }
  mediator_.onMessageFromView("cancelButtonClicked", "");
  return false;
}

void AppController::windowShouldClose() { mediator_.onMessageFromView("cancelButtonClicked", ""); }

// hideDovType3Window also presents the main window, so the user has the spinner in view before the
// state change starts the sign-in again.
void AppController::type3WindowShouldClose() {
  hideDovType3Window();
  mediator_.showMainView();
  mediator_.sendToView("showSpinnerScreen", "");
  if (manager_) manager_->setState(zzapp::START_SIGNIN_WORKFLOW);
}

void AppController::setTitle(const std::string& title) {
  gtk_window_set_title(GTK_WINDOW(window_), title.c_str());
  gtk_window_set_title(GTK_WINDOW(type3Window_), title.c_str());
}

void AppController::localizeMenu() { localizeMenuShell(menuBar_); }

// Walks the menu tree depth first, from the bar through each item's submenu. An item without a
// submenu passes null to the recursive call, which returns at once. Separators are skipped because
// they have no title.
void AppController::localizeMenuShell(GtkWidget* shell) {
  if (!shell || !GTK_IS_MENU_SHELL(shell)) return;
  GList* children = gtk_container_get_children(GTK_CONTAINER(shell));
  for (GList* node = children; node; node = node->next) {
    GtkWidget* item = GTK_WIDGET(node->data);
    if (!GTK_IS_MENU_ITEM(item) || GTK_IS_SEPARATOR_MENU_ITEM(item)) continue;
    const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(item));
    const std::string text = LocalizedMenuTitle(
        label ? label : "",
        [this](const std::string& key) { return mediator_.getLocalizedString(key); }, productName_);
    if (!text.empty()) gtk_menu_item_set_label(GTK_MENU_ITEM(item), text.c_str());
    localizeMenuShell(gtk_menu_item_get_submenu(GTK_MENU_ITEM(item)));
  }
  // Frees the list nodes only; the widgets still belong to their container.
  g_list_free(children);
}

void AppController::present() {
  gtk_widget_show(window_);
  gtk_window_present_with_time(GTK_WINDOW(window_), GDK_CURRENT_TIME);
}

void AppController::hide() { gtk_widget_hide(window_); }

void AppController::showDovType3Window() {
  gtk_widget_hide(window_);
  gtk_widget_show(type3Window_);
  gtk_window_present_with_time(GTK_WINDOW(type3Window_), GDK_CURRENT_TIME);
  mediator_.setCurrentView(2);
}

void AppController::hideDovType3Window() {
  gtk_widget_hide(type3Window_);
  present();
}

void AppController::hideDovType3WindowLater() {
  // The task captures nothing and asks current() when it runs, so a controller destroyed in the
  // meantime is not touched. Without a runner nothing is posted and the window stays as it is.
  if (std::shared_ptr<zevozo::MainThreadTaskRunner> runner = DisplayTaskRunner()) {
    runner->post([] {
      if (AppController* shell = AppController::current()) shell->hideDovType3Window();
    });
  }
}

void AppController::setCloseButtonEnabled(bool enabled) {
  setWindowCloseButtonEnabled(GTK_WINDOW(window_), enabled);
}

void AppController::leaveTaskBar() {
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window_), TRUE);
  gtk_window_set_skip_pager_hint(GTK_WINDOW(window_), TRUE);
}

// Hands the move to the window manager as if button 1 had been pressed at the pointer's present
// position, in root coordinates. An unrealized window has no GdkWindow, and a seat may have no
// pointer; either way no drag starts.
void AppController::beginMoveDrag() {
  GdkWindow* gdkWindow = gtk_widget_get_window(window_);
  if (!gdkWindow) return;
  GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(gdkWindow));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return;
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(GTK_WINDOW(window_), 1, x, y, GDK_CURRENT_TIME);
}

void AppController::toggleZoom() {
  if (gtk_window_is_maximized(GTK_WINDOW(window_))) {
    gtk_window_unmaximize(GTK_WINDOW(window_));
  } else {
    gtk_window_maximize(GTK_WINDOW(window_));
  }
}

void AppController::contentSize(int& width, int& height) const {
  width = gtk_widget_get_allocated_width(content_);
  height = gtk_widget_get_allocated_height(content_);
  // GTK reports 1 by 1 for a widget that has no allocation yet, so such values are not taken as a
  // real size.
  if (width <= 1 || height <= 1) {
    // Not laid out yet: the size the window is about to get.
    int w = 0, h = 0;
    gtk_window_get_size(GTK_WINDOW(window_), &w, &h);
    int menuHeight = 0;
    gtk_widget_get_preferred_height(menuBar_, nullptr, &menuHeight);
    width = w;
    // The menu bar takes its natural height from the window: 620 with a bar of 25 leaves 595. A
    // window no taller than the bar keeps its full height, so the result never becomes zero or
    // negative through the subtraction.
    height = h > menuHeight ? h - menuHeight : h;
  }
}

void AppController::frame(double& x, double& y, double& width, double& height,
                          bool& zoomed) const {
  int ix = 0, iy = 0, w = 0, h = 0;
  gtk_window_get_position(GTK_WINDOW(window_), &ix, &iy);
  gtk_window_get_size(GTK_WINDOW(window_), &w, &h);
  x = ix;
  y = iy;
  width = w;
  height = h;
  zoomed = gtk_window_is_maximized(GTK_WINDOW(window_));
}

GtkWindow* AppController::window() const { return GTK_WINDOW(window_); }
GtkWindow* AppController::type3Window() const { return GTK_WINDOW(type3Window_); }

// A nonzero relayoutSource_ means an idle callback is already waiting, so several size changes in
// a row lead to one relayout.
void AppController::scheduleRelayout() {
  if (relayoutSource_) return;
  // Views are resized after the allocation, never inside it.
  relayoutSource_ = g_idle_add(
      [](gpointer data) -> gboolean {
        auto* self = static_cast<AppController*>(data);
        // Cleared before the relayout, so that a size change it causes can queue another pass. It
        // also keeps the destructor from removing a source that has already ended.
        self->relayoutSource_ = 0;
        self->mediator_.relayoutViews();
        return G_SOURCE_REMOVE;
      },
      this);
}

namespace {

void appControllerContentAllocated(GtkWidget*, GdkRectangle* allocation, gpointer data) {
  static_cast<AppController*>(data)->contentAllocated(allocation->width, allocation->height);
}

}  // namespace

void AppController::contentAllocated(int width, int height) {
  // GTK may allocate the same size repeatedly; only a change goes on, which also keeps a relayout
  // from triggering itself endlessly at a constant size.
  if (width == laidOutWidth_ && height == laidOutHeight_) return;
  laidOutWidth_ = width;
  laidOutHeight_ = height;
  scheduleRelayout();
}

}  // namespace zzui
