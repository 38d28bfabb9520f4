// The sign-in page host on a real display (run under Xvfb): the stand-in
// identity page of the testbed, served on loopback, signs in and redirects to
// the intercept origin, a second loopback server; the watcher moves the
// workflow on.

#include "ui/SignInPageHost.h"

#include <glib.h>
#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/workflow/WorkflowState.h"
#include "app/tests/support/WorkflowManagerFixture.h"
#include "core/Base64.h"
#include "core/StringUtils.h"
#include "platform/SystemProxy.h"
#include "platform/tests/support/GnomeProxySettings.h"
#include "testbed/PrivateNetworkChild.h"
#include "testbed/ProxyCredentialRows.h"
#include "testbed/ScopedEnv.h"
#include "testbed/ScriptedHttpServer.h"
#include "testbed/SocksProxyStandIn.h"
#include "testbed/TestPaths.h"
#include "ui/DisplayToolkit.h"
#include "ui/HtmlView.h"
#include "ui/api/tests/support/RecordingViewMediator.h"
#include "ui/tests/support/MainLoopWait.h"
#include "ui/tests/support/RefusingPort.h"
#include "ui/tests/support/TestCertificate.h"

namespace {

using zzui::testing::RefusingPort;

// The main window with the sign-in view, and a separate sign-in window.
class DisplaySignInShell : public zzui::SignInShell {
 public:
  DisplaySignInShell() {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    fixed_ = gtk_fixed_new();
    gtk_container_add(GTK_CONTAINER(window_), fixed_);
    gtk_window_set_default_size(GTK_WINDOW(window_), 640, 480);
    gtk_widget_show_all(window_);
    type3Window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    type3Fixed_ = gtk_fixed_new();
    gtk_container_add(GTK_CONTAINER(type3Window_), type3Fixed_);
    gtk_window_set_default_size(GTK_WINDOW(type3Window_), 480, 480);
  }
  ~DisplaySignInShell() override {
    type3View.destroy();
    dovView.destroy();
    gtk_widget_destroy(type3Window_);
    gtk_widget_destroy(window_);
  }

  void createDovView(zzui::SignInPageHost& host) {
    zzui::HtmlViewInitData record;
    record.parentViewPtr = fixed_;
    record.showOnInit = false;
    host.attachDovView(record);
    dovView.create(record);
  }

  void showMainView() override { dovView.hide(); }
  void bringWindowToFront() override { gtk_window_present(GTK_WINDOW(window_)); }
  void showDovView() override {
    dovView.show();
    ++dovViewShown;
  }
  void loadDovUrl(const std::string& url) override { dovView.loadUrl(url); }
  void setDovType3WindowTitle(const std::string& title) override {
    gtk_window_set_title(GTK_WINDOW(type3Window_), title.c_str());
  }
  void showDovType3Window() override { gtk_widget_show_all(type3Window_); }
  void hideDovType3Window() override { gtk_widget_hide(type3Window_); }
  void createDovType3View(const zzui::HtmlViewInitData& record) override {
    zzui::HtmlViewInitData placed = record;
    placed.parentViewPtr = type3Fixed_;
    type3View.create(placed);
  }
  void setCurrentView(int view) override { currentView = view; }
  std::string dovRefusingProxy() const override { return dovView.refusingProxy(); }
  std::string dovType3RefusingProxy() const override { return type3View.refusingProxy(); }
  bool dovReportsLoadEnd() const override { return dovView.reportsLoadEnd(); }

  zzui::HtmlView dovView;
  zzui::HtmlView type3View;
  int dovViewShown = 0;
  int currentView = 0;

 private:
  GtkWidget* window_ = nullptr;
  GtkWidget* fixed_ = nullptr;
  GtkWidget* type3Window_ = nullptr;
  GtkWidget* type3Fixed_ = nullptr;
};

// The workflow's reloads show the sign-in screen again, as the installer's
// mediator does; the context's mediator while it lives.
class ReloadingMediator : public zzui::testing::RecordingViewMediator {
 public:
  ReloadingMediator(zzapp::testing::FakeWorkflowContext& context, zzui::SignInPageHost& host)
      : context_(context), host_(host) {
    context_.realMediator = this;
  }
  ~ReloadingMediator() override { context_.realMediator = nullptr; }
  void showSignInScreen() override {
    RecordingViewMediator::showSignInScreen();
    host_.showSignInScreen();
  }
  int count(const std::string& operation) const {
    int n = 0;
    for (const auto& call : calls()) n += call.operation == operation;
    return n;
  }
  // The page commands of that name the window was sent.
  int commands(const std::string& name) const {
    int n = 0;
    for (const auto& [command, data] : viewCommands()) n += command == name;
    return n;
  }

 private:
  zzapp::testing::FakeWorkflowContext& context_;
  zzui::SignInPageHost& host_;
};

class SignInPageHostGuiTest : public zzapp::testing::WorkflowManagerFixture {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(zzui::StartDisplayToolkit(nullptr, nullptr)); }

  void SetUp() override {
    const std::string page = zztestbed::SourceDir() + "/testbed/signin/signin-page.html";
    ASSERT_TRUE(identity_.start(R"({"routes": [{"path": "/signin", "responses": [{"status": 200,
        "headers": [["Content-Type", "text/html"]], "body_file": ")" + page + R"("}]}]})"))
        << identity_.error();
    ASSERT_TRUE(origin_.start(R"({"routes": [{"path": "/", "responses": [{"status": 200,
        "headers": [["Content-Type", "text/html"]], "body": "<html>done</html>"}]}],
        "default": {"status": 404}})"))
        << origin_.error();
    originUrl_ = origin_.url("");
    context.configXml.setValue("signInInterceptOrigin", originUrl_);
    host_ = std::make_unique<zzui::SignInPageHost>(manager(), shell_);
    shell_.createDovView(*host_);
  }
  void TearDown() override { host_.reset(); }

  // The stand-in page's URL for an outcome.
  std::string identityPage(const std::string& outcome, const std::string& token) {
    std::string origin = originUrl_;
    zevozo::StringUtils::urlEncode(origin);
    return identity_.url("/signin?origin=" + origin + "&outcome=" + outcome + "&token=" + token +
                         "&auto=1");
  }

  bool spinUntil(const std::function<bool()>& done) {
    return zzui::testing::SpinMainLoopUntil(done);
  }

  std::string logText() const {
    std::string text;
    for (const auto& line : log.lines()) text += line.message + "\n";
    return text;
  }
  bool logged(const std::string& text) const {
    for (const auto& line : log.lines())
      if (line.message.find(text) != std::string::npos) return true;
    return false;
  }

  zztestbed::ScriptedHttpServer identity_;
  zztestbed::ScriptedHttpServer origin_;
  std::string originUrl_;
  DisplaySignInShell shell_;
  std::unique_ptr<zzui::SignInPageHost> host_;
};

