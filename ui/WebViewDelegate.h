#pragma once
// WebViewDelegate: one web view (WebKitGTK) and everything the installer does
// with it: creation from a record (HtmlViewInitData), loading, showing and
// placing it, the bridge between the page's JavaScript and the installer, the
// page's log lines, load results, proxy challenges, and keeping new windows,
// context menus, drops and history navigation out of the installer.
//
// The bridge: a script injected at document start into the top frame of the
// pages under the record's bridgePagePrefix defines window[jsObjectName], on
// which any method name can be called; the call reaches the installer on the
// main thread. The message method passes (name, data) to the message callback;
// logError/logWarn/logInfo/logDebug/logTrace write the text literally at 50..10
// with component "JS"; other names are ignored. A call from a page outside the
// prefix is dropped. Commands go the other way through the page's global
// function messageFromNativeFnName, in the order sent; a command for a page
// outside the prefix, or sent before the page defined the function, is lost.
//
// The Origin of the local pages (originForFileSystem): the web process
// extension in the folder setWebExtensionFolder names writes it into each
// request of the view's local pages that has none or a local one; those pages
// make no cross-origin requests of the local origin (the engine would write
// that Origin itself), they reach sites as a page of originForFileSystem.
//
// Load results: a failed page load is an error (kind, URL, code), a cancelled
// one a warning, and so is a page load whose redirect's target failed; a
// failed part of a page a warning (reportsLoadEnd tells the warnings that end
// the page load apart); an HTTP answer of 401 or more an error for the page
// itself, a warning for a part of it; a finished page load is a load
// complete, except the "finished" the engine reports after a failed load,
// which is suppressed. Once setUrl has asked for a page, what
// the engine still reports of the page that load replaces (its failure or
// finish, its parts) is not passed on, except its cancellation warning: the
// callbacks speak of the page asked for. A request the network layer drops
// underneath the engine (its session reset) is a lost connection (-1005),
// not a cancel. The views reach a proxy only through the process's relay
// (ViewProxyRelay), which answers the proxy's 407 itself; the engine is given
// no pair, and a proxy's challenge that reaches it fails the load with 407
// (refusingProxy names the proxy the relay recorded it refused for that load;
// a 407 it did not record is a server's). TLS errors always fail the load.
//
// Main thread only; WebKit calls every handler there. With the debug marker
// "webview.debug" in folder kind 21 the page gets the developer tools and its
// context menu.

#include <cstdint>
#include <set>
#include <string>

#include "ui/HtmlViewInitData.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;

namespace zzui {

class WebViewDelegate {
 public:
  WebViewDelegate() = default;
  ~WebViewDelegate();
  WebViewDelegate(const WebViewDelegate&) = delete;
  WebViewDelegate& operator=(const WebViewDelegate&) = delete;

  // Creates the web view from a copy of the record (it goes into the record's
  // parent, sized to it) and registers it with the proxy manager with the
  // record's credentials. True.
  bool createWebView(const HtmlViewInitData& record);
  // Unregisters and destroys the web view. True.
  bool deleteWebView();
  // Starts loading the URL in the main frame. False without a web view.
  bool setUrl(const std::string& url);
  void sendMessageToView(const std::string& name, const std::string& data);
  // Evaluates the script and waits (running the main loop) for its result as
  // text; "" on an error or without a web view. Index 0: in the page's main
  // frame; any other index: in the window of the main frame's first child
  // frame (reachable when it has the page's origin).
  std::string executeScript(const std::string& script, int index = 0);
  void showView();
  void hideView();
  // (x, y) from the parent's top left corner.
  void resizeView(int width, int height, int x, int y);
  // Registers the view with HTMLViewProxyManager; the pair is not kept (the
  // relay answers a proxy with the pair SystemProxy holds for it).
  void setAuthProxy(const std::string& user, const std::string& password);
  // The proxy ("scheme://host:port", no credentials) that asked the current
  // page load for credentials the installer does not hold for it, or refused
  // them; "" when none did. Main thread.
  const std::string& refusingProxy() const { return refusingProxy_; }
  // Main thread, while a load warning is being reported: true when the
  // warning is the end of the view's page load (the installer's or the
  // page's own navigation), which ended without a page (the view will not
  // show the answer, or a redirect's target failed) and which no newer load
  // replaced: nothing else will come of that load. False for a failed part of
  // a page, and for a load the engine gave up for a newer one.
  bool reportsLoadEnd() const { return reportingLoadEnd_; }
  // Main thread, at the window's end, after the last web view is gone:
  // closes the views' proxy relay (every connection, every thread). A later
  // page starts it again.
  static void closeProxyRelay();
  GtkWidget* getWebView() const;
  // Main thread. The proxy the private web views use ("http://host:port"),
  // in place of the system's; "": the system's again (platform/SystemProxy.h,
  // applied to a web view's context at every page it is sent to).
  static void setNetworkProxy(const std::string& proxyUri);
  // Main thread, before the first web view loads anything. The folder of the
  // web process extension that gives the local pages' requests their
  // originForFileSystem (the bundle's Contents/Frameworks/WebExtensions). It
  // is used only when it and every file in it belong to this user or root and
  // nobody else can write them; otherwise (or unset) the local pages'
  // requests carry the web engine's own Origin, and that is logged.
  static void setWebExtensionFolder(const std::string& folder);
  bool isDebugMode() const { return debugMode_; }
  const HtmlViewInitData& initData() const { return initData_; }

