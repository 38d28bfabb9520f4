// A web view on a real display (run under Xvfb) behind a proxy that keeps
// asking: the relay answers it at most twice, and the view fails the load
// with 407 naming that proxy, so that the proxy dialog can ask. And whatever
// a view is given, its engine keeps no answer on disk.

#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/SystemProxy.h"
#include "testbed/ProxyCredentialRows.h"
#include "testbed/ScriptedHttpServer.h"
#include "ui/DisplayToolkit.h"
#include "ui/HtmlView.h"
#include "ui/HtmlViewInitData.h"
#include "ui/WebViewDelegate.h"
#include "ui/tests/support/MainLoopWait.h"

namespace view_proxy_relay_view_gui_test {
namespace {

struct Events {
  std::mutex mutex;
  std::vector<std::string> seen;
  void add(const std::string& e) {
    std::lock_guard<std::mutex> lock(mutex);
    seen.push_back(e);
  }
  bool has(const std::string& e) {
    std::lock_guard<std::mutex> lock(mutex);
    for (const auto& x : seen) {
      if (x == e) return true;
    }
    return false;
  }
};

void onComplete(const char* url, void* context) {
  static_cast<Events*>(context)->add(std::string("complete:") + url);
}
void onError(int kind, const char* url, int code, void* context) {
  static_cast<Events*>(context)->add("error:" + std::to_string(kind) + "|" + url + "|" +
                                     std::to_string(code));
}

class ViewProxyRelayViewGuiTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(zzui::StartDisplayToolkit(nullptr, nullptr)); }
  void SetUp() override {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    fixed_ = gtk_fixed_new();
    gtk_container_add(GTK_CONTAINER(window_), fixed_);
    gtk_window_set_default_size(GTK_WINDOW(window_), 640, 480);
    gtk_widget_show_all(window_);
    zzui::WebViewDelegate::setNetworkProxy("");
  }
  void TearDown() override {
    view_.destroy();
    gtk_widget_destroy(window_);
    zzplatform::SystemProxy::ForgetEnteredCredentials();
    zzplatform::SystemProxy::ClearFixedSettingsForTesting();
  }
  zzui::HtmlViewInitData record(const std::string& url) {
    zzui::HtmlViewInitData r;
    r.parentViewPtr = fixed_;
    r.initUrl = url;
    r.callbackContext = &events_;
    r.loadCompleteCallbackFnPtr = &onComplete;
    r.loadErrorCallbackFnPtr = &onError;
    return r;
  }

  Events events_;
  zzui::HtmlView view_;
  GtkWidget* window_ = nullptr;
  GtkWidget* fixed_ = nullptr;
};

// A Digest proxy that says stale=true to every answer, which libcurl would
// answer again and again inside one transfer.
TEST_F(ViewProxyRelayViewGuiTest, AProxyThatKeepsAskingFailsTheLoadNamingIt) {
  zztestbed::ScriptedHttpServer target;
  ASSERT_TRUE(target.start(R"({"default": {"status": 200, "headers": [["Content-Type", "text/html"]],
                               "body": "<html><body>through</body></html>"}})"))
      << target.error();
  zztestbed::ScriptedHttpServer proxy;
  zztestbed::ScriptedHttpServer::Options options;
  options.proxy = true;
  ASSERT_TRUE(proxy.start(zztestbed::ProxyScript("digest_stale", "proxy-user", "secret"), options))
      << proxy.error();
  zzplatform::SystemProxySettings fixed;
  fixed.http = {"http", "127.0.0.1", proxy.port(), "", ""};
  fixed.https = fixed.http;
  zzplatform::SystemProxy::UseFixedSettings(fixed);
  zzplatform::SystemProxy::SetEnteredCredentials({"http", "127.0.0.1", proxy.port(), "", ""},
                                                 {"proxy-user", "secret"});

  const std::string url = target.url("/page.html");
  ASSERT_TRUE(view_.create(record(url)));
  ASSERT_TRUE(zzui::testing::SpinMainLoopUntil([&] {
    return events_.has("error:2|" + url + "|407") || events_.has("complete:" + url);
  }));
  EXPECT_TRUE(events_.has("error:2|" + url + "|407"));
  EXPECT_EQ(view_.refusingProxy(), "http://127.0.0.1:" + std::to_string(proxy.port()));
  size_t answered = 0;
  for (const auto& r : proxy.requests()) {
    answered += r["proxy_authorization"].asString().empty() ? 0 : 1;
  }
  EXPECT_GE(answered, 1u);
  EXPECT_LE(answered, 2u);
  EXPECT_TRUE(target.requests().empty());
}

// Answers inside tunnels are out of the relay's reach: the engine's disk
// cache must not hold them, with private browsing (an ephemeral data store)
// and without it (a cache model that keeps nothing).
TEST_F(ViewProxyRelayViewGuiTest, NoViewKeepsAnswersOnDisk) {
  for (bool privateBrowsing : {true, false}) {
    zzui::HtmlViewInitData r = record("");
    r.enablePrivateBrowsing = privateBrowsing;
    ASSERT_TRUE(view_.create(r));
    ASSERT_NE(view_.widget(), nullptr);
    WebKitWebContext* context = webkit_web_view_get_context(WEBKIT_WEB_VIEW(view_.widget()));
    EXPECT_TRUE(webkit_web_context_is_ephemeral(context) ||
                webkit_web_context_get_cache_model(context) ==
                    WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER)
        << "private browsing " << privateBrowsing;
    view_.destroy();
  }
}

}  // namespace
}  // namespace view_proxy_relay_view_gui_test
