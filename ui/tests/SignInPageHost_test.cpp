// The sign-in page host: what each redirect, load result and sign-in mode
// does to the window, the profile, the workflow and the analytics.

#include "ui/SignInPageHost.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "app/WebSSOBrowser.h"
#include "app/workflow/WorkflowManager.h"
#include "app/workflow/WorkflowState.h"
#include "app/tests/support/WorkflowManagerFixture.h"
#include "core/LogRedaction.h"
#include "core/OpenURLInDefaultBrowser.h"
#include "platform/SystemProxy.h"

namespace {

using zzapp::testing::WorkflowManagerFixture;
using SignInStrings = std::vector<std::string>;

// The fixture sets this as signInInterceptOrigin, and the tests append a path or query to it to
// make the redirects the host must act on. It has no trailing slash, so each test adds its own.
constexpr const char* kHostOrigin = "https://signin.example.test";

// The window and its views, as calls.
class RecordingSignInShell : public zzui::SignInShell {
 public:
  void showMainView() override { calls.push_back("showMainView"); }
  void bringWindowToFront() override { calls.push_back("bringWindowToFront"); }
  void showDovView() override { calls.push_back("showDovView"); }
  void loadDovUrl(const std::string& url) override { calls.push_back("loadDovUrl:" + url); }
  void setDovType3WindowTitle(const std::string& title) override {
    calls.push_back("title:" + title);
  }
  void showDovType3Window() override { calls.push_back("showDovType3Window"); }
  void hideDovType3Window() override { calls.push_back("hideDovType3Window"); }
  // The list holds only the URL. The whole record is copied as well, because a test later plays
  // the view and calls the record's load-complete callback with the record's context.
  void createDovType3View(const zzui::HtmlViewInitData& record) override {
    calls.push_back("createDovType3View:" + record.initUrl);
    type3Records.push_back(record);
  }
  void setCurrentView(int view) override { calls.push_back("view:" + std::to_string(view)); }
  // An empty string means that no proxy is named, which is the default here. A 407 then counts as
  // a page that failed to load.
  std::string dovRefusingProxy() const override { return dovRefusing; }
  std::string dovType3RefusingProxy() const override { return type3Refusing; }
  bool dovReportsLoadEnd() const override { return dovLoadEnd; }

  bool has(const std::string& call) const {
    for (const std::string& c : calls) {
      if (c == call) return true;
    }
    return false;
  }

  SignInStrings calls;
  std::vector<zzui::HtmlViewInitData> type3Records;
  std::string dovRefusing;
  std::string type3Refusing;
  // The warning being reported ends the sign-in view's page load.
  bool dovLoadEnd = false;
};

// The launch function is installed as a plain function pointer and cannot capture the fixture, so
// the list it fills lives at namespace scope. Every access to the list in this file takes this
// mutex.
std::mutex gSignInOpenedMutex;
SignInStrings gSignInOpened;
// Stands in for the browser launch and reports success. The page's address is expected as the
// second argument. A launch with fewer arguments is stored as an empty string, so it still counts
// in the size of the list.
bool SignInHostRecordLaunch(const std::string&, const std::vector<std::string>& args, bool) {
  std::lock_guard<std::mutex> lock(gSignInOpenedMutex);
  gSignInOpened.push_back(args.size() > 1 ? args[1] : "");
  return true;
}

class SignInPageHostTest : public WorkflowManagerFixture {
 protected:
  // The host is constructed before the body stores the configuration and the strings. The tests
  // therefore depend on the host reading these values when it handles a load, not in its
  // constructor.
  SignInPageHostTest() : host(manager(), shell) {
    context.configXml.setValue("signInInterceptOrigin", kHostOrigin);
    context.mediator.strings["dud.window.type3title"] = "Sign in";
    // Both placeholders take the product name, so with "Zaruz App" the title becomes "Zaruz App
    // Installer for Zaruz App", which the type 3 test expects in the view's record.
    context.mediator.strings["dud.window.title"] = "{0} Installer for {0}";
    context.mediator.strings["dud.error.proxy.connecting"] = "Connecting";
    context.configXml.setValue("productName", "Zaruz App");
    // Reset here and again in the destructor, so that browser sign-in state carries over neither
    // from an earlier test nor into a later one.
    zzapp::WebSSOBrowser::resetForTesting();
    zevozo::SetBrowserLaunchFunction(&SignInHostRecordLaunch);
    std::lock_guard<std::mutex> lock(gSignInOpenedMutex);
    // The list outlives each test, so without this the URLs opened by an earlier test would be
    // counted in this one.
    gSignInOpened.clear();
  }
  ~SignInPageHostTest() override {
    // Takes the recorder out again, so that launches after this fixture's tests no longer write
    // into its list.
    zevozo::SetBrowserLaunchFunction(nullptr);
    zzapp::WebSSOBrowser::resetForTesting();
  }

  // Returns, in their order, the recorded calls that start with the prefix. rfind with position 0
  // can match only at the start, so a prefix found further inside an entry does not count.
  SignInStrings calls(const std::string& prefix, const zzapp::testing::RecordingCalls& from) const {
    SignInStrings out;
    for (const std::string& c : from.list()) {
      if (c.rfind(prefix, 0) == 0) out.push_back(c);
    }
    return out;
  }
  SignInStrings ingestErrors() const { return calls("sendErrorEvent(", *context.ingestFake.calls); }
  SignInStrings ingestEvents() const { return calls("sendEvent(", *context.ingestFake.calls); }
  // The prefix has no opening parenthesis, so it takes in both sendServiceEvent and
  // sendServiceEventWithParams. Comparing the result with a one-entry list thus also proves that
  // the other kind was not sent.
  SignInStrings zozovEvents() const { return calls("sendService", *context.zozovFake.calls); }
  // Returns a copy made under the lock, so the caller can go through it without holding the mutex.
  SignInStrings opened() const {
    std::lock_guard<std::mutex> lock(gSignInOpenedMutex);
    return gSignInOpened;
  }
  // Searches for the text anywhere in each message. This makes the negative checks strong: a
  // secret fails them even when it sits in the middle of a longer URL.
  bool logged(const std::string& text) const {
    for (const auto& line : log.lines()) {
      if (line.message.find(text) != std::string::npos) return true;
    }
    return false;
  }