TEST_F(SignInPageHostGuiTest, SigningInOnTheIdentityPageCompletesTheSignIn) {
  context.profile.voriroUrl = identityPage("token", "dev-token-1");
  host_->showSignInScreen();
  ASSERT_TRUE(spinUntil([this] { return manager().state() == zzapp::SIGNIN_COMPLETE; }));
  EXPECT_EQ(context.profile.receivedDeviceToken(), "dev-token-1");
  EXPECT_EQ(manager().currentScreen(), zzapp::SPINNER_AFTER_VORIRO_SCREEN);
  // The identity page was shown before it redirected.
  EXPECT_GE(shell_.dovViewShown, 1);
  EXPECT_FALSE(host_->dovViewInError());
}

TEST_F(SignInPageHostGuiTest, ARedirectThatFailsToLoadIsStillActedUpon) {
  // The origin answers the redirect with an error page.
  ASSERT_TRUE(origin_.setScript(R"({"default": {"status": 500, "body": "down"}})"));
  context.profile.exchangeSucceeds = true;
  context.profile.exchangedDeviceToken = "from-code";
  context.profile.voriroUrl = identityPage("code", "auth-code-1");
  host_->showSignInScreen();
  ASSERT_TRUE(spinUntil([this] { return manager().state() == zzapp::SIGNIN_COMPLETE; }));
  EXPECT_EQ(context.profile.calls.count("getDeviceTokenFromAuthCode(auth-code-1)"), 1);
  EXPECT_EQ(context.profile.receivedDeviceToken(), "from-code");
}

TEST_F(SignInPageHostGuiTest, AnErrorRedirectStartsTheSignInOver) {
  manager().setState(zzapp::SHOWING_SIGNIN_SCREEN);
  context.profile.voriroUrl = identityPage("error", "");
  host_->showSignInScreen();
  ASSERT_TRUE(spinUntil([this] { return manager().state() == zzapp::START_SIGNIN_WORKFLOW; }));
  EXPECT_EQ(context.profile.receivedDeviceToken(), "");
}

// The identity service refuses at once: its authorisation page sends the
// view on to the intercept origin with error=access_denied, and the sign-in
// page is reloaded (a second apart in the installer; the fixture does not
// wait) until the network error. The reload after the first refusal loses its
// page: the engine's network session is reset while it waits for the answer
// (as a change of proxy settings does). That attempt still takes the road, and
// so does the same refusal on every later reload, once each, whether the
// intercept origin answers (one report a load) or refuses the connection (two
// reports, the second after the reload was asked for).
class SignInPageHostRefusalGuiTest : public SignInPageHostGuiTest,
                                     public ::testing::WithParamInterface<bool> {};

TEST_P(SignInPageHostRefusalGuiTest, EndsInTheNetworkErrorEvenWhenAReloadIsLost) {
  const RefusingPort closed;
  if (!GetParam()) {
    originUrl_ = "http://127.0.0.1:" + std::to_string(closed.port());
    context.configXml.setValue("signInInterceptOrigin", originUrl_);
  }
  const std::string refused = originUrl_ + "/?error=access_denied";
  ASSERT_TRUE(identity_.setScript(R"({"routes": [{"path": "/authorize", "responses": [
      {"status": 302, "headers": [["Location", ")" + refused + R"("]]},
      {"status": 302, "delay": 30, "headers": [["Location", ")" + refused + R"("]]},
      {"status": 302, "headers": [["Location", ")" + refused + R"("]]}]}]})"));
  ReloadingMediator mediator(context, *host_);
  context.profile.voriroUrl = identity_.url("/authorize");
  manager().setState(zzapp::SHOWING_SIGNIN_SCREEN);

  host_->showSignInScreen();
  ASSERT_TRUE(spinUntil([this] { return identity_.requests().size() == 2; }));
  WebKitWebsiteDataManager* data = webkit_web_context_get_website_data_manager(
      webkit_web_view_get_context(WEBKIT_WEB_VIEW(shell_.dovView.widget())));
  webkit_website_data_manager_set_network_proxy_settings(data, WEBKIT_NETWORK_PROXY_MODE_NO_PROXY,
                                                         nullptr);
  ASSERT_TRUE(spinUntil([this] { return !manager().status().errorParam.empty(); }))
      << identity_.requests().size() << " authorisation requests";
  // Whatever the engine still has to report of the last page.
  EXPECT_EQ(shell_.dovView.executeScript("1"), "1");
  EXPECT_EQ(manager().status().errorParam, "zov-VORIRO-error : access_denied");
  EXPECT_STREQ(manager().status().errorCodeText, "P206");
  EXPECT_EQ(identity_.requests().size(), 4u);
  EXPECT_EQ(mediator.count("showSignInScreen"), 3);
}

INSTANTIATE_TEST_SUITE_P(InterceptOrigin, SignInPageHostRefusalGuiTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Answers" : "RefusesConnections";
                         });

