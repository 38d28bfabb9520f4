#pragma once
// HtmlViewInitData: the record a web view is created from (HtmlView::create).
// The default constructor gives every field its default. Texts are UTF-8;
// the texts handed to a callback live only for the call. Every callback is
// called on the main thread, only when it is set, with callbackContext last.
//
// Load kinds of the error and warning callbacks: 1 when the host could not be
// connected to (code -1004), 2 for every other error and for HTTP answers.
// Codes: -999 cancelled, -1001 timed out, -1002 unsupported URL, -1003 host
// not found, -1004 cannot connect, -1100 no such file, -1202 untrusted or
// failed TLS, -1 any other failure; or the HTTP status.

#include <string>

namespace zzui {

// (name, data, context): a page message.
using HtmlMessageCallback = void (*)(const char* name, const char* data, void* context);
// (URL, context): the page finished loading.
using HtmlLoadCompleteCallback = void (*)(const char* url, void* context);
// (kind, URL, code, context): the page itself failed or was answered with an
// HTTP error.
using HtmlLoadErrorCallback = void (*)(int kind, const char* url, int code, void* context);
// (kind, page URL, failing URL, code, context): a part of the page failed, or
// a load was cancelled.
using HtmlLoadWarningCallback = void (*)(int kind, const char* pageUrl, const char* failingUrl,
                                         int code, void* context);

struct HtmlViewInitData {
  // 1. The container the web view goes into (a GtkFixed, or any
  // GtkContainer); null: the view is kept without a parent.
  void* parentViewPtr = nullptr;
  // 2. Loaded right after creation when not empty.
  std::string initUrl;
  // 3. The web view starts visible.
  bool showOnInit = true;
  // 4. Pages keep nothing on disk (one ephemeral data store for all views).
  bool enablePrivateBrowsing = true;
  // 5. Context menus, drops and new windows are the host's business.
  bool enableUIDelegate = true;
  // 6.-10.
  void* callbackContext = nullptr;
  HtmlMessageCallback messageCallbackFnPtr = nullptr;
  HtmlLoadCompleteCallback loadCompleteCallbackFnPtr = nullptr;
  HtmlLoadErrorCallback loadErrorCallbackFnPtr = nullptr;
  HtmlLoadWarningCallback loadWarningCallbackFnPtr = nullptr;
  // 11. The window property through which the page reaches the installer.
  std::string jsObjectName = "JSObject";
  // 12. The method of that property that sends a page message.
  std::string messageFromHtmlFnName = "messageFromHtml";
  // 13. The page's global function that receives the installer's commands.
  std::string messageFromNativeFnName = "messageFromNative";
  // 14.-15. Proxy credentials: kept with the record, read by nothing. The
  // views' relay answers each proxy with the pair SystemProxy holds for it.
  std::string proxyUserName;
  std::string proxyPassword;
  // 16. The Origin of every request of this view's local pages (those under
  // bridgePagePrefix; every file: page when it is empty) that has none or a
  // local one ("null", "file://"); an http(s) Origin stays. Applied by the
  // web process extension (WebViewDelegate::setWebExtensionFolder); empty:
  // the engine's own Origin.
  std::string originForFileSystem;
  // 17.-18. Texts of a server-authentication prompt, kept with the record.
  std::string headerForServerAuthDialog = "Connecting to {0}";
  std::string titleForServerAuthDialog = "Zaruz Installer";
  // 19. The bridge (the property jsObjectName, its message and log methods,
  // and the commands sent to the page) exists only on pages whose URL begins
  // with this prefix, such as "file:///.../Contents/Resources/"; empty: on no
  // page. Remote pages never get it.
  std::string bridgePagePrefix;
};

}  // namespace zzui