  // Must stay declared before the host. Members are built in declaration order and destroyed in
  // reverse, so the shell the host was given exists for as long as the host does.
  RecordingSignInShell shell;
  zzui::SignInPageHost host;
};

TEST_F(SignInPageHostTest, DeviceTokenRedirectCompletesTheSignIn) {
  // The token ends at the ampersand: the profile must receive "abc", not "abc&state=1". The second
  // argument says whether the load ended in an error.
  EXPECT_TRUE(host.handleLoadComplete(std::string(kHostOrigin) + "/?device_token=abc&state=1",
                                      false));
  EXPECT_EQ(context.profile.receivedDeviceToken(), "abc");
  EXPECT_EQ(manager().state(), zzapp::SIGNIN_COMPLETE);
  EXPECT_EQ(manager().currentScreen(), zzapp::SPINNER_AFTER_VORIRO_SCREEN);
  EXPECT_EQ(commandCount("showSpinnerScreen"), 1);
  EXPECT_TRUE(shell.has("showMainView"));
  EXPECT_FALSE(logged("abc")) << "the token never reaches the log";
}

TEST_F(SignInPageHostTest, CodeIsExchangedOrTheBrowserSignInIsGivenUp) {
  context.profile.exchangeSucceeds = true;
  context.profile.exchangedDeviceToken = "from-code";
  // The URL carries both a code and an error, and the code wins: it is exchanged and the sign-in
  // completes without the error road being taken.
  EXPECT_TRUE(host.handleLoadComplete(std::string(kHostOrigin) + "/?code=c1&error=e", false));
  EXPECT_EQ(context.profile.calls.count("getDeviceTokenFromAuthCode(c1)"), 1);
  EXPECT_EQ(context.profile.receivedDeviceToken(), "from-code");
  EXPECT_EQ(manager().state(), zzapp::SIGNIN_COMPLETE);
  EXPECT_EQ(manager().currentScreen(), zzapp::SPINNER_AFTER_WEBSSO_POLLING_SCREEN);
  EXPECT_EQ(ingestEvents(),
            SignInStrings{"sendEvent(,VORIRO,success,device-token-from-auth-code,,{})"});
  EXPECT_FALSE(logged("c1"));

  // A failed exchange: the browser sign-in is switched off and the network
  // error path shows the sign-in screen again.
  manager().setState(zzapp::SHOWING_SIGNIN_SCREEN);
  context.profile.exchangeSucceeds = false;
  context.mediator.isWebSSOMode = true;
  // The result is true although the exchange failed. It means that the host acted on the redirect,
  // not that the user is signed in.
  EXPECT_TRUE(host.handleLoadComplete(std::string(kHostOrigin) + "/?code=c2", false));
  EXPECT_FALSE(context.mediator.isWebSSOMode);
  EXPECT_EQ(manager().state(), zzapp::SHOWING_SIGNIN_SCREEN);
  EXPECT_EQ(mediatorCalls("showSignInScreen"), 1);
  EXPECT_EQ(zozovEvents(), SignInStrings{"sendServiceEvent(zov-webSSO-fetchTokenFromCode-failed)"});
  EXPECT_EQ(ingestErrors(),
            SignInStrings{"sendErrorEvent(zov-webSSO-fetchTokenFromCode-failed,VORIRO,"
                          "device-token-from-auth-code,704,roz,device-token-from-code-failed,0,{})"});
}

TEST_F(SignInPageHostTest, ALoadErrorOnTheOriginIsStillActedUpon) {
  context.profile.exchangeSucceeds = true;
  // The code is in the URL itself, so the sign-in can complete even if nothing could be loaded
  // from the origin. An error on a redirect that was acted on must not mark the view as in error,
  // or later loads would be ignored.
  host.onDovViewLoadError(2, std::string(kHostOrigin) + "/?code=c3", -1003);
  EXPECT_EQ(context.profile.calls.count("getDeviceTokenFromAuthCode(c3)"), 1);
  EXPECT_EQ(manager().state(), zzapp::SIGNIN_COMPLETE);
  EXPECT_FALSE(host.dovViewInError());

}

TEST_F(SignInPageHostTest, ARedirectReportedAsErrorAndAsFinishedIsReadOnce) {
  // The origin answered with an HTTP error page, which is reported as an error
  // and as finished, in either order: the code is exchanged once each time.
  context.profile.exchangeSucceeds = true;
  const std::string redirect = std::string(kHostOrigin) + "/?code=c4";
  host.onDovViewLoadError(2, redirect, 500);
  host.onDovViewLoadComplete(redirect);
  EXPECT_EQ(context.profile.calls.count("getDeviceTokenFromAuthCode(c4)"), 1);
  host.onDovViewLoadComplete(redirect);
  host.onDovViewLoadError(2, redirect, 500);
  // Four reports of the same URL give two exchanges: error and finished are one load, finished and
  // error the next. Comparing URLs alone would not do, since the count would then stay at 1.
  EXPECT_EQ(context.profile.calls.count("getDeviceTokenFromAuthCode(c4)"), 2);
  EXPECT_FALSE(host.dovViewInError());
  EXPECT_EQ(mediatorCalls("showSignInScreen"), 0);

  // A redirect the watcher does not know is not acted upon: its error page
  // still marks the view in error.
  const std::string unknown = std::string(kHostOrigin) + "/odd";
  host.onDovViewLoadComplete(unknown);
  // The finished report came first here too, but nothing was done with it, so the error that
  // follows is not dropped as a second report and takes effect.
  host.onDovViewLoadError(2, unknown, 500);
  EXPECT_TRUE(host.dovViewInError());
}

TEST_F(SignInPageHostTest, ALoadErrorOnTheIdentityPageSilencesTheViewUntilShownAgain) {
  manager().setCurrentScreen(zzapp::VORIRO_SCREEN);
  host.onDovViewLoadError(2, "https://identity.test/signin?client=1", 500);
  EXPECT_TRUE(host.dovViewInError());
  EXPECT_EQ(ingestErrors(),
            SignInStrings{"sendErrorEvent(,VORIRO,signin,704,roz,dovHtmlLoadError,500,"
                          "{event.value=https://identity.test/signin?client=1})"});
  EXPECT_EQ(mediatorCalls("showSignInScreen"), 1) << "the network error path retries";

  // While in error even a device token is ignored.
  EXPECT_FALSE(host.handleLoadComplete(std::string(kHostOrigin) + "/?device_token=t", false));
  EXPECT_EQ(context.profile.receivedDeviceToken(), "");
  EXPECT_NE(manager().state(), zzapp::SIGNIN_COMPLETE);

  context.profile.voriroUrl = "https://identity.test/signin";
  // The retry counted above is only recorded by the mediator and does not reach the host. The view
  // therefore stays in error until this call, which clears the mark; the same redirect that was
  // ignored before is then accepted.
  host.showSignInScreen();
  EXPECT_FALSE(host.dovViewInError());
  EXPECT_TRUE(host.handleLoadComplete(std::string(kHostOrigin) + "/?device_token=t", false));
  EXPECT_EQ(context.profile.receivedDeviceToken(), "t");
}

TEST_F(SignInPageHostTest, AnUnreachableHostAsksForProxyCredentials) {
  manager().setState(zzapp::SHOWING_SIGNIN_SCREEN);
  // Kind 1 with code -1004 leads to the proxy prompt. The state goes back to
  // START_SIGNIN_WORKFLOW, so the sign-in begins anew after the user's answer.
  host.onDovViewLoadError(1, "https://identity.test/signin", -1004);
  EXPECT_TRUE(host.dovViewInError());
  EXPECT_EQ(commandCount("showProxyAlert"), 1);
  EXPECT_EQ(manager().state(), zzapp::START_SIGNIN_WORKFLOW);
}

// A view's 407: where the views' relay names the proxy (no pair held for it,
// or refused), the proxy dialog asks for that proxy's pair and the sign-in
// starts over after the answer; a 407 no proxy is named for (a page's own)
// is a page that failed to load, as is any other code with a proxy named.
TEST_F(SignInPageHostTest, AViewsProxyRefusalAsksForThatProxysPair) {
  // One load error per row: which view reports it, its code, the proxy that view names, and
  // whether the proxy dialog must come.
  struct Case {
    bool type3;
    int code;
    std::string refusing;
    bool prompts;
  };
  const Case cases[] = {
      {false, 407, "http://127.0.0.1:3128", true},
      {true, 407, "https://proxy.test:8443", true},
      {false, 407, "", false},
      {true, 407, "", false},
      {false, 500, "http://127.0.0.1:3128", false},
  };
  // Differs from the proxies in the rows, so an alert that showed the workflow's own proxy in
  // place of the refusing one would fail the host and port checks.
  context.promptedProxy = "http://workflow-proxy.test:80";
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type3 ? "type3 " : "sign-in view ") + std::to_string(c.code) +
                 " " + c.refusing);
    // The recorded calls add up over the rows, so each row is judged by the difference from the
    // counts taken here.
    const int alertsBefore = commandCount("showProxyAlert");
    const int reloadsBefore = mediatorCalls("showSignInScreen");
    const int errorsBefore = commandCount("showErrorAlert");
    shell.dovRefusing.clear();
    shell.type3Refusing.clear();
    (c.type3 ? shell.type3Refusing : shell.dovRefusing) = c.refusing;
    // A row that prompts leaves the action at kUIActionWaitForUser. Without this reset the check
    // on the next prompting row would pass on the old value.
    manager().setCurrentUIAction(zzapp::kUIActionNone);
    manager().setState(c.type3 ? zzapp::SHOWING_TYPE3_SIGNIN_SCREEN
                               : zzapp::SHOWING_SIGNIN_SCREEN);
    manager().setCurrentScreen(zzapp::VORIRO_SCREEN);
    if (c.type3) {
      host.onDovType3ViewLoadError(2, "https://idp.test/start", c.code);
    } else {
      host.onDovViewLoadError(2, "https://identity.test/signin", c.code);
    }
    EXPECT_EQ(commandCount("showProxyAlert") - alertsBefore, c.prompts ? 1 : 0);
    const int reloads = mediatorCalls("showSignInScreen") - reloadsBefore;
    const int errors = commandCount("showErrorAlert") - errorsBefore;
    if (!c.prompts) {
      // The road asks for a reload while retries are left and shows the error alert once they are
      // used up. The sum is 1 either way, so the check does not depend on how many retries the
      // earlier rows consumed.
      EXPECT_EQ(reloads + errors, 1) << "the load-failure road";
      continue;
    }
    zzplatform::ProxyServer named;
    ASSERT_TRUE(zzplatform::SystemProxy::ParseProxyIdentity(c.refusing, &named));
    const Json::Value alert = lastCommandData("showProxyAlert");
    EXPECT_EQ(alert["proxyHost"].asString(), named.host);
    EXPECT_EQ(alert["proxyPort"].asString(), std::to_string(named.port));
    EXPECT_EQ(manager().status().uiAction, zzapp::kUIActionWaitForUser);
    EXPECT_EQ(manager().state(), zzapp::START_SIGNIN_WORKFLOW);
    EXPECT_EQ(reloads, 0) << "no reload without the user";
    EXPECT_EQ(errors, 0);
  }
}

