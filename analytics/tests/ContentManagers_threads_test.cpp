// The onboarding carousel and the survey against the stand-in content service,
// with a recording view mediator and a recording ingest facade.

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "analytics/InstallerSurvey.h"
#include "analytics/OnboardingCarousel.h"
#include "analytics/tests/support/RecordingViewMediator.h"
#include "app/tests/support/FakeAnalytics.h"
#include "testbed/AnalyticsStandIns.h"
#include "testbed/Eventually.h"
#include "testbed/ScriptedHttpServer.h"
#include "testbed/TempFolder.h"
#include "zz/InstallerVersion.h"

namespace zzanalytics {
namespace {

using zzapp::testing::FakeIngestWrapper;
using zzapp::testing::FakeOnboardingCarouselManager;
using zztestbed::ContentServiceScript;
using zztestbed::Responder;
using zztestbed::RequestsUnder;
using zztestbed::eventually;

const char* const kCardsEnvelope =
    R"({"data":{"cards":[{"id":"card-1","text":"Your app is being installed. Here is what you can )"
    R"(do with it.","title":"Welcome"},{"id":"card-2","text":"Open the app when the installation )"
    R"(is done and sign in with the same account.","title":"Next steps"},{"id":"card-3","link":)"
    R"({"text":"See the tutorials","url":"https://help.zaruz.example/tutorials"},"text":"Tutorials )"
    R"(for every level are in the app's Learn panel.","title":"Help is near"}]},"error":false})";
// Expected for failed fetches and also for a 200 answer whose body is not JSON. The page sees one
// form for every failure here; the cause shows in the ingest event.
const char* const kErrorEnvelope = R"({"data":{},"error":true})";

Json::Value ContentAnswer(int status, const std::string& body) {
  Json::Value answer;
  answer["status"] = status;
  answer["body"] = body;
  return answer;
}

std::string HeaderOf(const Json::Value& request, const std::string& name) {
  for (const Json::Value& h : request["headers"])
    if (h[0].asString() == name) return h[1].asString();
  return "<none>";
}

// Fixture for both managers. A test sets up the answers with serve(), builds a manager from
// deps(), and reads what reached view and ingest. The functions in deps() capture this and hand
// out pointers to fixture members, so a manager has to be a local of the test body, which ends
// before the fixture does. Fetches finish on another thread, hence the eventually() waits before
// results are read.
class ContentManagersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"http_proxy", "HTTP_PROXY"}) unsetenv(name);
    // A fatal failure in SetUp() keeps the test body from running, so gated() has a real folder to
    // work with.
    ASSERT_FALSE(gateFolder.path().empty());
    in.prodCode = "PRODX";
    in.locale = "en_US";
    in.osVersion = "10.15.7:64";
    in.platform = "mac";
    in.contextGuid = "CTX-GUID";
    in.authorization = "Bearer TOKEN";
  }
  // Has to come before a workflow is started, since in.baseUrl is empty until then. Tests that
  // loop over cases call it again after server.stop(), and the address is taken anew each time.
  void serve(const std::string& script) {
    ASSERT_TRUE(server.start(script)) << server.error();
    in.baseUrl = server.url("");
  }
  ContentServiceDeps deps() {
    ContentServiceDeps d;
    // Copies in at the moment of the call, so a change a test makes to in after building a manager
    // is seen by the next call.
    d.inputs = [this] { return in; };
    d.view = [this] { return &view; };
    d.ingest = [this] { return &ingest; };
    // A fixed clock keeps times from varying between runs.
    d.nowMs = [] { return int64_t{5000}; };
    return d;
  }
  // Matches the start of a recorded call's text: "loadSurvey" counts "loadSurvey({...})" whatever
  // the argument.
  int count(const std::string& prefix) const { return view.calls.count(prefix); }
  int events(const std::string& prefix) const { return ingest.calls->count(prefix); }
  // An answer held until release() is called.
  Json::Value gated(Json::Value answer) {
    // The server holds the answer back until this file exists. release() creates it, so the file
    // name in both places has to stay the same.
    answer["gate_file"] = gateFolder.at("open");
    return answer;
  }
  void release() { ASSERT_TRUE(gateFolder.write("open", "")); }

  // Members are destroyed in reverse order, so the server goes before the folder whose gate file
  // an answer may still be waiting for.
  zztestbed::TempFolder gateFolder;
  zztestbed::ScriptedHttpServer server;
  ContentServiceInputs in;
  testing::RecordingViewMediator view;
  FakeIngestWrapper ingest;
};

