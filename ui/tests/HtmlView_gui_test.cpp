// The web view host on a real display (run under Xvfb): the bridge in both
// directions, page logging, load results against loopback servers, new
// windows, proxy challenges and the context menu.

#include "ui/HtmlView.h"

#include <glib.h>
#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "core/OpenURLInDefaultBrowser.h"
#include "core/tests/support/LogCapture.h"
#include "platform/SystemProxy.h"
#include "testbed/ScopedEnv.h"
#include "testbed/ScriptedHttpServer.h"
#include "testbed/SocksProxyStandIn.h"
#include "testbed/TempFolder.h"
#include "ui/DisplayToolkit.h"
#include "ui/HTMLViewProxyManager.h"
#include "ui/ViewProxyRefusals.h"
#include "ui/WebViewDelegate.h"
#include "ui/tests/support/MainLoopWait.h"
#include "ui/tests/support/RefusingPort.h"
#include "ui/tests/support/TestCertificate.h"

namespace {

using zzui::testing::RefusingPort;

using Strings = std::vector<std::string>;

// What the callbacks saw, in order, as text.
struct Seen {
  // Guards events, so that a callback can add while a test is polling from another place.
  std::mutex mutex;
  Strings events;
  void add(const std::string& e) {
    std::lock_guard<std::mutex> lock(mutex);
    events.push_back(e);
  }
  // Hands out a copy made under the lock. has(), startingWith() and the other loops over it
  // therefore run with the lock free, and an event added meanwhile is found on the next poll.
  Strings all() {
    std::lock_guard<std::mutex> lock(mutex);
    return events;
  }
  // Matches the whole text of an event, and past events stay in the list. A wait for something
  // already recorded succeeds at once, so tests use a fresh address for each load or clear the
  // list first.
  bool has(const std::string& e) {
    for (const std::string& x : all()) {
      if (x == e) return true;
    }
    return false;
  }
};

// Writes "message:<name>|<data>"; a message without data keeps its bar, as in
// "message:documentReady|". The context has to be a Seen: tests that pass a struct of their own
// unwrap it in a lambda before calling this.
void onMessage(const char* name, const char* data, void* context) {
  static_cast<Seen*>(context)->add(std::string("message:") + name + "|" + data);
}
void onComplete(const char* url, void* context) {
  static_cast<Seen*>(context)->add(std::string("complete:") + url);
}
void onError(int kind, const char* url, int code, void* context) {
  static_cast<Seen*>(context)->add("error:" + std::to_string(kind) + "|" + url + "|" +
                                   std::to_string(code));
}
// The page comes first and the address that failed second; for a part of a page the two differ, as
// with an image that is missing from a page that loads.
void onWarning(int kind, const char* page, const char* failing, int code, void* context) {
  static_cast<Seen*>(context)->add("warning:" + std::to_string(kind) + "|" + page + "|" +
                                   failing + "|" + std::to_string(code));
}

// The launch function is given no context argument, so what it records has to live outside the
// fixture. Both the recorder and the polling test take this mutex.
std::mutex gOpenedMutex;
Strings gOpened;
// Stands in for starting a browser: it notes the second argument, where the address is expected,
// and reports success. A launch with fewer arguments is noted as an empty string, so that it still
// shows up as an extra entry.
bool recordLaunch(const std::string&, const std::vector<std::string>& args, bool) {
  std::lock_guard<std::mutex> lock(gOpenedMutex);
  gOpened.push_back(args.size() > 1 ? args[1] : "");
  return true;
}

// messageFromNative is defined before documentReady is sent. A test that has waited for
// documentReady can thus send at once and count on the echo, which returns the data unchanged
// under "echo:" and the name. The link is there for the new-window test to click.
const char kBridgePage[] = R"(<!doctype html><html><body>
<a id="out" href="https://127.0.0.1/elsewhere" target="_blank">out</a>
<script>
window.messageFromNative = function (name, data) {
  JSObject.messageFromHtml("echo:" + name, data);
};
JSObject.messageFromHtml("documentReady", "");
</script></body></html>)";

// Gives each test a window, a folder holding the bridge page, and a view that the test creates
// itself from record(). The callbacks write into seen, and the wait helpers run the main loop
// until the expected text is there, so a test body reads as a sequence of loads and waits.
class HtmlViewGuiTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(zzui::StartDisplayToolkit(nullptr, nullptr)); }

  void SetUp() override {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // The view is placed in this container through parentViewPtr; the window is shown beforehand
    // so that the view is created inside a visible one.
    fixed_ = gtk_fixed_new();
    gtk_container_add(GTK_CONTAINER(window_), fixed_);
    gtk_window_set_default_size(GTK_WINDOW(window_), 640, 480);
    gtk_widget_show_all(window_);
    folder_ = std::make_unique<zztestbed::TempFolder>();
    gchar* uri = g_filename_to_uri(folder_->path().c_str(), nullptr, nullptr);
    // The slash matters twice: page() and the tests append bare file names to the prefix, and the
    // same string goes to the view as the start of the addresses that get the bridge.
    prefix_ = std::string(uri) + "/";
    g_free(uri);
    folder_->write("index.html", kBridgePage);
  }
  void TearDown() override {
    // The view goes before the window, because destroying the window destroys the widgets inside
    // it. Tests may already have destroyed the view themselves, so destroy() has to accept a
    // second call.
    view.destroy();
    gtk_widget_destroy(window_);
    // This setting is static and would otherwise carry over into the next test.
    zzui::WebViewDelegate::setNetworkProxy("");
  }

  // Returns a complete record that a test may still alter before create(). A test that needs its
  // own context replaces callbackContext, and then has to replace the callbacks too unless that
  // context is itself a Seen.
  zzui::HtmlViewInitData record(const std::string& url) {
    zzui::HtmlViewInitData r;
    r.parentViewPtr = fixed_;
    r.initUrl = url;
    r.callbackContext = &seen;
    r.messageCallbackFnPtr = &onMessage;
    r.loadCompleteCallbackFnPtr = &onComplete;
    r.loadErrorCallbackFnPtr = &onError;
    r.loadWarningCallbackFnPtr = &onWarning;
    r.bridgePagePrefix = prefix_;
    return r;
  }
  std::string page() const { return prefix_ + "index.html"; }

  // The callbacks arrive while the main loop runs, so a plain sleep or a busy loop would see
  // nothing new. A false result means the condition was not met, which is why callers mostly wrap
  // it in ASSERT_TRUE.
  bool spinUntil(const std::function<bool()>& done) {
    return zzui::testing::SpinMainLoopUntil(done);
  }
  bool waitFor(const std::string& event) {
    return spinUntil([&] { return seen.has(event); });
  }
  // For events whose end the test does not fix in advance, such as the code after an address or
  // the address a cancelled load is reported with.
  bool waitForPrefix(const std::string& prefix) {
    return spinUntil([&] {
      for (const std::string& e : seen.all()) {
        if (e.rfind(prefix, 0) == 0) return true;
      }
      return false;
    });
  }
  // Keeps the order of arrival, so the result serves for checking order as well as for counting.
  Strings startingWith(const std::string& prefix) {
    Strings out;
    for (const std::string& e : seen.all()) {
      if (e.rfind(prefix, 0) == 0) out.push_back(e);
    }
    return out;
  }

  // Declared before view and so destroyed after it: members go in reverse order, and the view
  // holds a plain pointer to this object as its callback context.
  Seen seen;
  zzui::HtmlView view;
  GtkWidget* window_ = nullptr;
  GtkWidget* fixed_ = nullptr;
  std::unique_ptr<zztestbed::TempFolder> folder_;
  std::string prefix_;
};