TEST_F(SignInPageHostTest, ErrorRedirectFallsBackOrRestartsAndMasksSecrets) {
  context.mediator.isWebSSOMode = true;
  manager().setState(zzapp::SHOWING_SIGNIN_SCREEN);
  EXPECT_TRUE(host.handleLoadComplete(std::string(kHostOrigin) + "/?error=xyz&token=s1", false));
  EXPECT_FALSE(context.mediator.isWebSSOMode);
  EXPECT_EQ(manager().state(), zzapp::START_SIGNIN_WORKFLOW);
  EXPECT_TRUE(shell.has("bringWindowToFront"));
  // The value is everything after "error=" up to the end of the query, not just up to the next
  // ampersand. So "xyz&token=s1" is reported as one value, with its token masked; the harmless
  // "foo=1" further down is kept.
  EXPECT_EQ(zozovEvents(), SignInStrings{"sendServiceEventWithParams(zov-webSSO-switchToVORIRO,"
                                         "{errorParamValue=xyz&token=***})"});
  EXPECT_EQ(ingestErrors(),
            SignInStrings{"sendErrorEvent(zov-webSSO-switchToVORIRO,SSO,signin,704,roz,"
                          "xyz&token=***,0,{dud.loaded_url=https%3A%2F%2Fsignin.example.test%2F%"
                          "3Ferror%3Dxyz%26token%3D***})"});

  // On the page (a social sign-in under way) the event carries its kind.
  context.ingestFake.calls->clear();
  context.mediator.isSocialSignIn = true;
  manager().setCurrentScreen(zzapp::VORIRO_SCREEN);
  manager().setState(zzapp::SHOWING_SIGNIN_SCREEN);
  EXPECT_TRUE(host.handleLoadComplete(std::string(kHostOrigin) + "/?error=xyz&foo=1", false));
  EXPECT_EQ(manager().state(), zzapp::START_SIGNIN_WORKFLOW);
  EXPECT_EQ(ingestErrors(),
            SignInStrings{"sendErrorEvent(zov-VORIRO-error,VORIRO,signin,704,roz,xyz&foo=1,0,"
                          "{dud.loaded_url=https%3A%2F%2Fsignin.example.test%2F%3Ferror%3Dxyz%"
                          "26foo%3D1,event.value=social-voriro})"});
}

