#pragma once
// ViewMediatorBase: the one object through which the installer talks to its
// HTML pages and the pages talk back.
//
// Everything said to a page ends in sendToView (a command name and its data,
// usually a JSON text); every message of a page arrives at onMessageFromView
// (a message name and its data). Two mediators implement it: a silent one for
// processes without a window (silent and stub runs, the elevated child) and
// the windowed one of the parent process. The application context creates
// exactly one, owns it until shutdown, and every component reaches it through
// the context.
//
// The virtual operations are listed in their fixed order. Besides the two
// pure ones, the base does nothing (or answers ""), so a mediator overrides
// only what it serves. The flags may be written on one thread (the page host
// or the workflow) and read on another, so they are atomic.

#include <atomic>
#include <string>

namespace zzui {

class ViewMediatorBase {
 public:
  ViewMediatorBase() = default;
  virtual ~ViewMediatorBase() = default;
  ViewMediatorBase(const ViewMediatorBase&) = delete;
  ViewMediatorBase& operator=(const ViewMediatorBase&) = delete;

  // Delivers one view command to the page (the silent mediator forwards it to
  // the parent process when it runs in the child, and drops it otherwise).
  virtual void sendToView(const std::string& command, const std::string& data) = 0;
  // Handles one message of the page.
  virtual void onMessageFromView(const std::string& message, const std::string& data) = 0;
  // Ends the application.
  virtual void quit() {}
  // Shows the sign-in page again (in the web view, or in the external browser
  // when the sign-in runs there).
  virtual void showSignInScreen() {}
  // The translated text for a key; "" when there are no translations.
  virtual std::string getLocalizedString(const std::string& /*key*/) { return ""; }
  // The URL configured for a key; "" when unknown.
  virtual std::string getUrl(const std::string& /*key*/) { return ""; }
  // Sets the window title, localises the menu and shows the window.
  virtual void showWindow(const std::string& /*title*/) {}
  // Hides the installer window.
  virtual void hideWindow() {}
  // Hands proxy credentials to the web views.
  virtual void setProxyCredentials(const std::string& /*user*/, const std::string& /*password*/) {}
  // Brings the application and its window to the front (nothing without a window).
  virtual void bringApplicationToFront() {}
  // "--dims=" x:y:width:height:zoomed (1 or 0) of the main window, so that the
  // desktop application opens where this window was; zeros without a window.
  virtual std::string getWindowDimensionsArgument() { return "--dims=0:0:0:0:0"; }
  // Enables or disables the main window's close button (nothing without a
  // window). Any thread; does not wait for the window.
  virtual void setMainWindowCloseButtonEnabled(bool /*enabled*/) {}

  // The sign-in page handed a social sign-in to the browser (cleared when the
  // sign-in screen is shown again).
  std::atomic<bool> isSocialSignIn{false};
  // The sign-in runs in the external browser (web single sign-on).
  std::atomic<bool> isWebSSOMode{false};
  // The welcome screen announced the administrator prompt.
  std::atomic<bool> isElevationInfoShown{false};
};

}  // namespace zzui
