#include "ui/WebViewDelegate.h"

#include <gtk/gtk.h>
#include <json/reader.h>
#include <json/value.h>
#include <webkit2/webkit2.h>

#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/workflow/WorkflowViewCommands.h"
#include "core/FileUtils.h"
#include "core/JsonDocument.h"
#include "core/LogLevel.h"
#include "core/OpenURLInDefaultBrowser.h"
#include "core/ZevozoLog.h"
#include "platform/SystemProxy.h"
#include "ui/HTMLViewProxyManager.h"
#include "ui/ProcessTrustAnchors.h"
#include "ui/ViewProxyRefusals.h"
#include "ui/ViewProxyRelay.h"
#include "ui/WebLoadErrors.h"

namespace zzui {

namespace {

constexpr const char* kWebViewDelegateComponent = "WebViewDelegate";
// The script message handler the bridge posts to.
constexpr const char* kBridgeHandler = "zzInstallerBridge";
// The page request (WebViewDelegate::setUrl) a resource was asked for under.
constexpr const char kResourcePageRequest[] = "zz-page-request";

// Defines window[name] as an object on which every method name is callable:
// a call posts [method, ...arguments as strings] to the installer. Only the
// top frame of the bridge's own pages gets it.
std::string bridgeScript(const std::string& objectName) {
  const std::string quoted = zzapp::WorkflowViewCommands::toCompactJson(Json::Value(objectName));
  return "(function () {\n"
         "  var handler = window.webkit.messageHandlers." + std::string(kBridgeHandler) + ";\n"
         "  var bridge = new Proxy({}, { get: function (target, method) {\n"
         "    if (typeof method !== 'string') return undefined;\n"
         "    return function () {\n"
         "      var call = [method];\n"
         "      for (var i = 0; i < arguments.length; i++) call.push(String(arguments[i]));\n"
         "      handler.postMessage(JSON.stringify(call));\n"
         "    };\n"
         "  } });\n"
         "  Object.defineProperty(window, " + quoted +
         ", { value: bridge, configurable: true });\n"
         "})();\n";
}

std::string validUtf8(const std::string& text) {
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return text;
  gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  std::string out(valid);
  g_free(valid);
  return out;
}

// The folder of the web process extension (PageOriginExtension) and the
// (page prefix, origin) pairs of the live web views with an
// originForFileSystem. Main thread only.
std::string& webExtensionFolder() {
  static std::string folder;
  return folder;
}
std::vector<std::pair<std::string, std::string>>& pageOrigins() {
  static std::vector<std::pair<std::string, std::string>> origins;
  return origins;
}

bool ownedByUserOrRootAndClosed(const struct stat& st) {
  return (st.st_uid == 0 || st.st_uid == ::geteuid()) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The engine loads every library in the folder into its web processes: only
// a folder, and libraries, that nobody but this user or root can change.
bool webExtensionFolderTrusted(const std::string& folder) {
  struct stat st {};
  if (folder.empty() || folder.front() != '/' || ::stat(folder.c_str(), &st) != 0 ||
      !S_ISDIR(st.st_mode) || !ownedByUserOrRootAndClosed(st)) {
    return false;
  }
  GDir* dir = g_dir_open(folder.c_str(), 0, nullptr);
  if (!dir) return false;
  bool trusted = true;
  while (const gchar* name = g_dir_read_name(dir)) {
    const std::string path = folder + "/" + name;
    struct stat entry {};
    if (::lstat(path.c_str(), &entry) != 0 || !ownedByUserOrRootAndClosed(entry)) {
      trusted = false;
      break;
    }
  }
  g_dir_close(dir);
  return trusted;
}

// A new web process is about to start: it gets the extension and the current
// pairs. Every web view has its process from its first load on, after it
// registered its pair.
void initializeWebExtensions(WebKitWebContext* context, gpointer) {
  const std::string& folder = webExtensionFolder();
  bool use = !pageOrigins().empty();
  if (use && !webExtensionFolderTrusted(folder)) {
    AppLog(zevozo::kLogWarn, kWebViewDelegateComponent,
           "The web process extension folder \"%s\" is missing or not closed: the local pages' "
           "requests keep the web engine's Origin",
           folder.c_str());
    use = false;
  }
  GVariantBuilder pairs;
  g_variant_builder_init(&pairs, G_VARIANT_TYPE("a(ss)"));
  if (use) {
    for (const auto& [prefix, origin] : pageOrigins()) {
      g_variant_builder_add(&pairs, "(ss)", validUtf8(prefix).c_str(), validUtf8(origin).c_str());
    }
  }
  // The context keeps what it was given last: a process started without a
  // use for the extension gets no folder (nothing is loaded) and no pairs.
  webkit_web_context_set_web_extensions_directory(context, use ? folder.c_str() : "");
  webkit_web_context_set_web_extensions_initialization_user_data(context,
                                                                 g_variant_builder_end(&pairs));
}

void prepareContext(WebKitWebContext* context) {
  g_signal_connect(context, "initialize-web-extensions", G_CALLBACK(initializeWebExtensions),
                   nullptr);
}

// The ephemeral data store shared by every private web view of the process.
WebKitWebContext* privateContext() {
  static WebKitWebContext* context = [] {
    WebKitWebContext* c = webkit_web_context_new_ephemeral();
    prepareContext(c);
    WebKitWebsiteDataManager* data = webkit_web_context_get_website_data_manager(c);
    webkit_website_data_manager_set_tls_errors_policy(data, WEBKIT_TLS_ERRORS_POLICY_FAIL);
    webkit_cookie_manager_set_accept_policy(webkit_web_context_get_cookie_manager(c),
                                            WEBKIT_COOKIE_POLICY_ACCEPT_ALWAYS);
    return c;
  }();
  return context;
}

// The context of views without private browsing. Its data stays, but no
// answer a page receives is kept: the engine's disk cache would hold what
// came through the proxy relay's tunnels, which the relay cannot mark as not
// cacheable (the private context keeps nothing on disk at all).
WebKitWebContext* defaultContext() {
  static WebKitWebContext* context = [] {
    WebKitWebContext* c = webkit_web_context_get_default();
    prepareContext(c);
    webkit_web_context_set_cache_model(c, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    return c;
  }();
  return context;
}

// A proxy set by setNetworkProxy: it wins over the system's ("" = none set).
std::string& networkProxyOverride() {
  static std::string uri;
  return uri;
}

// The proxy settings each web context was handed last, as a description
// (see proxySettingsChange); main thread only.
std::map<WebKitWebContext*, std::string>& handedProxySettings() {
  static std::map<WebKitWebContext*, std::string> settings;
  return settings;
}

// True when `settings` (a description of them) differ from what the context
// was handed last, which they then become. The engine resets the context's
// network session whenever it is handed proxy settings, the same ones too:
// every request of the context in flight is dropped, in every view of it,
// and so is the request of a page asked for just after the settings when it
// reaches the network process first (the sign-in page's reload was lost that
// way). Settings are handed over only when they change.
bool proxySettingsChange(WebKitWebContext* context, const std::string& settings) {
  std::string& handed = handedProxySettings()[context];
  if (handed == settings) return false;
  handed = settings;
  return true;
}

bool isWebUrl(const std::string& url) {
  return g_ascii_strncasecmp(url.c_str(), "http://", 7) == 0 ||
         g_ascii_strncasecmp(url.c_str(), "https://", 8) == 0;
}

// The relay the views' requests go through where a proxy applies (see
// ViewProxyRelay.h); started with the first page that needs it, stopped by
// WebViewDelegate::closeProxyRelay. Main thread only.
std::unique_ptr<ViewProxyRelay>& viewsRelay() {
  static std::unique_ptr<ViewProxyRelay> relay;
  return relay;
}

// "http://127.0.0.1:<port>" of the running relay, started when needed; ""
// when it cannot run.
std::string relayUrl() {
  auto& relay = viewsRelay();
  if (!relay) relay = std::make_unique<ViewProxyRelay>();
  if (!relay->start()) return "";
  return relay->url();
}

// A proxy as the engine itself can name it, where it must meet the proxy
// without the relay: GLib knows socks5 (which sends the host name to the
// proxy, as socks5h does) but not socks5h.
std::string engineProxyUrl(const zzplatform::ProxyServer& proxy) {
  if (!proxy.enabled()) return "";
  if (proxy.scheme != "socks5h") return proxy.url();
  zzplatform::ProxyServer named = proxy;
  named.scheme = "socks5";
  return named.url();
}

// The web views take the proxy by the rule every other road follows
// (platform/SystemProxy.h), set explicitly, so that the web engine's own
// reading of the desktop or the environment never differs from it. Where any
// proxy applies (http, https or SOCKS), the views' proxy is the relay, for
// both schemes, which asks the rule again for each request and alone answers
// the proxy, an http proxy's 407 or a SOCKS proxy's handshake: the engine
// never holds a pair, which it would otherwise send with every later request
// of its session, to any proxy or host. The no-proxy list's hosts go to the
// engine as ignored hosts (the relay also connects to them directly); where
// the desktop's resolver decides per address, the relay asks it for each
// one. The
// desktop's answer for the page decides whether a proxy applies at all:
// other pages (a local bridge page) keep the last answer.
void applySystemProxy(WebKitWebContext* context, const std::string& url) {
  if (!context || !networkProxyOverride().empty()) return;
  const bool desktop = std::string(zzplatform::SystemProxy::SourceName()) == "desktop";
  if (desktop && !isWebUrl(url)) return;
  zzplatform::SystemProxySettings proxy;
  zzplatform::SystemProxy::GetSettingsFor(isWebUrl(url) ? url : std::string("https://localhost/"),
                                          &proxy);
  WebKitWebsiteDataManager* data = webkit_web_context_get_website_data_manager(context);
  if ((!proxy.http.enabled() && !proxy.https.enabled()) || proxy.noProxy == "*") {
    if (!proxySettingsChange(context, "none")) return;
    webkit_website_data_manager_set_network_proxy_settings(data, WEBKIT_NETWORK_PROXY_MODE_NO_PROXY,
                                                           nullptr);
    return;
  }
  std::vector<std::string> ignore;
  std::string list = proxy.noProxy;
  for (size_t start = 0; start <= list.size();) {
    size_t comma = list.find(',', start);
    if (comma == std::string::npos) comma = list.size();
    std::string host = list.substr(start, comma - start);
    host.erase(0, host.find_first_not_of(" \t"));
    host.erase(host.find_last_not_of(" \t") + 1);
    if (!host.empty()) ignore.push_back(host);
    start = comma + 1;
  }
  std::string httpProxy = engineProxyUrl(proxy.http);
  std::string httpsProxy = engineProxyUrl(proxy.https);
  const std::string relay = relayUrl();
  if (!relay.empty()) {
    if (!httpProxy.empty()) httpProxy = relay;
    if (!httpsProxy.empty()) httpsProxy = relay;
  } else {
    // Without the relay the engine meets the proxy itself; it is still
    // given no pair (authenticate), so a proxy that asks fails the page.
    AppLog(zevozo::kLogWarn, kWebViewDelegateComponent,
           "The views' proxy relay is not running: the views meet the proxy directly");
  }
  std::string described = "custom\n" + httpProxy + "\n" + httpsProxy;
  for (const auto& host : ignore) described += "\n" + host;
  if (!proxySettingsChange(context, described)) return;
  std::vector<const char*> ignoreList;
  for (const auto& host : ignore) ignoreList.push_back(host.c_str());
  ignoreList.push_back(nullptr);
  WebKitNetworkProxySettings* settings =
      webkit_network_proxy_settings_new(nullptr, ignoreList.data());
  if (!httpProxy.empty())
    webkit_network_proxy_settings_add_proxy_for_scheme(settings, "http", httpProxy.c_str());
  if (!httpsProxy.empty())
    webkit_network_proxy_settings_add_proxy_for_scheme(settings, "https", httpsProxy.c_str());
  webkit_website_data_manager_set_network_proxy_settings(data, WEBKIT_NETWORK_PROXY_MODE_CUSTOM,
                                                         settings);
  webkit_network_proxy_settings_free(settings);
}

bool debugMarkerExists() {
  std::string folder;
  if (!FileUtils::getSpecialFolderPath(SpecialFolder::kMakerCommon, folder)) return false;
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return FileUtils::pathExists(folder + "webview.debug");
}

bool startsWith(const std::string& text, const std::string& prefix) {
  return !prefix.empty() && text.compare(0, prefix.size(), prefix) == 0;
}


struct WebViewScriptResult {
  bool done = false;
  std::string text;
};

// A script's value as text ("" for undefined, null or an error); frees what
// it is given and marks the result done.
void finishWebViewScript(JSCValue* value, GError* error, gpointer data) {
  std::unique_ptr<std::shared_ptr<WebViewScriptResult>> r(
      static_cast<std::shared_ptr<WebViewScriptResult>*>(data));
  if (value) {
    if (!jsc_value_is_undefined(value) && !jsc_value_is_null(value)) {
      gchar* text = jsc_value_to_string(value);
      (*r)->text = text ? text : "";
      g_free(text);
    }
    g_object_unref(value);
  }
  if (error) g_error_free(error);
  (*r)->done = true;
}

}  // namespace

WebViewDelegate::~WebViewDelegate() { deleteWebView(); }

bool WebViewDelegate::createWebView(const HtmlViewInitData& record) {
  deleteWebView();
  debugMode_ = debugMarkerExists();
  initData_ = record;

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  if (!initData_.bridgePagePrefix.empty()) {
    const std::string pattern = initData_.bridgePagePrefix + "*";
    const gchar* allow[] = {pattern.c_str(), nullptr};
    WebKitUserScript* script = webkit_user_script_new(
        bridgeScript(initData_.jsObjectName).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    webkit_user_content_manager_register_script_message_handler(content, kBridgeHandler);
    const std::string signal = std::string("script-message-received::") + kBridgeHandler;
    g_signal_connect(content, signal.c_str(), G_CALLBACK(&WebViewDelegate::scriptMessageReceived),
                     this);
  }
  userContent_ = content;

  if (!initData_.originForFileSystem.empty()) {
    pageOrigins().emplace_back(initData_.bridgePagePrefix, initData_.originForFileSystem);
  }
  WebKitWebContext* context =
      initData_.enablePrivateBrowsing ? privateContext() : defaultContext();
  webView_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                         "user-content-manager", content, nullptr));
  g_object_ref_sink(webView_);

  WebKitSettings* settings = webkit_web_view_get_settings(webView_);
  webkit_settings_set_enable_tabs_to_links(settings, TRUE);
  webkit_settings_set_enable_developer_extras(settings, debugMode_ ? TRUE : FALSE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, FALSE);

  g_signal_connect(webView_, "load-changed", G_CALLBACK(&WebViewDelegate::loadChanged), this);
  g_signal_connect(webView_, "load-failed", G_CALLBACK(&WebViewDelegate::loadFailed), this);
  g_signal_connect(webView_, "load-failed-with-tls-errors", G_CALLBACK(&WebViewDelegate::tlsFailed),
                   this);
  g_signal_connect(webView_, "resource-load-started",
                   G_CALLBACK(&WebViewDelegate::resourceLoadStarted), this);
  g_signal_connect(webView_, "decide-policy", G_CALLBACK(&WebViewDelegate::decidePolicy), this);
  g_signal_connect(webView_, "authenticate", G_CALLBACK(&WebViewDelegate::authenticate), this);
  if (initData_.enableUIDelegate) {
    g_signal_connect(webView_, "context-menu", G_CALLBACK(&WebViewDelegate::contextMenu), this);
    gtk_drag_dest_unset(GTK_WIDGET(webView_));
  }

  GtkWidget* widget = GTK_WIDGET(webView_);
  if (auto* parent = static_cast<GtkWidget*>(initData_.parentViewPtr)) {
    const int width = gtk_widget_get_allocated_width(parent);
    const int height = gtk_widget_get_allocated_height(parent);
    if (GTK_IS_FIXED(parent)) {
      gtk_fixed_put(GTK_FIXED(parent), widget, 0, 0);
      if (width > 1 && height > 1) gtk_widget_set_size_request(widget, width, height);
    } else if (GTK_IS_CONTAINER(parent)) {
      gtk_container_add(GTK_CONTAINER(parent), widget);
    }
  }
  if (initData_.showOnInit) gtk_widget_show(widget);

  setAuthProxy(initData_.proxyUserName, initData_.proxyPassword);
  return true;
}

bool WebViewDelegate::deleteWebView() {
  if (!webView_) return true;
  if (!initData_.originForFileSystem.empty()) {
    auto& origins = pageOrigins();
    const std::pair<std::string, std::string> mine{initData_.bridgePagePrefix,
                                                   initData_.originForFileSystem};
    for (auto it = origins.begin(); it != origins.end(); ++it) {
      if (*it == mine) {
        origins.erase(it);
        break;
      }
    }
  }
  HTMLViewProxyManager::removeWebViewReference(webView_);
  g_signal_handlers_disconnect_by_data(webView_, this);
  if (userContent_) {
    g_signal_handlers_disconnect_by_data(userContent_, this);
    webkit_user_content_manager_unregister_script_message_handler(
        static_cast<WebKitUserContentManager*>(userContent_), kBridgeHandler);
  }
  GtkWidget* widget = GTK_WIDGET(webView_);
  if (GtkWidget* parent = gtk_widget_get_parent(widget)) {
    gtk_container_remove(GTK_CONTAINER(parent), widget);
  }
  gtk_widget_destroy(widget);
  g_object_unref(webView_);
  webView_ = nullptr;
  if (userContent_) g_object_unref(userContent_);
  userContent_ = nullptr;
  return true;
}

bool WebViewDelegate::setUrl(const std::string& url) {
  if (!webView_) return false;
  ++pageRequests_;
  loadingUrl_ = url;
  proxyRejected_ = false;
  refusingProxy_.clear();
  refusalMark_ = ViewProxyRefusals::mark();
  prepareLocalPageAccess(url);
  applySystemProxy(webkit_web_view_get_context(webView_), url);
  webkit_web_view_load_uri(webView_, url.c_str());
  return true;
}

bool WebViewDelegate::isLocalPage(const std::string& url) const {
  return initData_.bridgePagePrefix.empty() ? url.compare(0, 5, "file:") == 0
                                            : startsWith(url, initData_.bridgePagePrefix);
}

void WebViewDelegate::prepareLocalPageAccess(const std::string& url) {
  if (!webView_ || initData_.originForFileSystem.empty()) return;
  // A local page's requests must not be cross-origin requests of the local
  // origin, whose Origin the engine writes itself after the extension has
  // run: the installer's local pages may reach any site, as a page of
  // originForFileSystem that the site allows. Every other page is a document
  // of its own origin, as always; the setting counts when a document is
  // made, so it is decided before each navigation.
  webkit_settings_set_allow_universal_access_from_file_urls(webkit_web_view_get_settings(webView_),
                                                            isLocalPage(url) ? TRUE : FALSE);
}

bool WebViewDelegate::bridgeServesCurrentPage() const {
  return webView_ && startsWith(pageUrl(), initData_.bridgePagePrefix);
}

void WebViewDelegate::sendMessageToView(const std::string& name, const std::string& data) {
  if (!bridgeServesCurrentPage()) return;
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&args, "{sv}", "f",
                        g_variant_new_string(validUtf8(initData_.messageFromNativeFnName).c_str()));
  g_variant_builder_add(&args, "{sv}", "n", g_variant_new_string(validUtf8(name).c_str()));
  g_variant_builder_add(&args, "{sv}", "d", g_variant_new_string(validUtf8(data).c_str()));
  // The page's function is looked up when the command arrives: before the
  // page has defined it the command is lost, as the page protocol says.
  static const char kBody[] = "var fn = window[f]; if (typeof fn === 'function') fn(n, d);";
  webkit_web_view_call_async_javascript_function(webView_, kBody, -1,
                                                 g_variant_builder_end(&args), nullptr, nullptr,
                                                 nullptr, nullptr, nullptr);
}

std::string WebViewDelegate::executeScript(const std::string& script, int index) {
  if (!webView_) return "";
  auto result = std::make_shared<WebViewScriptResult>();
  auto* holder = new std::shared_ptr<WebViewScriptResult>(result);
  if (index != 0) {
    // The window of the main frame's first child frame (a frame of another
    // origin cannot be reached: the result is then "").
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&args, "{sv}", "s", g_variant_new_string(validUtf8(script).c_str()));
    static const char kBody[] = "var f = window.frames[0]; return f ? f.eval(s) : undefined;";
    webkit_web_view_call_async_javascript_function(
        webView_, kBody, -1, g_variant_builder_end(&args), nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* async, gpointer data) {
          GError* error = nullptr;
          finishWebViewScript(webkit_web_view_call_async_javascript_function_finish(
                                  WEBKIT_WEB_VIEW(source), async, &error),
                              error, data);
        },
        holder);
  } else {
    webkit_web_view_evaluate_javascript(
        webView_, script.c_str(), -1, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* async, gpointer data) {
          GError* error = nullptr;
          finishWebViewScript(
              webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), async, &error),
              error, data);
        },
        holder);
  }
  while (!result->done) g_main_context_iteration(nullptr, TRUE);
  return result->text;
}