// A refusal that comes before any identity page was shown (the service
// refuses at once) would be refused again at every new start: it takes the
// page's failure road, a few reloads and then the network error with the
// refusal as its cause, instead of starting over for ever.
TEST_F(SignInPageHostTest, ARefusalWithoutAPageEndsInTheErrorAfterTheRetries) {
  const std::string refused = std::string(kHostOrigin) + "/?error=access_denied&reason=x";
  manager().setState(zzapp::SHOWING_SIGNIN_SCREEN);
  for (int i = 0; i < 4; ++i) {
    // The screen decides the road. With this spinner no page has been shown yet, so the refusal is
    // retried; with VORIRO_SCREEN, as after the loop, the same URL starts the sign-in over.
    manager().setCurrentScreen(zzapp::SPINNER_BETWEEN_WELCOME_VORIRO);
    EXPECT_TRUE(host.handleLoadComplete(refused, false));
    EXPECT_NE(manager().state(), zzapp::START_SIGNIN_WORKFLOW) << i;
  }
  // Rounds 0 to 2 each ask for a reload. Round 3 finds the retries used up and ends in the network
  // error. All four rounds are reported, hence the four events below.
  EXPECT_EQ(mediatorCalls("showSignInScreen"), 3);
  EXPECT_EQ(manager().status().errorParam, "zov-VORIRO-error : access_denied&reason=x");
  EXPECT_TRUE(logged("The sign-in flow ended in an error: access_denied&reason=x"));
  EXPECT_EQ(ingestErrors().size(), 4u);

  // Once the user has seen the page, a refusal starts the sign-in over.
  manager().setCurrentScreen(zzapp::VORIRO_SCREEN);
  EXPECT_TRUE(host.handleLoadComplete(refused, false));
  EXPECT_EQ(manager().state(), zzapp::START_SIGNIN_WORKFLOW);
  EXPECT_EQ(mediatorCalls("showSignInScreen"), 3);
}

