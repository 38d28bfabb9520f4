/*
 * Drives the sign-in from the load reports of two web views, the sign-in view and the type-3
 * window, to a device token or an error in the workflow. showSignInScreen asks for a page; reports
 * on it pass through watch to handleLoadComplete, which classifies the URL against the intercept
 * origin and moves the workflow on. A type-3 redirect opens the second view, whose reports have
 * handlers of their own. Each view has an error flag that mutes its completions until it is
 * started afresh. The browser mode, kept in the view mediator, picks the road of the next attempt.
 */
#include "ui/SignInPageHost.h"

#include <glib.h>

#include "app/config/ConfigXml.h"
#include "app/IngestWrapper.h"
#include "app/ROZUtils.h"
#include "app/ports/UserProfilePort.h"
#include "app/WebSSOBrowser.h"
#include "app/ports/WorkflowContextPort.h"
#include "app/rez_abi.h"
#include "app/workflow/WorkflowManager.h"
#include "app/workflow/WorkflowState.h"
#include "app/workflow/WorkflowViewCommands.h"
#include "app/ZozovWrapper.h"
#include "core/LogLevel.h"
#include "core/LogRedaction.h"
#include "core/OpenURLInDefaultBrowser.h"
#include "core/StringUtils.h"
#include "core/ZevozoLog.h"
#include "ui/SignInRedirect.h"
#include "ui/api/ViewMediatorBase.h"