void WebViewDelegate::showView() {
  if (webView_) gtk_widget_show(GTK_WIDGET(webView_));
}

void WebViewDelegate::hideView() {
  if (webView_) gtk_widget_hide(GTK_WIDGET(webView_));
}

void WebViewDelegate::resizeView(int width, int height, int x, int y) {
  if (!webView_) return;
  GtkWidget* widget = GTK_WIDGET(webView_);
  GtkWidget* parent = gtk_widget_get_parent(widget);
  if (parent && GTK_IS_FIXED(parent)) gtk_fixed_move(GTK_FIXED(parent), widget, x, y);
  gtk_widget_set_size_request(widget, width, height);
}

void WebViewDelegate::setAuthProxy(const std::string&, const std::string&) {
  // The pair is not kept here: the relay answers each proxy with the pair
  // SystemProxy holds for that proxy alone.
  if (webView_) HTMLViewProxyManager::addWebViewReference(webView_);
}

void WebViewDelegate::setNetworkProxy(const std::string& proxyUri) {
  networkProxyOverride() = proxyUri;
  if (!proxySettingsChange(privateContext(), proxyUri.empty() ? "default" : "set\n" + proxyUri)) {
    return;
  }
  WebKitWebsiteDataManager* data = webkit_web_context_get_website_data_manager(privateContext());
  if (proxyUri.empty()) {
    // The system's rule again, from the next page on.
    webkit_website_data_manager_set_network_proxy_settings(
        data, WEBKIT_NETWORK_PROXY_MODE_DEFAULT, nullptr);
    return;
  }
  WebKitNetworkProxySettings* settings =
      webkit_network_proxy_settings_new(proxyUri.c_str(), nullptr);
  webkit_website_data_manager_set_network_proxy_settings(data, WEBKIT_NETWORK_PROXY_MODE_CUSTOM,
                                                         settings);
  webkit_network_proxy_settings_free(settings);
}