// A sign-in page that gives its own load up for another (at once, by a
// refresh, or while the first one waits for its answer), or whose parts fail
// to load (a host that refuses, an answer of 404): none of that ends the
// page's load without a page, and the sign-in completes without a reload.
TEST_F(SignInPageHostGuiTest, APageThatReplacesItsLoadOrLosesAPartStillSignsIn) {
  const RefusingPort closed;
  const std::string refusedImage = "http://127.0.0.1:" + std::to_string(closed.port()) + "/a.png";
  const std::string page = zztestbed::SourceDir() + "/testbed/signin/signin-page.html";
  const std::string html = R"("headers": [["Content-Type", "text/html"]])";
  const std::string refresh = R"(<meta http-equiv='refresh' content='0; url=)";
  // Each entry page leads to the stand-in sign-in page of its row.
  auto entry = [&](const std::string& path, const std::string& body) {
    return R"({"path": ")" + path + R"(", "responses": [{"status": 200, )" + html +
           R"(, "body": ")" + body + R"("}]})";
  };
  const std::string signIn1 = identityPage("token", "replaced-at-once");
  const std::string signIn2 = identityPage("token", "refreshed");
  const std::string signIn3 = identityPage("token", "replaced-while-waiting");
  std::string origin = originUrl_;
  zevozo::StringUtils::urlEncode(origin);
  ASSERT_TRUE(identity_.setScript(
      R"({"routes": [{"path": "/signin", "responses": [{"status": 200, )" + html +
      R"(, "body_file": ")" + page + R"("}]}, )" +
      entry("/at-once", "<script>location.replace('" + signIn1 + "')</script>") + ", " +
      entry("/refresh", "<html><head>" + refresh + signIn2 + "'></head></html>") + ", " +
      entry("/leaves", "<script>location.replace('/slow')</script>") + ", " +
      entry("/images", "<img src='" + refusedImage + "' onerror='failed()'>"
                       "<img src='/missing.png' onerror='failed()'><script>var n = 0;"
                       "function failed() { if (++n == 2) location.href = '" + originUrl_ +
                       "/?device_token=images&state=1'; }</script>") +
      R"(, {"path": "/slow", "responses": [{"status": 200, "delay": 30, )" + html +
      R"(, "body": "late"}]}], "default": {"status": 404}})"));
  struct Row {
    const char* name;
    std::string path;
    std::string token;
  };
  const Row rows[] = {
      {"replaced at once", "/at-once", "replaced-at-once"},
      {"refreshed", "/refresh", "refreshed"},
      {"replaced while its load waits", "/leaves", "replaced-while-waiting"},
      {"images that fail", "/images", "images"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    manager().setState(zzapp::SHOWING_SIGNIN_SCREEN);
    context.profile.voriroUrl = identity_.url(row.path);
    host_->showSignInScreen();
    if (row.path == "/leaves") {
      // The page gives its load up for the sign-in page while the first one
      // still waits for its answer.
      ASSERT_TRUE(spinUntil([this] {
        for (const auto& r : identity_.requests())
          if (r["target"] == "/slow") return true;
        return false;
      }));
      shell_.dovView.executeScript("location.replace('" + signIn3 + "'); 1");
    }
    ASSERT_TRUE(spinUntil([this] { return manager().state() == zzapp::SIGNIN_COMPLETE; }))
        << logText();
    EXPECT_EQ(context.profile.receivedDeviceToken(), row.token);
    EXPECT_FALSE(host_->dovViewInError());
    EXPECT_EQ(mediatorCalls("showSignInScreen"), 0) << logText();
  }
  EXPECT_TRUE(logged("Warning in dov html type: Main Url: " + identity_.url("/images") +
                     " , Error in loading Url: " + refusedImage + " type: 1 code:-1004"))
      << logText();
  EXPECT_TRUE(logged(identity_.url("/slow") + " type: 2 code:-999")) << logText();
}

// The sign-in view behind a proxy that asks for a password (Basic), the
// identity page served over TLS (https://, the test CA's certificate), with no
// credentials but the desktop's: GNOME's stored pair (its resolver writes it
// only into its answers for http:// addresses), or a resolver alone that
// gives the same proxy with its pair for http:// addresses and without it for
// https:// ones. The view answers the proxy's 407 with that pair and signs in.
// The views' relay answers it; one suite each, so that each runs in a
// process of its own with its own desktop stand-in.
class SignInPageHostDesktopProxyGuiTest : public SignInPageHostGuiTest {
 protected:
  // One line a request the proxy received: method, target, the scheme of the
  // credentials it carried, whether the proxy took them.
  static std::string ProxyLog(const zztestbed::ScriptedHttpServer& proxy) {
    std::string log;
    for (const auto& r : proxy.requests()) {
      log += r["method"].asString() + " " + r["target"].asString() + " [" +
             r["proxy_authorization"].asString() + (r["authorized"].asBool() ? ", taken" : "") + "]\n";
    }
    return log;
  }

  void expectTheDesktopsPairCarriesTheViewToAnHttpsPage(bool gnomeSettings) {
    static bool pairGiven = false;
    if (pairGiven) GTEST_SKIP() << "needs a process of its own (ctest runs each suite in one)";
    pairGiven = true;
    const char* const password = "p@ss:w0rd \xc3\xa9";
    const std::string user = gnomeSettings ? "gnome-user" : "resolver-user";
    zztestbed::ScriptedHttpServer proxy;
    zztestbed::ScriptedHttpServer::Options proxyOptions;
    proxyOptions.proxy = true;
    Json::Value script;
    script["auth"] = "basic";
    script["user"] = user;
    script["password"] = password;
    ASSERT_TRUE(proxy.start(Json::FastWriter().write(script), proxyOptions)) << proxy.error();
    zztestbed::ScriptedHttpServer tlsIdentity;
    zztestbed::ScriptedHttpServer::Options tls;
    tls.tls = true;
    const std::string page = zztestbed::SourceDir() + "/testbed/signin/signin-page.html";
    ASSERT_TRUE(tlsIdentity.start(R"({"routes": [{"path": "/signin", "responses": [{"status": 200,
        "headers": [["Content-Type", "text/html"]], "body_file": ")" + page + R"("}]}]})", tls))
        << tlsIdentity.error();

    std::unique_ptr<zztest::GnomeDesktopStandIn> gnome;
    if (gnomeSettings) {
      gnome = std::make_unique<zztest::GnomeDesktopStandIn>("127.0.0.1", proxy.port(), user.c_str(),
                                                            password);
      ASSERT_NE(gnome->settings(), nullptr) << "GNOME's proxy schema is not installed";
    } else {
      const std::string address = "127.0.0.1:" + std::to_string(proxy.port());
      gchar* escaped = g_uri_escape_string(password, nullptr, TRUE);
      GProxyResolver* resolver = g_simple_proxy_resolver_new(nullptr, nullptr);
      g_simple_proxy_resolver_set_uri_proxy(
          G_SIMPLE_PROXY_RESOLVER(resolver), "http",
          ("http://" + user + ":" + escaped + "@" + address).c_str());
      g_simple_proxy_resolver_set_uri_proxy(G_SIMPLE_PROXY_RESOLVER(resolver), "https",
                                            ("http://" + address).c_str());
      g_free(escaped);
      zzplatform::SystemProxy::SetDesktopResolverForTesting(resolver);
      g_object_unref(resolver);
      // A user's desktop session, whoever runs the test: root takes no pair
      // from the resolver's answers.
      zzplatform::SystemProxy::SetEffectiveUserForTesting(1000);
    }
    struct Restore {
      ~Restore() {
        zzplatform::SystemProxy::SetDesktopResolverForTesting(nullptr);
        zzplatform::SystemProxy::SetEffectiveUserForTesting(-1);
      }
    } restore;
    // The test CA's server certificate, for the identity page's address.
    ASSERT_NO_FATAL_FAILURE(zzui::testing::AllowTestCertificate(shell_.dovView));

    std::string origin = originUrl_;
    zevozo::StringUtils::urlEncode(origin);
    context.profile.voriroUrl =
        tlsIdentity.url("/signin?origin=" + origin + "&outcome=token&token=dev-token-3&auto=1");
    host_->showSignInScreen();
    ASSERT_TRUE(spinUntil([this] { return manager().state() == zzapp::SIGNIN_COMPLETE; }))
        << ProxyLog(proxy) << tlsIdentity.requests().size() << " requests at the identity page";
    EXPECT_EQ(context.profile.receivedDeviceToken(), "dev-token-3");
    EXPECT_FALSE(host_->dovViewInError());
    ASSERT_FALSE(tlsIdentity.requests().empty());
    bool tunnelled = false;
    for (const auto& r : proxy.requests()) {
      if (r["method"].asString() == "CONNECT" && r["authorized"].asBool()) tunnelled = true;
      if (!r["proxy_authorization"].asString().empty()) {
        EXPECT_TRUE(r["authorized"].asBool());
      }
    }
    EXPECT_TRUE(tunnelled) << "the identity page came through the proxy with the pair";
  }
};