TEST_F(HtmlViewGuiTest, BridgeCarriesMessagesBothWaysInOrder) {
  ASSERT_TRUE(view.create(record(page())));
  ASSERT_TRUE(waitFor("message:documentReady|"));
  ASSERT_TRUE(waitFor("complete:" + page()));

  // Holds what breaks a message pasted carelessly into a script or a format string: quotes, a
  // backslash, percent signs, "%s" and U+2028, which older JavaScript took for a line end inside a
  // string literal. The "\\n" is a backslash and an n, not a line break. The echo has to match
  // byte for byte.
  const std::string tricky = "{\"a\":\"quote \\\" 100% %s\\n line\"}\u2028end";
  view.sendMessage("updateProgress", tricky);
  ASSERT_TRUE(waitFor("message:echo:updateProgress|" + tricky));

  // Sends from a second thread while the main one sits in join(). sendMessage must therefore
  // return without waiting for the main loop, or the two would block each other; the echoes come
  // in later, during waitFor.
  std::thread worker([this] {
    for (int i = 0; i < 100; ++i) view.sendMessage("n", std::to_string(i));
  });
  worker.join();
  ASSERT_TRUE(waitFor("message:echo:n|99"));
  // Waiting for 99 is enough to count because order is kept: by then the other 99 echoes must have
  // arrived. A lost message shows in the size, a swapped pair in the loop.
  Strings numbers = startingWith("message:echo:n|");
  ASSERT_EQ(numbers.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(numbers[i], "message:echo:n|" + std::to_string(i));
}

TEST_F(HtmlViewGuiTest, PageLogLinesAreWrittenLiterally) {
  zevozo::testing::LogCapture log;
  ASSERT_TRUE(view.create(record(page())));
  ASSERT_TRUE(waitFor("message:documentReady|"));
  // The script's value is that of its last expression. Getting 'no exception' back shows that the
  // call to the unknown method did not throw, since a throw would have ended the script before
  // reaching it.
  EXPECT_EQ(view.executeScript("JSObject.logInfo('100% done %s'); JSObject.logError('bad'); "
                               "JSObject.noSuchMethod('x'); 'no exception'"),
            "no exception");
  // A marker sent after the log calls over the same bridge: once it has arrived, the lines sent
  // before it are expected in the log.
  EXPECT_EQ(view.executeScript("JSObject.messageFromHtml('after', 'x'); 'sent'"), "sent");
  ASSERT_TRUE(waitFor("message:after|x"));
  bool info = false;
  bool error = false;
  for (const auto& line : log.lines()) {
    // Lines of other components are passed over, so that the host's own logging cannot satisfy the
    // checks. The "%s" has to come out as typed, which fails if page text is ever used as a format
    // string.
    if (line.component != "JS") continue;
    info = info || (line.level == 30 && line.message == "100% done %s");
    error = error || (line.level == 50 && line.message == "bad");
  }
  EXPECT_TRUE(info);
  EXPECT_TRUE(error);
  // The two are documentReady and after.
  EXPECT_EQ(startingWith("message:").size(), 2u) << "the unknown method sent nothing";
}

TEST_F(HtmlViewGuiTest, AScriptRunsInTheMainFrameOrItsFirstChildFrame) {
  // Both frames have an element with the same id but different text, so the text a script returns
  // tells which frame it ran in.
  folder_->write("framed.html", R"(<!doctype html><html><body><p id="where">main</p>
<iframe srcdoc="<p id='where'>child</p>"></iframe>
<script>JSObject.messageFromHtml("documentReady", "");</script></body></html>)");
  ASSERT_TRUE(view.create(record(prefix_ + "framed.html")));
  ASSERT_TRUE(waitFor("message:documentReady|"));
  // Falls back to 'none' while the element is missing, so that a poll made before the child frame
  // is ready gets an answer instead of an exception.
  const std::string where = "var e = document.getElementById('where'); e ? e.textContent : 'none'";
  // Polled, because the main page's documentReady says nothing about whether the child frame has
  // finished loading.
  ASSERT_TRUE(spinUntil([&] { return view.executeScript(where, 1) == "child"; }));
  EXPECT_EQ(view.executeScript(where), "main");
  EXPECT_EQ(view.executeScript(where, 0), "main");
  // The page has one child frame, so 2 points past it; a script still has to run and give its
  // value. The sum does not depend on a frame's content.
  EXPECT_EQ(view.executeScript("6 * 7", 2), "42");
}

TEST_F(HtmlViewGuiTest, ACommandBeforeThePageCanTakeItIsLost) {
  // Unlike the bridge page, this one reports documentReady without defining messageFromNative,
  // which leaves a gap in which a command finds no receiver.
  folder_->write("late.html", R"(<!doctype html><html><body><script>
JSObject.messageFromHtml("documentReady", "");
</script></body></html>)");
  ASSERT_TRUE(view.create(record(prefix_ + "late.html")));
  ASSERT_TRUE(waitFor("message:documentReady|"));
  view.sendMessage("lost", "1");
  // The command has been handed to the page once a task posted after it ran.
  bool handed = false;
  zzui::DisplayTaskRunner()->post([&handed] { handed = true; });
  ASSERT_TRUE(spinUntil([&handed] { return handed; }));
  // Defines the receiver afterwards, with the same echo as the bridge page. The trailing 1 gives
  // the script a plain value to return.
  view.executeScript("window.messageFromNative = function (n, d) {"
                     " JSObject.messageFromHtml('echo:' + n, d); }; 1");
  view.sendMessage("kept", "2");
  ASSERT_TRUE(waitFor("message:echo:kept|2"));
  // Checked after the echo of the later command. Had the first one been held back and replayed in
  // order, its echo would have come before that one.
  EXPECT_FALSE(seen.has("message:echo:lost|1"));
}

TEST_F(HtmlViewGuiTest, RemotePagesGetNoBridge) {
  zztestbed::ScriptedHttpServer server;
  ASSERT_TRUE(server.start(R"({"default": {"status": 200, "headers": [["Content-Type", "text/html"]],
                               "body": "<html><body>remote</body></html>"}})"))
      << server.error();
  ASSERT_TRUE(view.create(record(server.url("/remote.html"))));
  ASSERT_TRUE(waitFor("complete:" + server.url("/remote.html")));
  // The page lies outside bridgePagePrefix, so the object must not exist at all, rather than exist
  // and refuse calls.
  EXPECT_EQ(view.executeScript("typeof window.JSObject"), "undefined");
  // Even posting to the handler by hand reaches nothing.
  view.executeScript("try { window.webkit.messageHandlers.zzInstallerBridge.postMessage("
                     "JSON.stringify(['messageFromHtml', 'forged', ''])); } catch (e) {} 1");
  view.sendMessage("secret", "token");
  // Loading the local page in the same view serves as a fence: its documentReady arrives after
  // anything the remote page managed to post. The count of one below then shows that neither the
  // forged message nor an answer to "secret" got through.
  view.loadUrl(page());
  ASSERT_TRUE(waitFor("message:documentReady|"));
  EXPECT_FALSE(seen.has("message:forged|"));
  EXPECT_EQ(startingWith("message:").size(), 1u);
}