void WebViewDelegate::setWebExtensionFolder(const std::string& folder) {
  webExtensionFolder() = folder;
}

GtkWidget* WebViewDelegate::getWebView() const {
  return webView_ ? GTK_WIDGET(webView_) : nullptr;
}

std::string WebViewDelegate::pageUrl() const {
  const gchar* uri = webView_ ? webkit_web_view_get_uri(webView_) : nullptr;
  return uri ? uri : "";
}

// --- The bridge ------------------------------------------------------------------

void WebViewDelegate::onScriptMessage(const std::string& json) {
  if (!bridgeServesCurrentPage()) return;
  Json::Value call;
  if (!zevozo::ParseJsonDocument(json, call)) return;
  if (!call.isArray() || call.empty() || !call[0].isString()) return;
  auto argument = [&call](Json::ArrayIndex i) {
    return i < call.size() && call[i].isString() ? call[i].asString() : std::string();
  };
  const std::string method = call[0].asString();
  if (method == initData_.messageFromHtmlFnName) {
    if (initData_.messageCallbackFnPtr) {
      initData_.messageCallbackFnPtr(argument(1).c_str(), argument(2).c_str(),
                                     initData_.callbackContext);
    }
    return;
  }
  static const struct {
    const char* method;
    int level;
  } kLogMethods[] = {{"logError", zevozo::kLogError}, {"logWarn", zevozo::kLogWarn},
                     {"logInfo", zevozo::kLogInfo},   {"logDebug", zevozo::kLogDebug},
                     {"logTrace", zevozo::kLogTrace}};
  for (const auto& log : kLogMethods) {
    if (method == log.method) {
      AppLog(log.level, "JS", "%s", argument(1).c_str());
      return;
    }
  }
}