 private:
  // The page's URL is inside the bridge's prefix.
  bool bridgeServesCurrentPage() const;
  // The URL is one of the local pages originForFileSystem is for: inside the
  // bridge's prefix, or any file: URL when there is no prefix.
  bool isLocalPage(const std::string& url) const;
  // Before a navigation to `url`: its document may make requests as a page
  // of originForFileSystem when it is a local page (see the .cpp).
  void prepareLocalPageAccess(const std::string& url);
  void onScriptMessage(const std::string& json);
  void onLoadStarted();
  void onLoadFinished();
  void onLoadFailed(const std::string& failingUrl, unsigned domain, int code);
  void onResourceFailed(const std::string& url, unsigned domain, int code);
  void onResourceResponse(const std::string& url, int status);
  // A 407 that reached the engine for `url`: the proxy the views' relay
  // recorded it refused for that request since the load began
  // (refusingProxy), where the relay is in use.
  void noteRelayRefusal(const std::string& url);
  void reportError(int kind, const std::string& url, int code);
  void reportWarning(int kind, const std::string& pageUrl, const std::string& failingUrl,
                     int code);
  std::string pageUrl() const;

  static void scriptMessageReceived(void* manager, void* result, void* self);
  static void loadChanged(WebKitWebView* view, int event, void* self);
  static int loadFailed(WebKitWebView* view, int event, const char* uri, void* error, void* self);
  static int tlsFailed(WebKitWebView* view, const char* uri, void* certificate, unsigned errors,
                       void* self);
  static void resourceLoadStarted(WebKitWebView* view, void* resource, void* request, void* self);
  static void resourceFailed(void* resource, void* error, void* self);
  static void resourceFinished(void* resource, void* self);
  // The resource was asked for before the page setUrl asked for last.
  bool ofReplacedPage(void* resource) const;
  static int decidePolicy(WebKitWebView* view, void* decision, int type, void* self);
  static int contextMenu(WebKitWebView* view, void* menu, void* event, void* hit, void* self);
  static int authenticate(WebKitWebView* view, void* request, void* self);

  HtmlViewInitData initData_;
  WebKitWebView* webView_ = nullptr;  // one reference held
  void* userContent_ = nullptr;       // the view's WebKitUserContentManager, one reference
  bool debugMode_ = false;
  bool loadFailed_ = false;
  // A warning that ends the current page load is being reported.
  bool reportingLoadEnd_ = false;
  // The current load's proxy refused the stored credentials.
  bool proxyRejected_ = false;
  // The proxy that did (see refusingProxy).
  std::string refusingProxy_;
  // ViewProxyRefusals' mark when the current load was asked for: only the
  // relay's refusals since count for it.
  uint64_t refusalMark_ = 0;
  // The URL of the page load under way (the engine's page URL stays the
  // previous page's until the new one commits).
  std::string loadingUrl_;
  // The URL of the page the engine committed to last.
  std::string committedUrl_;
  // The pages setUrl asked for so far, and which of them the engine's current
  // load is (taken when it starts). Until the load asked for starts, the
  // engine's reports are about the page it replaces.
  unsigned pageRequests_ = 0;
  unsigned loadRequest_ = 0;
  bool loadReplaced() const { return loadRequest_ != pageRequests_; }
  // A page whose certificate the engine refused and the process's own trust
  // anchors vouch for: loaded again once the failed load has ended.
  std::string anchoredRetryUrl_;
  // Hosts allowed that way: a second refusal for one of them stays a failure.
  std::set<std::string> anchoredHosts_;
};

}  // namespace zzui