class SignInPageHostGnomePairGuiTest : public SignInPageHostDesktopProxyGuiTest {};
TEST_F(SignInPageHostGnomePairGuiTest, CarriesTheViewToAnHttpsPage) {
  expectTheDesktopsPairCarriesTheViewToAnHttpsPage(true);
}

class SignInPageHostResolverPairGuiTest : public SignInPageHostDesktopProxyGuiTest {};
TEST_F(SignInPageHostResolverPairGuiTest, CarriesTheViewToAnHttpsPage) {
  expectTheDesktopsPairCarriesTheViewToAnHttpsPage(false);
}

// The http and the https proxy on one host at two ports, each with its own
// pair in the environment's setting: a proxy's 407 is answered with its own
// pair, told apart by the port.
class SignInPageHostProxyPerSchemeGuiTest : public SignInPageHostDesktopProxyGuiTest {
 protected:
  void SetUp() override {
    SignInPageHostDesktopProxyGuiTest::SetUp();
    zztestbed::ScriptedHttpServer::Options proxyOptions;
    proxyOptions.proxy = true;
    ASSERT_TRUE(httpProxy_.start(R"({"auth": "basic", "user": "http-user", "password": "pw-A"})",
                                 proxyOptions))
        << httpProxy_.error();
    ASSERT_TRUE(httpsProxy_.start(R"({"auth": "basic", "user": "https-user", "password": "pw-B"})",
                                  proxyOptions))
        << httpsProxy_.error();
    ASSERT_TRUE(plainPage_.start(R"({"default": {"status": 200,
        "headers": [["Content-Type", "text/html"]], "body": "<title>plain</title>"}})"))
        << plainPage_.error();
    zztestbed::ScriptedHttpServer::Options tls;
    tls.tls = true;
    ASSERT_TRUE(tlsPage_.start(R"({"default": {"status": 200,
        "headers": [["Content-Type", "text/html"]], "body": "<title>secure</title>"}})", tls))
        << tlsPage_.error();
    const std::string httpSetting =
        "http://http-user:pw-A@127.0.0.1:" + std::to_string(httpProxy_.port());
    const std::string httpsSetting =
        "http://https-user:pw-B@127.0.0.1:" + std::to_string(httpsProxy_.port());
    // The environment's setting alone, nothing of the desktop's.
    const std::pair<const char*, const char*> variables[] = {
        {"XDG_CURRENT_DESKTOP", nullptr}, {"http_proxy", httpSetting.c_str()},
        {"HTTP_PROXY", nullptr},          {"https_proxy", httpsSetting.c_str()},
        {"HTTPS_PROXY", nullptr},         {"no_proxy", nullptr},
        {"NO_PROXY", nullptr},            {"all_proxy", nullptr},
        {"ALL_PROXY", nullptr}};
    for (const auto& [name, value] : variables)
      env_.push_back(std::make_unique<zztestbed::ScopedEnv>(name, value));
    ASSERT_STREQ(zzplatform::SystemProxy::SourceName(), "environment");

    ASSERT_NO_FATAL_FAILURE(zzui::testing::AllowTestCertificate(shell_.dovView));
  }

  static std::string BasicValue(const std::string& user, const std::string& password) {
    const std::string pair = user + ":" + password;
    std::string encoded;
    zevozo::utilEncodeDataInBase64(reinterpret_cast<const unsigned char*>(pair.data()),
                                   static_cast<int32_t>(pair.size()), encoded);
    return encoded;
  }
  // Whether any request the proxy received carried that Basic value.
  static bool Received(const zztestbed::ScriptedHttpServer& proxy, const std::string& basic) {
    for (const auto& r : proxy.requests())
      for (const auto& line : r["raw_headers"])
        if (line.asString().find(basic) != std::string::npos) return true;
    return false;
  }
  // Loads `url` in the sign-in view and waits until the page of that title shows.
  bool loadTitled(const std::string& url, const std::string& title) {
    shell_.dovView.loadUrl(url);
    auto* view = WEBKIT_WEB_VIEW(shell_.dovView.widget());
    return spinUntil([view, &title] {
      const gchar* shown = webkit_web_view_get_title(view);
      return !webkit_web_view_is_loading(view) && shown && title == shown;
    });
  }

  const std::string pairA_ = BasicValue("http-user", "pw-A");
  const std::string pairB_ = BasicValue("https-user", "pw-B");
  zztestbed::ScriptedHttpServer httpProxy_, httpsProxy_, plainPage_, tlsPage_;
  std::vector<std::unique_ptr<zztestbed::ScopedEnv>> env_;
};

TEST_F(SignInPageHostProxyPerSchemeGuiTest, AnswersTheHttpProxyWithItsOwnPair) {
  ASSERT_TRUE(loadTitled(plainPage_.url("/plain"), "plain")) << ProxyLog(httpProxy_);
  EXPECT_EQ(plainPage_.requests().size(), 1u);
  EXPECT_TRUE(Received(httpProxy_, pairA_)) << ProxyLog(httpProxy_);
  EXPECT_FALSE(Received(httpProxy_, pairB_)) << ProxyLog(httpProxy_);
  EXPECT_TRUE(httpsProxy_.requests().empty()) << ProxyLog(httpsProxy_);
}