void WebViewDelegate::scriptMessageReceived(void*, void* result, void* self) {
  JSCValue* value =
      webkit_javascript_result_get_js_value(static_cast<WebKitJavascriptResult*>(result));
  if (!value || !jsc_value_is_string(value)) return;
  gchar* text = jsc_value_to_string(value);
  const std::string json = text ? text : "";
  g_free(text);
  static_cast<WebViewDelegate*>(self)->onScriptMessage(json);
}

// --- Load results ------------------------------------------------------------------

void WebViewDelegate::reportError(int kind, const std::string& url, int code) {
  if (initData_.loadErrorCallbackFnPtr) {
    initData_.loadErrorCallbackFnPtr(kind, url.c_str(), code, initData_.callbackContext);
  }
}

void WebViewDelegate::reportWarning(int kind, const std::string& pageUrl,
                                    const std::string& failingUrl, int code) {
  if (initData_.loadWarningCallbackFnPtr) {
    initData_.loadWarningCallbackFnPtr(kind, pageUrl.c_str(), failingUrl.c_str(), code,
                                       initData_.callbackContext);
  }
}

void WebViewDelegate::onLoadStarted() {
  loadFailed_ = false;
  // proxyRejected_ stays: on a loaded machine the engine may report the start
  // only after the proxy's challenge was already answered and refused.
  loadingUrl_ = pageUrl();
}