// --- Onboarding carousel -----------------------------------------------------------

TEST_F(ContentManagersTest, CarouselShownBeforeTheFetchGetsTheAnswerOnce) {
  serve(ContentServiceScript());
  OnboardingCarousel carousel(deps());
  carousel.showOnboarding();
  // The states as these tests see them: 2 is a failed fetch, 3 is an answer held but not yet given
  // to the page, 4 is an answer given to the page. As the show came first here, the carousel
  // passes through to 4 without a second call.
  ASSERT_TRUE(eventually([&] { return carousel.state() == 4; }));
  // The whole list is compared, so a second spinner or a second load would fail as well as a
  // missing one.
  EXPECT_EQ(view.calls.list(),
            (std::vector<std::string>{"showOnboardingSpinner()",
                                      std::string("loadOnboarding(") + kCardsEnvelope + ")"}));
  auto requests = RequestsUnder(server, zztestbed::kContentOnboardingPrefix);
  // Asserted, not expected, because the lines below index the first request.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["content_error"], "");
  EXPECT_EQ(requests[0]["content"]["context"], "PRODX");
  EXPECT_EQ(requests[0]["content"]["query"]["osVersion"], "10.15.7:64");
  EXPECT_EQ(requests[0]["content"]["query"]["productVersion"], ZZ_INSTALLER_VERSION);
  EXPECT_EQ(HeaderOf(requests[0], "Authorization"), "Bearer TOKEN");
  EXPECT_EQ(HeaderOf(requests[0], "x-context-guid"), "CTX-GUID");
  // A successful fetch is reported too, as a response event with an empty parameter list.
  EXPECT_EQ(ingest.calls->list(),
            (std::vector<std::string>{"sendEvent(,Onboarding,api,response,0,{})"}));
}

TEST_F(ContentManagersTest, CarouselAskedTwiceWhileFetchingFetchesAndLoadsOnce) {
  // With the answer held back, all four calls surely fall within the fetch. Without the gate the
  // answer could arrive between two of them, and the spinner count below would depend on timing.
  serve(ContentServiceScript({gated(Responder("content_onboarding"))}));
  OnboardingCarousel carousel(deps());
  carousel.startOnboardingWorkflow();
  carousel.showOnboarding();
  carousel.showOnboarding();
  carousel.startOnboardingWorkflow();
  release();
  ASSERT_TRUE(eventually([&] { return carousel.state() == 4; }));
  // Two shows give two spinners, while the two workflow starts draw nothing. The single answer is
  // still loaded once and asked for once.
  EXPECT_EQ(count("showOnboardingSpinner"), 2);
  EXPECT_EQ(count("loadOnboarding"), 1);
  EXPECT_EQ(RequestsUnder(server, zztestbed::kContentOnboardingPrefix).size(), 1u);
}

