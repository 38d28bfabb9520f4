// The page messages: what each one does to the workflow, which analytics it
// sends and what it may open for the user.

#include "ui/PageMessageDispatcher.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/workflow/WorkflowManager.h"
#include "app/tests/support/WorkflowManagerFixture.h"
#include "testbed/TempFolder.h"

namespace {

using zzapp::ParamMap;
using zzapp::WorkflowManager;
using zzapp::testing::WorkflowManagerFixture;
using Strings = std::vector<std::string>;

// Sends page messages by name and data through a real dispatcher and workflow manager, and checks
// what comes out at the other end. The fixture's context supplies recording fakes for analytics,
// survey, onboarding, gateway and application, and the dispatcher's openers only note what they
// were asked to open. A test sets up the context, calls process, then compares the manager's state
// and action, the recorded calls or the log. The recorders keep adding up within a test, so loops
// over rows clear those they compare.
class PageMessageDispatcherTest : public WorkflowManagerFixture {
 protected:
  PageMessageDispatcherTest() {
    // These two texts come back as event labels: "Continue" in the welcomeContinue event and "Send
    // logs" in the log collection events.
    context.mediator.strings["dud.common.continue"] = "Continue";
    context.mediator.strings["dud.lctConsent.desc"] = "Send logs";
    // The three maps have separate keys, so an expected event shows which of them the dispatcher
    // merged into it: dud.progress, event.error_code or dud.page.
    context.ingestFake.progressParams = {{"dud.progress", "42"}};
    context.ingestFake.errorParams = {{"event.error_code", "206"}};
    context.ingestFake.pageParams = {{"dud.page", "main"}};
  }

  // Built on first use and then kept, so a test can still change the context before its first
  // message.
  zzui::PageMessageDispatcher& dispatcher() {
    if (!dispatcher_) {
      zzui::PageOpeners openers;
      // Nothing is really opened: the request is noted with a "url:" or "file:" prefix and
      // reported as a success.
      openers.openUrl = [this](const std::string& url) {
        opened.push_back("url:" + url);
        return true;
      };
      openers.openFile = [this](const std::string& path) {
        opened.push_back("file:" + path);
        return true;
      };
      // Hands out the folders as they stand at the time of the call, so a test may set ownFolders
      // after the dispatcher exists.
      openers.ownFolders = [this] { return ownFolders; };
      dispatcher_ = std::make_unique<zzui::PageMessageDispatcher>(context.mediator, &manager(),
                                                                  openers);
    }
    return *dispatcher_;
  }
  void process(const std::string& name, const std::string& data = "") {
    dispatcher().processMessage(name, data);
  }
  // Keeps only the sendEvent calls, in the order they were made, because the fake's list can hold
  // other calls too.
  Strings ingestEvents() const {
    Strings out;
    for (const std::string& call : context.ingestFake.calls->list()) {
      if (call.rfind("sendEvent(", 0) == 0) out.push_back(call);
    }
    return out;
  }
  Strings zozovCalls() const { return context.zozovFake.calls->list(); }

  Strings opened;
  Strings ownFolders;