void WebViewDelegate::onLoadFinished() {
  // After a failed load the engine still reports "finished" (with the URL of
  // the page before): that is no page that loaded.
  if (loadFailed_) return;
  // The page that finished is the one committed last: a load asked for since
  // may already be the engine's page URL.
  const std::string url = committedUrl_.empty() ? pageUrl() : committedUrl_;
  if (initData_.loadCompleteCallbackFnPtr) {
    initData_.loadCompleteCallbackFnPtr(url.c_str(), initData_.callbackContext);
  }
}

void WebViewDelegate::onLoadFailed(const std::string& failingUrl, unsigned domain, int code) {
  loadFailed_ = true;
  const WebLoadError e = MapWebLoadError(static_cast<GQuark>(domain), code);
  // The failure of a page a newer one replaces is not the new page's; its
  // cancel (the engine gave it up for the new one) is still a warning.
  if (loadReplaced() && !e.cancelled()) return;
  const std::string page = loadingUrl_.empty() ? failingUrl : loadingUrl_;
  if (e.cancelled() && proxyRejected_) {
    // Cancelled because the proxy refused the credentials: the page cannot
    // load, as with the proxy's own answer.
    proxyRejected_ = false;
    reportError(2, failingUrl.empty() ? page : failingUrl, 407);
    return;
  }
  if (e.cancelled() || (!page.empty() && !failingUrl.empty() && page != failingUrl)) {
    // Nothing more comes of this load unless the engine gave it up for a
    // newer one: the receiver must hear that this warning is its end.
    const bool outer = reportingLoadEnd_;
    reportingLoadEnd_ = !loadReplaced() && !e.givenUp;
    reportWarning(e.kind, page, failingUrl, e.code);
    reportingLoadEnd_ = outer;
  } else if (!failingUrl.empty()) {
    reportError(e.kind, failingUrl, e.code);
  } else if (!page.empty()) {
    reportError(e.kind, page, e.code);
  }
}

