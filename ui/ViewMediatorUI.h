#pragma once
// ViewMediatorUI: the view mediator of the windowed parent. The workflow, the
// analytics and the elevated child reach the installer's pages through it,
// and the pages reach the workflow through it.
//
// - It owns the three web views (the main view with the installer's pages,
//   the sign-in view inside the main window, the type-3 sign-in view of the
//   separate sign-in window), the progress drawn on the window icon, the
//   page translations and the optional test hook library.
// - The raw progress commands of the install ("updateRUVProgress" and the
//   others) never reach the page: they become one overall percentage with a
//   time estimate, sent as "updateProgress". Estimates are (0, 0) for the
//   first 30 seconds of progress; the bounds then only ever go down; time
//   spent in a dialog that waits for the user does not count. The install-
//   complete toast is sent once, between 90 and 100 %, while the survey is
//   on screen. Numbers are written without the process locale.
// - "documentReady" sends the page "initialize" and starts the workflow (the
//   workflow of a windowed run starts only there); "documentExpired" sends
//   "reinitialize".
// - Page messages the mediator does not handle itself go to the shared
//   dispatcher (PageMessageDispatcher), or, while the workflow is in a state
//   that only the elevated child runs, to the child. Messages that act for
//   the user (opening pages and files, the activity monitor, the location
//   chooser) and the survey messages are always handled here: the child runs
//   as root and must not act on page data.
//
// Window operations go through the application shell (AppController) on the
// main thread; without a shell (before the window exists, or in tests) they
// do nothing. Texts are looked up in the translations once "documentReady"
// has parsed them; before that every key answers "".
//
// Threads: sendToView, getLocalizedString, getUrl and the window operations
// may be called from any thread (window work waits for the main thread, or
// runs at once on it); onMessageFromView, createViews, showMainView and
// showDovView run on the main thread. The progress bookkeeping is under one
// mutex, never held while a view, the window or the workflow is called. The
// workflow manager must outlive the mediator. Log component "ViewMediatorUI".

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <json/value.h>

#include "core/NativeLibrary.h"
#include "ui/HtmlView.h"
#include "ui/OSBarProgressControl.h"
#include "ui/PageMessageDispatcher.h"
#include "ui/PageOpeners.h"
#include "ui/api/ViewMediatorBase.h"

namespace zzapp {
class WorkflowManager;
}

namespace zzui {

class ViewMediatorUI;

// The first argument of updateProgress: which progress command it comes from.
enum ProgressKind {
  kProgressRuv = 0,             // "updateRUVProgress"
  kProgressZudInit = 1,         // "updateZudInitProgress"
  kProgressAsync = 2,           // "updateAsyncProgress"
  kProgressProduct = 3,         // "updateProductProgress"
  kProgressProductExtract = 4,  // "updateProductExtractProgress"
};

struct ViewMediatorUIOptions {
  int argc = 0;
  char** argv = nullptr;
  // Seconds since the epoch; empty: the system clock.
  std::function<int64_t()> now;
  // Starts the workflow when the page is first ready; empty: the manager's
  // startWorkflow.
  std::function<bool()> startWorkflow;
  // The context's survey test mode (the page's "surveyTestFlag").
  bool surveyTestMode = false;
  // The test hook library: loaded only in a test run and only when trusted
  // (IsTestHookLibraryTrusted); empty path: none.
  std::string testHookPath;
  bool testRun = false;
  PageOpeners openers = PageOpeners::system();
  // The sign-in pages are served by their own host. The mediator hands it
  // these two operations: showing the sign-in page, and completing the sign-in
  // views' records (their load callbacks) before they are created. Empty: the
  // sign-in screen does nothing and the sign-in views load nothing.
  std::function<void(ViewMediatorUI&)> showSignInScreen;
  std::function<void(ViewMediatorUI&, HtmlViewInitData& record, const char* viewName)>
      prepareSignInView;
  // Told of every command handed to the main view (name, data), on the
  // sending thread; for diagnostics and tests.
  std::function<void(const std::string&, const std::string&)> pageCommandObserver;
};

class ViewMediatorUI : public ViewMediatorBase {
 public:
  // The estimate bounds before the first estimate, in minutes.
  static constexpr int kMinutesLeftMinStart = 10000;
  static constexpr int kMinutesLeftMaxStart = 10002;
  // Height of the main view's strip above the sign-in view.
  static constexpr int kDovStripHeight = 40;

  // manager null: nothing reaches a workflow (tests of the window shell).
  ViewMediatorUI(zzapp::WorkflowManager* manager, ViewMediatorUIOptions options);
  ~ViewMediatorUI() override;

  // --- ViewMediatorBase ----------------------------------------------------
  void sendToView(const std::string& command, const std::string& data) override;
  void onMessageFromView(const std::string& message, const std::string& data) override;
  void quit() override;
  void showSignInScreen() override;
  std::string getLocalizedString(const std::string& key) override;
  std::string getUrl(const std::string& key) override;
  void showWindow(const std::string& title) override;
  void hideWindow() override;
  void setProxyCredentials(const std::string& user, const std::string& password) override;
  void bringApplicationToFront() override;
  void setMainWindowCloseButtonEnabled(bool enabled) override;