TEST_F(HtmlViewGuiTest, LoadResultsOfPagesAndTheirParts) {
  zztestbed::ScriptedHttpServer server;
  ASSERT_TRUE(server.start(R"({"routes": [
      {"path": "/missing.html", "responses": [{"status": 404, "body": "gone"}]},
      {"path": "/bad.html", "responses": [{"status": 400, "body": "bad"}]},
      {"path": "/page.html", "responses": [{"status": 200, "headers": [["Content-Type", "text/html"]],
        "body": "<html><body><img src='/nothing.png'></body></html>"}]},
      {"path": "/nothing.png", "responses": [{"status": 404}]}]})"))
      << server.error();
  // A 404 for the page itself is an error of kind 2 with the HTTP status as its code. Compare the
  // refused connection further down, which is kind 1 with a negative code.
  const std::string missing = server.url("/missing.html");
  ASSERT_TRUE(view.create(record(missing)));
  ASSERT_TRUE(waitFor("error:2|" + missing + "|404"));
  // The error page still finishes; it is heard of before the next page is
  // asked for (what a replaced page reports later is not passed on).
  ASSERT_TRUE(waitFor("complete:" + missing));

  const std::string bad = server.url("/bad.html");
  view.loadUrl(bad);
  ASSERT_TRUE(waitFor("complete:" + bad));
  // Looks for the address with any code, so that a 400 reported under some other number would fail
  // the check too.
  EXPECT_TRUE(startingWith("error:2|" + bad).empty()) << "400 is no error";

  const std::string withPart = server.url("/page.html");
  view.loadUrl(withPart);
  // The missing image is named second and the page first. The page still completes, so a failed
  // part must not be treated as a failed page.
  ASSERT_TRUE(waitFor("warning:2|" + withPart + "|" + server.url("/nothing.png") + "|404"));
  ASSERT_TRUE(waitFor("complete:" + withPart));

  // Supplies a port on which connections are refused, so the load fails without any HTTP answer.
  RefusingPort closed;
  const std::string refused = "http://127.0.0.1:" + std::to_string(closed.port()) + "/";
  view.loadUrl(refused);
  ASSERT_TRUE(waitFor("error:1|" + refused + "|-1004")) << ::testing::PrintToString(seen.all());
  // The "finished" after the failure is no load complete.
  spinUntil([&] { return view.executeScript("1") == "1"; });
  EXPECT_FALSE(seen.has("complete:" + refused));
  // The three are the 404 page, the 400 page and the page with the missing image. A fourth would
  // mean that the refused load was counted as complete.
  EXPECT_EQ(startingWith("complete:").size(), 3u);
}

TEST_F(HtmlViewGuiTest, CancelledLoadIsAWarning) {
  zztestbed::ScriptedHttpServer server;
  ASSERT_TRUE(server.start(R"({"routes": [
      {"path": "/slow.html", "responses": [{"status": 200, "delay": 30, "body": "late"}]}]})"))
      << server.error();
  ASSERT_TRUE(view.create(record(server.url("/slow.html"))));
  // The request has to be at the server before the next load is asked for; otherwise there might
  // be no load in flight to cancel.
  ASSERT_TRUE(spinUntil([&] { return !server.requests().empty(); }));
  view.loadUrl(page());
  ASSERT_TRUE(waitFor("message:documentReady|"));
  ASSERT_TRUE(waitForPrefix("warning:2|"));
  // Takes the text from the last bar on, which is the code: a warning ending in "|-999" gives
  // "|-999". The addresses in it are left unchecked.
  EXPECT_EQ(startingWith("warning:2|").back().substr(startingWith("warning:2|").back().rfind('|')),
            "|-999");
  EXPECT_TRUE(startingWith("error:").empty());
}

// The engine resets a context's network session whenever it is handed proxy
// settings, dropping every request in flight: a page that another view of the
// context asks for (under the same settings) must not cost this view its
// page, nor would a page asked for just after.
TEST_F(HtmlViewGuiTest, AnotherViewsPageLeavesALoadingPageAlone) {
  zztestbed::ScriptedHttpServer server;
  ASSERT_TRUE(server.start(R"({"routes": [
      {"path": "/slow.html", "responses": [{"status": 200, "delay": 2,
        "headers": [["Content-Type", "text/html"]], "body": "<html>late</html>"}]}],
      "default": {"status": 200, "headers": [["Content-Type", "text/html"]],
        "body": "<html>quick</html>"}})"))
      << server.error();
  // The second view reports into a list of its own, so that results of the two views cannot be
  // mistaken for each other. The list is declared before the view, which keeps it alive until the
  // view is gone.
  Seen otherSeen;
  zzui::HtmlView other;
  zzui::HtmlViewInitData otherRecord = record(server.url("/first.html"));
  otherRecord.callbackContext = &otherSeen;
  ASSERT_TRUE(other.create(otherRecord));
  // Lets the other view finish a page first, so that its next request finds a network session
  // already in use, as the case needs.
  ASSERT_TRUE(spinUntil([&] { return otherSeen.has("complete:" + server.url("/first.html")); }));

  const std::string slow = server.url("/slow.html");
  ASSERT_TRUE(view.create(record(slow)));
  // One request is first.html and the second is slow.html, so at this point the slow page is
  // waiting for its answer. The other view's second page is asked for inside that delay.
  ASSERT_TRUE(spinUntil([&] { return server.requests().size() == 2; }));
  other.loadUrl(server.url("/second.html"));
  ASSERT_TRUE(spinUntil([&] { return otherSeen.has("complete:" + server.url("/second.html")); }));
  // The slow page has to arrive as if nothing had happened. A session reset by the other view's
  // load would show here as a missing completion, or below as an error or a warning.
  EXPECT_TRUE(waitFor("complete:" + slow)) << ::testing::PrintToString(seen.all());
  EXPECT_TRUE(startingWith("error:").empty());
  EXPECT_TRUE(startingWith("warning:").empty());
  other.destroy();
}