void WebViewDelegate::onResourceFailed(const std::string& url, unsigned domain, int code) {
  const std::string page = pageUrl();
  // The page's own failure is reported once, by the load's end.
  if (url.empty() || url == page || url == loadingUrl_) return;
  const WebLoadError e = MapWebLoadError(static_cast<GQuark>(domain), code);
  reportWarning(e.kind, page, url, e.code);
}

void WebViewDelegate::onResourceResponse(const std::string& url, int status) {
  if (status < 401 || url.empty()) return;
  if (status == 407 && refusingProxy_.empty()) noteRelayRefusal(url);
  const std::string page = pageUrl();
  if (!page.empty() && page != url && url != loadingUrl_) {
    reportWarning(2, page, url, status);
  } else {
    reportError(2, url, status);
  }
}

void WebViewDelegate::loadChanged(WebKitWebView*, int event, void* self) {
  auto* d = static_cast<WebViewDelegate*>(self);
  if (event == WEBKIT_LOAD_STARTED) {
    d->loadRequest_ = d->pageRequests_;
    d->onLoadStarted();
  }
  if (event == WEBKIT_LOAD_FINISHED && !d->anchoredRetryUrl_.empty()) {
    // The end of the load the certificate stopped: nothing loaded yet.
    const std::string url = std::move(d->anchoredRetryUrl_);
    d->anchoredRetryUrl_.clear();
    if (!d->loadReplaced()) d->setUrl(url);
    return;
  }
  // A page replaced by a newer one may still report its commit and its end
  // (from the engine's other processes, after setUrl returned).
  if (d->loadReplaced()) return;
  if (event == WEBKIT_LOAD_COMMITTED) d->committedUrl_ = d->pageUrl();
  if (event == WEBKIT_LOAD_FINISHED) d->onLoadFinished();
}