// The http proxy and the https proxy, each answered with its own pair by the
// views' relay, in turn and again: the engine holds no pair, so none reaches
// a proxy it was not given for, and no page gets one.
class SignInPageHostTwoProxiesGuiTest : public SignInPageHostProxyPerSchemeGuiTest {};
TEST_F(SignInPageHostTwoProxiesGuiTest, AnswersEachProxyWithItsOwnPair) {
  // http:// through A, https:// through B, and http:// again after B's pair.
  ASSERT_TRUE(loadTitled(plainPage_.url("/first"), "plain")) << ProxyLog(httpProxy_);
  ASSERT_TRUE(loadTitled(tlsPage_.url("/secure"), "secure")) << ProxyLog(httpsProxy_);
  ASSERT_TRUE(loadTitled(plainPage_.url("/again"), "plain")) << ProxyLog(httpProxy_);
  EXPECT_EQ(plainPage_.requests().size(), 2u);
  EXPECT_EQ(tlsPage_.requests().size(), 1u);
  EXPECT_TRUE(Received(httpProxy_, pairA_)) << ProxyLog(httpProxy_);
  EXPECT_TRUE(Received(httpsProxy_, pairB_)) << ProxyLog(httpsProxy_);
  EXPECT_FALSE(Received(httpProxy_, pairB_)) << ProxyLog(httpProxy_);
  EXPECT_FALSE(Received(httpsProxy_, pairA_)) << ProxyLog(httpsProxy_);
  for (const auto* page : {&plainPage_, &tlsPage_}) {
    for (const auto& r : page->requests()) {
      for (const auto& h : r["headers"]) EXPECT_NE(h[0].asString(), "Proxy-Authorization");
    }
  }
}

// An asking https proxy, a proxy for http:// addresses that never asks, and
// localhost exempt: a page through the asking proxy that embeds a second
// https origin, a page through the other proxy, then a page of the exempt
// host. Only the asking proxy gets a pair, once it asked; no service, no
// second origin, no exempt host and no other proxy ever gets one.
class SignInPageHostAskingHttpsProxyGuiTest : public SignInPageHostProxyPerSchemeGuiTest {
 protected:
  void SetUp() override {
    SignInPageHostProxyPerSchemeGuiTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    zztestbed::ScriptedHttpServer::Options proxyOptions;
    proxyOptions.proxy = true;
    ASSERT_TRUE(openProxy_.start(R"({"auth": "none"})", proxyOptions)) << openProxy_.error();
    zztestbed::ScriptedHttpServer::Options tls;
    tls.tls = true;
    ASSERT_TRUE(otherOrigin_.start(R"({"default": {"status": 200,
        "headers": [["Content-Type", "image/svg+xml"]],
        "body": "<svg xmlns='http://www.w3.org/2000/svg' width='1' height='1'/>"}})", tls))
        << otherOrigin_.error();
    const std::string page = "<title>embeds</title><img src='" + otherOrigin_.url("/picture.svg") +
                             "'>";
    Json::Value script;
    script["default"]["status"] = 200;
    script["default"]["headers"][0][0] = "Content-Type";
    script["default"]["headers"][0][1] = "text/html";
    script["default"]["body"] = page;
    ASSERT_TRUE(service_.start(Json::FastWriter().write(script), tls)) << service_.error();
    const std::string openSetting = "http://127.0.0.1:" + std::to_string(openProxy_.port());
    own_.push_back(std::make_unique<zztestbed::ScopedEnv>("http_proxy", openSetting.c_str()));
    own_.push_back(std::make_unique<zztestbed::ScopedEnv>("no_proxy", "localhost"));
  }
  static bool AnyCarriesProxyAuthorization(const zztestbed::ScriptedHttpServer& server) {
    for (const auto& r : server.requests())
      for (const auto& h : r["headers"])
        if (g_ascii_strcasecmp(h[0].asCString(), "Proxy-Authorization") == 0) return true;
    return false;
  }
  zztestbed::ScriptedHttpServer openProxy_, otherOrigin_, service_;
  std::vector<std::unique_ptr<zztestbed::ScopedEnv>> own_;
};

TEST_F(SignInPageHostAskingHttpsProxyGuiTest, OnlyTheAskingProxyGetsAPair) {
  ASSERT_TRUE(loadTitled(service_.url("/page"), "embeds")) << ProxyLog(httpsProxy_);
  EXPECT_TRUE(spinUntil([this] { return !otherOrigin_.requests().empty(); }));
  ASSERT_TRUE(loadTitled(plainPage_.url("/through-the-open-proxy"), "plain"))
      << ProxyLog(openProxy_);
  const std::string exempt = "http://localhost:" + std::to_string(plainPage_.port()) + "/exempt";
  ASSERT_TRUE(loadTitled(exempt, "plain"));

  EXPECT_TRUE(Received(httpsProxy_, pairB_)) << ProxyLog(httpsProxy_);
  ASSERT_FALSE(httpsProxy_.requests().empty());
  EXPECT_EQ(httpsProxy_.requests().front()["proxy_authorization"].asString(), "");
  EXPECT_FALSE(openProxy_.requests().empty()) << "the http:// page went through the other proxy";
  EXPECT_FALSE(AnyCarriesProxyAuthorization(openProxy_)) << ProxyLog(openProxy_);
  EXPECT_TRUE(httpProxy_.requests().empty());
  for (const auto* server : {&service_, &otherOrigin_, &plainPage_}) {
    EXPECT_FALSE(AnyCarriesProxyAuthorization(*server)) << server->port();
  }
  bool exemptReached = false;
  for (const auto& r : plainPage_.requests()) exemptReached = exemptReached || r["target"] == "/exempt";
  EXPECT_TRUE(exemptReached);
  for (const auto& r : openProxy_.requests())
    EXPECT_EQ(r["target"].asString().find("/exempt"), std::string::npos) << "exempt host proxied";
}