// However the view reports an attempt's end, each attempt of the sign-in
// page (a page request of the host) takes the failure road once: three
// reloads, then the network error with the last attempt's cause. The same
// refusal after a reload is a new one, also when the intercept origin
// answered it and it was reported once; the second report of one load is
// not.
TEST_F(SignInPageHostTest, EachAttemptOfThePageTakesTheRoadOnce) {
  const std::string page = "https://identity.test/authorize";
  const std::string refused = std::string(kHostOrigin) + "/?error=access_denied";
  const std::string refusal = "zov-VORIRO-error : access_denied";
  using Report = std::function<void(zzui::SignInPageHost&)>;
  // The reports capture the local strings by reference, so they may be run only inside this test
  // body.
  const Report answered = [&](zzui::SignInPageHost& h) { h.onDovViewLoadComplete(refused); };
  const Report unreachable = [&](zzui::SignInPageHost& h) {
    h.onDovViewLoadWarning(2, page, refused, -1003);
  };
  const Report errorPage = [&](zzui::SignInPageHost& h) { h.onDovViewLoadError(2, refused, 500); };
  const Report lost = [&](zzui::SignInPageHost& h) { h.onDovViewLoadError(2, page, -1005); };
  struct Row {
    const char* name;
    // The outer list has one entry for each page request, the inner one all the reports which that
    // request produces.
    std::vector<std::vector<Report>> attempts;
    std::string cause;
  };
  const std::vector<Report> unreachableTwice = {unreachable, unreachable};
  const Row rows[] = {
      {"answered by the origin", {{answered}, {answered}, {answered}, {answered}}, refusal},
      {"origin unreachable: the load and its resource",
       {unreachableTwice, unreachableTwice, unreachableTwice, unreachableTwice}, refusal},
      {"an error page, as error and as finished",
       {{errorPage, answered}, {answered, errorPage}, {errorPage, answered}, {answered, errorPage}},
       refusal},
      {"a reload the network dropped", {unreachableTwice, {lost}, unreachableTwice, {answered}},
       refusal},
      {"the last page lost", {{answered}, {answered}, {answered}, {lost}}, "dovHtmlLoadError"},
  };
  context.profile.voriroUrl = page;
  manager().setState(zzapp::SHOWING_SIGNIN_SCREEN);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const int reloads = mediatorCalls("showSignInScreen");
    const int alerts = commandCount("showErrorAlert");
    for (const std::vector<Report>& attempt : row.attempts) {
      // Marks the start of a new attempt. It lets the host treat an identical URL as new and
      // clears an error mark left by the attempt before, without which the next report would be
      // ignored.
      host.showSignInScreen();
      for (const Report& report : attempt) report(host);
    }
    EXPECT_EQ(mediatorCalls("showSignInScreen") - reloads, 3);
    // Every row gets its three reloads and its one alert again, so the retry count must start over
    // once the network error has been shown.
    EXPECT_EQ(commandCount("showErrorAlert") - alerts, 1);
    EXPECT_EQ(manager().status().errorParam, row.cause);
    EXPECT_EQ(manager().state(), zzapp::SHOWING_SIGNIN_SCREEN);
  }
}

// The sign-in page's load ends without a page, as a warning (an answer the
// view does not show, a redirect whose target failed) that the view says
// ends the load: nothing else will come of the load, so it fails as an error
// of the page would, with its warning line and the watcher's look at its URL
// first: three reloads and then the network error; for a host that cannot be
// reached the proxy prompt at once.
TEST_F(SignInPageHostTest, AWarningThatEndsThePageLoadIsItsFailure) {
  const std::string page = "https://identity.test/signin";
  struct Row {
    const char* name;
    int kind;
    std::string failing;
    int code;
  };
  const Row rows[] = {
      {"an answer the view does not show", 2, page, -999},
      {"a redirect whose target says nothing", 2, "https://elsewhere.test/away?token=s1", -1},
  };
  context.profile.voriroUrl = page;
  manager().setState(zzapp::SHOWING_SIGNIN_SCREEN);
  // Makes every warning below one that ends the page's load. With false the same warnings would
  // only reach the watcher.
  shell.dovLoadEnd = true;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const int reloads = mediatorCalls("showSignInScreen");
    const int alerts = commandCount("showErrorAlert");
    // Cleared for each row so that the count of four events below covers this row's attempts only.
    context.ingestFake.calls->clear();
    for (int attempt = 0; attempt < 4; ++attempt) {
      host.showSignInScreen();
      host.onDovViewLoadWarning(row.kind, page, row.failing, row.code);
      EXPECT_TRUE(host.dovViewInError());
    }
    EXPECT_EQ(mediatorCalls("showSignInScreen") - reloads, 3);
    EXPECT_EQ(commandCount("showErrorAlert") - alerts, 1);
    EXPECT_STREQ(manager().status().errorCodeText, "P206");
    EXPECT_EQ(manager().status().errorParam, "dovHtmlLoadError");
    EXPECT_EQ(manager().state(), zzapp::SHOWING_SIGNIN_SCREEN);
    // The first row fails on the page's own URL, which has no query and stays as it is. The second
    // has "token=s1", which must be reported as "token=***".
    const std::string masked = row.failing == page ? page : "https://elsewhere.test/away?token=***";
    // Has to stop the test on failure, since back() on an empty list is undefined.
    ASSERT_EQ(ingestErrors().size(), 4u);
    EXPECT_EQ(ingestErrors().back(), "sendErrorEvent(,VORIRO,signin,704,roz,dovHtmlLoadError," +
                                         std::to_string(row.code) + ",{event.value=" + masked +
                                         "})");
    EXPECT_TRUE(logged("Warning in dov html type: Main Url: " + page +
                       " , Error in loading Url: " + zevozo::redactUrlForLog(row.failing) +
                       " type: 2 code:" + std::to_string(row.code)));
    EXPECT_TRUE(logged("handleLoadComplete: " + zevozo::redactUrlForLog(row.failing)));
    // The two checks above build their text with the same redaction function the log is expected
    // to match, so they could not notice a secret it let through. This one looks for the raw value
    // itself.
    EXPECT_FALSE(logged("s1")) << "the redirect's secrets stay out of the log";
  }

  // A redirect's target that cannot be reached: the proxy prompt, and the
  // sign-in starts over once the user answered.
  const int reloads = mediatorCalls("showSignInScreen");
  host.showSignInScreen();
  // The failing URL is not the page's, yet the prompt comes, because the view still says that this
  // warning ends the load. The reload count must not move: a reload without the user's answer
  // would meet the same obstacle.
  host.onDovViewLoadWarning(1, page, "https://unreachable.test/", -1004);
  EXPECT_TRUE(host.dovViewInError());
  EXPECT_EQ(commandCount("showProxyAlert"), 1);
  EXPECT_EQ(manager().state(), zzapp::START_SIGNIN_WORKFLOW);
  EXPECT_EQ(mediatorCalls("showSignInScreen"), reloads);
}