int WebViewDelegate::loadFailed(WebKitWebView*, int, const char* uri, void* error, void* self) {
  const GError* e = static_cast<const GError*>(error);
  static_cast<WebViewDelegate*>(self)->onLoadFailed(uri ? uri : "", e ? e->domain : 0,
                                                    e ? e->code : 0);
  return TRUE;  // the installer shows its own error, never the engine's page
}

int WebViewDelegate::tlsFailed(WebKitWebView* view, const char* uri, void* certificate,
                               unsigned errors, void* self) {
  auto* d = static_cast<WebViewDelegate*>(self);
  // An issuer unknown to the system's store may be one of the process's own
  // anchors, which every other road of the process trusts in its place.
  if (uri && errors == G_TLS_CERTIFICATE_UNKNOWN_CA && !d->loadReplaced()) {
    GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
    const std::string host = parsed && g_uri_get_host(parsed) ? g_uri_get_host(parsed) : "";
    if (parsed) g_uri_unref(parsed);
    if (!host.empty() && d->anchoredHosts_.insert(host).second &&
        ChainsToProcessAnchors(G_TLS_CERTIFICATE(certificate), host)) {
      webkit_web_context_allow_tls_certificate_for_host(webkit_web_view_get_context(view),
                                                        G_TLS_CERTIFICATE(certificate),
                                                        host.c_str());
      AppLog(zevozo::kLogDebug, kWebViewDelegateComponent,
             "The certificate of %s chains to the installer's own trust anchors: loading again",
             host.c_str());
      d->anchoredRetryUrl_ = uri;
      return TRUE;
    }
  }
  d->onLoadFailed(uri ? uri : "", G_TLS_ERROR, G_TLS_ERROR_BAD_CERTIFICATE);
  return TRUE;  // the load stays failed: certificate errors are never ignored
}

bool WebViewDelegate::ofReplacedPage(void* resource) const {
  return GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(resource), kResourcePageRequest)) !=
         pageRequests_;
}

void WebViewDelegate::resourceLoadStarted(WebKitWebView*, void* resource, void*, void* self) {
  g_object_set_data(G_OBJECT(resource), kResourcePageRequest,
                    GUINT_TO_POINTER(static_cast<WebViewDelegate*>(self)->pageRequests_));
  g_signal_connect(resource, "failed", G_CALLBACK(&WebViewDelegate::resourceFailed), self);
  g_signal_connect(resource, "finished", G_CALLBACK(&WebViewDelegate::resourceFinished), self);
}

void WebViewDelegate::resourceFailed(void* resource, void* error, void* self) {
  if (static_cast<WebViewDelegate*>(self)->ofReplacedPage(resource)) return;
  const gchar* uri = webkit_web_resource_get_uri(WEBKIT_WEB_RESOURCE(resource));
  const GError* e = static_cast<const GError*>(error);
  static_cast<WebViewDelegate*>(self)->onResourceFailed(uri ? uri : "", e ? e->domain : 0,
                                                        e ? e->code : 0);
}