// A request the network layer drops underneath the engine (here: its session
// reset while the page waits for its answer) leaves no load behind it, unlike
// the engine's cancel of a page for a newer one: the page did not load.
TEST_F(HtmlViewGuiTest, APageTheNetworkDropsIsALostConnection) {
  zztestbed::ScriptedHttpServer server;
  ASSERT_TRUE(server.start(R"({"routes": [
      {"path": "/slow.html", "responses": [{"status": 200, "delay": 30, "body": "late"}]}]})"))
      << server.error();
  ASSERT_TRUE(view.create(record(page())));
  ASSERT_TRUE(waitFor("message:documentReady|"));
  const std::string slow = server.url("/slow.html");
  view.loadUrl(slow);
  // Without this wait the reset could come before the request was sent, and there would be nothing
  // to drop.
  ASSERT_TRUE(spinUntil([&] { return !server.requests().empty(); }));
  // Reaches the session through the view's own context and hands it proxy settings directly,
  // behind the host's back. No newer load is asked for, which is what sets this apart from a
  // cancelled one.
  WebKitWebsiteDataManager* data = webkit_web_context_get_website_data_manager(
      webkit_web_view_get_context(WEBKIT_WEB_VIEW(view.widget())));
  webkit_website_data_manager_set_network_proxy_settings(data, WEBKIT_NETWORK_PROXY_MODE_NO_PROXY,
                                                         nullptr);
  // The same interruption as seen from the server, but an error with -1005 rather than a warning
  // with -999: callers can tell a lost page from one they replaced themselves.
  EXPECT_TRUE(waitFor("error:2|" + slow + "|-1005")) << ::testing::PrintToString(seen.all());
  EXPECT_TRUE(startingWith("warning:").empty()) << ::testing::PrintToString(seen.all());
}

// A page asked for from within a report of the page before (as the sign-in's
// retries do) replaces it: what the engine still reports of the replaced page
// afterwards (here the failed redirect's second report, of its resource) is
// not passed on, and the new page's results are.
TEST_F(HtmlViewGuiTest, WhatAReplacedPageStillReportsIsNotPassedOn) {
  RefusingPort closed;
  // The query string makes the address distinctive enough to be searched for inside the recorded
  // events at the end.
  const std::string target = "http://127.0.0.1:" + std::to_string(closed.port()) + "/done?x=1";
  zztestbed::ScriptedHttpServer server;
  ASSERT_TRUE(server.start(R"({"routes": [{"path": "/leave", "responses": [{"status": 302,
      "headers": [["Location", ")" + target + R"("]]}]}],
      "default": {"status": 200, "headers": [["Content-Type", "text/html"]],
        "body": "<html>next</html>"}})"))
      << server.error();
  // The first report of the failed redirect asks for the next page at once.
  struct Replacing {
    // Filled by position below, so the order of these members must match the initializer.
    // Everything the callbacks need is in here, because they get one context pointer.
    Seen seen;
    zzui::HtmlView* view = nullptr;
    std::string target;
    std::string next;
  } replacing{{}, &view, target, server.url("/next.html")};
  zzui::HtmlViewInitData r = record(page());
  r.callbackContext = &replacing;
  // A lambda without captures converts to the plain function pointer the record asks for; the
  // object comes back through the context argument and its Seen is passed to the shared recorders.
  r.messageCallbackFnPtr = [](const char* name, const char* data, void* self) {
    onMessage(name, data, &static_cast<Replacing*>(self)->seen);
  };
  r.loadCompleteCallbackFnPtr = [](const char* url, void* self) {
    onComplete(url, &static_cast<Replacing*>(self)->seen);
  };
  r.loadErrorCallbackFnPtr = [](int kind, const char* url, int code, void* self) {
    onError(kind, url, code, &static_cast<Replacing*>(self)->seen);
  };
  r.loadWarningCallbackFnPtr = [](int kind, const char* pageUrl, const char* failing, int code,
                                  void* self) {
    auto* replacing = static_cast<Replacing*>(self);
    onWarning(kind, pageUrl, failing, code, &replacing->seen);
    // Asks for the next page from inside the warning. std::exchange empties next before loadUrl is
    // entered, so a further report, even one made during that call, cannot ask for the page a
    // second time.
    if (replacing->target == failing && !replacing->next.empty()) {
      replacing->view->loadUrl(std::exchange(replacing->next, ""));
    }
  };
  ASSERT_TRUE(view.create(r));
  ASSERT_TRUE(spinUntil([&] { return replacing.seen.has("message:documentReady|"); }));
  view.loadUrl(server.url("/leave"));
  ASSERT_TRUE(spinUntil([&] { return replacing.seen.has("complete:" + server.url("/next.html")); }))
      << ::testing::PrintToString(replacing.seen.all());
  // A last round trip through the page, for anything still on its way.
  EXPECT_EQ(view.executeScript("1"), "1");
  // Counts the events that mention the redirect's target. One is the report that triggered the
  // replacement; a second would be a leftover of the replaced page that was let through.
  int aboutTarget = 0;
  for (const std::string& e : replacing.seen.all()) {
    if (e.find(target) != std::string::npos) ++aboutTarget;
  }
  EXPECT_EQ(aboutTarget, 1) << ::testing::PrintToString(replacing.seen.all());
}