TEST_F(ContentManagersTest, CarouselFetchedFirstIsHandedOverOnTheFirstShowOnly) {
  serve(ContentServiceScript());
  OnboardingCarousel carousel(deps());
  carousel.startOnboardingWorkflow();
  ASSERT_TRUE(eventually([&] { return carousel.state() == 3; }));
  // A fetch started ahead of time must not touch the view, because nobody has asked for the
  // carousel yet.
  EXPECT_EQ(view.calls.list().size(), 0u);
  carousel.showOnboarding();
  carousel.showOnboarding();
  // No spinner appears, as the answer was already in hand. The first show moves the state from 3
  // to 4, and in state 4 the second show adds nothing.
  EXPECT_EQ(view.calls.list(),
            (std::vector<std::string>{std::string("loadOnboarding(") + kCardsEnvelope + ")"}));
  EXPECT_EQ(carousel.state(), 4);
}

// Each case fetches first and shows afterwards, so the event and the page's envelope are checked
// apart. An empty 200 answer counts as a failure with sub code 0 and a fixed description. For an
// HTTP error the status becomes the sub code and the body the description: 500 with "boom" gives
// 500 and "boom".
TEST_F(ContentManagersTest, CarouselFailuresGiveTheErrorEnvelope) {
  struct Case {
    Json::Value answer;
    int state;
    std::string event;
  } cases[] = {
      {ContentAnswer(200, ""), 2,
       "sendEvent(,Onboarding,api,response,0,{dud.sub_error_code=0,event.error_code=710,"
       "event.error_desc=response-empty,event.error_type=roz})"},
      {ContentAnswer(500, "boom"), 2,
       "sendEvent(,Onboarding,api,response,0,{dud.sub_error_code=500,event.error_code=710,"
       "event.error_desc=boom,event.error_type=roz})"},
      // Not JSON: fetched, no error event, but nothing the page can show.
      {ContentAnswer(200, "<html/>"), 3, "sendEvent(,Onboarding,api,response,0,{})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer.toStyledString());
    // The recorders belong to the fixture, not to the case, so calls from the case before have to
    // be dropped.
    view.calls.clear();
    ingest.calls->clear();
    server.stop();
    serve(ContentServiceScript({c.answer}));
    OnboardingCarousel carousel(deps());
    carousel.startOnboardingWorkflow();
    // The event list is read right after this wait, with no wait of its own. The test therefore
    // relies on the carousel recording its event before the new state can be seen.
    ASSERT_TRUE(eventually([&] { return carousel.state() == c.state; }));
    EXPECT_EQ(ingest.calls->list(), std::vector<std::string>{c.event});
    carousel.showOnboarding();
    EXPECT_EQ(view.calls.list(),
              (std::vector<std::string>{std::string("loadOnboarding(") + kErrorEnvelope + ")"}));
  }
}

TEST_F(ContentManagersTest, CarouselRequestThatCannotStartFailsAtOnce) {
  in.baseUrl = "";  // no address: the connector refuses the request (4)
  OnboardingCarousel carousel(deps());
  carousel.showOnboarding();
  // Checked without a wait: with no request under way, the spinner, the error envelope and the
  // event all come from within showOnboarding().
  EXPECT_EQ(carousel.state(), 4);
  EXPECT_EQ(view.calls.list(),
            (std::vector<std::string>{"showOnboardingSpinner()",
                                      std::string("loadOnboarding(") + kErrorEnvelope + ")"}));
  EXPECT_EQ(ingest.calls->list(),
            (std::vector<std::string>{
                "sendEvent(,Onboarding,api,response,0,{dud.sub_error_code=4,event.error_code=710,"
                "event.error_desc=request-failed,event.error_type=roz})"}));
}

// Needs no server, since page reports start no fetch. Seven calls give four events: an unknown
// type, text that is not JSON and a JSON array are dropped without an event.
TEST_F(ContentManagersTest, CarouselPageReportsBecomeEvents) {
  OnboardingCarousel carousel(deps());
  // A screen report passes on its view type but not its value, so "x" is absent from the expected
  // event.
  carousel.handleOnboardingRendered(R"({"type":"screen","view_type":"modal","value":"x"})");
  // The sequence may come as a number, as here, or as a string, as in the next report. Both end up
  // as plain text in ui.sequence.
  carousel.handleOnboardingRendered(R"({"type":"card","value":"card-1","sequence":2})");
  carousel.handleOnboardingRendered(
      R"({"type":"card","value":"c","sequence":"1","errorCode":"E1","errorDesc":"bad"})");
  carousel.handleOnboardingRendered(R"({"type":"other"})");
  carousel.handleOnboardingRendered("not json");
  // An action's context_guid becomes the event's first argument, and its type and subType take the
  // places that "render" and the report's type have in render events.
  carousel.handleOnboardingAction(
      R"({"context_guid":"G","type":"click","subType":"next","value":"v","sequence":3,"count":1})");
  carousel.handleOnboardingAction("[]");
  EXPECT_EQ(ingest.calls->list(),
            (std::vector<std::string>{
                "sendEvent(,Onboarding,render,screen,,{ui.view_type=modal})",
                "sendEvent(,Onboarding,render,card,card-1,{ui.sequence=2})",
                "sendEvent(,Onboarding,render,card,c,{event.error_code=E1,event.error_desc=bad,"
                "ui.sequence=1})",
                "sendEvent(G,Onboarding,click,next,v,{event.count=1,ui.sequence=3})"}));
}

// --- Survey ---------------------------------------------------------------------

TEST_F(ContentManagersTest, SurveyFetchedGoesToThePage) {
  serve(ContentServiceScript());
  InstallerSurvey survey(deps(), nullptr);
  // A survey that has not started holds nothing up, so it counts as complete.
  EXPECT_TRUE(survey.isSurveyComplete());
  survey.startSurveyWorkflow();
  // The second start must not fetch again; the request count at the end of the test proves it.
  survey.startSurveyWorkflow();
  // Waits for both, because the page call and the event are separate steps on the fetching thread
  // and one can be seen before the other.
  ASSERT_TRUE(eventually([&] { return count("loadSurvey") == 1 && events("sendEvent") == 1; }));
  EXPECT_EQ(survey.state(), 3);
  EXPECT_FALSE(survey.isSurveyComplete());
  EXPECT_NE(view.calls.list()[0].find(R"("error":false)"), std::string::npos);
  EXPECT_NE(view.calls.list()[0].find("Intent:Work"), std::string::npos);
  EXPECT_EQ(ingest.calls->list(),
            (std::vector<std::string>{"sendEvent(,UserSignals,api,request,0,{})"}));
  auto requests = RequestsUnder(server, zztestbed::kContentQuestionnairePrefix);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["content_error"], "");
}