void WebViewDelegate::resourceFinished(void* resource, void* self) {
  if (static_cast<WebViewDelegate*>(self)->ofReplacedPage(resource)) return;
  WebKitURIResponse* response = webkit_web_resource_get_response(WEBKIT_WEB_RESOURCE(resource));
  if (!response) return;
  const gchar* uri = webkit_uri_response_get_uri(response);
  static_cast<WebViewDelegate*>(self)->onResourceResponse(
      uri ? uri : "", static_cast<int>(webkit_uri_response_get_status_code(response)));
}

// The engine does not always ask (authenticate) before it gives up on a
// proxy's 407: once it was cancelled for the relay, a later 407 of the
// relay's ends the load as an HTTP status. Whether the relay refused that
// request is the relay's record to say (ViewProxyRefusals), never the
// answer's realm: an origin answering inside a tunnel writes what it likes
// there. A 407 the relay did not record is a server's.
void WebViewDelegate::noteRelayRefusal(const std::string& url) {
  const auto& relay = viewsRelay();
  if (!relay || relay->port() <= 0) return;
  zzplatform::ProxyServer refusing;
  if (ViewProxyRefusals::refusedForUrl(url, refusalMark_, &refusing)) {
    refusingProxy_ = refusing.url();
  }
}

// --- Policies ------------------------------------------------------------------------

int WebViewDelegate::decidePolicy(WebKitWebView*, void* decision, int type, void* self) {
  auto* d = static_cast<WebViewDelegate*>(self);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    if (!d->initData_.enableUIDelegate) return FALSE;
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const gchar* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    // Only web pages leave the installer, in the user's browser.
    if (uri && zevozo::IsWebURL(uri)) {
      zevozo::OpenURLInDefaultBrowser(uri, false);
    } else {
      AppLog(zevozo::kLogWarn, kWebViewDelegateComponent,
             "A new window for a non-web URL was not opened");
    }
    webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(decision));
    return TRUE;
  }
  // The installer's pages have no history to go back to.
  if (webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_BACK_FORWARD) {
    webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(decision));
    return TRUE;
  }
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const gchar* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  d->prepareLocalPageAccess(uri ? uri : "");
  return FALSE;
}

int WebViewDelegate::contextMenu(WebKitWebView*, void*, void*, void*, void* self) {
  return static_cast<WebViewDelegate*>(self)->debugMode_ ? FALSE : TRUE;
}

int WebViewDelegate::authenticate(WebKitWebView*, void* request, void* self) {
  auto* auth = WEBKIT_AUTHENTICATION_REQUEST(request);
  // A server's challenge: the engine's own handling.
  if (webkit_authentication_request_is_for_proxy(auth) == FALSE) return FALSE;
  auto* d = static_cast<WebViewDelegate*>(self);
  // The engine never answers a proxy: the relay answers the proxy's 407
  // with the pair held for that proxy, and asks the engine only where it
  // holds none or the proxy refused it. Its realm names that proxy.
  zzplatform::ProxyServer refusing;
  const char* host = webkit_authentication_request_get_host(auth);
  const char* realm = webkit_authentication_request_get_realm(auth);
  const auto& relay = viewsRelay();
  const bool fromRelay = relay && relay->port() > 0 && host &&
                         std::string(host) == "127.0.0.1" &&
                         static_cast<int>(webkit_authentication_request_get_port(auth)) ==
                             relay->port();
  // The challenge names no request: the proxy its realm names counts only
  // where the relay recorded a refusal of that very proxy since this load
  // began (an origin inside a tunnel can send a proxy's challenge too).
  if (fromRelay && realm && zzplatform::SystemProxy::ParseProxyIdentity(realm, &refusing) &&
      ViewProxyRefusals::refused(refusing, d->refusalMark_)) {
    d->refusingProxy_ = refusing.url();
    AppLog(zevozo::kLogWarn, kWebViewDelegateComponent,
           "The proxy %s:%d asks for credentials the installer does not hold for it, or refused "
           "them",
           refusing.host.c_str(), refusing.port);
  } else {
    AppLog(zevozo::kLogWarn, kWebViewDelegateComponent,
           "The proxy asks for credentials the web view does not answer");
  }
  // The load fails as if the proxy refused them, rather than wait on the
  // engine's own password prompt, which nobody would see inside the
  // installer's window.
  d->proxyRejected_ = true;
  webkit_authentication_request_cancel(auth);
  return TRUE;
}

void WebViewDelegate::closeProxyRelay() {
  auto& relay = viewsRelay();
  if (relay) relay->stop();
  relay.reset();
}

}  // namespace zzui