// Which warnings end the page load: the view says so while it reports one.
// A page load that ends without a page (an answer the view will not show, a
// redirect whose target fails) has nothing else to come; a failed part of a
// page, and a load given up for a newer one (the page's own or the
// installer's), are no such end.
TEST_F(HtmlViewGuiTest, AWarningSaysWhetherItEndsThePageLoad) {
  const RefusingPort closed;
  const std::string refusing = "http://127.0.0.1:" + std::to_string(closed.port()) + "/gone";
  zztestbed::ScriptedHttpServer dropping;
  // This server takes the request and sends no reply, unlike the refusing port, where no
  // connection comes about. The table below expects different codes for the two: -1 here, -1004
  // there.
  ASSERT_TRUE(dropping.start(R"({"default": {"no_reply": true}})")) << dropping.error();
  const std::string dropped = dropping.url("/dropped");
  // A piece of JSON spliced into several of the routes below, so it must stay a bare member
  // without a comma at either end.
  const std::string html = R"("headers": [["Content-Type", "text/html"]])";
  zztestbed::ScriptedHttpServer server;
  ASSERT_TRUE(server.start(R"({"routes": [
      {"path": "/download", "responses": [{"status": 200,
        "headers": [["Content-Type", "application/octet-stream"]], "body": "bytes"}]},
      {"path": "/empty", "responses": [{"status": 204}]},
      {"path": "/to-refusing", "responses": [{"status": 302, "headers": [["Location", ")" +
                           refusing + R"("]]}]},
      {"path": "/to-dropping", "responses": [{"status": 302, "headers": [["Location", ")" +
                           dropped + R"("]]}]},
      {"path": "/image", "responses": [{"status": 200, )" + html + R"(,
        "body": "<html><body><img src=')" + refusing + R"('><img src='/no.png'></body></html>"}]},
      {"path": "/no.png", "responses": [{"status": 404}]},
      {"path": "/leaves", "responses": [{"status": 200, )" + html + R"(,
        "body": "<html><body><script>location.replace('/slow')</script></body></html>"}]},
      {"path": "/slow", "responses": [{"status": 200, "delay": 30, )" + html + R"(,
        "body": "<html>late</html>"}]}],
      "default": {"status": 200, )" + html + R"(, "body": "<html>next</html>"}})"))
      << server.error();

  struct Watching {
    Seen seen;
    zzui::HtmlView* view = nullptr;
  } watching;
  watching.view = &view;
  zzui::HtmlViewInitData r = record(page());
  r.callbackContext = &watching;
  r.messageCallbackFnPtr = [](const char* name, const char* data, void* self) {
    onMessage(name, data, &static_cast<Watching*>(self)->seen);
  };
  r.loadCompleteCallbackFnPtr = [](const char* url, void* self) {
    onComplete(url, &static_cast<Watching*>(self)->seen);
  };
  r.loadErrorCallbackFnPtr = [](int kind, const char* url, int code, void* self) {
    onError(kind, url, code, &static_cast<Watching*>(self)->seen);
  };
  r.loadWarningCallbackFnPtr = [](int kind, const char* pageUrl, const char* failing, int code,
                                  void* self) {
    // reportsLoadEnd() has to be asked here, inside the report, as it is false again afterwards.
    // The outcome is kept as "end|..." or "warning|..." with a bar, which cannot be confused with
    // the "warning:" entries that onWarning adds.
    auto* w = static_cast<Watching*>(self);
    w->seen.add(std::string(w->view->reportsLoadEnd() ? "end" : "warning") + "|" + failing + "|" +
                std::to_string(code));
    onWarning(kind, pageUrl, failing, code, &w->seen);
  };
  ASSERT_TRUE(view.create(r));
  ASSERT_TRUE(spinUntil([&] { return watching.seen.has("message:documentReady|"); }));
  EXPECT_FALSE(view.reportsLoadEnd()) << "only while a warning is reported";

  // Picks out the warnings that ended a load. The tests below compare the count before and after a
  // load, because the list is not cleared between them.
  auto ends = [&] {
    Strings out;
    for (const std::string& e : watching.seen.all())
      if (e.rfind("end|", 0) == 0) out.push_back(e);
    return out;
  };
  // One load that ends without a page. For a redirect the expected end names the target that
  // failed, not the address that was asked for.
  struct EndRow {
    const char* name;
    std::string url;
    std::string end;  // the warning that ends the load
  };
  const EndRow endRows[] = {
      {"an answer the view does not show", server.url("/download"),
       "end|" + server.url("/download") + "|-999"},
      {"no content", server.url("/empty"), "end|" + server.url("/empty") + "|-999"},
      {"a redirect whose target refuses", server.url("/to-refusing"), "end|" + refusing + "|-1004"},
      {"a redirect whose target says nothing", server.url("/to-dropping"),
       "end|" + dropped + "|-1"},
  };
  // Each row must add exactly one end. The wait stops at the first, and the count is taken again
  // after a script has run in the page, so a second report of the same failure would be noticed.
  for (const EndRow& row : endRows) {
    SCOPED_TRACE(row.name);
    const size_t before = ends().size();
    view.loadUrl(row.url);
    ASSERT_TRUE(spinUntil([&] { return ends().size() > before; }))
        << ::testing::PrintToString(watching.seen.all());
    EXPECT_EQ(ends().back(), row.end);
    // A last round trip through the page, for anything still on its way.
    EXPECT_EQ(view.executeScript("1"), "1");
    EXPECT_EQ(ends().size(), before + 1) << ::testing::PrintToString(watching.seen.all());
  }

  // A page whose parts fail.
  const size_t endsBefore = ends().size();
  const std::string image = server.url("/image");
  view.loadUrl(image);
  ASSERT_TRUE(spinUntil([&] { return watching.seen.has("complete:" + image); }));
  // Both images fail in different ways, one without a connection and one with a 404, and both are
  // plain warnings: the page around them did load.
  EXPECT_TRUE(watching.seen.has("warning|" + refusing + "|-1004"))
      << ::testing::PrintToString(watching.seen.all());
  EXPECT_TRUE(watching.seen.has("warning|" + server.url("/no.png") + "|404"));

  // A load the page gives up for another while it waits for the answer.
  view.loadUrl(server.url("/leaves"));
  // The page's own script has moved on to /slow, which has reached the server and is waiting. The
  // view still shows /leaves, so the next script runs there and replaces the pending load from
  // within the page.
  ASSERT_TRUE(spinUntil([&] { return server.requests().back()["target"] == "/slow"; }));
  view.executeScript("location.replace('/instead'); 1");
  ASSERT_TRUE(spinUntil([&] { return watching.seen.has("complete:" + server.url("/instead")); }))
      << ::testing::PrintToString(watching.seen.all());
  EXPECT_TRUE(watching.seen.has("warning|" + server.url("/slow") + "|-999"))
      << ::testing::PrintToString(watching.seen.all());

  // A load the installer gives up for another.
  view.loadUrl(server.url("/slow"));
  // The last request before this was /instead, so the earlier request for /slow cannot satisfy the
  // wait; it takes the new one.
  ASSERT_TRUE(spinUntil([&] { return server.requests().back()["target"] == "/slow"; }));
  view.loadUrl(server.url("/after"));
  ASSERT_TRUE(spinUntil([&] { return watching.seen.has("complete:" + server.url("/after")); }))
      << ::testing::PrintToString(watching.seen.all());
  EXPECT_EQ(view.executeScript("1"), "1");
  // Covers all three cases since endsBefore was taken: the failed images, the load the page gave
  // up and the load the installer gave up.
  EXPECT_EQ(ends().size(), endsBefore) << ::testing::PrintToString(watching.seen.all());
  EXPECT_FALSE(view.reportsLoadEnd());
}

TEST_F(HtmlViewGuiTest, NewWindowsOpenOnlyWebPagesInTheBrowser) {
  zevozo::SetBrowserLaunchFunction(&recordLaunch);
  ASSERT_TRUE(view.create(record(page())));
  ASSERT_TRUE(waitFor("message:documentReady|"));
  view.executeScript("document.getElementById('out').click(); 1");
  // A link of the same kind to a local file, which must not reach the browser. No launch can be
  // awaited for it, so its absence is shown by the later click.
  view.executeScript("var a = document.createElement('a'); a.href = 'file:///etc/passwd';"
                     " a.target = '_blank'; document.body.appendChild(a); a.click(); 1");
  ASSERT_TRUE(spinUntil([] {
    std::lock_guard<std::mutex> lock(gOpenedMutex);
    return !gOpened.empty();
  }));
  EXPECT_EQ(view.executeScript("location.href"), page());
  // Clicked after the file link. When this launch has been recorded, one for the file link would
  // have been recorded too, and the exact comparison at the end would fail.
  view.executeScript("var b = document.createElement('a'); b.href = 'https://127.0.0.1/second';"
                     " b.target = '_blank'; document.body.appendChild(b); b.click(); 1");
  ASSERT_TRUE(spinUntil([] {
    std::lock_guard<std::mutex> lock(gOpenedMutex);
    return gOpened.size() >= 2;
  }));
  // Takes the recorder out again, as the launch function is shared by the whole process.
  zevozo::SetBrowserLaunchFunction(nullptr);
  std::lock_guard<std::mutex> lock(gOpenedMutex);
  EXPECT_EQ(gOpened, (Strings{"https://127.0.0.1/elsewhere", "https://127.0.0.1/second"}));
}