// The https proxy asks (Basic or Digest) and nothing holds a pair for it: the
// sign-in view's load fails with the relay's 407 naming it, and the proxy
// dialog asks for that proxy's pair. The pair typed there (bound to that
// proxy, as the window binds it) carries the sign-in when it starts over; a
// wrong one brings the dialog again, never a reload without the user. The
// password holds "%41", which a pair decoded once too often sends as "A".
class SignInPageHostProxyRefusalGuiTest : public SignInPageHostDesktopProxyGuiTest,
                                          public ::testing::WithParamInterface<const char*> {
 protected:
  static constexpr const char* kUser = "alice";
  static constexpr const char* kPassword = "p%41ss";

  void SetUp() override {
    SignInPageHostDesktopProxyGuiTest::SetUp();
    if (HasFatalFailure()) return;
    zztestbed::ScriptedHttpServer::Options proxyOptions;
    proxyOptions.proxy = true;
    ASSERT_TRUE(proxy_.start(zztestbed::ProxyScript(GetParam(), kUser, kPassword), proxyOptions))
        << proxy_.error();
    zztestbed::ScriptedHttpServer::Options tls;
    tls.tls = true;
    const std::string page = zztestbed::SourceDir() + "/testbed/signin/signin-page.html";
    ASSERT_TRUE(tlsIdentity_.start(R"({"routes": [{"path": "/signin", "responses": [{"status": 200,
        "headers": [["Content-Type", "text/html"]], "body_file": ")" + page + R"("}]}]})", tls))
        << tlsIdentity_.error();
    const std::string setting = "http://127.0.0.1:" + std::to_string(proxy_.port());
    const std::pair<const char*, const char*> variables[] = {
        {"XDG_CURRENT_DESKTOP", nullptr}, {"http_proxy", nullptr},  {"HTTP_PROXY", nullptr},
        {"https_proxy", setting.c_str()}, {"HTTPS_PROXY", nullptr}, {"no_proxy", nullptr},
        {"NO_PROXY", nullptr},            {"all_proxy", nullptr},   {"ALL_PROXY", nullptr}};
    for (const auto& [name, value] : variables)
      env_.push_back(std::make_unique<zztestbed::ScopedEnv>(name, value));
    ASSERT_TRUE(zzplatform::SystemProxy::ParseProxyIdentity(setting, &asking_));
    ASSERT_NO_FATAL_FAILURE(zzui::testing::AllowTestCertificate(shell_.dovView));
    std::string origin = originUrl_;
    zevozo::StringUtils::urlEncode(origin);
    context.profile.voriroUrl =
        tlsIdentity_.url("/signin?origin=" + origin + "&outcome=token&token=dev-token-4&auto=1");
  }
  void TearDown() override {
    zzplatform::SystemProxy::ForgetEnteredCredentials();
    SignInPageHostDesktopProxyGuiTest::TearDown();
  }

  // What the user types at the dialog, bound to the proxy it named; then the
  // workflow's retry of the sign-in.
  void answer(const std::string& password) {
    const Json::Value alert = lastCommandData("showProxyAlert");
    zzplatform::ProxyServer named;
    ASSERT_TRUE(zzplatform::SystemProxy::ParseProxyIdentity(
        "http://" + alert["proxyHost"].asString() + ":" + alert["proxyPort"].asString(), &named));
    zzplatform::SystemProxy::SetEnteredCredentials(named, {kUser, password});
    ASSERT_EQ(manager().state(), zzapp::START_SIGNIN_WORKFLOW);
    ASSERT_EQ(manager().status().uiAction, zzapp::kUIActionWaitForUser);
    manager().setCurrentUIAction(zzapp::kUIActionNone);
    manager().setState(zzapp::SHOWING_SIGNIN_SCREEN);
    host_->showSignInScreen();
  }

  zztestbed::ScriptedHttpServer proxy_, tlsIdentity_;
  zzplatform::ProxyServer asking_;
  std::vector<std::unique_ptr<zztestbed::ScopedEnv>> env_;
};

TEST_P(SignInPageHostProxyRefusalGuiTest, TheDialogNamesTheProxyAndItsPairCarriesTheSignIn) {
  manager().setState(zzapp::SHOWING_SIGNIN_SCREEN);
  host_->showSignInScreen();
  ASSERT_TRUE(spinUntil([this] { return commandCount("showProxyAlert") == 1; }))
      << ProxyLog(proxy_) << logText();
  const Json::Value alert = lastCommandData("showProxyAlert");
  EXPECT_EQ(alert["proxyHost"].asString(), asking_.host);
  EXPECT_EQ(alert["proxyPort"].asString(), std::to_string(asking_.port));
  EXPECT_TRUE(tlsIdentity_.requests().empty());
  EXPECT_EQ(mediatorCalls("showSignInScreen"), 0) << "not the load-failure road";

  ASSERT_NO_FATAL_FAILURE(answer("wrong"));
  ASSERT_TRUE(spinUntil([this] { return commandCount("showProxyAlert") == 2; }))
      << ProxyLog(proxy_) << logText();
  EXPECT_NE(manager().state(), zzapp::SIGNIN_COMPLETE);

  ASSERT_NO_FATAL_FAILURE(answer(kPassword));
  ASSERT_TRUE(spinUntil([this] { return manager().state() == zzapp::SIGNIN_COMPLETE; }))
      << ProxyLog(proxy_);
  EXPECT_EQ(context.profile.receivedDeviceToken(), "dev-token-4");
  EXPECT_EQ(commandCount("showProxyAlert"), 2);
  EXPECT_EQ(mediatorCalls("showSignInScreen"), 0);
  bool tunnelled = false;
  for (const auto& r : proxy_.requests())
    tunnelled = tunnelled || (r["method"].asString() == "CONNECT" && r["authorized"].asBool());
  EXPECT_TRUE(tunnelled) << ProxyLog(proxy_);
  for (const auto& r : tlsIdentity_.requests())
    for (const auto& h : r["headers"]) EXPECT_STRCASENE(h[0].asCString(), "Proxy-Authorization");
}

INSTANTIATE_TEST_SUITE_P(Schemes, SignInPageHostProxyRefusalGuiTest,
                         ::testing::Values("basic", "digest"),
                         [](const auto& info) { return std::string(info.param); });

// A proxy on port 80, the setting naming it with and without ":80", with its
// pair: the views' relay takes both for the same proxy, sends the sign-in
// view's load through it and answers its 407 with the setting's pair. Each
// runs in a network of its own, where nothing else holds port 80: the view
// and its servers are made there, not in the process that starts it.
class SignInPageHostPort80ProxyGuiTest : public SignInPageHostDesktopProxyGuiTest,
                                         public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    if (zztestbed::InPrivateNetworkChild()) SignInPageHostDesktopProxyGuiTest::SetUp();
  }
  void TearDown() override {
    if (zztestbed::InPrivateNetworkChild()) SignInPageHostDesktopProxyGuiTest::TearDown();
  }
};

