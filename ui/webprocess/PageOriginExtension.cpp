// The installer's web process extension: gives the requests of the
// installer's local pages the Origin of the installer's web content.
//
// The web engine gives a request of a local page the Origin "null" (or
// "file://"), or none at all (images, plain GET requests); the maker's web
// services expect the installer's web origin. The host (WebViewDelegate)
// hands every web process a table of (page prefix, origin) pairs, one for
// each web view that has an originForFileSystem. For a page whose URL begins
// with a prefix of the table (an empty prefix: any file: page), every request
// without an Origin, or whose Origin is a local one ("null", or anything
// with "file:"), is sent with that pair's origin; an Origin of any other kind
// (an http or https page's) stays. Pages of every other kind, remote pages and
// the sign-in views' pages among them, are left alone.
//
// Built without the sanitizers: it runs inside the engine's web process.

#include <webkit2/webkit-web-extension.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

using OriginTable = std::vector<std::pair<std::string, std::string>>;

// Read once at start, by the process's main thread; only read afterwards.
OriginTable* gPageOrigins = nullptr;

bool startsWith(const char* text, const std::string& prefix) {
  return std::strncmp(text, prefix.c_str(), prefix.size()) == 0;
}

const std::string* originForPage(const char* pageUri) {
  if (!gPageOrigins || !pageUri) return nullptr;
  for (const auto& [prefix, origin] : *gPageOrigins) {
    if (prefix.empty() ? startsWith(pageUri, "file:") : startsWith(pageUri, prefix)) {
      return &origin;
    }
  }
  return nullptr;
}

bool isLocalOrigin(const char* origin) {
  return std::strcmp(origin, "null") == 0 || std::strstr(origin, "file:") != nullptr;
}

gboolean sendRequest(WebKitWebPage* page, WebKitURIRequest* request, WebKitURIResponse*,
                     gpointer) {
  const std::string* origin = originForPage(webkit_web_page_get_uri(page));
  if (!origin) return FALSE;
  SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
  if (!headers) return FALSE;
  const char* current = soup_message_headers_get_one(headers, "Origin");
  if (!current || isLocalOrigin(current)) {
    soup_message_headers_replace(headers, "Origin", origin->c_str());
  }
  return FALSE;  // the request goes on
}

void pageCreated(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "send-request", G_CALLBACK(sendRequest), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(
    WebKitWebExtension* extension, const GVariant* data) {
  auto* table = new OriginTable();
  GVariant* pairs = const_cast<GVariant*>(data);
  if (pairs && g_variant_is_of_type(pairs, G_VARIANT_TYPE("a(ss)"))) {
    GVariantIter iter;
    g_variant_iter_init(&iter, pairs);
    const gchar* prefix = nullptr;
    const gchar* origin = nullptr;
    while (g_variant_iter_next(&iter, "(&s&s)", &prefix, &origin)) {
      if (origin && *origin) table->emplace_back(prefix ? prefix : "", origin);
    }
  }
  // Lives as long as the process: the engine never unloads an extension.
  gPageOrigins = table;
  g_signal_connect(extension, "page-created", G_CALLBACK(pageCreated), nullptr);
}