// Any other warning only reaches the watcher: a failed part of the page (even
// one whose host cannot be reached), a load given up for a newer one, a
// redirect the watcher acts on, and the end of a load whose error was
// reported and taken already.
TEST_F(SignInPageHostTest, OtherWarningsOnlyReachTheWatcher) {
  const std::string page = "https://identity.test/signin";
  struct Row {
    const char* name;
    // Becomes the view's answer on whether the warning ends the page's load. The first row has the
    // kind and code that bring the proxy prompt when this is true, so it shows that the flag makes
    // the difference.
    bool ends;
    int kind;
    std::string failing;
    int code;
    bool errorFirst;
    int reloads;
    bool signedIn;
  };
  const Row rows[] = {
      {"a part of the page that failed", false, 1, "https://images.test/logo.png", -1004, false,
       0, false},
      {"a part that the page's server refused", false, 2, "https://identity.test/logo.png", 404,
       false, 0, false},
      {"a load given up for a newer one", false, 2, "https://identity.test/next", -999, false, 0,
       false},
      {"the end of a load at the intercept origin", true, 2,
       std::string(kHostOrigin) + "/?device_token=t1", -1, false, 0, true},
      {"the end of a load whose error came first", true, 2, page, -999, true, 1, false},
  };
  context.profile.voriroUrl = page;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The row with the device token ends in SIGNIN_COMPLETE. Without this reset the row after it
    // would look signed in as well.
    manager().setState(zzapp::SHOWING_SIGNIN_SCREEN);
    host.showSignInScreen();
    // Read before the optional error, so that the error's own reload is counted. In the last row
    // the error asks for one reload and the warning that follows adds none, which gives the
    // expected 1.
    const int reloads = mediatorCalls("showSignInScreen");
    if (row.errorFirst) host.onDovViewLoadError(2, page, 503);
    shell.dovLoadEnd = row.ends;
    host.onDovViewLoadWarning(row.kind, page, row.failing, row.code);
    EXPECT_EQ(mediatorCalls("showSignInScreen") - reloads, row.reloads);
    EXPECT_EQ(host.dovViewInError(), row.errorFirst);
    EXPECT_EQ(manager().state() == zzapp::SIGNIN_COMPLETE, row.signedIn);
    // These are totals and not differences, so they say that none of the rows so far brought up a
    // prompt or an alert.
    EXPECT_EQ(commandCount("showProxyAlert"), 0);
    EXPECT_EQ(commandCount("showErrorAlert"), 0);
  }
  EXPECT_EQ(context.profile.receivedDeviceToken(), "t1");
}

TEST_F(SignInPageHostTest, UnknownRedirectsAreReportedAndTheIconOnlyLogged) {
  // False means that the host took no action on the URL. The icon is told apart from other unknown
  // paths, which also return false but are reported to both analytics channels.
  EXPECT_FALSE(host.handleLoadComplete(std::string(kHostOrigin) + "/favicon.ico", false));
  EXPECT_TRUE(zozovEvents().empty());
  EXPECT_TRUE(ingestErrors().empty());
  EXPECT_TRUE(logged("got zevozo redirect url: https://signin.example.test/favicon.ico"));

  EXPECT_FALSE(host.handleLoadComplete(std::string(kHostOrigin) + "/odd?access_token=s", false));
  EXPECT_EQ(zozovEvents(),
            SignInStrings{"sendServiceEventWithParams(zov-unidentified-zevozo-redirect,{loadedUrl="
                          "https%3A%2F%2Fsignin.example.test%2Fodd%3Faccess_token%3D***})"});
  EXPECT_EQ(ingestErrors(),
            SignInStrings{"sendErrorEvent(zov-unidentified-zevozo-redirect,VORIRO,signin,704,roz,"
                          "unidentified-zevozo-redirect:https%3A%2F%2Fsignin.example.test%2Fodd%"
                          "3Faccess_token%3D***,0,{event.value=voriro})"});
  // Reporting an unknown redirect must not touch the workflow: the state is still the one it
  // started with.
  EXPECT_EQ(manager().state(), 0);
}

TEST_F(SignInPageHostTest, ALookAlikeHostIsAnIdentityPageNotARedirect) {
  // This host begins with the whole of kHostOrigin, so a plain prefix comparison would accept the
  // token. The host has to match to its end; as it does not, the URL is handled as an identity
  // page, which shows the view and sends the load-end events.
  EXPECT_TRUE(host.handleLoadComplete("https://signin.example.test.attacker.test/?device_token=x",
                                      false));
  EXPECT_EQ(context.profile.receivedDeviceToken(), "");
  EXPECT_NE(manager().state(), zzapp::SIGNIN_COMPLETE);
  EXPECT_EQ(manager().currentScreen(), zzapp::VORIRO_SCREEN);
  EXPECT_TRUE(shell.has("showDovView"));
  EXPECT_EQ(zozovEvents(), SignInStrings{"sendServiceEvent(zov-voriro-load-end)"});
  EXPECT_EQ(ingestEvents(),
            SignInStrings{"sendEvent(zov-voriro-load-end,VORIRO,load-end,voriro-page,voriro,{})"});
  // After a load error the identity page does nothing.
  EXPECT_FALSE(host.handleLoadComplete("https://identity.test/signin", true));
}

TEST_F(SignInPageHostTest, AQuitConfirmationKeepsTheSignInViewBack) {
  manager().updateStatus([](zzapp::WorkflowStatusRecord& r) { r.quitConfirmationShown = 1; });
  // The load still counts and the screen moves on to VORIRO_SCREEN. Only the call that would show
  // the view is held back.
  EXPECT_TRUE(host.handleLoadComplete("https://identity.test/signin", false));
  EXPECT_EQ(manager().currentScreen(), zzapp::VORIRO_SCREEN);
  EXPECT_FALSE(shell.has("showDovView"));
}