TEST_P(SignInPageHostPort80ProxyGuiTest, CarriesTheSignInViewsLoad) {
  if (!zztestbed::InPrivateNetworkOrRunThere()) return;
  zztestbed::ScriptedHttpServer proxy;
  zztestbed::ScriptedHttpServer::Options proxyOptions;
  proxyOptions.proxy = true;
  proxyOptions.port = 80;
  ASSERT_TRUE(proxy.start(zztestbed::BasicProxyScript("alice", "p%41ss"), proxyOptions))
      << proxy.error();
  const std::string setting =
      std::string("http://alice:p%2541ss@127.0.0.1") + (GetParam() ? ":80" : "");
  std::vector<std::unique_ptr<zztestbed::ScopedEnv>> env;
  const std::pair<const char*, const char*> variables[] = {
      {"XDG_CURRENT_DESKTOP", nullptr}, {"http_proxy", setting.c_str()}, {"HTTP_PROXY", nullptr},
      {"https_proxy", nullptr},         {"HTTPS_PROXY", nullptr},        {"no_proxy", nullptr},
      {"NO_PROXY", nullptr},            {"all_proxy", nullptr},          {"ALL_PROXY", nullptr}};
  for (const auto& [name, value] : variables)
    env.push_back(std::make_unique<zztestbed::ScopedEnv>(name, value));
  ASSERT_STREQ(zzplatform::SystemProxy::SourceName(), "environment");

  context.profile.voriroUrl = identityPage("token", "dev-token-80");
  host_->showSignInScreen();
  ASSERT_TRUE(spinUntil([this] { return manager().state() == zzapp::SIGNIN_COMPLETE; }))
      << ProxyLog(proxy);
  EXPECT_EQ(context.profile.receivedDeviceToken(), "dev-token-80");
  EXPECT_EQ(commandCount("showProxyAlert"), 0);
  bool signInPageThroughTheProxy = false;
  for (const auto& r : proxy.requests()) {
    signInPageThroughTheProxy =
        signInPageThroughTheProxy ||
        (r["authorized"].asBool() && r["target"].asString().find("/signin") != std::string::npos);
  }
  EXPECT_TRUE(signInPageThroughTheProxy) << ProxyLog(proxy);
  for (const auto& r : identity_.requests())
    for (const auto& h : r["headers"]) EXPECT_STRCASENE(h[0].asCString(), "Proxy-Authorization");
}

INSTANTIATE_TEST_SUITE_P(Setting, SignInPageHostPort80ProxyGuiTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "WithThePort" : "WithoutThePort";
                         });

// The sign-in view behind a SOCKS proxy for https:// addresses, written in
// the environment: socks5h:// beside an asking http proxy (curl's usual
// spelling, which the web engine's own SOCKS client does not know), and a
// SOCKS5 proxy that asks for a user and password. The views' relay carries
// both; the second's refusal brings the proxy dialog naming it, and the pair
// typed there (bound to that proxy, as the window binds it) carries the
// sign-in when it starts over.
class SignInPageHostSocksGuiTest : public SignInPageHostDesktopProxyGuiTest {
 protected:
  void useEnvironment(const std::string& http, const std::string& https) {
    const std::pair<const char*, const char*> variables[] = {
        {"XDG_CURRENT_DESKTOP", nullptr},
        {"http_proxy", http.empty() ? nullptr : http.c_str()},
        {"HTTP_PROXY", nullptr},
        {"https_proxy", https.c_str()},
        {"HTTPS_PROXY", nullptr},
        {"no_proxy", nullptr},
        {"NO_PROXY", nullptr},
        {"all_proxy", nullptr},
        {"ALL_PROXY", nullptr}};
    for (const auto& [name, value] : variables)
      env_.push_back(std::make_unique<zztestbed::ScopedEnv>(name, value));
  }
  void startTlsIdentity() {
    zztestbed::ScriptedHttpServer::Options tls;
    tls.tls = true;
    const std::string page = zztestbed::SourceDir() + "/testbed/signin/signin-page.html";
    ASSERT_TRUE(tlsIdentity_.start(R"({"routes": [{"path": "/signin", "responses": [{"status": 200,
        "headers": [["Content-Type", "text/html"]], "body_file": ")" + page + R"("}]}]})", tls))
        << tlsIdentity_.error();
    ASSERT_NO_FATAL_FAILURE(zzui::testing::AllowTestCertificate(shell_.dovView));
    std::string origin = originUrl_;
    zevozo::StringUtils::urlEncode(origin);
    context.profile.voriroUrl =
        tlsIdentity_.url("/signin?origin=" + origin + "&outcome=token&token=dev-token-5&auto=1");
  }
  void TearDown() override {
    zzplatform::SystemProxy::ForgetEnteredCredentials();
    SignInPageHostDesktopProxyGuiTest::TearDown();
  }
  std::string socksLog() const {
    std::string text;
    for (const auto& c : socks_.connections()) {
      text += "v" + std::to_string(c.version) + " " + c.host + ":" + std::to_string(c.port) +
              (c.authenticated ? " authenticated" : "") + (c.granted ? " granted" : "") + "\n";
    }
    return text;
  }

  zztestbed::SocksProxyStandIn socks_;
  zztestbed::ScriptedHttpServer tlsIdentity_;
  std::vector<std::unique_ptr<zztestbed::ScopedEnv>> env_;
};

class SignInPageHostSocks5hGuiTest : public SignInPageHostSocksGuiTest {};
TEST_F(SignInPageHostSocks5hGuiTest, CarriesTheSignInBesideAnAskingHttpProxy) {
  zztestbed::ScriptedHttpServer httpProxy;
  zztestbed::ScriptedHttpServer::Options proxyOptions;
  proxyOptions.proxy = true;
  ASSERT_TRUE(httpProxy.start(zztestbed::BasicProxyScript("alice", "secret"), proxyOptions))
      << httpProxy.error();
  ASSERT_TRUE(socks_.start());
  ASSERT_NO_FATAL_FAILURE(startTlsIdentity());
  useEnvironment("http://alice:secret@127.0.0.1:" + std::to_string(httpProxy.port()),
                 socks_.url("socks5h"));
  ASSERT_STREQ(zzplatform::SystemProxy::SourceName(), "environment");

  host_->showSignInScreen();
  ASSERT_TRUE(spinUntil([this] { return manager().state() == zzapp::SIGNIN_COMPLETE; }))
      << socksLog() << ProxyLog(httpProxy);
  EXPECT_EQ(context.profile.receivedDeviceToken(), "dev-token-5");
  EXPECT_FALSE(host_->dovViewInError());
  bool identityThroughSocks = false;
  for (const auto& c : socks_.connections())
    identityThroughSocks = identityThroughSocks || (c.granted && c.port == tlsIdentity_.port());
  EXPECT_TRUE(identityThroughSocks) << socksLog();
}

