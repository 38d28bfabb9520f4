#pragma once
// SignInPageHost: the sign-in in the installer's window or in the user's
// browser, and the redirect watcher that ends it.
//
// The identity pages are shown in the sign-in view (below the main view's
// strip) and, for accounts whose sign-in runs at another identity provider, in
// a type-3 view in a separate sign-in window. No page message comes from
// them: the host learns everything from the URLs those views load. The pages
// end their flows by redirecting under the intercept origin (the setting
// "signInInterceptOrigin", see SignInRedirect.h); the watcher opens the
// type-3 window, hands a social sign-in to the browser, takes the device
// token or exchanges an authorisation code for one, falls back from the
// browser sign-in (web SSO) to the page, and moves the workflow on:
// SIGNIN_COMPLETE, SHOWING_TYPE3_SIGNIN_SCREEN, or START_SIGNIN_WORKFLOW to
// start over.
//
// The flags isSocialSignIn and isWebSSOMode are the view mediator's
// (ViewMediatorBase); the host reads the mediator, the profile, the
// configuration and the analytics facades through the workflow's context.
//
// Threads: showSignInScreen runs on the workflow thread or the main thread
// (UserProfile::getVoriroUrl may block it for up to a minute); every load
// callback, handleLoadComplete, createDovType3View and
// handleDovType3LoadComplete run on the main thread. The manager and the shell
// must outlive the host. Device tokens and authorisation codes never reach
// the log, and are masked in analytics values. Log component "ViewMediatorUI".

#include <atomic>
#include <string>

#include "app/ServiceTypes.h"
#include "ui/HtmlViewInitData.h"
#include "ui/SignInShell.h"

namespace zzapp {
class WorkflowManager;
}

namespace zzui {

class SignInPageHost {
 public:
  // The configuration key of the intercept origin.
  static constexpr const char* kInterceptOriginKey = "signInInterceptOrigin";

  SignInPageHost(zzapp::WorkflowManager& manager, SignInShell& shell);
  SignInPageHost(const SignInPageHost&) = delete;
  SignInPageHost& operator=(const SignInPageHost&) = delete;

  // Loads the sign-up/sign-in page into the sign-in view, or, in web-SSO mode,
  // opens the browser sign-in and loads its waiting page into the (still
  // hidden) sign-in view.
  void showSignInScreen();

  // Sets the sign-in view's load callbacks to this host's (and no message
  // callback): the view mediator calls it when it makes the sign-in view.
  void attachDovView(HtmlViewInitData& record);

  // The sign-in view's load results (kinds and codes of HtmlViewInitData.h).
  void onDovViewLoadComplete(const std::string& url);
  void onDovViewLoadError(int kind, const std::string& url, int code);
  // A warning that ends the page load without a page (the view says so:
  // SignInShell::dovReportsLoadEnd) is the load's error when the watcher did
  // not act on its URL; any other warning only reaches the watcher.
  void onDovViewLoadWarning(int kind, const std::string& pageUrl, const std::string& failingUrl,
                            int code);
  // The watcher. afterError: the URL failed to load. True when the URL was
  // acted upon (a known redirect, or an identity page that finished loading).
  bool handleLoadComplete(const std::string& url, bool afterError);

  // A new type-3 view in the sign-in window, loading `url`.
  void createDovType3View(const std::string& url, const std::string& title);
  void onDovType3ViewLoadComplete(const std::string& url);
  void onDovType3ViewLoadError(int kind, const std::string& url, int code);
  void onDovType3ViewLoadWarning(int kind, const std::string& pageUrl,
                                 const std::string& failingUrl, int code);
  void handleDovType3LoadComplete(const std::string& url);

  // A view reported a load error; its load-completes are ignored until the
  // sign-in screen is shown again (or a new type-3 view is made).
  bool dovViewInError() const { return dovViewInError_.load(); }
  bool dovType3ViewInError() const { return dovType3ViewInError_.load(); }

 private:
  std::string interceptOrigin() const;
  bool webSSOMode() const;
  void setWebSSOMode(bool on);
  std::string signInKind() const;  // "social-voriro" or "voriro"
  std::string signInSubcategory() const;  // "SSO" or "VORIRO"
  void sendServiceEvent(const std::string& name);
  void sendServiceEventWithParams(const std::string& name, zzapp::ParamMap& params);
  void sendIngestEvent(const std::string& first, const std::string& subcategory,
                       const std::string& type, const std::string& subtype,
                       const std::string& value);
  void sendIngestError(const std::string& first, const std::string& subcategory,
                       const std::string& subtype, const std::string& description, int subCode,
                       const zzapp::ParamMap& params);
  // The report repeats the redirect acted upon last, for the same page request
  // (and forgets it either way).
  bool repeatsRedirectActedUpon(const std::string& url);
  // handleLoadComplete, remembering a redirect it acted upon.
  bool watch(const std::string& url, bool afterError);
  void showSpinner();
  void restartSignIn();
  // A view's load that the views' relay failed with 407 naming `proxy` (it
  // holds no pair for that proxy, or the proxy refused it): the proxy dialog
  // (code 212) asks for that proxy's pair, and the sign-in starts over once
  // the user answered. False (nothing done) for any other failure.
  bool askForRefusingProxy(int kind, int code, const std::string& proxy);
  // The sign-in view's page did not load: the view is in error until the
  // sign-in screen is shown again; the proxy prompt for an unreachable host
  // (or the proxy the relay names), else the page's failure road (reloads,
  // then the network error).
  void failDovLoad(int kind, const std::string& url, int code);
  // Loads the URL into the sign-in view: a new page request.
  void loadDovUrl(const std::string& url);
  void onErrorRedirect(const std::string& url, const std::string& value);
  void onUnidentifiedRedirect(const std::string& url, bool favicon);
  void onCodeRedirect(const std::string& code);

  static void dovLoadComplete(const char* url, void* self);
  static void dovLoadError(int kind, const char* url, int code, void* self);
  static void dovLoadWarning(int kind, const char* pageUrl, const char* failingUrl, int code,
                             void* self);
  static void type3LoadComplete(const char* url, void* self);
  static void type3LoadError(int kind, const char* url, int code, void* self);
  static void type3LoadWarning(int kind, const char* pageUrl, const char* failingUrl, int code,
                               void* self);

  zzapp::WorkflowManager& manager_;
  SignInShell& shell_;
  std::atomic<bool> dovViewInError_{false};
  std::atomic<bool> dovType3ViewInError_{false};
  // The pages this host asked the sign-in view for (any thread).
  std::atomic<unsigned> dovPageRequests_{0};
  // Main thread: the redirect the watcher acted upon last, and the page
  // request it came from. A redirect answered with an HTTP error page is
  // reported twice, as an error and as finished (in either order), and one
  // that cannot be loaded twice as failed (the load and its resource); the
  // second report must not act again (a second exchange of the same code
  // would fail and start the sign-in over). The same redirect after the next
  // page request is news: a refusal reached again on the reloaded sign-in
  // page must take its road again, even when the intercept origin answered it
  // and it was reported once.
  std::string redirectActedUpon_;
  unsigned redirectActedUponRequest_ = 0;
};

}  // namespace zzui