// The view reaches the system's proxy through the process's relay, which
// answers the proxy's 407 with the pair held for it; the engine holds none.
TEST_F(HtmlViewGuiTest, ProxyChallengeIsAnsweredByTheRelayAndNothingLeaksToTheServer) {
  zztestbed::ScriptedHttpServer target;
  ASSERT_TRUE(target.start(R"({"default": {"status": 200, "headers": [["Content-Type", "text/html"]],
                               "body": "<html><body>through</body></html>"}})"))
      << target.error();
  zztestbed::ScriptedHttpServer proxy;
  zztestbed::ScriptedHttpServer::Options options;
  options.proxy = true;
  // A password beyond ASCII reaches the proxy as the UTF-8 bytes typed, as
  // from every other road, and percent signs as typed, never decoded.
  ASSERT_TRUE(proxy.start(R"({"auth": "basic", "user": "proxy-user", "password": "pa:ss é %41%zz%"})",
                          options))
      << proxy.error();
  zzui::WebViewDelegate::setNetworkProxy("");
  // The system names the proxy, and the user gave the process a pair for it.
  zzplatform::SystemProxySettings fixed;
  fixed.http = {"http", "127.0.0.1", proxy.port(), "", ""};
  fixed.https = fixed.http;
  zzplatform::SystemProxy::UseFixedSettings(fixed);
  zzplatform::SystemProxy::SetEnteredCredentials({"http", "127.0.0.1", proxy.port(), "", ""},
                                                 {"proxy-user", "pa:ss \xc3\xa9 %41%zz%"});
  // Clears the process-wide proxy state on every way out of the test, including the early return a
  // failed ASSERT makes. Left behind, it would steer the loads of later tests.
  struct Forget {
    ~Forget() {
      zzplatform::SystemProxy::ForgetEnteredCredentials();
      zzplatform::SystemProxy::ClearFixedSettingsForTesting();
    }
  } forget;

  zzui::HtmlViewInitData r = record(target.url("/through.html"));
  ASSERT_TRUE(view.create(r));
  ASSERT_TRUE(waitFor("complete:" + target.url("/through.html")))
      << ::testing::PrintToString(seen.all());
  const auto asked = proxy.requests();
  ASSERT_FALSE(asked.empty());
  // The first request has to arrive without a pair and the last with an accepted one, which shows
  // that the pair was given in answer to the challenge and not volunteered.
  EXPECT_EQ(asked.front()["proxy_authorization"].asString(), "") << "sent before the 407";
  EXPECT_TRUE(asked.back()["authorized"].asBool());
  // The pair is meant for the proxy, so no request that reached the target may carry the header.
  for (const Json::Value& request : target.requests()) {
    for (const Json::Value& header : request["headers"]) {
      EXPECT_NE(header[0].asString(), "Proxy-Authorization");
    }
  }
  EXPECT_EQ(view.refusingProxy(), "");

  // A proxy that refuses the pair: one answer, then the load ends with 407
  // and the view names the proxy.
  view.destroy();
  // Done after the view is destroyed and before the next is created, so that the second part
  // judges its own events.
  seen.events.clear();
  zztestbed::ScriptedHttpServer strict;
  ASSERT_TRUE(strict.start(R"({"auth": "basic", "user": "proxy-user", "password": "other"})",
                           options))
      << strict.error();
  // Sets the new port in both entries. The changed settings take effect when they are handed over
  // again on the next line, and the pair has to be entered for the new port as well.
  fixed.http.port = fixed.https.port = strict.port();
  zzplatform::SystemProxy::UseFixedSettings(fixed);
  zzplatform::SystemProxy::SetEnteredCredentials({"http", "127.0.0.1", strict.port(), "", ""},
                                                 {"proxy-user", "wrong"});
  r.initUrl = target.url("/again.html");
  ASSERT_TRUE(view.create(r));
  EXPECT_TRUE(waitFor("error:2|" + target.url("/again.html") + "|407"))
      << ::testing::PrintToString(seen.all());
  // A bound, not an exact count: it lets the load be tried a few times but catches a relay that
  // keeps repeating a refused pair.
  EXPECT_LE(strict.requests().size(), 3u);
  EXPECT_EQ(view.refusingProxy(), "http://127.0.0.1:" + std::to_string(strict.port()));
}

// A SOCKS proxy for https:// addresses stays the engine's, and the http
// proxy beside it is still met through the relay, which answers its 407.
TEST_F(HtmlViewGuiTest, AnAskingHttpProxyBesideASocksOneIsAnsweredByTheRelay) {
  zztestbed::ScriptedHttpServer target;
  ASSERT_TRUE(target.start(R"({"default": {"status": 200, "headers": [["Content-Type", "text/html"]],
                               "body": "<html><body>through</body></html>"}})"))
      << target.error();
  zztestbed::ScriptedHttpServer proxy;
  zztestbed::ScriptedHttpServer::Options options;
  options.proxy = true;
  ASSERT_TRUE(proxy.start(R"({"auth": "basic", "user": "proxy-user", "password": "secret"})",
                          options))
      << proxy.error();
  zzui::WebViewDelegate::setNetworkProxy("");
  zzplatform::SystemProxySettings fixed;
  fixed.http = {"http", "127.0.0.1", proxy.port(), "", ""};
  fixed.https = {"socks5", "127.0.0.1", 1, "", ""};
  zzplatform::SystemProxy::UseFixedSettings(fixed);
  zzplatform::SystemProxy::SetEnteredCredentials({"http", "127.0.0.1", proxy.port(), "", ""},
                                                 {"proxy-user", "secret"});
  struct Forget {
    ~Forget() {
      zzplatform::SystemProxy::ForgetEnteredCredentials();
      zzplatform::SystemProxy::ClearFixedSettingsForTesting();
    }
  } forget;

  ASSERT_TRUE(view.create(record(target.url("/beside-socks.html"))));
  ASSERT_TRUE(waitFor("complete:" + target.url("/beside-socks.html")))
      << ::testing::PrintToString(seen.all());
  const auto asked = proxy.requests();
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked.front()["proxy_authorization"].asString(), "") << "sent before the 407";
  EXPECT_TRUE(asked.back()["authorized"].asBool());
  EXPECT_EQ(view.refusingProxy(), "");
}

// The local Forget structs above, shared by the tests that follow. It must be given a name where
// it is used: an unnamed temporary would be destroyed at once and clear the settings before the
// load.
struct ForgetProxySettings {
  ~ForgetProxySettings() {
    zzplatform::SystemProxy::ForgetEnteredCredentials();
    zzplatform::SystemProxy::ClearFixedSettingsForTesting();
  }
};

// Answers any path with the same page, so tests are free to pick a new path for each load and keep
// their events apart.
constexpr const char* kPlainPage = R"({"default": {"status": 200,
    "headers": [["Content-Type", "text/html"]], "body": "<html><body>through</body></html>"}})";

