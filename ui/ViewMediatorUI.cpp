/*
 * Runs the installer's window: it owns the main, sign-in and type-3 web views, passes the
 * workflow's commands to the main page and sorts the page's messages between itself, the
 * dispatcher and the elevated child. The page's documentReady message sets things going: it is
 * answered with the initial data, and only then is the workflow started. Progress commands do not
 * reach the page as they come; they are weighted into one overall percentage first. progressMutex_
 * guards the weights, clock, pause and time estimate, translationsMutex_ the texts, and
 * currentView_ is atomic. Work on the window is handed to the display thread.
 */
#include "ui/ViewMediatorUI.h"

#include <json/reader.h>
#include <json/writer.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <fstream>
#include <sstream>
#include <utility>

#include "app/config/ConfigXml.h"
#include "app/IngestWrapper.h"
#include "app/ports/MessageGatewayPort.h"
#include "app/ports/SurveyManagerPort.h"
#include "app/ports/WorkflowContextPort.h"
#include "app/rez_abi.h"
#include "app/workflow/WorkflowManager.h"
#include "app/workflow/WorkflowState.h"
#include "app/ZozovWrapper.h"
#include "core/FileUtils.h"
#include "core/JsonDocument.h"
#include "core/StringUtils.h"
#include "core/ZevozoLog.h"
#include "ui/AppController.h"
#include "ui/DisplayToolkit.h"
#include "ui/MainScreenScale.h"
#include "ui/TestHookLibrary.h"