namespace zzui {

namespace {

constexpr const char* kSignInPageHostComponent = "ViewMediatorUI";
constexpr int kSignInErrorCode = 704;
constexpr const char* kSignInErrorType = "roz";

// The sign-in window's views: 0 main view, 2 the sign-in window.
constexpr int kSignInMainView = 0;
constexpr int kSignInType3Window = 2;

bool SignInPageIsHttps(const std::string& url) {
  return g_ascii_strncasecmp(url.c_str(), "https://", 8) == 0;
}

// A URL for an analytics value: secrets masked, then percent-encoded.
std::string SignInPageEncodedForAnalytics(const std::string& url) {
  // The mask goes first, on the plain text, since encoding rewrites the separators that mark where
  // one parameter ends and the next starts.
  std::string text = MaskSignInSecrets(url);
  zevozo::StringUtils::urlEncode(text);
  return text;
}

// "scheme://host" of the URL, for the insecure-URL dialog; "" when it does not
// parse.
std::string SignInPageSchemeAndHost(const std::string& url) {
  gchar* scheme = nullptr;
  gchar* host = nullptr;
  std::string out;
  // A zero byte would end c_str() early and let only the front part be parsed, so such a URL
  // counts as unparsable. Port, path and query are not asked for and drop out of the result.
  if (url.find('\0') == std::string::npos &&
      g_uri_split(url.c_str(), G_URI_FLAGS_ENCODED, &scheme, nullptr, &host, nullptr, nullptr,
                  nullptr, nullptr, nullptr) &&
      scheme != nullptr && host != nullptr) {
    out = std::string(scheme) + "://" + host;
  }
  g_free(scheme);
  g_free(host);
  return out;
}

// Load error codes that send the type-3 view to the insecure-URL dialog and then to the browser,
// instead of to the plain network error. Both ends of the range count: -1200 and -1204 match,
// -1199 and -1205 do not.
bool SignInPageIsInsecureCode(int code) {
  return (code >= -1204 && code <= -1200) || code == -1022;
}

}  // namespace

SignInPageHost::SignInPageHost(zzapp::WorkflowManager& manager, SignInShell& shell)
    : manager_(manager), shell_(shell) {}

std::string SignInPageHost::interceptOrigin() const {
  return manager_.context().config().getValue(kInterceptOriginKey);
}

bool SignInPageHost::webSSOMode() const {
  return manager_.context().viewMediator().isWebSSOMode.load();
}

void SignInPageHost::setWebSSOMode(bool on) {
  manager_.context().viewMediator().isWebSSOMode.store(on);
}

// Follows the social flag, which a delegation start raises and showSignInScreen lowers, so an
// error redirect between the two is reported as "social-voriro".
std::string SignInPageHost::signInKind() const {
  return manager_.context().viewMediator().isSocialSignIn.load() ? "social-voriro" : "voriro";
}

std::string SignInPageHost::signInSubcategory() const {
  return webSSOMode() ? "SSO" : "VORIRO";
}

void SignInPageHost::sendServiceEvent(const std::string& name) {
  manager_.context().zozov().sendServiceEvent(name);
}

void SignInPageHost::sendServiceEventWithParams(const std::string& name,
                                                zzapp::ParamMap& params) {
  manager_.context().zozov().sendServiceEventWithParams(name, params);
}

void SignInPageHost::sendIngestEvent(const std::string& first, const std::string& subcategory,
                                     const std::string& type, const std::string& subtype,
                                     const std::string& value) {
  manager_.context().ingest().sendEvent(first, subcategory, type, subtype, value, {});
}

void SignInPageHost::sendIngestError(const std::string& first, const std::string& subcategory,
                                     const std::string& subtype, const std::string& description,
                                     int subCode, const zzapp::ParamMap& params) {
  manager_.context().ingest().sendErrorEvent(first, subcategory, subtype, kSignInErrorCode,
                                             kSignInErrorType, description, subCode, params);
}

void SignInPageHost::showSpinner() { manager_.view().showSpinnerScreen(0); }

void SignInPageHost::restartSignIn() { manager_.setState(zzapp::START_SIGNIN_WORKFLOW); }

void SignInPageHost::loadDovUrl(const std::string& url) {
  // Counted before the view is asked, so a report that arrives during the call already belongs to
  // the new request. repeatsRedirectActedUpon uses the count to tell a second report for one page
  // from the same redirect reached by a later page.
  dovPageRequests_.fetch_add(1);
  shell_.loadDovUrl(url);
}

// --- The sign-in screen -------------------------------------------------------

void SignInPageHost::showSignInScreen() {
  zzapp::WorkflowContext& context = manager_.context();
  shell_.showMainView();
  std::string error;
  // Asked for in both modes, but an empty result stops only the page mode; the browser mode takes
  // its two addresses from getWebSSOUrls.
  const std::string pageUrl = context.userProfile().getVoriroUrl(error);
  manager_.setCurrentScreen(zzapp::SPINNER_BETWEEN_WELCOME_VORIRO);
  // A new attempt lowers the error mark; otherwise one failed load would make handleLoadComplete
  // ignore the new page as well.
  dovViewInError_.store(false);
  context.viewMediator().isSocialSignIn.store(false);

  if (webSSOMode()) {
    manager_.setCurrentScreen(zzapp::SPINNER_BEFORE_WEBSSO_POLLING_SCREEN);
    std::string internalUrl;
    std::string externalUrl;
    if (!context.userProfile().getWebSSOUrls(internalUrl, externalUrl)) {
      sendServiceEvent("zov-webSSO-getUrls-failed");
      sendIngestError("zov-webSSO-getUrls-failed", "SSO", "sso-urls", "get-urls-failed", 0, {});
      setWebSSOMode(false);
      manager_.handleNetworkError("");
      return;
    }
    zzapp::openUrlInExternalBrowser(zzapp::WebSSOBrowser::getInstance(context.config()).name(),
                                    externalUrl, &context.programRunner());
    sendIngestEvent("", "SSO", "success", "sso-urls", "");
    // The user works in the external browser while the own view loads the internal address. The
    // redirect that view ends on, such as a code or an error, comes back through its load reports.
    loadDovUrl(internalUrl);
    return;
  }

  if (pageUrl.empty()) {
    manager_.handleNetworkError("getVORIROUrl-failed : " + error);
    return;
  }
  sendServiceEvent("zov-voriro-load-start");
  sendIngestEvent("zov-voriro-load-start", "VORIRO", "load-start", "voriro-page", "voriro");
  loadDovUrl(pageUrl);
}

// The record keeps a bare pointer to this host, so the host must outlive the view made from it.
// Messages from the page are not taken, hence the null message callback.
void SignInPageHost::attachDovView(HtmlViewInitData& record) {
  record.callbackContext = this;
  record.messageCallbackFnPtr = nullptr;
  record.loadCompleteCallbackFnPtr = &SignInPageHost::dovLoadComplete;
  record.loadErrorCallbackFnPtr = &SignInPageHost::dovLoadError;
  record.loadWarningCallbackFnPtr = &SignInPageHost::dovLoadWarning;
}

// --- The sign-in view's watcher -----------------------------------------------

void SignInPageHost::onDovViewLoadComplete(const std::string& url) {
  if (repeatsRedirectActedUpon(url)) return;
  watch(url, false);
}

// One redirect can be reported twice, say as a completion and then as a load error, and acting on
// both would, for example, exchange the same code twice. A repeat has the same URL, the same page
// request and no other report in between.
bool SignInPageHost::repeatsRedirectActedUpon(const std::string& url) {
  const bool repeated = !redirectActedUpon_.empty() && url == redirectActedUpon_ &&
                        redirectActedUponRequest_ == dovPageRequests_.load();
  // Cleared on a mismatch too, so only the very next report can be a repeat: in the sequence A, B,
  // A the second A is not held back here.
  redirectActedUpon_.clear();
  return repeated;
}

bool SignInPageHost::watch(const std::string& url, bool afterError) {
  // Acting may already ask for the next page (a reload of the sign-in page
  // from within this report): the redirect belongs to the page asked for
  // before.
  const unsigned request = dovPageRequests_.load();
  const bool handled = handleLoadComplete(url, afterError);
  // Only redirects to the intercept origin are remembered. An identity page is handled as well,
  // but it may rightly complete again under the same URL, for instance after a reload.
  if (handled && IsSameSignInOrigin(url, interceptOrigin())) {
    redirectActedUpon_ = url;
    // Example: page request 4 ends in a delegation start, and handling it loads the internal
    // address, which makes the count 5. The stored 4 no longer matches, so the same redirect
    // reached by request 5 would be acted upon.
    redirectActedUponRequest_ = request;
  }
  return handled;
}

void SignInPageHost::onDovViewLoadError(int kind, const std::string& url, int code) {
  AppLog(zevozo::kLogError, kSignInPageHostComponent, "Error in dov html type: %d url: %s code:%d",
         kind, zevozo::redactUrlForLog(url).c_str(), code);
  // Stops before failDovLoad: the redirect has already moved the sign-in on, and a late error for
  // its address must not turn that into a failure.
  if (repeatsRedirectActedUpon(url)) return;
  // A redirect to the intercept origin that cannot be loaded is still acted upon.
  if (watch(url, true)) return;
  failDovLoad(kind, url, code);
}

// Common end for a page that will not come. The error mark goes up first, so completions still on
// their way are ignored. Then the first fitting road is taken: kind 1 asks for proxy credentials,
// a 407 from a named proxy asks for that proxy's, and anything else is reported and becomes a
// network error.
void SignInPageHost::failDovLoad(int kind, const std::string& url, int code) {
  dovViewInError_.store(true);
  if (kind == 1) {
    manager_.handleError(REZ_STATUS_DOWNLOAD_PROXY_AUTHENTICATION_REQUIRED, 1);
    restartSignIn();
    return;
  }
  if (askForRefusingProxy(kind, code, shell_.dovRefusingProxy())) return;
  sendIngestError("", signInSubcategory(), "signin", "dovHtmlLoadError", code,
                  {{"event.value", MaskSignInSecrets(url)}});
  manager_.handleNetworkError("dovHtmlLoadError");
}

// Returns true when it has taken over the failure, and the caller then stops. Kind 2 with code 407
// and a proxy name asks for credentials; the same with an empty name returns false and stays an
// ordinary load error. Both views use it, each with its own refusing proxy.
bool SignInPageHost::askForRefusingProxy(int kind, int code, const std::string& proxy) {
  // Only the views' relay names the proxy: any other 407 (a page's own) is a
  // page that failed to load.
  if (kind != 2 || code != 407 || proxy.empty()) return false;
  // Reloading cannot help: the relay holds no pair that proxy takes. The
  // proxy dialog asks for that proxy's pair and binds it to it; the sign-in
  // starts over once the user typed it (the workflow waits for the answer),
  // so a proxy that refuses every pair asks again, each time of the user.
  AppLog(zevozo::kLogWarn, kSignInPageHostComponent,
         "A proxy refused the sign-in page's load: asking for its credentials");
  manager_.noteProxyRefusal(proxy);
  manager_.handleError(REZ_STATUS_DOWNLOAD_PROXY_AUTHENTICATION_REQUIRED, 1);
  restartSignIn();
  return true;
}

void SignInPageHost::onDovViewLoadWarning(int kind, const std::string& pageUrl,
                                          const std::string& failingUrl, int code) {
  AppLog(zevozo::kLogWarn, kSignInPageHostComponent,
         "Warning in dov html type: Main Url: %s , Error in loading Url: %s type: %d code:%d",
         zevozo::redactUrlForLog(pageUrl).c_str(), zevozo::redactUrlForLog(failingUrl).c_str(),
         kind, code);
  // Asked before acting, which may already ask the view for the next page.
  const bool loadEnded = shell_.dovReportsLoadEnd();
  if (repeatsRedirectActedUpon(failingUrl)) return;
  // When only a part of the page failed and the load goes on, the log line is all that happens.
  // Once the load has ended, a report that watch did not handle goes on towards failDovLoad.
  if (watch(failingUrl, true) || !loadEnded) return;
  // The page load ended without a page (an answer the view does not show, a
  // redirect whose target failed) and nothing else will come of it: it fails
  // as a load does, or the window waits on its spinner for ever. An error
  // reported for the same load before has taken that road already.
  if (dovViewInError_.load()) return;
  AppLog(zevozo::kLogError, kSignInPageHostComponent,
         "The dov html load ended without a page: url: %s code:%d",
         zevozo::redactUrlForLog(failingUrl).c_str(), code);
  failDovLoad(kind, failingUrl, code);
}

// Turns a URL the view has reached, or failed to reach when afterError is set, into the next step.
// True means it was acted upon; false lets the error handlers go on and fail the load. Redirects
// to the intercept origin count either way, because the answer is in the URL itself and no page
// has to appear.
bool SignInPageHost::handleLoadComplete(const std::string& url, bool afterError) {
  AppLog(zevozo::kLogTrace, kSignInPageHostComponent, "handleLoadComplete: %s",
         zevozo::redactUrlForLog(url).c_str());
  if (dovViewInError_.load()) {
    AppLog(zevozo::kLogWarn, kSignInPageHostComponent,
           "Ignoring handleLoadComplete as dov html view is in error state");
    return false;
  }
  ViewMediatorBase& mediator = manager_.context().viewMediator();
  const SignInRedirect redirect = ClassifySignInRedirect(url, interceptOrigin());
  switch (redirect.kind) {
    case SignInRedirectKind::kType3: {
      // Only an https page may be shown as the identity provider's.
      if (!SignInPageIsHttps(redirect.value)) {
        AppLog(zevozo::kLogError, kSignInPageHostComponent,
               "Refusing a type3 sign-in page that is not https");
        onUnidentifiedRedirect(url, false);
        return false;
      }
      shell_.showMainView();
      showSpinner();
      manager_.setCurrentScreen(zzapp::SPINNER_BEFORE_VORIRO_TYPE3);
      createDovType3View(redirect.value, mediator.getLocalizedString("dud.window.type3title"));
      manager_.setState(zzapp::SHOWING_TYPE3_SIGNIN_SCREEN);
      return true;
    }
    case SignInRedirectKind::kDelegationStart:
      mediator.isSocialSignIn.store(true);
      sendServiceEvent("zov-voriro-social-start");
      sendIngestEvent("zov-voriro-social-start", "VORIRO", "load-start", "voriro-page",
                      "social-voriro");
      // The own view moves to the internal address, whose later redirects tell how the social
      // sign-in ended, while the user signs in at the external address in the default browser.
      loadDovUrl(redirect.internalUrl);
      if (SignInPageIsHttps(redirect.externalUrl)) {
        zevozo::OpenURLInDefaultBrowser(redirect.externalUrl, false);
      } else {
        AppLog(zevozo::kLogError, kSignInPageHostComponent,
               "Not opening a social sign-in page that is not https");
      }
      return true;
    case SignInRedirectKind::kDelegationEnd:
      sendServiceEvent("zov-voriro-social-end");
      sendIngestEvent("zov-voriro-social-end", "VORIRO", "load-end", "voriro-page",
                      "social-voriro");
      // With an internal address the flow goes on from there. Without one the sign-in screen
      // starts from the beginning, which also lowers the social flag.
      if (!redirect.internalUrl.empty()) {
        loadDovUrl(redirect.internalUrl);
        shell_.showMainView();
        showSpinner();
      } else {
        showSpinner();
        showSignInScreen();
      }
      shell_.bringWindowToFront();
      return true;
    case SignInRedirectKind::kDelegationError: {
      sendServiceEvent("zov-voriro-social-error");
      sendIngestError("zov-voriro-social-error", "VORIRO", "signin", "voriro-social-error", 0, {});
      zzapp::WorkflowManager::ErrorAlert alert;
      alert.messageKey = "dud.error.dov.socialSignIn";
      alert.retryable = 1;
      manager_.showErrorAlert(alert);
      restartSignIn();
      shell_.bringWindowToFront();
      return true;
    }
    case SignInRedirectKind::kDeviceToken:
      AppLog(zevozo::kLogTrace, kSignInPageHostComponent, "Device token received in redirect url");
      // Stored before SIGNIN_COMPLETE is set, so that whatever acts on that state finds the token
      // in place.
      manager_.context().userProfile().setReceivedDeviceToken(redirect.value);
      shell_.showMainView();
      showSpinner();
      manager_.setCurrentScreen(zzapp::SPINNER_AFTER_VORIRO_SCREEN);
      manager_.setState(zzapp::SIGNIN_COMPLETE);
      return true;
    case SignInRedirectKind::kCode:
      onCodeRedirect(redirect.value);
      return true;
    case SignInRedirectKind::kError:
      onErrorRedirect(url, redirect.value);
      return true;
    case SignInRedirectKind::kFavicon:
    case SignInRedirectKind::kUnidentified:
      onUnidentifiedRedirect(url, redirect.kind == SignInRedirectKind::kFavicon);
      return false;
    case SignInRedirectKind::kOutside:
      break;
  }

  // An identity page.
  if (afterError) return false;
  // onErrorRedirect reads this screen later to learn whether an identity page was ever loaded.
  manager_.setCurrentScreen(zzapp::VORIRO_SCREEN);
  sendServiceEvent("zov-voriro-load-end");
  sendIngestEvent("zov-voriro-load-end", manager_.context().ingest().getSubcategory(), "load-end",
                  "voriro-page", "voriro");
  if (manager_.status().quitConfirmationShown == 0) shell_.showDovView();
  return true;
}

// The exchange of the code for a device token runs within this call, so the spinner and the window
// are put up before it starts.
void SignInPageHost::onCodeRedirect(const std::string& code) {
  AppLog(zevozo::kLogTrace, kSignInPageHostComponent, "got code param in redirect url");
  shell_.showMainView();
  showSpinner();
  shell_.bringWindowToFront();
  manager_.setCurrentScreen(zzapp::SPINNER_AFTER_WEBSSO_POLLING_SCREEN);
  if (manager_.context().userProfile().getDeviceTokenFromAuthCode(code)) {
    manager_.context().ingest().sendEvent("", manager_.context().ingest().getSubcategory(),
                                          "success", "device-token-from-auth-code", "", {});
    manager_.setState(zzapp::SIGNIN_COMPLETE);
    return;
  }
  sendServiceEvent("zov-webSSO-fetchTokenFromCode-failed");
  sendIngestError("zov-webSSO-fetchTokenFromCode-failed",
                  manager_.context().ingest().getSubcategory(), "device-token-from-auth-code",
                  "device-token-from-code-failed", 0, {});
  AppLog(zevozo::kLogError, kSignInPageHostComponent,
         "Unable to fetch device token from authorisation code");
  setWebSSOMode(false);
  manager_.handleNetworkError("");
}

void SignInPageHost::onErrorRedirect(const std::string& url, const std::string& value) {
  const std::string maskedValue = MaskSignInSecrets(value);
  zzapp::ParamMap zozovParams = {{"errorParamValue", maskedValue}};
  zzapp::ParamMap ingestParams = {{"dud.loaded_url", SignInPageEncodedForAnalytics(url)}};
  // Kept in a local because the mode is switched off below: asking webSSOMode() again at the end
  // would send a browser failure down the page's branch.
  const bool browser = webSSOMode();
  if (browser) {
    sendServiceEventWithParams("zov-webSSO-switchToVORIRO", zozovParams);
    sendIngestError("zov-webSSO-switchToVORIRO", "SSO", "signin", maskedValue, 0, ingestParams);
    AppLog(zevozo::kLogInfo, kSignInPageHostComponent,
           "got error param in redirect url falling back");
    // The next attempt uses the page.
    setWebSSOMode(false);
  } else {
    sendServiceEventWithParams("zov-VORIRO-error", zozovParams);
    ingestParams["event.value"] = signInKind();
    sendIngestError("zov-VORIRO-error", "VORIRO", "signin", maskedValue, 0, ingestParams);
  }
  AppLog(zevozo::kLogError, kSignInPageHostComponent, "The sign-in flow ended in an error: %s",
         maskedValue.c_str());
  // handleLoadComplete sets VORIRO_SCREEN once an identity page has loaded, so any other screen
  // means an early refusal. A browser failure skips this branch, since the switch to the page
  // already makes the next attempt a different one.
  if (!browser && manager_.currentScreen() != zzapp::VORIRO_SCREEN) {
    // Refused before any identity page was shown: nobody was asked, so
    // starting over at once would only be refused again, as fast as the
    // service answers. The page's load-failure road retries a few times, a
    // second apart, and then shows the error with the refusal as its cause.
    shell_.bringWindowToFront();
    manager_.handleNetworkError("zov-VORIRO-error : " + maskedValue);
    return;
  }
  restartSignIn();
  shell_.bringWindowToFront();
}

void SignInPageHost::onUnidentifiedRedirect(const std::string& url, bool favicon) {
  if (!favicon) {
    const std::string encoded = SignInPageEncodedForAnalytics(url);
    zzapp::ParamMap zozovParams = {{"loadedUrl", encoded}};
    sendServiceEventWithParams("zov-unidentified-zevozo-redirect", zozovParams);
    const std::string description = "unidentified-zevozo-redirect:" + encoded;
    if (webSSOMode()) {
      sendIngestError("zov-unidentified-zevozo-redirect", "SSO", "signin", description, 0, {});
    } else {
      sendIngestError("zov-unidentified-zevozo-redirect", "VORIRO", "signin", description, 0,
                      {{"event.value", signInKind()}});
    }
  }
  AppLog(zevozo::kLogInfo, kSignInPageHostComponent, "got zevozo redirect url: %s",
         zevozo::redactUrlForLog(url).c_str());
}

// --- The type-3 view ----------------------------------------------------------

void SignInPageHost::createDovType3View(const std::string& url, const std::string& title) {
  zzapp::WorkflowContext& context = manager_.context();
  shell_.setDovType3WindowTitle(title);
  dovType3ViewInError_.store(false);

  HtmlViewInitData record;
  record.callbackContext = this;
  // These are the type-3 handlers, so reports from this window bypass watch and the record of the
  // last redirect.
  record.loadCompleteCallbackFnPtr = &SignInPageHost::type3LoadComplete;
  record.loadErrorCallbackFnPtr = &SignInPageHost::type3LoadError;
  record.loadWarningCallbackFnPtr = &SignInPageHost::type3LoadWarning;
  const std::string productName = context.config().getProductName();
  std::string windowTitle = context.viewMediator().getLocalizedString("dud.window.title");
  if (windowTitle.empty()) {
    windowTitle = productName;
  } else {
    // The search resumes behind the inserted name, so a name that itself holds "{0}" cannot loop
    // for ever. Example: "{0} Setup" with the name "App" is replaced at 0, and the next search
    // starts at 3.
    for (size_t at = windowTitle.find("{0}"); at != std::string::npos;
         at = windowTitle.find("{0}", at + productName.size())) {
      windowTitle.replace(at, 3, productName);
    }
  }
  record.titleForServerAuthDialog = windowTitle;
  record.headerForServerAuthDialog =
      context.viewMediator().getLocalizedString("dud.error.proxy.connecting");
  // No proxy pair goes with the record: the views' relay answers each
  // proxy with the pair SystemProxy holds for it (ApplicationContext binds
  // the user's pair there).
  record.initUrl = url;
  shell_.createDovType3View(record);
}

void SignInPageHost::onDovType3ViewLoadComplete(const std::string& url) {
  handleDovType3LoadComplete(url);
}

void SignInPageHost::handleDovType3LoadComplete(const std::string& url) {
  AppLog(zevozo::kLogTrace, kSignInPageHostComponent, "handleDovType3LoadComplete: %s",
         zevozo::redactUrlForLog(url).c_str());
  if (dovType3ViewInError_.load()) {
    AppLog(zevozo::kLogWarn, kSignInPageHostComponent,
           "Ignoring handleDovType3LoadComplete as dov type3 html view is in error state");
    return;
  }
  std::string token;
  // Any address but the result is a page the user still has to work with, so the window is shown
  // and the sign-in goes on there. Only the result at the intercept origin hides it and yields the
  // token.
  if (!IsSignInType3Result(url, interceptOrigin(), &token)) {
    shell_.showDovType3Window();
    shell_.setCurrentView(kSignInType3Window);
    return;
  }
  shell_.hideDovType3Window();
  shell_.setCurrentView(kSignInMainView);
  AppLog(zevozo::kLogTrace, kSignInPageHostComponent,
         "Device token received from the type3 sign-in");
  manager_.context().userProfile().setReceivedDeviceToken(token);
  shell_.showMainView();
  showSpinner();
  manager_.setCurrentScreen(zzapp::SPINNER_AFTER_VORIRO_TYPE3);
  manager_.setState(zzapp::SIGNIN_COMPLETE);
}

void SignInPageHost::onDovType3ViewLoadError(int kind, const std::string& url, int code) {
  const std::string logUrl = zevozo::redactUrlForLog(url);
  // A 401 is the server asking for a login, for which the record carries dialog texts. The error
  // mark must stay down here, or handleDovType3LoadComplete would ignore the page that follows the
  // answer.
  if (kind == 2 && code == 401) {
    AppLog(zevozo::kLogWarn, kSignInPageHostComponent,
           "Ignoring error in cixtype3 html type: %d url: %s code:%d", kind, logUrl.c_str(), code);
    return;
  }
  AppLog(zevozo::kLogError, kSignInPageHostComponent,
         "Error in cixtype3 html type: %d url: %s code:%d", kind, logUrl.c_str(), code);
  dovType3ViewInError_.store(true);
  if (kind == 1) {
    manager_.handleError(REZ_STATUS_DOWNLOAD_PROXY_AUTHENTICATION_REQUIRED, 1);
    restartSignIn();
    return;
  }
  if (askForRefusingProxy(kind, code, shell_.dovType3RefusingProxy())) return;
  if (SignInPageIsInsecureCode(code)) {
    AppLog(zevozo::kLogError, kSignInPageHostComponent, "Error loading insecure url %s",
           logUrl.c_str());
    // For code -1202 the details read "-1202" while the dialog shows "704"; the site is scheme and
    // host alone, or empty when the URL does not parse.
    const std::string site = SignInPageSchemeAndHost(url);
    manager_.setErrorDetails(std::to_string(code));
    manager_.setErrorParam("dud.error.dov.insecureUrl : " + site);
    zzapp::WorkflowManager::ErrorAlert alert;
    alert.messageKey = "dud.error.dov.insecureUrl";
    alert.retryable = 1;
    alert.codeText = "704";
    alert.param = site;
    manager_.showErrorAlert(alert);
    // The next attempt runs in the browser.
    setWebSSOMode(true);
    restartSignIn();
    return;
  }
  sendIngestError("", signInSubcategory(), "signin", "dovType3HtmlLoadError", code,
                  {{"event.value", MaskSignInSecrets(url)}});
  manager_.handleNetworkError("dovType3HtmlLoadError");
}

// Unlike the sign-in view's warning handler, this one does not fail the load: it writes the log
// line and leaves the window as it is.
void SignInPageHost::onDovType3ViewLoadWarning(int kind, const std::string& pageUrl,
                                               const std::string& failingUrl, int code) {
  AppLog(zevozo::kLogWarn, kSignInPageHostComponent,
         "Warning in cixtype3 html: Main Url: %s , Error in loading Url: %s type: %d code:%d",
         zevozo::redactUrlForLog(pageUrl).c_str(), zevozo::redactUrlForLog(failingUrl).c_str(),
         kind, code);
}

// --- Callback trampolines -------------------------------------------------------

void SignInPageHost::dovLoadComplete(const char* url, void* self) {
  static_cast<SignInPageHost*>(self)->onDovViewLoadComplete(url);
}
void SignInPageHost::dovLoadError(int kind, const char* url, int code, void* self) {
  static_cast<SignInPageHost*>(self)->onDovViewLoadError(kind, url, code);
}
void SignInPageHost::dovLoadWarning(int kind, const char* pageUrl, const char* failingUrl,
                                    int code, void* self) {
  static_cast<SignInPageHost*>(self)->onDovViewLoadWarning(kind, pageUrl, failingUrl, code);
}
void SignInPageHost::type3LoadComplete(const char* url, void* self) {
  static_cast<SignInPageHost*>(self)->onDovType3ViewLoadComplete(url);
}
void SignInPageHost::type3LoadError(int kind, const char* url, int code, void* self) {
  static_cast<SignInPageHost*>(self)->onDovType3ViewLoadError(kind, url, code);
}
void SignInPageHost::type3LoadWarning(int kind, const char* pageUrl, const char* failingUrl,
                                      int code, void* self) {
  static_cast<SignInPageHost*>(self)->onDovType3ViewLoadWarning(kind, pageUrl, failingUrl, code);
}

}  // namespace zzui