TEST_F(SignInPageHostTest, SocialSignInGoesThroughTheBrowser) {
  // Both addresses arrive percent-encoded and must be decoded before use: the internal one is
  // loaded in the sign-in view, the external one goes to the browser, where "%3Fs%3D1" has become
  // "?s=1".
  EXPECT_TRUE(host.handleLoadComplete(
      std::string(kHostOrigin) +
          "/delegation_start?internal_url=https%3A%2F%2Fidentity.test%2Fwait&external_url="
          "https%3A%2F%2Fsocial.test%2Fauth%3Fs%3D1",
      false));
  EXPECT_TRUE(context.mediator.isSocialSignIn);
  EXPECT_TRUE(shell.has("loadDovUrl:https://identity.test/wait"));
  EXPECT_EQ(opened(), SignInStrings{"https://social.test/auth?s=1"});

  // A page that is not https is never handed to the browser.
  EXPECT_TRUE(host.handleLoadComplete(
      std::string(kHostOrigin) + "/delegation_start?external_url=file%3A%2F%2F%2Fetc%2Fpasswd",
      false));
  // Still the one launch from the first redirect. The call returned true all the same, so the
  // result alone does not tell whether a browser was opened.
  EXPECT_EQ(opened().size(), 1u);

  // Finished without a page to go on with: the sign-in screen from the start.
  context.profile.voriroUrl = "https://identity.test/signin";
  EXPECT_TRUE(host.handleLoadComplete(std::string(kHostOrigin) + "/delegation_end", false));
  EXPECT_FALSE(context.mediator.isSocialSignIn);
  // Bringing the window forward comes last, after the page load was asked for. The user was in the
  // browser until now, so the window may be behind it.
  EXPECT_EQ(shell.calls.back(), "bringWindowToFront");
  EXPECT_TRUE(shell.has("loadDovUrl:https://identity.test/signin"));

  EXPECT_TRUE(host.handleLoadComplete(std::string(kHostOrigin) + "/delegation_error", false));
  EXPECT_EQ(manager().state(), zzapp::START_SIGNIN_WORKFLOW);
  EXPECT_EQ(lastCommandData("showErrorAlert")["errorType"].asString(),
            "dud.error.dov.socialSignIn");
}

TEST_F(SignInPageHostTest, TypeThreeSignInRunsInItsOwnWindow) {
  // Real credentials are set so that the empty fields checked below prove that they were not
  // copied, rather than that there were none.
  context.setProxyCredentials({"proxyuser", "proxypass", false});
  EXPECT_TRUE(host.handleLoadComplete(
      std::string(kHostOrigin) + "/type3?redirect_uri=https%3A%2F%2Fidp.test%2Fstart", false));
  EXPECT_EQ(manager().state(), zzapp::SHOWING_TYPE3_SIGNIN_SCREEN);
  EXPECT_EQ(manager().currentScreen(), zzapp::SPINNER_BEFORE_VORIRO_TYPE3);
  ASSERT_EQ(shell.type3Records.size(), 1u);
  // Refers into the shell's vector, so it is valid only while no further type 3 view is created:
  // another push_back could move the records.
  const zzui::HtmlViewInitData& record = shell.type3Records[0];
  EXPECT_EQ(record.initUrl, "https://idp.test/start");
  // The view's proxy pair is the relay's (SystemProxy), never the record's.
  EXPECT_EQ(record.proxyUserName, "");
  EXPECT_EQ(record.proxyPassword, "");
  EXPECT_EQ(record.titleForServerAuthDialog, "Zaruz App Installer for Zaruz App");
  EXPECT_EQ(record.headerForServerAuthDialog, "Connecting");
  EXPECT_EQ(record.messageCallbackFnPtr, nullptr);
  EXPECT_TRUE(shell.has("title:Sign in"));

  // The identity provider's page shows the window; the origin ends it.
  record.loadCompleteCallbackFnPtr("https://idp.test/start", record.callbackContext);
  EXPECT_TRUE(shell.has("showDovType3Window"));
  EXPECT_EQ(shell.calls.back(), "view:2");
  host.handleDovType3LoadComplete(std::string(kHostOrigin) + "/?device_token=t3&x=1");
  EXPECT_TRUE(shell.has("hideDovType3Window"));
  EXPECT_EQ(context.profile.receivedDeviceToken(), "t3");
  EXPECT_EQ(manager().state(), zzapp::SIGNIN_COMPLETE);
  EXPECT_EQ(manager().currentScreen(), zzapp::SPINNER_AFTER_VORIRO_TYPE3);
}

TEST_F(SignInPageHostTest, TypeThreePageMustBeHttps) {
  // The address uses http, so the redirect is turned down before anything changes: no view is
  // created and the state does not move to the type 3 screen.
  EXPECT_FALSE(host.handleLoadComplete(
      std::string(kHostOrigin) + "/type3?redirect_uri=http%3A%2F%2Fidp.test%2Fstart", false));
  EXPECT_TRUE(shell.type3Records.empty());
  EXPECT_NE(manager().state(), zzapp::SHOWING_TYPE3_SIGNIN_SCREEN);
}

