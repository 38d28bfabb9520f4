#pragma once
// AppController: the windowed installer's application shell. It owns the
// main window (a menu bar over the content, a GtkFixed in which the mediator
// places its web views) and the separate sign-in window, and it makes every
// way of quitting before the workflow's end (closing the window, the menu's
// Quit, Ctrl+Q) the page message "cancelButtonClicked", so that quitting
// always goes through the workflow's quit confirmation. Only once the
// workflow has reached its end (TERMINATE_ZOV or FATAL_ERROR_STATE) does a
// quit request end the run loop.
//
// Closing the sign-in window hides it, shows the main view with a spinner
// and starts the sign-in again (START_SIGNIN_WORKFLOW).
//
// One controller at a time is the application's (current()); the mediator's
// window operations reach it there. Every member runs on the main thread,
// after StartDisplayToolkit. The mediator and the manager must outlive the
// controller. Log component "AppController".

#include <cstdint>
#include <functional>
#include <string>

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;

namespace zzapp {
class WorkflowManager;
}

namespace zzui {

class ViewMediatorUI;

// The translated title of a menu item: "dud.menu.<title>" looked up, "{0}"
// replaced by the product name; "" when there is no translation (the item
// keeps its title).
std::string LocalizedMenuTitle(const std::string& title,
                               const std::function<std::string(const std::string&)>& lookup,
                               const std::string& productName);

class AppController {
 public:
  static constexpr int kDefaultWidth = 900;
  static constexpr int kDefaultHeight = 620;

  // Builds the (not yet shown) windows and becomes current().
  AppController(ViewMediatorUI& mediator, zzapp::WorkflowManager* manager, std::string productName);
  ~AppController();
  AppController(const AppController&) = delete;
  AppController& operator=(const AppController&) = delete;

  static AppController* current();

  // Launch: the mediator's views with the start page (a file URL); the
  // bridge is offered to pages under bridgePagePrefix.
  void launch(const std::string& startUrl, const std::string& bridgePagePrefix);

  // A quit request of the user (the menu, Ctrl+Q): ends the run loop at the
  // workflow's end, else becomes "cancelButtonClicked". True when the loop is
  // ending.
  bool requestTerminate();
  // The workflow's own end (the mediator's quit): ends the run loop.
  void terminate();
  bool shouldTerminate() const;
  // The main window's close request: always "cancelButtonClicked"; the window
  // stays.
  void windowShouldClose();
  // The sign-in window's close request.
  void type3WindowShouldClose();

  void setTitle(const std::string& title);
  void localizeMenu();
  void present();
  void hide();
  void showDovType3Window();
  void hideDovType3Window();
  // Posts hideDovType3Window to the main loop (never waits).
  void hideDovType3WindowLater();
  void setCloseButtonEnabled(bool enabled);
  // The window leaves the task bar and the task switcher.
  void leaveTaskBar();
  void beginMoveDrag();
  void toggleZoom();

  // The content area that holds the views; the window's frame.
  void contentSize(int& width, int& height) const;
  void frame(double& x, double& y, double& width, double& height, bool& zoomed) const;

  GtkWindow* window() const;
  GtkWidget* content() const { return content_; }
  GtkWindow* type3Window() const;
  GtkWidget* type3Content() const { return type3Content_; }
  GtkWidget* menuBar() const { return menuBar_; }
  // The content area was given a new size: the views follow, after the
  // allocation.
  void contentAllocated(int width, int height);

 private:
  void buildMenu(GtkWidget* box);
  void localizeMenuShell(GtkWidget* shell);
  void scheduleRelayout();

  ViewMediatorUI& mediator_;
  zzapp::WorkflowManager* manager_;
  std::string productName_;
  GtkWidget* window_ = nullptr;
  GtkWidget* menuBar_ = nullptr;
  GtkWidget* content_ = nullptr;
  GtkWidget* type3Window_ = nullptr;
  GtkWidget* type3Content_ = nullptr;
  int laidOutWidth_ = 0;
  int laidOutHeight_ = 0;
  unsigned relayoutSource_ = 0;
};

}  // namespace zzui