// Like the carousel's failure test, with one difference in the figures: an empty answer has 709 as
// sub code as well, where the carousel gives 0. The survey also goes to the page without being
// asked, so the envelope is there as soon as the fetch ends.
TEST_F(ContentManagersTest, SurveyFetchOutcomes) {
  struct Case {
    Json::Value answer;
    int state;
    std::string envelope;
    std::string event;
  } cases[] = {
      {ContentAnswer(200, ""), 2, kErrorEnvelope,
       "sendEvent(,UserSignals,api,request,0,{dud.sub_error_code=709,event.error_code=709,"
       "event.error_desc=get-request-empty,event.error_type=roz})"},
      {ContentAnswer(503, "down"), 2, kErrorEnvelope,
       "sendEvent(,UserSignals,api,request,0,{dud.sub_error_code=503,event.error_code=709,"
       "event.error_desc=down,event.error_type=roz})"},
      {ContentAnswer(200, "not json"), 3, kErrorEnvelope,
       "sendEvent(,UserSignals,api,request,0,{})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer.toStyledString());
    view.calls.clear();
    ingest.calls->clear();
    server.stop();
    // The first list holds the carousel's answers and the second the questionnaire's.
    serve(ContentServiceScript({}, {c.answer}));
    InstallerSurvey survey(deps(), nullptr);
    survey.startSurveyWorkflow();
    // Waits for the event, not the state, since the event is taken to be the last step. State and
    // view are then read without a further wait.
    ASSERT_TRUE(eventually([&] { return ingest.calls->list().size() == 1u; }));
    EXPECT_EQ(survey.state(), c.state);
    EXPECT_EQ(view.calls.list(), std::vector<std::string>{"loadSurvey(" + c.envelope + ")"});
    EXPECT_EQ(ingest.calls->list(), std::vector<std::string>{c.event});
  }
}

// When the questionnaire cannot be had in an in-app installer, the carousel takes its place and
// the page gets no error envelope.
TEST_F(ContentManagersTest, SurveyFailureOfAnInAppInstallerShowsTheCarousel) {
  serve(ContentServiceScript({}, {ContentAnswer(500, "")}));
  in.inAppInstaller = true;
  // Declared before the survey, which gets a pointer to it, so that it outlives the survey.
  FakeOnboardingCarouselManager carousel;
  InstallerSurvey survey(deps(), [&] { return &carousel; });
  survey.startSurveyWorkflow();
  ASSERT_TRUE(eventually([&] { return carousel.calls.count("showOnboarding") == 1; }));
  ASSERT_TRUE(eventually([&] { return events("sendEvent") == 1; }));
  EXPECT_EQ(count("loadSurvey"), 0);
  EXPECT_EQ(survey.state(), 2);
}

TEST_F(ContentManagersTest, SurveyAnswersArePostedOnceWhateverAsksFirst) {
  serve(ContentServiceScript());
  InstallerSurvey survey(deps(), nullptr);
  // Gives the survey something to post from the start. Without it, a submit that ran ahead of the
  // summary would have no answers, and the outcome would depend on the order of the threads.
  survey.handleSurveyRendered(R"({"type":"question","intentCategory":"Intent:Work","data":"{}"})");
  // The summary, "openZOR" and termination meet.
  const std::string summary = R"({"type":"summary","data":"{\"q1\":\"a\"}"})";
  // Three calls compete to post, since a summary submits by itself. The result must be one post in
  // any order.
  std::vector<std::thread> threads;
  threads.emplace_back([&] { survey.handleSurveyRendered(summary); });
  threads.emplace_back([&] { survey.submitSurveyAnswers(); });
  threads.emplace_back([&] { survey.submitSurveyAnswers(); });
  for (std::thread& t : threads) t.join();
  ASSERT_TRUE(eventually([&] { return events("sendEvent(,UserSignals,api,response") == 1; }));
  auto posts = RequestsUnder(server, zztestbed::kContentAnswersPrefix);
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0]["content_error"], "");
  EXPECT_EQ(posts[0]["content"]["context"], "PRODX");
  // The summary in hand when the first of the three got the lock: the
  // question's "{}" when a submit came first, the summary's answers otherwise.
  const Json::Value& answers = posts[0]["content"]["answers"];
  EXPECT_TRUE(answers == Json::Value(Json::objectValue) || answers["q1"] == "a") << answers;
  EXPECT_EQ(HeaderOf(posts[0], "Authorization"), "Bearer TOKEN");
  EXPECT_EQ(survey.state(), 4);
  // In state 4 neither a further submit nor a repeated summary posts again.
  survey.submitSurveyAnswers();
  survey.handleSurveyRendered(summary);
  // This event comes from the question, the one report here that names the category "Intent:Work".
  EXPECT_EQ(ingest.calls->count("sendEvent(,Intent:Work,render,preferences,,{})"), 1);
  EXPECT_EQ(RequestsUnder(server, zztestbed::kContentAnswersPrefix).size(), 1u);
}