class SignInPageHostAskingSocksGuiTest : public SignInPageHostSocksGuiTest {};
TEST_F(SignInPageHostAskingSocksGuiTest, TheDialogNamesTheSocksProxyAndItsPairCarriesTheSignIn) {
  zztestbed::SocksProxyStandIn::Options options;
  options.user = "alice";
  options.password = "p%41ss";
  ASSERT_TRUE(socks_.start(options));
  ASSERT_NO_FATAL_FAILURE(startTlsIdentity());
  useEnvironment("", socks_.url("socks5h"));
  zzplatform::ProxyServer asking;
  ASSERT_TRUE(zzplatform::SystemProxy::ParseProxyIdentity(socks_.url("socks5h"), &asking));

  manager().setState(zzapp::SHOWING_SIGNIN_SCREEN);
  host_->showSignInScreen();
  ASSERT_TRUE(spinUntil([this] { return commandCount("showProxyAlert") == 1; })) << socksLog();
  const Json::Value alert = lastCommandData("showProxyAlert");
  EXPECT_EQ(alert["proxyHost"].asString(), "127.0.0.1");
  EXPECT_EQ(alert["proxyPort"].asString(), std::to_string(socks_.port()));
  EXPECT_TRUE(tlsIdentity_.requests().empty());
  EXPECT_EQ(mediatorCalls("showSignInScreen"), 0) << "not the load-failure road";

  // The pair typed at the dialog, bound to the proxy it named.
  zzplatform::SystemProxy::SetEnteredCredentials(asking, {"alice", "p%41ss"});
  ASSERT_EQ(manager().state(), zzapp::START_SIGNIN_WORKFLOW);
  manager().setCurrentUIAction(zzapp::kUIActionNone);
  manager().setState(zzapp::SHOWING_SIGNIN_SCREEN);
  host_->showSignInScreen();
  ASSERT_TRUE(spinUntil([this] { return manager().state() == zzapp::SIGNIN_COMPLETE; }))
      << socksLog();
  EXPECT_EQ(context.profile.receivedDeviceToken(), "dev-token-5");
  EXPECT_EQ(commandCount("showProxyAlert"), 1);
  bool carried = false;
  for (const auto& c : socks_.connections()) {
    if (!c.granted) continue;
    carried = true;
    EXPECT_EQ(c.password, "p%41ss");
  }
  EXPECT_TRUE(carried) << socksLog();
  for (const auto& r : tlsIdentity_.requests())
    for (const auto& h : r["headers"]) EXPECT_STRCASENE(h[0].asCString(), "Proxy-Authorization");
}

// Behind an http proxy that answers the sign-in page itself: with a
// download (application/octet-stream), which the view does not show, or with
// a redirect to a host the view reaches directly (no_proxy) that takes the
// connection and says nothing, or refuses it. Nothing else comes of such a
// load: the window shows the network error after the workflow's reloads
// (each one asks the proxy again), or for the refusing host the proxy
// dialog, within a minute of the failed load; never its spinner for ever.
class SignInPageHostLoadWithoutPageGuiTest : public SignInPageHostDesktopProxyGuiTest {};

TEST_F(SignInPageHostLoadWithoutPageGuiTest, EndsInTheErrorWithinAMinute) {
  zztestbed::ScriptedHttpServer dropping;
  ASSERT_TRUE(dropping.start(R"({"default": {"no_reply": true}})")) << dropping.error();
  const RefusingPort closed;
  // Served by the proxy alone: the page's host has no address.
  const std::string pageHost = "http://signin-page.test";
  zztestbed::ScriptedHttpServer proxy;
  ASSERT_TRUE(proxy.start(R"({"default": {"status": 404}})")) << proxy.error();
  const std::string setting = "http://127.0.0.1:" + std::to_string(proxy.port());
  std::vector<std::unique_ptr<zztestbed::ScopedEnv>> env;
  const std::pair<const char*, const char*> variables[] = {
      {"XDG_CURRENT_DESKTOP", nullptr}, {"http_proxy", setting.c_str()}, {"HTTP_PROXY", nullptr},
      {"https_proxy", nullptr},         {"HTTPS_PROXY", nullptr},        {"no_proxy", "127.0.0.1"},
      {"NO_PROXY", nullptr},            {"all_proxy", nullptr},          {"ALL_PROXY", nullptr}};
  for (const auto& [name, value] : variables)
    env.push_back(std::make_unique<zztestbed::ScopedEnv>(name, value));
  ASSERT_STREQ(zzplatform::SystemProxy::SourceName(), "environment");

  struct Row {
    const char* name;
    std::string answer;  // the proxy's answer for the sign-in page
    bool proxyDialog;    // else the network error after the reloads
  };
  const std::string silent = dropping.url("/signin-moved");
  const std::string refusing = "http://127.0.0.1:" + std::to_string(closed.port()) + "/moved";
  const Row rows[] = {
      {"a download", R"({"status": 200, "headers": [["Content-Type", "application/octet-stream"]],
                         "body": "not a page"})",
       false},
      {"redirected to a host that says nothing",
       R"({"status": 302, "headers": [["Location", ")" + silent + R"("]]})", false},
      {"redirected to a host that refuses",
       R"({"status": 302, "headers": [["Location", ")" + refusing + R"("]]})", true},
  };
  ReloadingMediator mediator(context, *host_);
  std::string origin = originUrl_;
  zevozo::StringUtils::urlEncode(origin);
  context.profile.voriroUrl =
      pageHost + "/signin?origin=" + origin + "&outcome=token&token=never&auto=1";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(proxy.setScript(R"({"routes": [{"path": "/signin", "responses": [)" + row.answer +
                                R"(]}], "default": {"status": 404}})"));
    const size_t asked = proxy.requests().size();
    const int reloads = mediator.count("showSignInScreen");
    const int alerts = mediator.commands("showErrorAlert");
    const int proxyAlerts = mediator.commands("showProxyAlert");
    manager().setCurrentUIAction(zzapp::kUIActionNone);
    manager().setState(zzapp::SHOWING_SIGNIN_SCREEN);
    host_->showSignInScreen();
    // Within a minute of the first load (the bound of the wait).
    ASSERT_TRUE(spinUntil([&] {
      return mediator.commands(row.proxyDialog ? "showProxyAlert" : "showErrorAlert") >
             (row.proxyDialog ? proxyAlerts : alerts);
    })) << ProxyLog(proxy) << logText();
    EXPECT_EQ(manager().state(),
              row.proxyDialog ? zzapp::START_SIGNIN_WORKFLOW : zzapp::SHOWING_SIGNIN_SCREEN);
    EXPECT_TRUE(host_->dovViewInError());
    EXPECT_NE(manager().currentScreen(), zzapp::VORIRO_SCREEN) << "no page was shown";
    EXPECT_EQ(shell_.dovViewShown, 0);
    const size_t loads = row.proxyDialog ? 1 : 4;
    EXPECT_EQ(mediator.count("showSignInScreen") - reloads, static_cast<int>(loads) - 1);
    EXPECT_EQ(proxy.requests().size() - asked, loads) << ProxyLog(proxy);
    if (!row.proxyDialog) {
      EXPECT_STREQ(manager().status().errorCodeText, "P206");
      EXPECT_EQ(manager().status().errorParam, "dovHtmlLoadError");
    }
    EXPECT_TRUE(logged("Warning in dov html type: Main Url: " + pageHost + "/signin"))
        << logText();
  }
  EXPECT_EQ(dropping.requests().size(), 4u) << "the view reached the silent host itself";
}

}  // namespace