// socks5h:// for https:// addresses beside an asking http proxy for http://
// ones, as curl writes it: both schemes go through the relay, which hands
// the SOCKS proxy the host names (the engine's own SOCKS client knows no
// socks5h) and answers the http proxy's 407.
TEST_F(HtmlViewGuiTest, Socks5hBesideAnAskingHttpProxyCarriesTheViewsPages) {
  zztestbed::ScriptedHttpServer target;
  ASSERT_TRUE(target.start(kPlainPage)) << target.error();
  zztestbed::ScriptedHttpServer secure;
  zztestbed::ScriptedHttpServer::Options tls;
  tls.tls = true;
  ASSERT_TRUE(secure.start(kPlainPage, tls)) << secure.error();
  zztestbed::ScriptedHttpServer httpProxy;
  zztestbed::ScriptedHttpServer::Options options;
  options.proxy = true;
  ASSERT_TRUE(httpProxy.start(R"({"auth": "basic", "user": "proxy-user", "password": "secret"})",
                              options))
      << httpProxy.error();
  zztestbed::SocksProxyStandIn socks;
  ASSERT_TRUE(socks.start());
  zzui::WebViewDelegate::setNetworkProxy("");
  zzplatform::SystemProxySettings fixed;
  fixed.http = {"http", "127.0.0.1", httpProxy.port(), "", ""};
  fixed.https = {"socks5h", "127.0.0.1", socks.port(), "", ""};
  zzplatform::SystemProxy::UseFixedSettings(fixed);
  zzplatform::SystemProxy::SetEnteredCredentials(fixed.http, {"proxy-user", "secret"});
  ForgetProxySettings forget;

  const std::string secureUrl = secure.url("/secure.html");
  ASSERT_TRUE(view.create(record(page())));
  zzui::testing::AllowTestCertificate(view);
  ASSERT_TRUE(waitFor("complete:" + page()));
  view.loadUrl(secureUrl);
  ASSERT_TRUE(waitFor("complete:" + secureUrl)) << ::testing::PrintToString(seen.all());
  const auto seenBySocks = socks.connections();
  ASSERT_FALSE(seenBySocks.empty());
  for (const auto& c : seenBySocks) {
    EXPECT_EQ(c.version, 5);
    EXPECT_EQ(c.port, secure.port());
    EXPECT_TRUE(c.granted);
  }
  EXPECT_TRUE(httpProxy.requests().empty()) << "the https:// page took the http proxy";

  view.loadUrl(target.url("/plain.html"));
  ASSERT_TRUE(waitFor("complete:" + target.url("/plain.html")))
      << ::testing::PrintToString(seen.all());
  ASSERT_FALSE(httpProxy.requests().empty());
  EXPECT_TRUE(httpProxy.requests().back()["authorized"].asBool());
  EXPECT_EQ(socks.connections().size(), seenBySocks.size());
  EXPECT_EQ(view.refusingProxy(), "");

  // A host name goes to the SOCKS proxy as a name.
  fixed.http = fixed.https;
  zzplatform::SystemProxy::UseFixedSettings(fixed);
  // Names under .test are reserved and do not resolve in public DNS, so this page loads when the
  // name is handed to the SOCKS proxy unresolved. The settings were changed under a living view,
  // which must follow them on its next load.
  const std::string named =
      "http://origin.socks.test:" + std::to_string(target.port()) + "/named.html";
  view.loadUrl(named);
  ASSERT_TRUE(waitFor("complete:" + named)) << ::testing::PrintToString(seen.all());
  ASSERT_GT(socks.connections().size(), seenBySocks.size());
  const auto last = socks.connections().back();
  EXPECT_TRUE(last.byName);
  EXPECT_EQ(last.host, "origin.socks.test");
}

// A SOCKS5 proxy that asks for a user and password (RFC 1929) gets the pair
// held for it from the relay, for http:// and https:// pages; the engine
// holds none. Without one, the load ends with 407 and the view names that
// proxy, as for an http proxy that refuses.
TEST_F(HtmlViewGuiTest, ASocks5ProxyThatAsksForAPairIsAnsweredByTheRelay) {
  zztestbed::ScriptedHttpServer target;
  ASSERT_TRUE(target.start(kPlainPage)) << target.error();
  zztestbed::ScriptedHttpServer secure;
  zztestbed::ScriptedHttpServer::Options tls;
  tls.tls = true;
  ASSERT_TRUE(secure.start(kPlainPage, tls)) << secure.error();
  zztestbed::SocksProxyStandIn socks;
  zztestbed::SocksProxyStandIn::Options options;
  options.user = "socks-user";
  // "%41" would turn into "A" if the password were decoded as part of an address on its way, and
  // the last letter is two bytes of UTF-8. The comparison with c.password below catches a change
  // to either.
  options.password = "p%41ss \xc3\xa9";
  ASSERT_TRUE(socks.start(options));
  zzui::WebViewDelegate::setNetworkProxy("");
  zzplatform::SystemProxySettings fixed;
  fixed.http = {"socks5", "127.0.0.1", socks.port(), "", ""};
  fixed.https = fixed.http;
  zzplatform::SystemProxy::UseFixedSettings(fixed);
  zzplatform::SystemProxy::SetEnteredCredentials(fixed.http, {options.user, options.password});
  ForgetProxySettings forget;

  const std::string plainUrl = target.url("/plain.html");
  const std::string secureUrl = secure.url("/secure.html");
  ASSERT_TRUE(view.create(record(plainUrl)));
  zzui::testing::AllowTestCertificate(view);
  ASSERT_TRUE(waitFor("complete:" + plainUrl)) << ::testing::PrintToString(seen.all());
  view.loadUrl(secureUrl);
  ASSERT_TRUE(waitFor("complete:" + secureUrl)) << ::testing::PrintToString(seen.all());
  const auto seenBySocks = socks.connections();
  // At least one connection for each of the two pages; more are allowed, and each of them must
  // have been authenticated with the full pair.
  ASSERT_GE(seenBySocks.size(), 2u);
  for (const auto& c : seenBySocks) {
    EXPECT_TRUE(c.authenticated);
    EXPECT_EQ(c.user, options.user);
    EXPECT_EQ(c.password, options.password);
    EXPECT_TRUE(c.granted);
  }
  for (const auto* server : {&target, &secure}) {
    for (const Json::Value& request : server->requests()) {
      for (const Json::Value& header : request["headers"]) {
        EXPECT_STRCASENE(header[0].asCString(), "Proxy-Authorization");
      }
    }
  }
  EXPECT_EQ(view.refusingProxy(), "");

  // No pair held: the relay's refusal names the SOCKS proxy.
  zzplatform::SystemProxy::ForgetEnteredCredentials();
  view.destroy();
  seen.events.clear();
  const std::string againUrl = target.url("/again.html");
  ASSERT_TRUE(view.create(record(againUrl)));
  // SOCKS has no HTTP status of its own; the 407 is how its refusal reaches the view, so callers
  // handle both kinds of proxy alike.
  EXPECT_TRUE(waitFor("error:2|" + againUrl + "|407")) << ::testing::PrintToString(seen.all());
  EXPECT_EQ(view.refusingProxy(), fixed.http.url());
}