namespace zzui {

namespace {

const char* const kViewMediatorUIComponent = "ViewMediatorUI";

bool viewMediatorParseJson(const std::string& text, Json::Value& out) {
  return zevozo::ParseJsonDocument(text, out);
}

// A member read as text: strings as they are, numbers and booleans written
// out; "" for anything else.
std::string viewMediatorMemberText(const Json::Value& object, const char* name) {
  if (!object.isObject() || !object.isMember(name)) return "";
  const Json::Value& v = object[name];
  if (v.isString() || v.isNumeric() || v.isBool()) return v.asString();
  return "";
}

// An empty indentation makes jsoncpp write the value on one line, without line breaks.
std::string viewMediatorCompact(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  return Json::writeString(builder, value);
}

// Locales name a file in the translations folder: letters, digits, "_" and
// "-" only, so that no locale text reaches outside it.
bool viewMediatorIsLocaleName(const std::string& locale) {
  if (locale.empty() || locale.size() > 32) return false;
  for (char c : locale) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// The main view's callbacks reach the mediator through the record's context.
void viewMediatorOnMainMessage(const char* name, const char* data, void* context) {
  static_cast<ViewMediatorUI*>(context)->onMessageFromView(name ? name : "", data ? data : "");
}

void viewMediatorOnMainLoadError(int kind, const char* url, int code, void* context) {
  auto* self = static_cast<ViewMediatorUI*>(context);
  const std::string where = url ? url : "";
  AppLog(zevozo::kLogError, kViewMediatorUIComponent, "Error in main html type: %d url: %s code:%d",
         kind, where.c_str(), code);
  if (kind == 1 && where.rfind("file://", 0) != 0) {
    self->onMainViewUnreachable();
  } else if (kind == 2 && code == 407) {
    // The views' relay names the proxy that wants a pair it does not hold,
    // or refused the one it holds: the proxy dialog asks for that proxy's.
    const std::string proxy = self->mainView().refusingProxy();
    if (!proxy.empty()) self->onMainViewRefusedByProxy(proxy);
  }
}

void viewMediatorOnMainLoadWarning(int kind, const char* page, const char* failing, int code,
                                   void*) {
  AppLog(zevozo::kLogWarn, kViewMediatorUIComponent,
         "Warning in Main View: Main Url: %s , Error in loading Url: %s type: %d code:%d",
         page ? page : "", failing ? failing : "", kind, code);
}

}  // namespace

// The openers are read from options_ and not from the moved-from parameter. Members are
// initialised in the order of their declaration, so options_ has to stay declared before
// dispatcher_.
ViewMediatorUI::ViewMediatorUI(zzapp::WorkflowManager* manager, ViewMediatorUIOptions options)
    : manager_(manager),
      options_(std::move(options)),
      dispatcher_(*this, manager, options_.openers) {
  loadTestHook(options_.testHookPath, options_.testRun, options_.argc, options_.argv);
}

ViewMediatorUI::~ViewMediatorUI() {
  // finalizeTester must run while the library's code is still mapped. The stored registerHTMLView
  // pointer also leads into that library, so it is cleared before the unload.
  if (testHookLibrary_.isLoaded()) {
    using FinalizeFn = void (*)();
    if (auto finalize =
            reinterpret_cast<FinalizeFn>(testHookLibrary_.getSymbol("finalizeTester"))) {
      finalize();
    }
    registerHTMLViewFn_ = nullptr;
    testHookLibrary_.unload();
  }
  // The views belong to the display thread, so they are destroyed there, and the wait keeps this
  // object alive until that is done. If the toolkit was never started there is no such thread to
  // ask.
  if (IsDisplayToolkitStarted()) {
    RunOnDisplayThreadAndWait([this] { destroyViews(); });
  }
}

// Each refusal returns without a log line and leaves the mediator working without a hook. Both
// symbols are optional: without registerHTMLView the views are simply not announced, and without
// initializeTester nothing is called at load.
void ViewMediatorUI::loadTestHook(const std::string& path, bool testRun, int argc, char** argv) {
  if (path.empty()) return;
  if (!IsTestHookLibraryTrusted(path, testRun, ::getuid())) return;
  if (!testHookLibrary_.load(path)) return;
  AppLog(zevozo::kLogInfo, kViewMediatorUIComponent, "Test hook library loaded: %s", path.c_str());
  using InitializeFn = void (*)(int, char**);
  registerHTMLViewFn_ =
      reinterpret_cast<RegisterHTMLViewFn>(testHookLibrary_.getSymbol("registerHTMLView"));
  if (auto init = reinterpret_cast<InitializeFn>(testHookLibrary_.getSymbol("initializeTester"))) {
    init(argc, argv);
  }
}

// Wall-clock time in whole seconds since the epoch, unless the options supply a clock, which lets
// a caller control the progress and pause arithmetic.
int64_t ViewMediatorUI::now() const {
  if (options_.now) return options_.now();
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// --- Views ---------------------------------------------------------------------

void ViewMediatorUI::createViews(void* parent, const std::string& startUrl,
                                 const std::string& bridgePagePrefix) {
  HtmlViewInitData main;
  main.parentViewPtr = parent;
  main.initUrl = startUrl;
  // The C-style callbacks above cast this pointer back to ViewMediatorUI, so it must be this
  // object and must outlive the view.
  main.callbackContext = this;
  main.messageCallbackFnPtr = viewMediatorOnMainMessage;
  main.loadErrorCallbackFnPtr = viewMediatorOnMainLoadError;
  main.loadWarningCallbackFnPtr = viewMediatorOnMainLoadWarning;
  main.bridgePagePrefix = bridgePagePrefix;
  if (manager_)
    main.originForFileSystem = manager_->context().config().getValue("installerWebOrigin");
  mainView_.create(main);

  HtmlViewInitData dov;
  dov.parentViewPtr = parent;
  // The sign-in view exists from the start but stays hidden until showDovView. prepareSignInView
  // has to fill the record before create, because the callbacks travel in the record.
  dov.showOnInit = false;
  if (options_.prepareSignInView) options_.prepareSignInView(*this, dov, "dov");
  dovView_.create(dov);

  // Announced only after both create calls, so the hook receives views that already exist.
  if (registerHTMLViewFn_) {
    registerHTMLViewFn_("main", &mainView_);
    registerHTMLViewFn_("dov", &dovView_);
  }
}

// The type-3 view is not made in createViews, so it needs an announcement of its own once it has
// been created.
void ViewMediatorUI::registerType3View() {
  if (registerHTMLViewFn_) registerHTMLViewFn_("dovType3", &dovType3View_);
}

void ViewMediatorUI::destroyViews() {
  dovType3View_.destroy();
  dovView_.destroy();
  mainView_.destroy();
}

// The main view comes to the front first, since the page in it is what shows the error raised
// next.
void ViewMediatorUI::onMainViewUnreachable() {
  showMainView();
  if (manager_) manager_->handleError(REZ_STATUS_DOWNLOAD_PROXY_AUTHENTICATION_REQUIRED, 1);
}

// The refusal is noted before the error is raised, so the proxy's name is already in place when
// the error is handled.
void ViewMediatorUI::onMainViewRefusedByProxy(const std::string& proxy) {
  if (manager_) manager_->noteProxyRefusal(proxy);
  onMainViewUnreachable();
}

int ViewMediatorUI::currentView() const { return currentView_.load(); }

// In view 1 the main view shrinks to a strip at the top and the sign-in view takes the rest; for
// any other value the main view fills the window and the sign-in view is hidden. Without a
// controller the size is 0 by 0.
void ViewMediatorUI::arrangeViews(int view) {
  int width = 0, height = 0;
  if (AppController* shell = AppController::current()) shell->contentSize(width, height);
  if (view == 1) {
    mainView_.resize(width, kDovStripHeight, 0, 0);
    mainView_.show();
    // A window lower than the strip would give a negative height, so the height stops at 0.
    dovView_.resize(width, height - kDovStripHeight > 0 ? height - kDovStripHeight : 0, 0,
                    kDovStripHeight);
    dovView_.show();
  } else {
    mainView_.resize(width, height, 0, 0);
    mainView_.show();
    dovView_.hide();
  }
}

void ViewMediatorUI::showMainView() {
  arrangeViews(0);
  // exchange sets the new view and returns the old one in one step, so of two racing callers only
  // one sees the 2 and asks for the sign-in window to be hidden.
  if (currentView_.exchange(0) == 2) {
    if (AppController* shell = AppController::current()) shell->hideDovType3WindowLater();
  }
}

void ViewMediatorUI::showDovView() {
  // Tells the main page which screen to draw in its strip: the waiting screen of the browser
  // sign-in or the one that goes with the embedded sign-in page. It is sent before the strip is
  // laid out.
  sendToView(isWebSSOMode.load() ? "showWebSSOPollingScreen" : "showVoriroScreen", "");
  arrangeViews(1);
  if (currentView_.exchange(1) == 2) {
    if (AppController* shell = AppController::current()) shell->hideDovType3WindowLater();
  }
}

void ViewMediatorUI::relayoutViews() {
  const int view = currentView_.load();
  // While the separate sign-in window is up (2) the main window's layout is left alone;
  // showMainView or showDovView arranges it again on the way back.
  if (view == 0 || view == 1) arrangeViews(view);
}

// Only records the value; nothing is shown, hidden or resized, so the caller must have arranged
// the views itself.
void ViewMediatorUI::setCurrentView(int view) { currentView_.store(view); }

void ViewMediatorUI::setProgressWindow(GtkWindow* window) {
  dockProgress_.setWindow(window, nullptr);
}

// --- Commands to the page ----------------------------------------------------------

void ViewMediatorUI::sendToView(const std::string& command, const std::string& data) {
  // The commands down to updateProductExtractProgress are meant for this class and return before
  // the page sees them. Weightage commands only store numbers, while progress commands go to
  // updateProgress, which calls back here with "updateProgress". That name matches none of these
  // branches, so the call goes through to the page and does not recurse further.
  if (command == "updateRUVInstallWeightage") {
    std::lock_guard<std::mutex> lock(progressMutex_);
    ruvWeightage_ = zevozo::StringUtils::getIntFromString(data);
    return;
  }
  if (command == "updateInstallWeightage") {
    Json::Value value;
    // Data that is not a JSON object is dropped as a whole, and the three weights keep their
    // earlier values.
    if (!viewMediatorParseJson(data, value) || !value.isObject()) return;
    std::lock_guard<std::mutex> lock(progressMutex_);
    ruvWeightage_ =
        zevozo::StringUtils::getIntFromString(viewMediatorMemberText(value, "ruvWeightage"));
    asyncWeightage_ =
        zevozo::StringUtils::getIntFromString(viewMediatorMemberText(value, "asyncWeightage"));
    productWeightage_ =
        zevozo::StringUtils::getIntFromString(viewMediatorMemberText(value, "productWeightage"));
    return;
  }
  if (command == "updateRUVProgress") {
    updateProgress(kProgressRuv, zevozo::StringUtils::getIntFromString(data));
    return;
  }
  if (command == "updateProductProgress") {
    updateProgress(kProgressProduct, zevozo::StringUtils::getIntFromString(data));
    return;
  }
  if (command == "updateAsyncProgress") {
    updateProgress(kProgressAsync, zevozo::StringUtils::getIntFromString(data));
    return;
  }
  if (command == "updateZudInitProgress") {
    // This phase reports no percentage of its own; computeProgressLocked ignores the 0 and picks a
    // fixed step, as it does for the extraction below.
    updateProgress(kProgressZudInit, 0);
    return;
  }
  if (command == "updateProductExtractProgress") {
    updateProgress(kProgressProductExtract, 0);
    return;
  }
  if (command == "showErrorAlert" || command == "showProxyAlert" ||
      command == "showCompatibilityErrorAlert") {
    AppLog(zevozo::kLogTrace, kViewMediatorUIComponent,
           "Sending error message to UI message: %s data: %s", command.c_str(), data.c_str());
    // The page must be visible before the alert is sent to it, and the clock stops while the user
    // reads: closePause ends the pause when the answer arrives.
    showMainViewOnMainThread();
    bringApplicationToFront();
    startPause();
  } else if (command == "showQuitConfirmation") {
    if (std::shared_ptr<zevozo::MainThreadTaskRunner> runner = DisplayTaskRunner()) {
      runner->post([] {
        if (AppController* shell = AppController::current()) shell->hideDovType3Window();
      });
    }
    // Storing 0 first means showMainView no longer finds a 2 and does not ask a second time for
    // the sign-in window to be hidden; the task posted above already does it.
    currentView_.store(0);
    showMainViewOnMainThread();
    bringApplicationToFront();
    // In the state INSTALLING_ASYNC_PRODUCT the clock keeps running while the question is open, so
    // that time still counts as installation time in the estimate.
    if (!manager_ || manager_->state() != zzapp::INSTALLING_ASYNC_PRODUCT) startPause();
  }
  // Logs the name alone: "initialize", for one, carries the whole translation map as its data.
  AppLog(zevozo::kLogTrace, kViewMediatorUIComponent, "Sending message to UI: %s", command.c_str());
  if (options_.pageCommandObserver) options_.pageCommandObserver(command, data);
  mainView_.sendMessage(command, data);
}

// Waits until the display thread has done the change, so commands the caller sends afterwards find
// the main view in front.
void ViewMediatorUI::showMainViewOnMainThread() {
  RunOnDisplayThreadAndWait([this] { showMainView(); });
}

void ViewMediatorUI::showDovViewOnMainThread() {
  RunOnDisplayThreadAndWait([this] { showDovView(); });
}

void ViewMediatorUI::startPause() {
  std::lock_guard<std::mutex> lock(progressMutex_);
  pauseStartTime_ = now();
}

void ViewMediatorUI::closePause() {
  std::lock_guard<std::mutex> lock(progressMutex_);
  // A start time of 0 means that no pause is open, so a repeated or stray call changes nothing. A
  // pause from second 100 to second 145 adds 45 to pausedSeconds_.
  if (pauseStartTime_ == 0) return;
  pausedSeconds_ += static_cast<int>(now() - pauseStartTime_);
  pauseStartTime_ = 0;
}

// std::to_chars ignores the process locale, so the decimal sign is a point everywhere; printf
// would write a comma under some locales. 42.5 becomes "42.500000".
std::string ViewMediatorUI::FormatProgress(float p) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, static_cast<double>(p),
                                    std::chars_format::fixed, 6);
  if (result.ec != std::errc()) return "0.000000";
  return std::string(buffer, result.ptr);
}

// Takes a phase's own percentage, works out the overall one and the minutes left under the lock,
// and then, with the lock released, passes the result on in turn: to the page, the toast, the dock
// and the workflow's record. The record comes last because the next computation reads its
// percentage as the previous value.
void ViewMediatorUI::updateProgress(int kind, int value) {
  Json::Value object(Json::objectValue);
  float p = 0;
  int estimateMin = 0, estimateMax = 0;
  bool toast = false;
  {
    // Held for the arithmetic only. sendInstallCompleteToast locks the same mutex, and std::mutex
    // is not recursive, so calling it inside this block would deadlock.
    std::lock_guard<std::mutex> lock(progressMutex_);
    const int64_t t = now();
    // The first progress report of any phase starts the clock; 0 means not started.
    if (progressStartTime_ == 0) progressStartTime_ = t;
    // Only pauses that closePause has ended are subtracted; an open one still counts as elapsed
    // time here.
    const int64_t elapsed = t - progressStartTime_ - pausedSeconds_;
    p = computeProgressLocked(kind, value, object, toast);
    // For the first 30 seconds this description replaces whichever one the phase chose, and the
    // page gets 0 for both minute bounds.
    if (elapsed <= 30) {
      // With a RUV weight of 40 no estimate is made while the overall progress is below 8.
      object["progressDescription"] = "dud.installation.desc.init";
    } else if (p < 0.2f * static_cast<float>(ruvWeightage_)) {
      // Too early for an estimate worth showing; the bounds keep their values.
    } else {
      const float e = static_cast<float>(elapsed);
      // Assumes the rest runs at the average speed so far: 25 percent after 120 seconds leaves 75
      // * 120 / 25 = 360 seconds. The large constant stands in at p = 0, where the division is
      // impossible.
      const float r = p > 0 ? (100.0f - p) * e / p : 6000000.0f;
      // Adds a minute and ten percent, then counts in units of two minutes: 360 seconds gives 420
      // * 1.1 / 60 * 0.5 = 3.85, so n is 3 and the range is 6 to 8 minutes.
      const float x = (r + 60.0f) * 1.1f / 60.0f * 0.5f;
      const int n = static_cast<int>(x);
      // Each bound is replaced only by an equal or lower one, so the time shown does not climb
      // when progress slows down.
      if (2 * n <= minutesLeftMin_) minutesLeftMin_ = 2 * n;
      if (2 * n + 2 <= minutesLeftMax_) minutesLeftMax_ = 2 * n + 2;
      estimateMin = minutesLeftMin_;
      estimateMax = minutesLeftMax_;
    }
  }
  const std::string progressText = FormatProgress(p);
  if (manager_) manager_->setCurrentScreen(zzapp::MAIN_SCREEN);
  object["progress"] = progressText;
  object["minutesLeftMin"] = std::to_string(estimateMin);
  object["minutesLeftMax"] = std::to_string(estimateMax);
  // Sent through sendToView and not straight to the view, so the observer and the log see it like
  // any other page command.
  sendToView("updateProgress", viewMediatorCompact(object));
  AppLog(zevozo::kLogInfo, kViewMediatorUIComponent, "updateProgress Msg send with progress : %s",
         progressText.c_str());
  if (toast) sendInstallCompleteToast(p);
  // Converting a negative float to an unsigned integer is undefined in C++, hence the test. The
  // fraction is cut off: 42.9 shows as 42.
  dockProgress_.setProgress(p > 0 ? static_cast<uint64_t>(p) : 0);
  if (manager_) {
    manager_->updateProgress([&](zzapp::WorkflowProgressRecord& r) {
      r.progressPercent = static_cast<int32_t>(p);
      r.minutesLeftMin = estimateMin;
      r.minutesLeftMax = estimateMax;
    });
    manager_->sendProgress();
  }
}

// Gives the percentage alone: no clock, estimate, page command or record is touched. It can still
// send the toast, which it does after releasing the lock.
float ViewMediatorUI::computeProgress(int kind, int value, Json::Value& object) {
  float p = 0;
  bool toast = false;
  {
    std::lock_guard<std::mutex> lock(progressMutex_);
    p = computeProgressLocked(kind, value, object, toast);
  }
  if (toast) sendInstallCompleteToast(p);
  return p;
}

// Maps a phase's percentage onto the whole bar; the caller must hold progressMutex_. The phases
// lie one after another: RUV, then async, then product. With weights 40, 20 and 40, RUV at 50
// gives 20, async at 50 gives 10 + 40 = 50, and product at 50 gives 20 + 60 = 80. The toast is
// only reported through toastDue, so that the caller can send it after unlocking.
float ViewMediatorUI::computeProgressLocked(int kind, int value, Json::Value& object,
                                            bool& toastDue) {
  toastDue = false;
  const float v = static_cast<float>(value);
  const float wRuv = static_cast<float>(ruvWeightage_);
  const float wAsync = static_cast<float>(asyncWeightage_);
  const float wProduct = static_cast<float>(productWeightage_);
  // The percentage stored by the last updateProgress, or 0 without a manager; it is a whole
  // number, cut and not rounded.
  const int last = manager_ ? manager_->progress().progressPercent : 0;
  object["slowDownProgress"] = false;
  object["isToastTimerNeeded"] = false;
  object["progressTitle"] = "dud.installation.title";
  float p = 0;
  switch (kind) {
    case kProgressRuv:
      p = v * wRuv / 100.0f;
      object["progressDescription"] = "dud.installation.desc.zor";
      object["isToastTimerNeeded"] = value < 100;
      break;
    case kProgressZudInit:
      // A fixed position 10 points past the end of the RUV share, whatever the async weight is.
      p = wRuv + 10.0f;
      object["progressDescription"] = "dud.installation.desc.packages";
      object["slowDownProgress"] = true;
      break;
    case kProgressAsync:
      p = v * wAsync / 100.0f + wRuv;
      object["progressDescription"] = "dud.installation.desc.packages";
      break;
    case kProgressProduct:
      // A finished product lands on exactly 100 even when the three weights do not add up to it.
      p = value == 100 ? 100.0f : wProduct * v / 100.0f + (wAsync + wRuv);
      object["progressDescription"] = "dud.installation.desc.product";
      object["progressTitle"] = "dud.installation.title.product";
      object["isToastTimerNeeded"] = true;
      break;
    case kProgressProductExtract:
      // Moves 15 points on from the stored value but stops short of the end: 50 gives 65, while 90
      // gives 99, because 105 is not below 100.
      p = last + 15 < 100 ? static_cast<float>(last + 15) : 99.0f;
      object["progressDescription"] = "dud.installation.desc.product";
      object["progressTitle"] = "dud.installation.title.product";
      object["slowDownProgress"] = true;
      break;
    default:
      AppLog(zevozo::kLogError, kViewMediatorUIComponent, "Progress Type undefined");
      p = 0;
      break;
  }
  // A phase can compute less than was reported before, such as 55 after 60. The value is returned
  // as it is, and the flag goes with it to the page.
  if (p < static_cast<float>(last)) object["slowDownProgress"] = true;
  if (p >= 90.0f) {
    object["progressDescription"] = "dud.installation.desc.complete";
    if (manager_ && manager_->context().config().isInAppInstaller()) {
      object["progressTitle"] = "dud.installation.title.product";
    }
    // The survey check calls another component: it is made once the lock is
    // released (sendInstallCompleteToast).
    toastDue = !installCompleteToastShown_ && p < 100.0f;
  }
  return p;
}

void ViewMediatorUI::sendInstallCompleteToast(float p) {
  if (!manager_) return;
  zzapp::WorkflowContext& context = manager_->context();
  // Returns without setting the flag, so each later report in that range asks the survey manager
  // again.
  if (context.surveyManager().isSurveyComplete()) return;
  {
    // Checks and sets the flag under one lock, so two threads that both found the toast due send
    // it once. The sending itself happens after the lock is gone.
    std::lock_guard<std::mutex> lock(progressMutex_);
    if (installCompleteToastShown_) return;
    installCompleteToastShown_ = true;
  }
  sendToView("showInstallCompleteToast", "");
  context.ingest().sendEvent("", "UserSignals:ZOR-Installed", "render", "toast",
                             std::to_string(static_cast<int>(p)), {});
}

// --- Messages of the page ----------------------------------------------------------

void ViewMediatorUI::onMessageFromView(const std::string& message, const std::string& data) {
  // Messages about the window, logging and analytics are handled here, a fixed list goes straight
  // to this process's dispatcher, and the rest goes to processLocally, which may pass it on to the
  // elevated child.
  if (message == "documentReady") {
    initializeView(true);
    if (manager_) {
      zzapp::WorkflowContext& context = manager_->context();
      context.zozov().sendServiceEvent("zov-ui-launch");
      context.ingest().sendEvent("zov-ui-launch", "Boot Strap", "success", "binary", "", {});
    }
  } else if (message == "documentExpired") {
    // The page has lost its state and gets the data again as "reinitialize"; the workflow is not
    // started a second time and no launch event is sent.
    initializeView(false);
  } else if (message == "topNavDragStart") {
    OnTopNavDragStart();
  } else if (message == "topNavDoubleClick") {
    zoomMainWindow();
  } else if (message == "bfLogoClick") {
    if (manager_) {
      zzapp::WorkflowContext& context = manager_->context();
      context.ingest().sendEvent("", context.ingest().getSubcategory(), "click", "bflogo", "", {});
    }
  } else if (message == "logMessage") {
    // The page's text is passed as an argument and not as the format, so a "%" in it is printed
    // and not interpreted.
    AppLog(zevozo::kLogTrace, "MainJs", "%s", data.c_str());
  } else if (message == "sendToastAnalytics") {
    sendToastAnalytics(data);
  } else if (IsAlwaysLocalPageMessage(message)) {
    dispatcher_.processMessage(message, data);
  } else {
    processLocally(message, data);
  }
}

bool ViewMediatorUI::IsAlwaysLocalPageMessage(const std::string& name) {
  static const char* const kLocal[] = {
      "openurl", "surveyRendered", "surveyAction", "surveyAllQuestionsAnswered",
      "summaryContinueClicked",
      // They act for the user; the elevated child refuses them (it runs as
      // root), so forwarding them would lose them.
      "openFileURL", "openTaskManager", "editLocationClicked"};
  for (const char* local : kLocal) {
    if (name == local) return true;
  }
  return false;
}

// Despite its name it may send the message away: in a state that only the root process runs, a
// process that is not root forwards it to the child, provided the gateway is not inactive.
// Otherwise the dispatcher here handles it. The window's own part, the close button and the pause,
// is done first in either case.
void ViewMediatorUI::processLocally(const std::string& name, const std::string& data) {
  // The button is switched off, and the switch waited for, before the answer is acted upon, so the
  // window cannot be closed by it while the quit is under way.
  if (name == "quitConfirmationYesClicked") {
    RunOnDisplayThreadAndWait([] {
      if (AppController* shell = AppController::current()) shell->setCloseButtonEnabled(false);
    });
  }
  // These answers end a dialog for which sendToView may have started a pause. If none was started,
  // closePause does nothing.
  if (name == "quitConfirmationNoClicked" || name == "quitConfirmationYesClicked" ||
      name == "retryClicked" || name == "proxyAlertLoginButtonClicked") {
    closePause();
  }
  if (manager_) {
    zzapp::WorkflowContext& context = manager_->context();
    // Only a child that is there can act on the message. Once it has gone
    // (the channel ended, or never opened) the record can still read one of
    // its states: the error's dialog is up before the step moves the record
    // on, and a late status can move it back. The user's answer sent to the
    // ended channel would be lost, and the window would wait for ever.
    zzapp::MessageGateway& gateway = context.messageGateway();
    if (zzapp::IsRootOnlyState(manager_->state()) && !context.isRoot() &&
        gateway.getConnectionState() != zzapp::kGatewayInactive) {
      // The flag true marks a page message, so the child's mediator hands it to its dispatcher.
      gateway.sendToOtherViewMediator(name, data, true);
      return;
    }
  }
  dispatcher_.processMessage(name, data);
}

void ViewMediatorUI::sendToastAnalytics(const std::string& data) {
  Json::Value value;
  if (!viewMediatorParseJson(data, value) || !value.isObject()) {
    AppLog(zevozo::kLogError, kViewMediatorUIComponent,
           "Inside sendToastAnalytics, json data parsing FAILURE");
    return;
  }
  // The dots are part of flat member names such as "event.value"; they are not paths into nested
  // objects. A missing member reads as "".
  const std::string eventValue = viewMediatorMemberText(value, "event.value");
  const std::string eventType = viewMediatorMemberText(value, "event.type");
  const std::string eventSubType = viewMediatorMemberText(value, "event.subType");
  zzapp::ParamMap extra;
  const std::string action = viewMediatorMemberText(value, "content.action");
  // The extra parameter is left out entirely when empty, so the event does not carry a blank
  // content.action.
  if (!action.empty()) extra["content.action"] = action;
  AppLog(zevozo::kLogInfo, kViewMediatorUIComponent,
         "Inside sendToastAnalytics, json data parsing SUCCESS | eventValue: %s | eventType: %s | "
         "eventSubType: %s",
         eventValue.c_str(), eventType.c_str(), eventSubType.c_str());
  if (!manager_) return;
  const int result = manager_->context().ingest().sendEvent("", "Boot Strap", eventType,
                                                             eventSubType, eventValue, extra);
  if (result == 0) {
    AppLog(zevozo::kLogInfo, kViewMediatorUIComponent,
           "Inside sendToastAnalytics, Analytics posting SUCCESS");
  } else {
    AppLog(zevozo::kLogError, kViewMediatorUIComponent,
           "Inside sendToastAnalytics, Analytics posting FAILURE");
  }
}

// The order matters: the page needs its texts and settings before any other command, so
// "initialize" goes out before the spinner and before the workflow starts sending. The window is
// presented with its title at the end, when the page already has something to show.
void ViewMediatorUI::initializeView(bool first) {
  std::string json, title;
  buildInitData(json, title);
  sendToView(first ? "initialize" : "reinitialize", json);
  sendToView("showSpinnerScreen", "");
  if (first) {
    // A startWorkflow option replaces the manager's own start; the two are never both run.
    if (options_.startWorkflow) {
      options_.startWorkflow();
    } else if (manager_) {
      manager_->startWorkflow();
    }
  }
  bringApplicationToFront();
  showMainViewOnMainThread();
  showWindow(title);
}

// Parses the loaded translation text into translations_ and then builds the title and the page's
// start data. The parsing must come first, because getLocalizedString reads translations_ for the
// title. Without a manager the data is still complete, with empty or default values.
void ViewMediatorUI::buildInitData(std::string& json, std::string& title) {
  Json::Value parsed;
  {
    std::string text;
    {
      // The text is copied out so that parsing runs without the lock. Both locks are released
      // before getLocalizedString is called, which takes the same mutex.
      std::lock_guard<std::mutex> lock(translationsMutex_);
      text = translationsText_;
    }
    // Text that is missing or not an object becomes a null value: the page then gets null as its
    // map, and every lookup here yields "".
    if (!viewMediatorParseJson(text, parsed) || !parsed.isObject()) parsed = Json::Value();
    std::lock_guard<std::mutex> lock(translationsMutex_);
    translations_ = parsed;
  }
  zzapp::ConfigXml* config = manager_ ? &manager_->context().config() : nullptr;
  const bool inApp = config && config->isInAppInstaller();
  const std::string productName = config ? config->getProductName() : "";
  title = getLocalizedString(inApp ? "dud.window.title.inAppInstaller" : "dud.window.title");
  if (!title.empty()) {
    zevozo::StringUtils::replaceAll(title, "{appName}", productName);
  } else {
    // With no translated title there is no placeholder to fill, so a fixed title is used, with the
    // product name appended in the in-app case.
    title = inApp ? "Zaruz " + productName : "Duzid Ozozeveded";
  }

  Json::Value init(Json::objectValue);
  init["applicationName"] = productName;
  init["prodCode"] = config ? config->getProdCode() : "";
  init["platform"] = "mac";
  // This flag and several below go out as the texts "true" and "false", while isZOROnly,
  // inAppInstaller and surveyTestFlag are JSON booleans. In JavaScript the text "false" counts as
  // true, so changing a member's type changes what the page reads.
  init["isHighDpi"] = getMainScreenScaleFactor() > 1.0f ? "true" : "false";
  if (manager_) {
    zzapp::WorkflowContext& context = manager_->context();
    init["locale"] = context.locale();
    init["isTestWorkflow"] = context.isTestWorkflow() ? "true" : "false";
    init["autoDeleteAfterInstall"] = context.installMode() == 0 ? "true" : "false";
  } else {
    init["locale"] = "";
    init["isTestWorkflow"] = "false";
    init["autoDeleteAfterInstall"] = "true";
  }
  init["environment"] = config ? config->getEnvironment() : "";
  init["localizationStringMap"] = parsed;
  init["isZOROnly"] = config && config->isDesktopAppProduct();
  init["inAppInstaller"] = inApp;
  init["surveyTestFlag"] = options_.surveyTestMode;
  // Only a test run loads the hook library: its page then notes what it shows
  // for the hook's driver. Users' pages never get the member.
  if (testHookLibrary_.isLoaded()) init["testHook"] = true;
  json = viewMediatorCompact(init);
}

// --- Texts ---------------------------------------------------------------------------

std::string ViewMediatorUI::getLocalizedString(const std::string& key) {
  // Finds nothing until buildInitData has parsed the text: loadTranslations alone does not make
  // keys available. Values that are not strings also give "".
  std::lock_guard<std::mutex> lock(translationsMutex_);
  if (!translations_.isObject() || !translations_.isMember(key)) return "";
  const Json::Value& v = translations_[key];
  return v.isString() ? v.asString() : "";
}

// URLs are kept among the translations. In the stage environment the key "help" is looked up as
// "dud.url.help.stage", with no fallback to the plain key. The "{productName}" placeholder
// receives the product code, not the product's name.
std::string ViewMediatorUI::getUrl(const std::string& key) {
  std::string k = "dud.url." + key;
  zzapp::ConfigXml* config = manager_ ? &manager_->context().config() : nullptr;
  if (config && config->isStageEnvironment()) k += ".stage";
  std::string url = getLocalizedString(k);
  zevozo::StringUtils::replaceAll(url, "{productName}", config ? config->getProdCode() : "");
  return url;
}

// locale is both input and output: when the name is not acceptable or has no file, it is changed
// to "en_US", so the caller's later uses match the texts that are loaded. Only the raw text is
// stored here.
void ViewMediatorUI::loadTranslations(const std::string& resourcesFolder, std::string& locale) {
  const std::string folder = resourcesFolder + "/translations/";
  std::string path = folder + locale + ".json";
  // The name is tested first, and "||" then skips the file check, so a path made from a rejected
  // name is never looked up on disk.
  if (!viewMediatorIsLocaleName(locale) || !FileUtils::pathExists(path)) {
    locale = "en_US";
    path = folder + "en_US.json";
    // Without the fallback file the earlier text stays in place, though locale already reads
    // "en_US".
    if (!FileUtils::pathExists(path)) return;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return;
  std::ostringstream text;
  text << in.rdbuf();
  if (!in.good() && !in.eof()) return;
  std::lock_guard<std::mutex> lock(translationsMutex_);
  translationsText_ = text.str();
}

std::string ViewMediatorUI::translationsText() const {
  std::lock_guard<std::mutex> lock(translationsMutex_);
  return translationsText_;
}

void ViewMediatorUI::setProxyCredentials(const std::string& user, const std::string& password) {
  // All three views get the pair, since each one loads its pages separately.
  mainView_.setProxyCredentials(user, password);
  dovView_.setProxyCredentials(user, password);
  dovType3View_.setProxyCredentials(user, password);
}

void ViewMediatorUI::setMainWindowCloseButtonEnabled(bool enabled) {
  // Posted and not waited for, so the call returns before the button changes; without a task
  // runner it does nothing.
  if (std::shared_ptr<zevozo::MainThreadTaskRunner> runner = DisplayTaskRunner()) {
    runner->post([enabled] {
      if (AppController* shell = AppController::current()) shell->setCloseButtonEnabled(enabled);
    });
  }
}

void ViewMediatorUI::showSignInScreen() {
  // The sign-in itself lives outside this class and is reached through the option; when none is
  // set, the call has no effect.
  if (options_.showSignInScreen) options_.showSignInScreen(*this);
}

// --- The window (main thread through the shell) -----------------------------------

void ViewMediatorUI::showWindow(const std::string& title) {
  RunOnDisplayThreadAndWait([this, title] {
    AppController* shell = AppController::current();
    if (!shell) return;
    // Title and menu are put in place before the window is presented, so it does not appear with
    // the old ones.
    shell->setTitle(title);
    shell->localizeMenu();
    shell->present();
  });
}

void ViewMediatorUI::hideWindow() {
  RunOnDisplayThreadAndWait([] {
    if (AppController* shell = AppController::current()) shell->hide();
  });
}

void ViewMediatorUI::bringApplicationToFront() {
  RunOnDisplayThreadAndWait([] {
    if (AppController* shell = AppController::current()) shell->present();
  });
}

void ViewMediatorUI::quit() {
  // Never waits: the workflow thread calls it as its last step while the main
  // thread may be waiting for that thread.
  // The workflow's loop has ended, so nothing else would ever end the run:
  // the window goes whatever the status record says by the time this runs (a
  // late write, such as the sign-in's end or the child's last status, can
  // have moved it off the end state). Asked as the user's quit, a record off
  // the end state would become a cancel for a workflow that no longer runs,
  // and the window would stay for ever.
  if (std::shared_ptr<zevozo::MainThreadTaskRunner> runner = DisplayTaskRunner()) {
    runner->post([] {
      if (AppController* shell = AppController::current()) shell->terminate();
    });
  }
}

void ViewMediatorUI::OnTopNavDragStart() {
  AppLog(zevozo::kLogInfo, "ViewMediatorUIMac", "OnTopNavDragStart()");
  if (AppController* shell = AppController::current()) shell->beginMoveDrag();
}

void ViewMediatorUI::zoomMainWindow() {
  if (AppController* shell = AppController::current()) shell->toggleZoom();
}

std::string ViewMediatorUI::getWindowDimensionsArgument() {
  double x = 0, y = 0, w = 0, h = 0;
  bool zoomed = false;
  // Capturing the locals by reference works only because this call waits for the lambda to finish.
  // With no controller they keep their zeros, and the argument becomes "--dims=0:0:0:0:0".
  RunOnDisplayThreadAndWait([&] {
    if (AppController* shell = AppController::current()) shell->frame(x, y, w, h, zoomed);
  });
  return FormatWindowDimensions(x, y, w, h, zoomed);
}

// Builds "--dims=x:y:width:height:zoomed" in whole numbers: 10.7, -3.2, 800, 600 and true give
// "--dims=10:-3:800:600:1".
std::string FormatWindowDimensions(double x, double y, double width, double height, bool zoomed) {
  auto whole = [](double v) -> long long {
    // Infinity and NaN have no integer value and converting them is undefined, so they become 0.
    // Other values are cut towards zero.
    if (!std::isfinite(v)) return 0;
    return static_cast<long long>(std::trunc(v));
  };
  return "--dims=" + std::to_string(whole(x)) + ":" + std::to_string(whole(y)) + ":" +
         std::to_string(whole(width)) + ":" + std::to_string(whole(height)) + ":" +
         (zoomed ? "1" : "0");
}

}  // namespace zzui