 private:
  // Holds a pointer to the manager. As a member of the derived class it is destroyed before the
  // fixture base.
  std::unique_ptr<zzui::PageMessageDispatcher> dispatcher_;
};

TEST_F(PageMessageDispatcherTest, MessagesBecomeUIActionsAndStates) {
  struct Row {
    const char* name;
    const char* data;
    int32_t action;
    int32_t state;
  };
  // A message that sets an action leaves the state alone, and one that moves the state leaves the
  // action at waiting for the user. Both columns are checked in each row, so a side effect on the
  // other one fails as well.
  const Row rows[] = {
      {"cancelButtonClicked", "", zzapp::kUIActionCancel, zzapp::SHOWING_WELCOME_SCREEN},
      {"quitConfirmationNoClicked", "keep going", zzapp::kUIActionContinue,
       zzapp::SHOWING_WELCOME_SCREEN},
      {"retryClicked", "", zzapp::kUIActionRetry, zzapp::SHOWING_WELCOME_SCREEN},
      {"quitConfirmationYesClicked", "{}", zzapp::kUIActionQuit, zzapp::SHOWING_WELCOME_SCREEN},
      {"proxyAlertLoginButtonClicked", R"({"userName":"u","password":"p"})",
       zzapp::kUIActionProxyCredentialsEntered, zzapp::SHOWING_WELCOME_SCREEN},
      {"postLCTWorkflowQuit", "", zzapp::kUIActionNone, zzapp::SHOWING_WELCOME_SCREEN},
      {"welcomeContinue", "", zzapp::kUIActionWaitForUser, zzapp::START_SIGNIN_WORKFLOW},
      {"gdprConfirmed", "", zzapp::kUIActionWaitForUser, zzapp::GDPR_SCREEN_SHOWN},
      {"openZOR", "", zzapp::kUIActionWaitForUser, zzapp::LAUNCH_ZOR},
      // Names match exactly: these change nothing.
      {"CancelButtonClicked", "", zzapp::kUIActionWaitForUser, zzapp::SHOWING_WELCOME_SCREEN},
      {"retryclicked", "", zzapp::kUIActionWaitForUser, zzapp::SHOWING_WELCOME_SCREEN},
      {"openZOR ", "", zzapp::kUIActionWaitForUser, zzapp::SHOWING_WELCOME_SCREEN},
      {"", "", zzapp::kUIActionWaitForUser, zzapp::SHOWING_WELCOME_SCREEN},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Both are put back for each row; otherwise a message that does nothing would show the result
    // of the row before it.
    manager().setState(zzapp::SHOWING_WELCOME_SCREEN);
    manager().setCurrentUIAction(zzapp::kUIActionWaitForUser);
    process(row.name, row.data);
    EXPECT_EQ(manager().currentUIAction(), row.action);
    EXPECT_EQ(manager().state(), row.state);
  }
}

TEST_F(PageMessageDispatcherTest, UnknownAndMiscasedNamesDoNothingAndLogNoMore) {
  // The names that do open something are openurl and openFileURL. The first four differ from them
  // in letter case alone, and the address is one that openurl would accept, so only the name can
  // be the reason that nothing opens.
  for (const char* name : {"OpenURL", "openURL", "OPENURL", "openFileUrl", "unknown"}) {
    process(name, "https://127.0.0.1/page");
  }
  EXPECT_TRUE(opened.empty());
  EXPECT_TRUE(context.ingestFake.calls->list().empty());
  EXPECT_TRUE(zozovCalls().empty());
  EXPECT_TRUE(context.gateway.calls.list().empty());
}

TEST_F(PageMessageDispatcherTest, AnalyticsOfTheMessages) {
  struct Row {
    const char* name;
    const char* data;
    Strings ingest;
    Strings zozov;
  };
  // The recorded text gives the arguments in order, ending with the parameters in braces. For
  // delayToastAction the third and fourth come from the data: event.type "render" and
  // event.subtype "toast". Data that is no JSON, or an empty error link, sends no event at all.
  const Row rows[] = {
      {"quitConfirmationNoClicked", "Continue installing",
       {"sendEvent(,VORIRO,click,continue-installation,Continue installing,{})"},
       {}},
      {"retryClicked",
       "",
       {"sendEvent(,VORIRO,click,retry,,{dud.page=main,dud.progress=42,event.error_code=206})"},
       {}},
      {"openZOR", "", {"sendEvent(,UserSignals:ZOR-Installed,click,open,,{})"}, {}},
      {"piiLearnMoreClicked",
       "",
       {"sendEvent(,PII,click,learn-more,,{})"},
       {"sendServiceEvent(zov-pii-notice-learn-more)"}},
      {"piiAccountPreferencesClicked", "", {"sendEvent(,PII,click,account-preferences,,{})"}, {}},
      {"helpMenuOpened", "", {"sendEvent(,Help,render,menu,,{})"}, {}},
      {"chatClientInitialized", "agent-7", {"sendEvent(,Help,init,chat,agent-7,{})"}, {}},
      {"chatClientClicked", "", {"sendEvent(,Help,click,chat,,{})"}, {}},
      {"delayToastAction",
       R"({"event.type":"render","event.subtype":"toast"})",
       {"sendEvent(,VORIRO,render,toast,slow-stall-toast,{dud.progress=42})"},
       {}},
      {"delayToastAction", "not json", {}, {}},
      {"errorLinkClicked",
       "dud.error.fix.proxy",
       {"sendEvent(,VORIRO,click,errorLink,dud.error.fix.proxy,{event.error_code=206})"},
       {}},
      {"errorLinkClicked", "", {}, {}},
      {"editLocationClicked",
       "",
       {"sendEvent(,VORIRO,click,editInstallLocation,,{event.error_code=206})"},
       {}},
      {"welcomeContinue",
       "",
       {"sendEvent(zov-welcome-continue-clicked,Elevation+SSO,click,continue,Continue,{})"},
       {"sendServiceEvent(zov-welcome-continue-clicked)"}},
      {"gdprConfirmed",
       "",
       {},
       {"sendDataCollectionConsentEvent({consentButtonLabel=Continue,locale=fr_FR,"
        "zaruzID=user@example.invalid},new)"}},
  };
  // The locale and the email turn up in the consent event of the gdprConfirmed row, as locale and
  // zaruzID.
  context.pageLocale = "fr_FR";
  context.profile.fields.email = "user@example.invalid";
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.name) + " " + row.data);
    // The recorders are cleared for each row but the workflow state is not, so a new row has to
    // work in the state the earlier ones left behind.
    context.ingestFake.calls->clear();
    context.zozovFake.calls->clear();
    process(row.name, row.data);
    EXPECT_EQ(ingestEvents(), row.ingest);
    EXPECT_EQ(zozovCalls(), row.zozov);
  }
}