  // --- The window ----------------------------------------------------------
  // Main thread. The main view (the start page, with the page bridge on pages
  // under bridgePagePrefix) and the hidden, empty sign-in view, both in
  // `parent` (a GtkFixed). The test hook is told about each view.
  void createViews(void* parent, const std::string& startUrl, const std::string& bridgePagePrefix);
  // Main thread: tells the test hook about the type-3 view once its host
  // created it.
  void registerType3View();
  // Main thread: the three views go (before their window does).
  void destroyViews();
  // Main thread: the window whose icon shows the overall progress; null
  // before that window goes.
  void setProgressWindow(GtkWindow* window);
  // Main thread: the main view fills the content; the sign-in view hidden.
  void showMainView();
  // Main thread: the main view becomes a strip at the top, the sign-in view
  // fills the rest.
  void showDovView();
  // Main thread: the views again in the current arrangement (after a resize).
  void relayoutViews();
  // Any thread: showMainView / showDovView on the main thread, waiting.
  void showMainViewOnMainThread();
  void showDovViewOnMainThread();
  int currentView() const;
  void setCurrentView(int view);
  HtmlView& mainView() { return mainView_; }
  HtmlView& dovView() { return dovView_; }
  HtmlView& dovType3View() { return dovType3View_; }
  void setDovViewInError(bool e) { dovViewInError_.store(e); }
  void setDovType3ViewInError(bool e) { dovType3ViewInError_.store(e); }
  bool dovViewInError() const { return dovViewInError_.load(); }
  bool dovType3ViewInError() const { return dovType3ViewInError_.load(); }

  // --- Texts ---------------------------------------------------------------
  // Reads translations/<locale>.json under `resourcesFolder` (the bundle's
  // Contents/Resources); without it translations/en_US.json, and `locale`
  // becomes "en_US"; without that too the translations stay empty.
  void loadTranslations(const std::string& resourcesFolder, std::string& locale);
  std::string translationsText() const;

  // --- Parts, public for the shell and for tests --------------------------
  void initializeView(bool first);
  void buildInitData(std::string& json, std::string& title);
  void updateProgress(int kind, int value);
  // Fills the progress object and returns the percentage.
  float computeProgress(int kind, int value, Json::Value& object);
  void sendToastAnalytics(const std::string& data);
  // The main view could not reach its host: the proxy-credentials prompt.
  void onMainViewUnreachable();
  // The main view's load failed with the 407 of the views' relay for
  // `proxy`: the same prompt, asking for that proxy's pair.
  void onMainViewRefusedByProxy(const std::string& proxy);
  // Names handled in this process whatever the workflow state.
  static bool IsAlwaysLocalPageMessage(const std::string& name);

  // --- Window requests of the page (main thread) -------------------------
  void OnTopNavDragStart();
  void zoomMainWindow();
  // "--dims=x:y:w:h:z" of the main window (the desktop application opens over
  // it); zeros without one. Any thread.
  std::string getWindowDimensionsArgument() override;
  // The page's "%f" text of a percentage, whatever the process locale.
  static std::string FormatProgress(float p);

 private:
  float computeProgressLocked(int kind, int value, Json::Value& object, bool& toastDue);
  void sendInstallCompleteToast(float p);
  void processLocally(const std::string& name, const std::string& data);
  void startPause();
  void closePause();
  void arrangeViews(int view);
  void loadTestHook(const std::string& path, bool testRun, int argc, char** argv);
  int64_t now() const;

  zzapp::WorkflowManager* manager_;
  ViewMediatorUIOptions options_;
  PageMessageDispatcher dispatcher_;

  std::atomic<int> currentView_{0};
  HtmlView mainView_;
  HtmlView dovView_;
  HtmlView dovType3View_;
  OSBarProgressControl dockProgress_{100};
  std::atomic<bool> dovViewInError_{false};
  std::atomic<bool> dovType3ViewInError_{false};

  mutable std::mutex translationsMutex_;
  std::string translationsText_;
  Json::Value translations_;

  zevozo::NativeLibrary testHookLibrary_;
  using RegisterHTMLViewFn = void (*)(const char*, HtmlView*);
  RegisterHTMLViewFn registerHTMLViewFn_ = nullptr;

  // The progress bookkeeping, under progressMutex_.
  std::mutex progressMutex_;
  bool installCompleteToastShown_ = false;
  int ruvWeightage_ = 50;
  int asyncWeightage_ = 50;
  int productWeightage_ = 0;
  int64_t progressStartTime_ = 0;
  int64_t pauseStartTime_ = 0;
  int pausedSeconds_ = 0;
  int minutesLeftMin_ = kMinutesLeftMinStart;
  int minutesLeftMax_ = kMinutesLeftMaxStart;
};

// Formats the window geometry handed to the desktop application:
// "--dims=x:y:w:h:z", z 1 when zoomed; each number truncated toward zero.
std::string FormatWindowDimensions(double x, double y, double width, double height, bool zoomed);

}  // namespace zzui