TEST_F(ContentManagersTest, SurveyAnswersThatAreNotJsonAreReportedNotPosted) {
  serve(ContentServiceScript());
  struct Case {
    std::string rendered;
    std::string params;
  } cases[] = {
      {R"({"type":"summary","data":"not json"})", "dud.params=not json"},
      // A question without data clears the summary.
      {R"({"type":"question","intentCategory":"I"})", "dud.params=userAnswer-empty"},
  };
  for (const Case& c : cases) {
    ingest.calls->clear();
    InstallerSurvey survey(deps(), nullptr);
    // Valid answers go in first, so the failure below shows that the later report replaced them:
    // {"a":1} gives way to "not json" or to nothing.
    survey.handleSurveyRendered(R"({"type":"question","data":"{\"a\":1}"})");
    survey.handleSurveyRendered(c.rendered);
    survey.submitSurveyAnswers();
    // Answers that could not be posted still end the survey in state 4, so it does not stay open
    // over them.
    EXPECT_EQ(survey.state(), 4);
    const std::vector<std::string> calls = ingest.calls->list();
    ASSERT_FALSE(calls.empty());
    const std::string last = calls.back();
    // rfind(..., 0) == 0 tests for a prefix. The parser's message follows in the same event, and
    // just its beginning is compared below.
    EXPECT_EQ(last.rfind("sendEvent(,UserSignals,api,response,,{" + c.params, 0), 0u) << last;
    EXPECT_NE(last.find("event.error_code=712"), std::string::npos) << last;
    EXPECT_NE(last.find("event.error_desc=* Line 1"), std::string::npos) << last;
  }
  // Both cases share one server, so one check after the loop covers them.
  EXPECT_EQ(RequestsUnder(server, zztestbed::kContentAnswersPrefix).size(), 0u);
}