TEST_F(PageMessageDispatcherTest, TheScreenSubcategoryComesFromTheIngestFacade) {
  // The second argument of the event follows the facade: SSO here, where the other tests get
  // VORIRO for the same message.
  context.ingestFake.subcategory = "SSO";
  process("quitConfirmationNoClicked", "x");
  EXPECT_EQ(ingestEvents(), Strings{"sendEvent(,SSO,click,continue-installation,x,{})"});
}

TEST_F(PageMessageDispatcherTest, EmptyErrorLinkIsLoggedAsAnError) {
  // The same message sends no event, as the analytics rows show, so the log line is its only
  // trace.
  process("errorLinkClicked", "");
  bool found = false;
  for (const auto& line : log.lines()) {
    found = found || (line.message == "Errorlink data is empty" && line.level == 50);
  }
  EXPECT_TRUE(found);
}

TEST_F(PageMessageDispatcherTest, QuitConfirmationYesFeedbackAndLogCollectionConsent) {
  struct Row {
    const char* label;
    bool lctEnabled;
    std::string data;
    int32_t action;
    // "-" is the mark the loop sets beforehand, so a row expecting "-" says that the code was not
    // touched.
    std::string lctErrorCode;
    std::string lctEvent;  // "" when none
    std::string clickEvent;
  };
  // The feedback is JSON text inside a JSON string, hence the escaped quotes. Parsing the outer
  // object yields {"feedbackOption":"TakingTooLong"} as plain text, which has to be parsed again
  // to reach the option.
  const std::string taking = R"({\"feedbackOption\":\"TakingTooLong\"})";
  const std::string changed = R"({\"feedbackOption\":\"ChangedMind\"})";
  // Consent counts only while log collection is on; with it off, the same data gives a plain quit
  // and no consent event. With consent, TakingTooLong gives code 716 and another option 715, and
  // that code replaces 206 in both events. Without feedback the current 206 is stored. Feedback
  // that is no JSON stores an empty code, yet the events keep 206. Declining sends its own event
  // and leaves the code alone, and data that does not parse still quits.
  const Row rows[] = {
      {"log collection off", false,
       R"({"feedback":")" + taking + R"(","lctConsentValue":true})", zzapp::kUIActionQuit, "-",
       "", "sendEvent(,VORIRO,click,feedback,{\"feedbackOption\":\"TakingTooLong\"},"
           "{dud.progress=42,event.error_code=206})"},
      {"consent, taking too long", true,
       R"({"feedback":")" + taking + R"(","lctConsentValue":true})",
       zzapp::kUIActionQuitWithLogCollection, "716",
       "sendEvent(,Log Collection,accept,consent,Send logs,{dud.progress=42,event.error_code=716})",
       "sendEvent(,VORIRO,click,feedback,{\"feedbackOption\":\"TakingTooLong\"},"
       "{dud.progress=42,event.error_code=716})"},
      {"consent, another option", true,
       R"({"feedback":")" + changed + R"(","lctConsentValue":true})",
       zzapp::kUIActionQuitWithLogCollection, "715",
       "sendEvent(,Log Collection,accept,consent,Send logs,{dud.progress=42,event.error_code=715})",
       "sendEvent(,VORIRO,click,feedback,{\"feedbackOption\":\"ChangedMind\"},"
       "{dud.progress=42,event.error_code=715})"},
      {"consent, no feedback: the current error", true, R"({"lctConsentValue":true})",
       zzapp::kUIActionQuitWithLogCollection, "206",
       "sendEvent(,Log Collection,accept,consent,Send logs,{dud.progress=42,event.error_code=206})",
       "sendEvent(,VORIRO,click,feedback,,{dud.progress=42,event.error_code=206})"},
      {"consent, feedback that is no JSON", true,
       R"({"feedback":"I changed my mind","lctConsentValue":true})",
       zzapp::kUIActionQuitWithLogCollection, "",
       "sendEvent(,Log Collection,accept,consent,Send logs,{dud.progress=42,event.error_code=206})",
       "sendEvent(,VORIRO,click,feedback,I changed my mind,{dud.progress=42,event.error_code=206})"},
      {"consent given as text, with a comment", true,
       "/* page */ {\"lctConsentValue\":\"true\"}", zzapp::kUIActionQuitWithLogCollection, "206",
       "sendEvent(,Log Collection,accept,consent,Send logs,{dud.progress=42,event.error_code=206})",
       "sendEvent(,VORIRO,click,feedback,,{dud.progress=42,event.error_code=206})"},
      {"declined", true, R"({"feedback":")" + changed + R"(","lctConsentValue":false})",
       zzapp::kUIActionQuit, "-",
       "sendEvent(,Log Collection,decline,consent,Send logs,{dud.progress=42,event.error_code=206})",
       "sendEvent(,VORIRO,click,feedback,{\"feedbackOption\":\"ChangedMind\"},"
       "{dud.progress=42,event.error_code=206})"},
      {"data that does not parse", true, "{feedback", zzapp::kUIActionQuit, "-", "",
       "sendEvent(,VORIRO,click,feedback,,{dud.progress=42,event.error_code=206})"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    context.features.lctEnabled = row.lctEnabled;
    // The code and the quit mark are reset so that each row shows what its own message wrote.
    manager().setLctErrorCode("-");
    manager().updateStatus([](zzapp::WorkflowStatusRecord& r) { r.quitRequested = 0; });
    context.ingestFake.calls->clear();
    process("quitConfirmationYesClicked", row.data);
    EXPECT_EQ(manager().currentUIAction(), row.action);
    EXPECT_EQ(manager().status().quitRequested, 1);
    EXPECT_EQ(manager().lctErrorCode(), row.lctErrorCode);
    // The consent event must come before the click event, since the lists are compared in order.
    Strings want;
    if (!row.lctEvent.empty()) want.push_back(row.lctEvent);
    want.push_back(row.clickEvent);
    EXPECT_EQ(ingestEvents(), want);
  }
}

TEST_F(PageMessageDispatcherTest, ParseQuitFeedbackLeavesEverythingAloneForDataThatDoesNotParse) {
  // With log collection on, the data itself is the only reason left for the false result.
  context.features.lctEnabled = true;
  // "[1,2]" and "\"text\"" are valid JSON but not objects, and count as data that does not parse.
  for (const char* data : {"", "not json", "[1,2]", "\"text\"", "{\"feedback\":"}) {
    SCOPED_TRACE(data);
    std::string feedback;
    // Filled in beforehand, to show that a failed parse neither clears nor replaces the caller's
    // parameters.
    ParamMap params{{"event.error_code", "206"}};
    EXPECT_FALSE(dispatcher().parseQuitFeedback(data, feedback, params));
    EXPECT_EQ(feedback, "");
    EXPECT_EQ(params, (ParamMap{{"event.error_code", "206"}}));
  }
  EXPECT_TRUE(ingestEvents().empty());
}

TEST_F(PageMessageDispatcherTest, ProxyCredentialsAndTheirRememberFlag) {
  struct Row {
    const char* data;
    bool remember;
  };
  // The flag may be the boolean true or exactly the text "true"; "True" and a missing flag both
  // mean false. The percent sign in the password must come through as it is, neither decoded nor
  // taken for a format.
  const Row rows[] = {
      {R"({"userName":"proxy-user","password":"pa%ss","rememberMe":true})", true},
      {R"({"userName":"proxy-user","password":"pa%ss","rememberMe":"true"})", true},
      {R"({"userName":"proxy-user","password":"pa%ss","rememberMe":"True"})", false},
      {R"({"userName":"proxy-user","password":"pa%ss","rememberMe":false})", false},
      {R"({"userName":"proxy-user","password":"pa%ss"})", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.data);
    // Emptied for each row, so credentials stored by the row before cannot satisfy the checks.
    context.setProxyCredentials({});
    process("proxyAlertLoginButtonClicked", row.data);
    const zzapp::ProxyCredentials stored = context.proxyCredentials();
    EXPECT_EQ(stored.userName, "proxy-user");
    EXPECT_EQ(stored.password, "pa%ss");
    EXPECT_EQ(stored.remember, row.remember);
  }
}

TEST_F(PageMessageDispatcherTest, ProxyCredentialsThatDoNotParseChangeNothing) {
  // Real values are stored first, because a failed parse that wrote empty ones would not show
  // against an empty store.
  context.setProxyCredentials({"kept", "secret", true});
  manager().setCurrentUIAction(zzapp::kUIActionWaitForUser);
  // No data, form encoding, a JSON array and an object cut short: in none of them is there an
  // object to read the fields from.
  for (const char* data : {"", "userName=u&password=p", "[\"u\",\"p\"]", "{\"userName\":"}) {
    process("proxyAlertLoginButtonClicked", data);
  }
  EXPECT_EQ(context.proxyCredentials().userName, "kept");
  // The action must stay as it was, or the workflow would go on as if credentials had been
  // entered.
  EXPECT_EQ(manager().currentUIAction(), zzapp::kUIActionWaitForUser);
}

TEST_F(PageMessageDispatcherTest, ProxyPasswordNeverReachesTheLog) {
  process("proxyAlertLoginButtonClicked",
          R"({"userName":"proxy-user","password":"hunter2secret","rememberMe":true})");
  // Cut off inside the password, so there are no parsed fields to mask and the raw text must stay
  // out of the log as well.
  process("proxyAlertLoginButtonClicked", R"({"userName":"proxy-user","password":"hunter2sec)");
  bool maskedLine = false;
  for (const auto& line : log.lines()) {
    // The searched text is the beginning of the password, which finds both the whole one and the
    // one cut short.
    EXPECT_EQ(line.message.find("hunter2"), std::string::npos) << line.message;
    EXPECT_EQ(line.message.find("proxy-user"), std::string::npos) << line.message;
    // The fields stand in another order than they were sent in (password first, userName last), so
    // the line is written from the parsed data with the two values replaced.
    maskedLine = maskedLine || line.message ==
                                   "Processing message from view: proxyAlertLoginButtonClicked "
                                   R"(data:{"password":"****","rememberMe":true,"userName":"****"})";
  }
  EXPECT_TRUE(maskedLine);
}

TEST_F(PageMessageDispatcherTest, OtherMessagesAreLoggedWithTheirData) {
  process("chatClientInitialized", "agent-7");
  bool found = false;
  for (const auto& line : log.lines()) {
    // Data of a message without credentials is logged as it came, at level 10.
    found = found ||
            (line.level == 10 &&
             line.message == "Processing message from view: chatClientInitialized data:agent-7");
  }
  EXPECT_TRUE(found);
}

TEST_F(PageMessageDispatcherTest, OpenZORAfterAProductInstallErrorOnlyLaunchesTheApplication) {
  // In this state openZOR launches the application directly and stops there: no survey answers, no
  // event and no change of state.
  manager().setState(zzapp::PRODUCT_INSTALL_ERROR);
  process("openZOR");
  EXPECT_EQ(context.zor.calls.list(), Strings{"launchRUVForCurrentState"});
  EXPECT_EQ(context.survey.calls.count("submitSurveyAnswers"), 0);
  EXPECT_EQ(manager().state(), zzapp::PRODUCT_INSTALL_ERROR);
  EXPECT_TRUE(ingestEvents().empty());

  manager().setState(zzapp::WAITING_TO_LAUNCH_ZOR);
  process("openZOR");
  EXPECT_EQ(context.survey.calls.count("submitSurveyAnswers"), 1);
  EXPECT_EQ(manager().state(), zzapp::LAUNCH_ZOR);
  // Still the one launch from the first half. The ordinary path submits the survey and moves to
  // LAUNCH_ZOR, and makes no launch call of its own here.
  EXPECT_EQ(context.zor.calls.list().size(), 1u);
}

TEST_F(PageMessageDispatcherTest, HelpMenuItemClickCarriesTheActionOfALinkOnly) {
  struct Row {
    const char* data;
    Strings events;
  };
  // content.action is added only when the type is "link" and the action is not empty. A chat item
  // with an action is sent without it, and data that does not parse sends nothing.
  const Row rows[] = {
      {R"({"type":"link","id":"faq","action":"https://127.0.0.1/faq"})",
       {"sendEvent(,Help,click,link,faq,{content.action=https://127.0.0.1/faq})"}},
      {R"({"type":"link","id":"faq","action":""})", {"sendEvent(,Help,click,link,faq,{})"}},
      {R"({"type":"link","id":"faq"})", {"sendEvent(,Help,click,link,faq,{})"}},
      {R"({"type":"chat","id":"c1","action":"open"})", {"sendEvent(,Help,click,chat,c1,{})"}},
      {"not json", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.data);
    context.ingestFake.calls->clear();
    process("helpMenuItemClicked", row.data);
    EXPECT_EQ(ingestEvents(), row.events);
  }
}

TEST_F(PageMessageDispatcherTest, WelcomeContinueStartsTheChildOrStaysWhenElevationIsRefused) {
  // The gateway gets the program's own arguments, joined by spaces in the recorded call.
  context.arguments = {"--locale=fr_FR", "--mode=test"};
  manager().setState(zzapp::SHOWING_WELCOME_SCREEN);
  // A gateway that fails to start stands for the user refusing elevation. The screen stays, so
  // that the same message can be sent again below.
  context.gateway.initResult = false;
  process("welcomeContinue");
  EXPECT_EQ(manager().state(), zzapp::SHOWING_WELCOME_SCREEN);
  EXPECT_EQ(logCount("User cancelled on elevation permission."), 1);
  EXPECT_EQ(context.gateway.calls.list(),
            Strings{"InitMessageGateway(--locale=fr_FR --mode=test)"});

  context.gateway.initResult = true;
  process("welcomeContinue");
  EXPECT_EQ(manager().state(), zzapp::START_SIGNIN_WORKFLOW);
  // Still one, from the refusal: the successful try must not log a cancellation.
  EXPECT_EQ(logCount("User cancelled on elevation permission."), 1);
}

TEST_F(PageMessageDispatcherTest, SurveyAndOnboardingMessagesReachTheirManagers) {
  process("surveyRendered", R"({"id":"s1"})");
  process("surveyAction", R"({"answer":2})");
  process("surveyAllQuestionsAnswered");
  process("summaryContinueClicked");
  process("onboardingRendered", "{}");  // no onboarding manager in this run
  EXPECT_EQ(context.survey.calls.list(),
            (Strings{R"(handleSurveyRendered({"id":"s1"}))", R"(handleSurveyAction({"answer":2}))",
                     "setSurveyState(4)"}));
  EXPECT_TRUE(context.onboarding.calls.list().empty());

  // An in-app installer with its carousel.
  context.hasOnboarding = true;
  // The carousel needs both the onboarding manager and this setting; the last part of the test
  // turns only the setting off.
  context.configXml.setValue("isInAppInstaller", "true");
  process("surveyAllQuestionsAnswered");
  process("summaryContinueClicked");
  process("onboardingRendered", R"({"slide":1})");
  process("onboardingAction", R"({"action":"next"})");
  // showOnboarding comes twice because each of surveyAllQuestionsAnswered and
  // summaryContinueClicked asks for it. The two onboarding messages pass their data on unchanged.
  EXPECT_EQ(context.onboarding.calls.list(),
            (Strings{"showOnboarding", "showOnboarding", R"(handleOnboardingRendered({"slide":1}))",
                     R"(handleOnboardingAction({"action":"next"}))"}));

  // Not an in-app installer: the carousel exists but is not shown.
  context.onboarding.calls.clear();
  process("ignoreProductInstall");
  // ignoreProductInstall is what cleared the setting, and that is why the message after it shows
  // nothing.
  EXPECT_FALSE(context.configXml.isInAppInstaller());
  process("summaryContinueClicked");
  EXPECT_TRUE(context.onboarding.calls.list().empty());
}

TEST_F(PageMessageDispatcherTest, LogCollectionQuitEndsTheCollection) {
  // Collection is marked as under way first, so that its end can be seen.
  manager().setCollectingLogs(true);
  manager().setCurrentUIAction(zzapp::kUIActionWaitForUser);
  process("postLCTWorkflowQuit");
  EXPECT_FALSE(manager().collectingLogs());
  EXPECT_EQ(manager().currentUIAction(), zzapp::kUIActionNone);
}

TEST_F(PageMessageDispatcherTest, OpensOnlyWebPages) {
  // Only http and https addresses reach the opener, with the scheme matched in either letter case
  // and the address handed on as it was written. Other schemes, a bare path and an empty address
  // are dropped.
  process("openurl", "https://127.0.0.1/help?topic=1");
  process("openurl", "HTTP://127.0.0.1/a");
  process("openurl", "");
  process("openurl", "file:///etc/passwd");
  process("openurl", "javascript:alert(1)");
  process("openurl", "smb://server/share");
  process("openurl", "/usr/bin/xterm");
  EXPECT_EQ(opened, (Strings{"url:https://127.0.0.1/help?topic=1", "url:HTTP://127.0.0.1/a"}));
}

TEST_F(PageMessageDispatcherTest, OpensOnlyFilesInsideTheInstallersOwnFolders) {
  zztestbed::TempFolder temp;
  namespace fs = std::filesystem;
  // The opener is given resolved paths, so the expected ones must be built on a resolved base too;
  // a temporary folder reached through a link would otherwise not compare equal.
  const fs::path base = fs::canonical(temp.path());
  fs::create_directories(base / "logs/sub");
  fs::create_directories(base / "other");
  // An ofstream creates no folders, so each folder has to be made before a file is written into
  // it.
  auto write = [](const fs::path& p) { std::ofstream(p) << "x"; };
  write(base / "logs/ROZ.log");
  write(base / "logs/sub/summary.json");
  write(base / "other/secret.txt");
  // The link lies inside the allowed folder while its target lies outside, so it can be refused
  // only by following it.
  fs::create_symlink(base / "other/secret.txt", base / "logs/link.txt");
  // "logs-evil" begins with the same letters as "logs", so a comparison of plain string prefixes
  // would let its file through.
  fs::create_directories(base / "logs-evil");
  write(base / "logs-evil/x.log");
  ownFolders = {(base / "logs").string()};

  const std::string logs = (base / "logs").string();
  // Backslashes become slashes; the leading slash of "file:///" is implied.
  std::string backslashed = logs.substr(1) + "\\sub\\summary.json";
  process("openFileURL", logs + "/ROZ.log");
  process("openFileURL", backslashed);
  // The way through sub and back ends inside the folder, so it is accepted and opened as
  // logs/ROZ.log.
  process("openFileURL", logs + "/sub/../ROZ.log");
  // Refused: outside, through a link, a sibling sharing the prefix, missing,
  // a folder, empty.
  process("openFileURL", (base / "other/secret.txt").string());
  process("openFileURL", logs + "/link.txt");
  process("openFileURL", logs + "/../other/secret.txt");
  process("openFileURL", (base / "logs-evil/x.log").string());
  process("openFileURL", logs + "/missing.log");
  process("openFileURL", logs + "/sub");
  process("openFileURL", "");
  // Only the first three requests appear, in order and in resolved form.
  EXPECT_EQ(opened, (Strings{"file:" + logs + "/ROZ.log", "file:" + logs + "/sub/summary.json",
                             "file:" + logs + "/ROZ.log"}));
}

TEST_F(PageMessageDispatcherTest, TheElevatedChildOpensNothingForThePage) {
  zztestbed::TempFolder temp;
  const std::string logs = std::filesystem::canonical(temp.path()).string();
  // The file exists in an allowed folder, so being the child is the only reason left to refuse it.
  std::ofstream(logs + "/ROZ.log") << "x";
  ownFolders = {logs};
  context.child = true;
  context.root = true;
  process("openurl", "https://127.0.0.1/help");
  process("openFileURL", logs + "/ROZ.log");
  process("openTaskManager");
  process("editLocationClicked");
  EXPECT_TRUE(opened.empty());
  EXPECT_TRUE(context.runner.detached().empty());
  EXPECT_TRUE(context.zor.calls.list().empty());
  EXPECT_TRUE(ingestEvents().empty());

  // Only the child flag changes, and root stays set. That the same two messages now work shows
  // that the refusal hangs on being the child, not on the account.
  context.child = false;
  process("openTaskManager");
  process("editLocationClicked");
  // Checked separately from the application's calls: the task manager is started through the
  // runner, while editing the location goes to the application.
  ASSERT_EQ(context.runner.detached().size(), 1u);
  EXPECT_EQ(context.zor.calls.list(), Strings{"launchRUVForCurrentState"});
  EXPECT_EQ(logCount("editLocationClicked"), 1);
}

TEST_F(PageMessageDispatcherTest, DeeplyNestedDataIsDataThatDoesNotParse) {
  // The brackets balance, so the text is well formed and only its depth of 5000 is at issue. The
  // parser must give up on it as on other bad data, not run out of stack.
  const std::string deep = std::string(5000, '[') + std::string(5000, ']');
  const std::string deepObject = "{\"userName\":" + deep + "}";
  // Stored beforehand, so that a login taken from the nested object would show as a changed user
  // name.
  context.setProxyCredentials({"kept", "", false});
  process("proxyAlertLoginButtonClicked", deepObject);
  process("helpMenuItemClicked", deepObject);
  process("delayToastAction", deep);
  EXPECT_EQ(context.proxyCredentials().userName, "kept");
  EXPECT_TRUE(ingestEvents().empty());
}

TEST_F(PageMessageDispatcherTest, WithoutAWorkflowEveryMessageIsDropped) {
  // No manager and no openers: each message has to be dropped before either is used.
  zzui::PageMessageDispatcher alone(context.mediator, nullptr, {});
  alone.processMessage("cancelButtonClicked", "");
  alone.processMessage("openurl", "https://127.0.0.1/");
  std::string feedback;
  ParamMap params;
  // This data would parse, so the false result comes from the absent workflow.
  EXPECT_FALSE(alone.parseQuitFeedback(R"({"lctConsentValue":true})", feedback, params));
  EXPECT_TRUE(context.ingestFake.calls->list().empty());
}

}  // namespace