TEST_F(SignInPageHostTest, TypeThreeLoadErrors) {
  manager().setCurrentScreen(zzapp::SPINNER_BEFORE_VORIRO_TYPE3);
  host.createDovType3View("https://idp.test/start", "Sign in");
  // A 401 leaves the view usable and asks for no reload. The single reload counted further down
  // therefore belongs to the 403.
  host.onDovType3ViewLoadError(2, "https://idp.test/start", 401);
  EXPECT_FALSE(host.dovType3ViewInError());

  host.onDovType3ViewLoadError(2, "https://idp.test/start?code=s", 403);
  EXPECT_TRUE(host.dovType3ViewInError());
  EXPECT_EQ(ingestErrors(),
            SignInStrings{"sendErrorEvent(,VORIRO,signin,704,roz,dovType3HtmlLoadError,403,"
                          "{event.value=https://idp.test/start?code=***})"});
  EXPECT_EQ(mediatorCalls("showSignInScreen"), 1);
  // In error, its load-completes are ignored until a new view is made.
  host.handleDovType3LoadComplete(std::string(kHostOrigin) + "/?device_token=t");
  EXPECT_EQ(context.profile.receivedDeviceToken(), "");

  host.createDovType3View("https://idp.test/start", "Sign in");
  EXPECT_FALSE(host.dovType3ViewInError());
  host.onDovType3ViewLoadError(2, "https://idp.test:8443/start", -1202);
  EXPECT_TRUE(context.mediator.isWebSSOMode);
  EXPECT_EQ(manager().state(), zzapp::START_SIGNIN_WORKFLOW);
  Json::Value alert = lastCommandData("showErrorAlert");
  EXPECT_EQ(alert["errorType"].asString(), "dud.error.dov.insecureUrl");
  EXPECT_EQ(alert["errorCode"].asString(), "704");
  EXPECT_EQ(alert["errorParam"].asString(), "https://idp.test");
  EXPECT_EQ(manager().status().errorParam, "dud.error.dov.insecureUrl : https://idp.test");

  // The view is in error after the last report. A new one clears that, so the proxy prompt is
  // tested from a clean start.
  host.createDovType3View("https://idp.test/start", "Sign in");
  manager().setState(zzapp::SHOWING_TYPE3_SIGNIN_SCREEN);
  host.onDovType3ViewLoadError(1, "https://idp.test/start", -1004);
  EXPECT_EQ(commandCount("showProxyAlert"), 1);
  EXPECT_EQ(manager().state(), zzapp::START_SIGNIN_WORKFLOW);
}

TEST_F(SignInPageHostTest, SignInScreenLoadsThePageOrFailsToTheNetworkError) {
  context.profile.voriroUrl = "https://identity.test/signin?x=1";
  // Stands for a social sign-in that was broken off. Showing the sign-in screen must clear it, or
  // later error events would be labelled as social.
  context.mediator.isSocialSignIn = true;
  host.showSignInScreen();
  EXPECT_FALSE(context.mediator.isSocialSignIn);
  EXPECT_EQ(manager().currentScreen(), zzapp::SPINNER_BETWEEN_WELCOME_VORIRO);
  EXPECT_EQ(shell.calls, (SignInStrings{"showMainView", "loadDovUrl:https://identity.test/signin?x=1"}));
  EXPECT_EQ(zozovEvents(), SignInStrings{"sendServiceEvent(zov-voriro-load-start)"});
  EXPECT_EQ(ingestEvents(), SignInStrings{"sendEvent(zov-voriro-load-start,VORIRO,load-start,"
                                          "voriro-page,voriro,{})"});

  // No page: the network error path, which gives up after its retries with
  // the profile's error text.
  shell.calls.clear();
  context.profile.voriroError = "Timeout";
  // The test makes the retries itself, because the mediator only records them. The first three
  // calls each ask for another try and the fourth gives up. The main view is shown every time, but
  // no URL is loaded.
  for (int i = 0; i < 4; ++i) host.showSignInScreen();
  EXPECT_EQ(shell.calls, (SignInStrings{"showMainView", "showMainView", "showMainView",
                                        "showMainView"}));
  EXPECT_EQ(mediatorCalls("showSignInScreen"), 3);
  EXPECT_EQ(manager().status().errorParam, "getVORIROUrl-failed : Timeout");
}

TEST_F(SignInPageHostTest, WebSsoOpensTheBrowserAndWaitsOnTheHiddenPage) {
  context.mediator.isWebSSOMode = true;
  context.profile.voriroUrl = "https://identity.test/signin";
  context.profile.webSSOUrlsResult = true;
  context.profile.webSSOInternalUrl = "https://identity.test/poll";
  // The external address goes to the browser, where the user signs in, while the internal one is
  // loaded in the sign-in view without showing it.
  context.profile.webSSOExternalUrl = "https://identity.test/browser?ctx_id=1";
  host.showSignInScreen();
  EXPECT_EQ(manager().currentScreen(), zzapp::SPINNER_BEFORE_WEBSSO_POLLING_SCREEN);
  EXPECT_EQ(opened(), SignInStrings{"https://identity.test/browser?ctx_id=1"});
  EXPECT_EQ(shell.calls, (SignInStrings{"showMainView", "loadDovUrl:https://identity.test/poll"}));
  EXPECT_EQ(ingestEvents(), SignInStrings{"sendEvent(,SSO,success,sso-urls,,{})"});
  EXPECT_TRUE(context.mediator.isWebSSOMode);

  // Without the URLs the page is used next time.
  shell.calls.clear();
  context.profile.webSSOUrlsResult = false;
  host.showSignInScreen();
  EXPECT_FALSE(context.mediator.isWebSSOMode);
  // No page is loaded by this call. The host turns the browser sign-in off and asks the mediator
  // for the sign-in screen again; with the mode off, that next showing uses the ordinary page.
  EXPECT_EQ(shell.calls, SignInStrings{"showMainView"});
  EXPECT_EQ(mediatorCalls("showSignInScreen"), 1);
  EXPECT_EQ(ingestErrors(), SignInStrings{"sendErrorEvent(zov-webSSO-getUrls-failed,SSO,sso-urls,"
                                          "704,roz,get-urls-failed,0,{})"});
}

}  // namespace