// A state set to all answered before the summary arrives blocks the post, although the summary's
// data is valid JSON. No response event is reported either.
TEST_F(ContentManagersTest, SurveyAllAnsweredBeforeAnySummaryPostsNothing) {
  serve(ContentServiceScript());
  InstallerSurvey survey(deps(), nullptr);
  survey.setSurveyState(zzapp::kSurveyStateAllAnswered);
  survey.handleSurveyRendered(R"({"type":"summary","data":"{\"q\":1}"})");
  survey.submitSurveyAnswers();
  EXPECT_EQ(RequestsUnder(server, zztestbed::kContentAnswersPrefix).size(), 0u);
  EXPECT_EQ(events("sendEvent(,UserSignals,api,response"), 0);
}

// State 3 is the one in which the page has the questions and the user has not finished. A failed
// fetch (2) counts as complete, so nothing waits for a survey that cannot be shown.
TEST_F(ContentManagersTest, SurveyIsCompleteExceptOnScreen) {
  InstallerSurvey survey(deps(), nullptr);
  for (int state : {0, 1, 2, 3, 4}) {
    survey.setSurveyState(state);
    EXPECT_EQ(survey.isSurveyComplete(), state != 3) << state;
  }
}

// "Skipped" and "back" drop the data, "Answered" is renamed to continue and keeps it, and an
// unknown type goes through under its own name. "other" and text that is not JSON give no event,
// so six calls leave four.
TEST_F(ContentManagersTest, SurveyActionsBecomeClicks) {
  InstallerSurvey survey(deps(), nullptr);
  for (const char* type : {"Skipped", "Answered", "back", "something-else", "other"}) {
    // The raw string stops inside the value of "type"; the type and the closing quote and brace
    // are added to complete the JSON.
    survey.handleSurveyAction(std::string(R"({"intentCategory":"I","data":"d","type":")") + type +
                              "\"}");
  }
  survey.handleSurveyAction("nope");
  EXPECT_EQ(ingest.calls->list(), (std::vector<std::string>{
                                      "sendEvent(,I,click,skip,,{})",
                                      "sendEvent(,I,click,continue,d,{})",
                                      "sendEvent(,I,click,back,,{})",
                                      "sendEvent(,I,click,something-else,d,{})",
                                  }));
}

}  // namespace
}  // namespace zzanalytics