// An origin that answers 407 inside a tunnel, with a realm that looks like
// the relay's, names no proxy: only a refusal the relay recorded does.
TEST_F(HtmlViewGuiTest, AnOriginsProxyChallengeInsideATunnelNamesNoProxy) {
  zztestbed::ScriptedHttpServer secure;
  zztestbed::ScriptedHttpServer::Options tls;
  tls.tls = true;
  ASSERT_TRUE(secure.start(R"({"default": {"status": 407, "headers": [
      ["Content-Type", "text/html"],
      ["Proxy-Authenticate", "Basic realm=\"http://127.0.0.1:1\""]], "body": "asks"}})",
                           tls))
      << secure.error();
  zztestbed::SocksProxyStandIn socks;
  ASSERT_TRUE(socks.start());
  zzui::WebViewDelegate::setNetworkProxy("");
  zzplatform::SystemProxySettings fixed;
  fixed.http = {"socks5", "127.0.0.1", socks.port(), "", ""};
  fixed.https = fixed.http;
  zzplatform::SystemProxy::UseFixedSettings(fixed);
  ForgetProxySettings forget;

  const std::string asks = secure.url("/asks.html");
  ASSERT_TRUE(view.create(record(page())));
  zzui::testing::AllowTestCertificate(view);
  ASSERT_TRUE(waitFor("complete:" + page()));
  view.loadUrl(asks);
  // The code is left open here. What matters is that the load failed and that, as the next check
  // shows, the answer came from the origin.
  ASSERT_TRUE(waitForPrefix("error:2|" + asks)) << ::testing::PrintToString(seen.all());
  ASSERT_FALSE(secure.requests().empty()) << "the origin answered";
  EXPECT_EQ(view.refusingProxy(), "");
}

// The relay refused the SOCKS proxy for the same address on the view's
// earlier load; on a new load, with the pair held, the origin itself answers
// 407 inside the tunnel, its realm naming that very proxy. A refusal counts
// for the load it was made in: this one names no proxy.
TEST_F(HtmlViewGuiTest, ARefusalOnAnEarlierLoadNamesNoProxyForTheOriginsChallenge) {
  zztestbed::SocksProxyStandIn socks;
  zztestbed::SocksProxyStandIn::Options asking;
  asking.user = "socks-user";
  asking.password = "secret";
  // Started before the origin is scripted, because the origin's realm contains this proxy's
  // address with its port.
  ASSERT_TRUE(socks.start(asking));
  zzui::WebViewDelegate::setNetworkProxy("");
  zzplatform::SystemProxySettings fixed;
  fixed.http = {"socks5", "127.0.0.1", socks.port(), "", ""};
  fixed.https = fixed.http;
  zzplatform::SystemProxy::UseFixedSettings(fixed);
  ForgetProxySettings forget;
  zztestbed::ScriptedHttpServer secure;
  zztestbed::ScriptedHttpServer::Options tls;
  tls.tls = true;
  ASSERT_TRUE(secure.start(R"({"default": {"status": 407, "headers": [
      ["Content-Type", "text/html"],
      ["Proxy-Authenticate", "Basic realm=\")" + fixed.https.url() + R"(\""]], "body": "asks"}})",
                           tls))
      << secure.error();

  const std::string asks = secure.url("/asks.html");
  ASSERT_TRUE(view.create(record(page())));
  zzui::testing::AllowTestCertificate(view);
  ASSERT_TRUE(waitFor("complete:" + page()));
  // The refusal record is shared by the process and may already hold entries, so the test works
  // with the difference from this mark.
  const uint64_t beforeRefusals = zzui::ViewProxyRefusals::mark();
  view.loadUrl(asks);
  ASSERT_TRUE(waitFor("error:2|" + asks + "|407")) << ::testing::PrintToString(seen.all());
  ASSERT_EQ(view.refusingProxy(), fixed.https.url()) << "the relay's refusal";
  // The first load did not get as far as the origin, so its 407 can only have come from the relay.
  ASSERT_TRUE(secure.requests().empty());
  // Each handshake the proxy refused is on the relay's record before the
  // next load begins: a refusal of this load recorded during the next would
  // rightly count for that one.
  const auto refusedHandshakes = [&] {
    size_t refused = 0;
    for (const auto& c : socks.connections()) refused += c.granted ? 0 : 1;
    return refused;
  };
  // With two handshakes refused at the proxy and one on the record the difference is 1, and the
  // wait goes on until it is 2.
  ASSERT_TRUE(spinUntil([&] {
    return zzui::ViewProxyRefusals::mark() - beforeRefusals >= refusedHandshakes();
  }));
  const size_t handshakesBefore = socks.connections().size();

  zzplatform::SystemProxy::SetEnteredCredentials(fixed.https, {asking.user, asking.password});
  // The second load uses the same address as the first. Without clearing, the wait below would be
  // met by the old error.
  seen.events.clear();
  view.loadUrl(asks);
  ASSERT_TRUE(waitForPrefix("error:2|" + asks)) << ::testing::PrintToString(seen.all());
  // With the pair held the tunnel opens, and the 407 is the origin's own. This has to hold for the
  // next check to mean anything.
  ASSERT_FALSE(secure.requests().empty()) << "the origin answered";
  EXPECT_EQ(view.refusingProxy(), "")
      << "handshakes " << handshakesBefore << " then " << socks.connections().size()
      << ", refused " << refusedHandshakes() << ", relay refusals "
      << zzui::ViewProxyRefusals::mark() - beforeRefusals << "; "
      << ::testing::PrintToString(seen.all());
}

TEST_F(HtmlViewGuiTest, NoContextMenuWithoutTheDebugMarker) {
  ASSERT_TRUE(view.create(record(page())));
  ASSERT_TRUE(waitFor("message:documentReady|"));
  WebKitContextMenu* menu = webkit_context_menu_new();
  GdkEvent* event = gdk_event_new(GDK_BUTTON_PRESS);
  gboolean handled = FALSE;
  // Raises the signal directly instead of clicking. Its handler's return value lands in handled,
  // and TRUE tells WebKit not to show its menu.
  g_signal_emit_by_name(view.widget(), "context-menu", menu, event, nullptr, &handled);
  EXPECT_TRUE(handled);
  gdk_event_free(event);
  g_object_unref(menu);
}

TEST_F(HtmlViewGuiTest, ProxyManagerListsTheViewWhileItExists) {
  ASSERT_TRUE(view.create(record(page())));
  EXPECT_TRUE(zzui::HTMLViewProxyManager::hasInstance());
  // The count covers the whole process, so it also depends on earlier tests having destroyed their
  // views.
  EXPECT_EQ(zzui::HTMLViewProxyManager::webViewCount(), 1u);
  view.destroy();
  // The last view to go takes the manager's instance with it.
  EXPECT_FALSE(zzui::HTMLViewProxyManager::hasInstance());
}

}  // namespace
