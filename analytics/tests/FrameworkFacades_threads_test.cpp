// The installer's two analytics facades against the stand-in services, with
// their inputs fixed by the test: the events' bodies, the common fields, the
// builders and the gates.

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "analytics/FrameworkIngestWrapper.h"
#include "analytics/FrameworkZozovWrapper.h"
#include "analytics/ZozovManager.h"
#include "core/tests/support/LogCapture.h"
#include "testbed/AnalyticsStandIns.h"
#include "testbed/ScriptedHttpServer.h"
#include "zz/InstallerVersion.h"

namespace zzanalytics {
namespace {

using zzapp::ParamMap;
using zztestbed::RequestsTo;
using zztestbed::ScriptedHttpServer;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// Two different ids, so the tests can tell which kind a facade asked for. Ingest events carry the
// first as event.device_guid, Zozov events the second as zovInstallerWorkflowID.
const char* const kWorkflowId0 = "{00000000-0000-0000-0000-00000000000A}";
const char* const kWorkflowId1 = "{00000000-0000-0000-0000-00000000000B}";

class FacadeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY"}) unsetenv(name);
    ASSERT_TRUE(server_.start(zztestbed::AnalyticsServicesScript())) << server_.error();
    // Both addresses come from the running server, so it has to be started first. They have to be
    // set before a test builds its facade.
    setenv("ZADARIZIZO_ZOZOV_URL_PROD", server_.url("").c_str(), 1);
    setenv("ZADARIZIZO_INGEST_URL_PROD", server_.url("").c_str(), 1);
    in_.locale = "en_US";
    in_.sessionId = "SESSION";
    in_.edtWorkflow = "false";
    in_.prodCode = "PRODX";
    in_.productName = "Product X";
    in_.contextGuid = "CTX";
    in_.contextGuidCreated = "true";
    in_.silent = true;
    in_.profile.clientId = "client";
    // Returns a copy of in_ for each call, so a test can change in_ between two events and have
    // the later one carry the new values.
    options_.inputs = [this] { return in_; };
    // Together with the bitness below this gives "10.15.7:64" in ingest events, whatever machine
    // runs the test.
    options_.osVersion = [](zevozo::OSVersion& v) {
      v = {10, 15, 7};
      return true;
    };
    options_.osBitness = [](int& b) {
      b = 64;
      return true;
    };
    options_.processorInfo = [](std::map<std::string, std::string>& info) {
      info["name"] = "Test CPU";
      return true;
    };
    options_.workflowId = [](int kind) { return kind == 0 ? kWorkflowId0 : kWorkflowId1; };
    // The screen time in the quit test is counted from this value: 1000 less a start of 900 gives
    // 100.
    options_.now = [] { return int64_t{1000}; };
    // Returns at once, so that repeats cost the test no waiting time.
    options_.repeatSleeper = [](std::chrono::milliseconds) {};
    // The proxy mode event goes out once, and what remembers this is not held by a facade object.
    // Without the reset a test could find the event already sent by an earlier one.
    FrameworkZozovWrapper::resetProxyModeForTesting();
  }
  // The environment belongs to the whole process, so addresses left behind would reach later tests
  // and name a server that is gone.
  void TearDown() override {
    unsetenv("ZADARIZIZO_ZOZOV_URL_PROD");
    unsetenv("ZADARIZIZO_INGEST_URL_PROD");
  }

  // Every ingest event that arrived, oldest first ("data" objects).
  std::vector<Json::Value> ingestEvents() const {
    std::vector<Json::Value> out;
    for (const Json::Value& post : RequestsTo(server_, zztestbed::kIngestPath)) {
      EXPECT_EQ(post["status"], 200) << post["ingest_error"];
      // One post may carry several events, so the posts are flattened into one list.
      for (const Json::Value& e : post["ingest"]["events"]) out.push_back(e["data"]);
    }
    return out;
  }
  struct ZozovEvent {
    std::string code;
    Pairs params;
    std::string param(const std::string& name) const {
      for (const auto& p : params)
        if (p.first == name) return p.second;
      return "<none>";
    }
  };
  // Unlike ingest, each post here holds one event, with its code among the fields and its
  // parameters beside them.
  std::vector<ZozovEvent> zozovEvents() const {
    std::vector<ZozovEvent> out;
    for (const Json::Value& post : RequestsTo(server_, zztestbed::kZozovEventsPath)) {
      ZozovEvent e;
      e.code = post["zozov"]["fields"]["eventCode"].asString();
      for (const Json::Value& p : post["zozov"]["params"])
        e.params.emplace_back(p[0].asString(), p[1].asString());
      out.push_back(e);
    }
    return out;
  }

  ScriptedHttpServer server_;
  AnalyticsInputs in_;
  AnalyticsFacadeOptions options_;
};

// ---- Ingest -------------------------------------------------------------------

TEST_F(FacadeTest, IngestEventCarriesTheCommonFieldsAndItsOwnKeys) {
  in_.profile.userGuid = "USER";
  // The account id wins over the plain user id: event.user_guid is expected as "USER@zaruz", not
  // "USER".
  in_.profile.accountId = "USER@zaruz";
  in_.profile.organizationIds = "org1,org2";
  // Fills three version fields of the event, while the installed version set below goes to
  // dud.current_version alone.
  in_.versionBeingInstalled = "4.9.0";
  FrameworkIngestWrapper ingest(options_);
  ingest.setInstalledVersion("4.8.0");
  ingest.initialize(false);
  // The processor's name comes from a thread of its own, when it comes.
  while (ingest.commonFields().count("source.device") == 0) std::this_thread::yield();
  EXPECT_EQ(ingest.sendEvent("ctx", "Boot Strap", "click", "binary", "v", {{"x.extra", "1"}}), 0);
  // Events may still be queued when sendEvent() returns. The server's record is complete only
  // after this call, so each test reads its events after it.
  ingest.flushAndShutdown();
  auto events = ingestEvents();
  ASSERT_EQ(events.size(), 1u);
  Json::Value d = events[0];
  const std::string guid = d["event.guid"].asString();
  const std::string time = d["event.dts_start"].asString();
  // An event is a moment, not a span, so both stamps have to be equal.
  EXPECT_EQ(d["event.dts_end"].asString(), time);
  // The id and stamps differ from run to run and are taken out before the full comparison. The
  // platform field is taken out too and is not checked here.
  d.removeMember("event.guid");
  d.removeMember("event.dts_start");
  d.removeMember("event.dts_end");
  d.removeMember("source.platform");
  // Comparing whole maps also catches a field that should not be there, which separate checks
  // would miss.
  std::map<std::string, std::string> got;
  for (const std::string& key : d.getMemberNames()) got[key] = d[key].asString();
  std::map<std::string, std::string> expected = {
      {"consumer.client_id", "ZIZU"},
      {"consumer.name", "Duzid Ozozeveded"},
      {"consumer.version", "4.9.0"},
      {"content.author", "4.9.0"},
      {"content.id", "PRODX"},
      {"content.name", "Product X"},
      {"context.guid", "CTX"},
      {"context.init", "true"},
      {"context.params", ""},
      {"dud.current_version", "4.8.0"},
      {"env.com.name", "BF Installer"},
      {"env.com.version", "4.9.0"},
      {"env.fw.name", "fresh"},
      {"event.category", "DESKTOP"},
      {"event.context_guid", "ctx"},
      {"event.device_guid", kWorkflowId0},
      {"event.language", "en_US"},
      {"event.offline", "false"},
      {"event.org_guid", "org1,org2"},
      {"event.session_guid", "SESSION"},
      {"event.subcategory", "Boot Strap"},
      {"event.subtype", "binary"},
      {"event.type", "click"},
      {"event.user_agent", "Zadarizizo/" ZZ_INSTALLER_VERSION "/Mac-10.15"},
      {"event.user_guid", "USER@zaruz"},
      {"event.value", "v"},
      {"event.workflow", "Bootstrap"},
      {"source.client_id", "client"},
      {"source.device", "Test CPU"},
      {"source.name", "BF Installer"},
      {"source.os_version", "10.15.7:64"},
      {"source.version", ZZ_INSTALLER_VERSION},
      {"ui.view_type", "cli"},
      {"x.extra", "1"},
  };
  EXPECT_EQ(got, expected);
  // 36 characters are a GUID with its four hyphens and without braces: 8+4+4+4+12 digits make 32,
  // plus 4.
  EXPECT_EQ(guid.size(), 36u);
}

TEST_F(FacadeTest, IngestMergeEmptyKeysAndErrorFields) {
  FrameworkIngestWrapper ingest(options_);
  ingest.initialize(true);
  // The caller's parameters can replace event.workflow, but event.category keeps its common value.
  // The checks on the first event show both.
  ingest.sendEvent("", "s", "t", "st", "", {{"event.workflow", "Other"}, {"event.category", "X"}});
  // An error code of 0 leaves out both the code and the sub code, although the sub code is 7. The
  // empty description is still sent.
  ingest.sendErrorEvent("", "s", "st", 0, "roz", "", 7, {});
  ingest.sendErrorEvent("c", "s", "st", 705, "roz", "what", 7, {});
  // Changed after initialize(), so just the last event can show its effect.
  in_.edtWorkflow = "true";
  ingest.sendEvent("", "s", "t", "st", "", {});
  ingest.flushAndShutdown();
  auto e = ingestEvents();
  ASSERT_EQ(e.size(), 4u);
  EXPECT_EQ(e[0]["event.workflow"], "Other");
  EXPECT_EQ(e[0]["event.category"], "DESKTOP");
  // Arguments passed empty are left out of the event altogether, not sent as empty text.
  EXPECT_FALSE(e[0].isMember("event.value"));
  EXPECT_FALSE(e[0].isMember("event.context_guid"));
  EXPECT_EQ(e[0]["env.com.name"], "ESD");
  EXPECT_FALSE(e[1].isMember("event.error_code"));
  EXPECT_FALSE(e[1].isMember("dud.sub_error_code"));
  EXPECT_EQ(e[1]["event.error_desc"], "");
  EXPECT_EQ(e[1]["event.type"], "error");
  EXPECT_EQ(e[2]["event.error_code"], "705");
  EXPECT_EQ(e[2]["dud.sub_error_code"], "7");
  EXPECT_EQ(e[2]["event.error_desc"], "what");
  EXPECT_EQ(e[3]["env.com.name"], "ESD");  // the EDT rule leaves ESD alone
}

// The local log keeps the cause of every failure reported: at error level,
// except a survey summary without answers (712, "userAnswer-empty"), which
// is no failure of the run and is kept at info.
TEST_F(FacadeTest, ReportedFailuresAreLoggedAtErrorExceptAnEmptySurvey) {
  // Set up before the facade, so that lines logged from the start are caught.
  zevozo::testing::LogCapture log;
  FrameworkIngestWrapper ingest(options_);
  ingest.initialize(true);
  const struct {
    const char* code;
    const char* params;
    int level;
  } cases[] = {{"712", "userAnswer-empty", zevozo::kLogInfo},
               {"712", "{\"answers\": ", zevozo::kLogError},
               {"709", "userAnswer-empty", zevozo::kLogError}};
  for (const auto& c : cases) {
    ingest.sendEvent("", "UserSignals", "api", "response", "",
                     {{"event.error_code", c.code},
                      {"event.error_type", "roz"},
                      {"event.error_desc", "* Line 1, Column 1 Syntax error"},
                      {"dud.params", c.params}});
  }
  ingest.flushAndShutdown();
  std::vector<int> levels;
  for (const auto& line : log.lines()) {
    // Other lines may be logged meanwhile, so just the failure reports are picked out.
    if (line.message.rfind("Failure reported (", 0) == 0) levels.push_back(line.level);
  }
  // Has to hold before the loop below, which uses the same index for levels and cases.
  ASSERT_EQ(levels.size(), 3u);
  for (size_t i = 0; i < levels.size(); ++i) EXPECT_EQ(levels[i], cases[i].level) << cases[i].code;
}

// The component's name takes the place of the default, and the EDT workflow in turn takes the
// place of the component's name. The rule is applied as an event is sent, so switching it on after
// initialize() is enough.
TEST_F(FacadeTest, IngestEdtRuleAndComponentName) {
  in_.component = "Component";
  FrameworkIngestWrapper ingest(options_);
  ingest.initialize(false);
  EXPECT_EQ(ingest.commonFields()["env.com.name"], "Component");
  in_.edtWorkflow = "true";
  ingest.sendEvent("", "s", "t", "st", "", {});
  ingest.flushAndShutdown();
  EXPECT_EQ(ingestEvents().at(0)["env.com.name"], "EDT");
}

// A leading letter selects the error type and is cut from the code: "P17" gives 17 and "rez", "C4"
// gives 4 and "bfim". Another letter or none gives "roz". "P0" is the exception, kept whole and
// typed "roz".
TEST_F(FacadeTest, IngestErrorParamsByPrefix) {
  FrameworkIngestWrapper ingest(options_);
  struct Case {
    const char* text;
    const char* code;
    const char* type;
  } cases[] = {{"P0", "P0", "roz"},   {"P17", "17", "rez"}, {"C4", "4", "bfim"},
               {"K12", "12", "roz"},  {"123", "123", "roz"}};
  for (const Case& c : cases) {
    in_.errorCodeText = c.text;
    ParamMap params;
    ingest.addErrorParams(params);
    EXPECT_EQ(params["event.error_code"], c.code) << c.text;
    EXPECT_EQ(params["event.error_type"], c.type) << c.text;
  }
  // With no code text, neither a code nor a type is added. The details become the sub code and the
  // parameter becomes the description.
  in_.errorCodeText.clear();
  in_.errorDetails = "D";
  in_.errorParam = "https://host/path/file?token=secret#frag";
  ParamMap params;
  ingest.addErrorParams(params);
  // The address loses everything from the "?" on, so values in the query and the fragment stay out
  // of the reported event.
  EXPECT_EQ(params, (ParamMap{{"dud.sub_error_code", "D"},
                              {"event.error_desc", "https://host/path/file"}}));
}

TEST_F(FacadeTest, IngestQuitOnTheMainScreenCarriesProgress) {
  in_.screen = kMainScreen;
  // The event's value is the lower estimate in milliseconds: 3 minutes * 60 * 1000 = 180000. The
  // upper estimate goes out unconverted in a field of its own.
  in_.minutesLeftMin = 3;
  in_.minutesLeftMax = 5;
  in_.progressPercent = 40;
  in_.screenName = "MAIN_SCREEN";
  in_.stateName = "INSTALL_RUV";
  in_.screenStartTime = 900;
  FrameworkIngestWrapper ingest(options_);
  ingest.initialize(false);
  ingest.sendQuitClickedEvent();
  // Away from the main screen the value tells how the user was signing in, and the progress fields
  // are left out even though in_ still holds them.
  in_.screen = 5;
  in_.socialSignIn = true;
  ingest.sendQuitClickedEvent();
  ingest.flushAndShutdown();
  auto e = ingestEvents();
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0]["event.context_guid"], "zov-quit-clicked");
  EXPECT_EQ(e[0]["event.subcategory"], "DUD Install");
  EXPECT_EQ(e[0]["event.value"], "180000");
  EXPECT_EQ(e[0]["dud.minutes_left_max"], "5");
  EXPECT_EQ(e[0]["event.count"], "40");
  EXPECT_EQ(e[0]["event.pagename"], "MAIN_SCREEN");
  EXPECT_EQ(e[0]["dud.screen_time_elapsed"], "100");
  EXPECT_EQ(e[0]["ui.sequence"], "INSTALL_RUV");
  EXPECT_EQ(e[1]["event.subcategory"], "VORIRO");
  EXPECT_EQ(e[1]["event.value"], "social-voriro");
  EXPECT_FALSE(e[1].isMember("event.count"));
}

TEST_F(FacadeTest, IngestSubcategoryByScreen) {
  FrameworkIngestWrapper ingest(options_);
  // Screens 13 and 14 read "DUD Update" because of this flag; without it the main screen gives
  // "DUD Install", as the quit test shows.
  ingest.setUpdateFlag(true);
  std::pair<int, const char*> cases[] = {
      {0, "Boot Strap"}, {1, "Elevation+SSO"}, {2, "Elevation+SSO"}, {3, "VORIRO"},
      {9, "VORIRO"},     {10, "Survey"},       {11, "Survey"},       {12, "PII"},
      {13, "DUD Update"}, {14, "DUD Update"},  {15, "Elevation+SSO"}, {16, ""}};
  for (const auto& [screen, name] : cases) {
    in_.screen = screen;
    EXPECT_EQ(ingest.getSubcategory(), name) << screen;
  }
  // Screen 4 lies in the range of sign-in screens, but with web sign-on switched on it gets a name
  // of its own.
  in_.screen = 4;
  in_.webSSO = true;
  EXPECT_EQ(ingest.getSubcategory(), "SSO");
}

TEST_F(FacadeTest, IngestRezStatusSummary) {
  FrameworkIngestWrapper ingest(options_);
  ParamMap params{{"dud.a", "old"}};
  std::string summary = "stale";
  ingest.addREZStatusData(
      "<install_result><zozov_params><param name=\"a\">x</param><param name=\"b\">y</param>"
      "</zozov_params></install_result>",
      params, summary);
  // Names get the prefix "dud." and the last pair is followed by the separator too. The summary is
  // written anew, so "stale" is gone, and the value "old" in the map is replaced by "x".
  EXPECT_EQ(summary, "dud.a : x {{|}} dud.b : y {{|}} ");
  EXPECT_EQ(params, (ParamMap{{"dud.a", "x"}, {"dud.b", "y"}}));
  // Text that cannot be parsed empties the summary but leaves the parameters as they were, hence
  // still two.
  ingest.addREZStatusData("<not xml", params, summary);
  EXPECT_EQ(summary, "");
  EXPECT_EQ(params.size(), 2u);
}

// ---- Zozov --------------------------------------------------------------------

TEST_F(FacadeTest, ZozovServiceEventCarriesTheCommonParamsInOrder) {
  in_.workflowId = "{WF}";
  in_.contextParams = "ctx=1";
  FrameworkZozovWrapper zozov(options_);
  zozov.setInstallType("ESD");
  zozov.setCountryCode("DE");
  zozov.sendServiceEvent("zov-launch");
  zozov.flushAndShutdown();
  auto events = zozovEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].code, "VIVO_SERVICE");
  Pairs params = events[0].params;
  ASSERT_GE(params.size(), 3u);
  // Time and id change with each run, so they are read from the event and put into the expected
  // list. This still checks their places, and that event.dts_end repeats TimeStamp.
  std::string stamp = events[0].param("TimeStamp");
  std::string guid = events[0].param("event.guid");
  // Compares a list of pairs, so a parameter in another place fails just as a missing one does.
  EXPECT_EQ(params, (Pairs{{"OS", "mac"},
                           {"Product_ID", "PRODX"},
                           {"VIVO_Install_Mode", "ESD"},
                           {"VIVO_ZOV_Version", ZZ_INSTALLER_VERSION},
                           {"OSBit", "64"},
                           {"VIVO_OSBitness", "64"},
                           {"zovSessionID", "SESSION"},
                           {"webContext", "ctx=1"},
                           {"source", "ROZ"},
                           {"countryCode", "DE"},
                           {"zovWorkflowID", "{WF}"},
                           {"zovInstallerWorkflowID", kWorkflowId1},
                           {"OSVersion", "10.15.7"},
                           {"OS_Lang", "en_US"},
                           {"edtWorkflow", "false"},
                           {"eventType", "zov-launch"},
                           {"TimeStamp", stamp},
                           {"event.guid", guid},
                           {"event.dts_end", stamp}}));
}

// The map is changed for the caller: its own eventType is overwritten, and other entries stay.
// Reusing the map for a second event is therefore fine, because the type is set again on each
// call.
TEST_F(FacadeTest, ZozovServiceEventWritesItsTypeBackIntoTheCallersMap) {
  FrameworkZozovWrapper zozov(options_);
  ParamMap params{{"eventType", "caller's own"}, {"loadedUrl", "u"}};
  zozov.sendServiceEventWithParams("zov-first", params);
  EXPECT_EQ(params, (ParamMap{{"eventType", "zov-first"}, {"loadedUrl", "u"}}));
  zozov.sendServiceEventWithParams("zov-second", params);
  EXPECT_EQ(params.at("eventType"), "zov-second");
  zozov.flushAndShutdown();
  auto events = zozovEvents();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].param("eventType"), "zov-first");
  EXPECT_EQ(events[0].param("loadedUrl"), "u");
  EXPECT_EQ(events[1].param("eventType"), "zov-second");
}

TEST_F(FacadeTest, ZozovGatesAndOnceOnlyEvents) {
  // An empty product code drops Product_ID from the events instead of sending it empty, which the
  // loop below checks for each event.
  in_.prodCode.clear();
  FrameworkZozovWrapper zozov(options_);
  REZProgressInfo info{};
  zozov.sendDownloadRetryEvent("E");    // before the start: nothing
  zozov.sendDownloadEndEvent(info);     // nothing
  zozov.sendInstallEndEvent();          // nothing
  zozov.sendInstallFatalErrorEvent("E");  // nothing
  // Opens the gate for retry events. The install start further down closes it again, so "R1" is
  // sent and "R2" is not.
  zozov.sendDownloadStartEvent();
  zozov.sendDownloadRetryEvent("R1");
  zozov.sendInstallStartEvent();
  zozov.sendDownloadRetryEvent("R2");  // after the install start: nothing
  // Start (true) and end (false) of the carousel's loading are each sent once, and the result says
  // whether this call sent the event.
  EXPECT_TRUE(zozov.sendCarouselLoadEvent(true));
  EXPECT_FALSE(zozov.sendCarouselLoadEvent(true));
  EXPECT_TRUE(zozov.sendCarouselLoadEvent(false));
  zozov.sendProxyModeEvent();
  zozov.sendProxyModeEvent();
  zozov.flushAndShutdown();
  std::vector<std::string> codes;
  for (const auto& e : zozovEvents()) {
    // Joins code and event type, because several different events share the code VIVO_SERVICE.
    codes.push_back(e.code + (e.param("eventType") == "<none>" ? "" : " " + e.param("eventType")));
    EXPECT_EQ(e.param("Product_ID"), "<none>");
  }
  EXPECT_EQ(codes, (std::vector<std::string>{
                       "VIVO_BOOTSTRAP_DL_START", "VIVO_BOOTSTRAP_DL_RETRY",
                       "VIVO_BOOTSTRAP_INSTALL_START", "VIVO_SERVICE zov-carousel-load-start",
                       "VIVO_SERVICE zov-carousel-load-end", "VIVO_SERVICE zov-proxy-mode"}));
}

TEST_F(FacadeTest, ZozovCancelledDownloadIsPostedBeforeTheCallReturns) {
  FrameworkZozovWrapper zozov(options_);
  zozov.sendDownloadStartEvent();
  REZProgressInfo info{};
  // The share is cut down, not rounded: 42.9 is expected as "42". The rate of 1.5 is expected as
  // "12", eight times the value.
  info.cancelShare = 42.9f;
  info.timeValue = 7;
  info.downloadRate = 1.5f;
  info.errorDetail = "detail";
  // A sub code that says success tells nothing about the failure and is left out of the event.
  zozov.sendDownloadFatalErrorEvent("REZ_STATUS_DOWNLOAD_CANCELED", "REZ_STATUS_SUCCESS", true, info);
  // Nothing flushed yet: the cancelled download's event is already there.
  auto events = zozovEvents();
  bool seen = false;
  for (const auto& e : events) {
    // The start event may have arrived as well, so other codes are passed over. The flag seen
    // makes the test fail when no matching event was found at all.
    if (e.code != "VIVO_BOOTSTRAP_DL_FATAL_ERROR") continue;
    seen = true;
    EXPECT_EQ(e.param("VIVO_TypeCancel"), "TRUE");
    EXPECT_EQ(e.param("Error_Code"), "REZ_STATUS_DOWNLOAD_CANCELED");
    EXPECT_EQ(e.param("Error_SubCode"), "<none>");
    EXPECT_EQ(e.param("VIVO_ELEVATION_ACTION"), "YES");
    EXPECT_EQ(e.param("VIVO_DL_Complete_BefCancel"), "42");
    EXPECT_EQ(e.param("VIVO_Install_Upgrade_BtnClickTime"), "7");
    EXPECT_EQ(e.param("ZEVOZO_DownloadRate"), "12");
    EXPECT_EQ(e.param("Error_Subcode_Download_Detail"), "detail");
  }
  EXPECT_TRUE(seen);
  in_.installHelper = false;
  // Converting a NaN, or a float too large for the integer type, is undefined in C++. Such figures
  // have to be caught before the conversion, and they are sent as "0".
  info.cancelShare = std::nanf("");
  info.downloadRate = 1e30f;
  zozov.sendDownloadFatalErrorEvent("E", "", false, info);
  zozov.sendDownloadFatalErrorEvent("E", "212", false, info);
  zozov.flushAndShutdown();
  events = zozovEvents();
  // The start event, the cancelled download and the two failures just sent. The last two are
  // therefore at index 2 and 3.
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[2].param("Error_SubCode"), "<none>");
  EXPECT_EQ(events[2].param("VIVO_TypeCancel"), "FALSE");
  EXPECT_EQ(events[2].param("VIVO_ELEVATION_ACTION"), "PRE_ELEVATION");
  EXPECT_EQ(events[2].param("VIVO_DL_Complete_BefCancel"), "0");  // figures no integer holds
  EXPECT_EQ(events[2].param("ZEVOZO_DownloadRate"), "0");
  EXPECT_EQ(events[3].param("Error_SubCode"), "212");
}

TEST_F(FacadeTest, ZozovConsentAndQuit) {
  in_.profile.userGuid = "USER";
  in_.profile.accountId = "USER@zaruz";
  FrameworkZozovWrapper zozov(options_);
  // This one call sends two events: a service event and the consent event itself, which also
  // carries the caller's parameters.
  zozov.sendDataCollectionConsentEvent({{"k", "v"}}, false);
  // The guid the elevated child is given replaces the user id.
  zozov.setUserGuid("GUID");
  in_.screen = kMainScreen;
  in_.minutesLeftMin = 2;
  zozov.sendQuitClickedEvent();
  // On this screen the quit event leaves out the minutes and the progress, although in_ still
  // holds two minutes.
  in_.screen = kGdprScreen;
  zozov.sendQuitClickedEvent();
  zozov.flushAndShutdown();
  auto e = zozovEvents();
  ASSERT_EQ(e.size(), 4u);
  EXPECT_EQ(e[0].code, "VIVO_SERVICE");
  EXPECT_EQ(e[0].param("eventType"), "zov-pii-notice-continue");
  EXPECT_EQ(e[0].param("event.user_guid"), "USER@zaruz");
  EXPECT_EQ(e[1].param("event.user_guid"), "USER@zaruz");
  EXPECT_EQ(e[2].param("event.user_guid"), "GUID");
  // The space at the end belongs to the code as it is sent; trimming it would change the event's
  // name for the service.
  EXPECT_EQ(e[1].code, "DATA_COLLECTION_CONSENT_ACCEPTED ");
  EXPECT_EQ(e[1].param("eventType"), "zov-pii-notice-continue");
  EXPECT_EQ(e[1].param("k"), "v");
  EXPECT_EQ(e[2].param("eventType"), "zov-quit-clicked");
  EXPECT_EQ(e[2].param("minutes-left-min"), "2");
  EXPECT_EQ(e[3].param("minutes-left-min"), "<none>");
  EXPECT_EQ(e[3].param("progress-while-quit"), "<none>");
}

TEST_F(FacadeTest, ZozovInstallEndCarriesTheInstallResult) {
  FrameworkZozovWrapper zozov(options_);
  zozov.sendInstallStartEvent();
  // Set after the start event went out, so its parameters can be in the end event but not in the
  // start event.
  zozov.setInstallResult(
      "<install_result><zozov_params><param name=\"Result\">OK</param></zozov_params>"
      "</install_result>");
  zozov.sendInstallEndEvent();
  zozov.flushAndShutdown();
  auto e = zozovEvents();
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[1].param("Result"), "OK");
  EXPECT_EQ(e[0].param("Result"), "<none>");
  EXPECT_EQ(zozov.getREZStatusName(215), "REZ_STATUS_DOWNLOAD_CANCELED");
  // A status without a known name comes back as its number in text form.
  EXPECT_EQ(zozov.getREZStatusName(6), "6");
  EXPECT_EQ(zozov.getDownloadErrorName(212), "REZ_STATUS_DOWNLOAD_PROXY_AUTHENTICATION_REQUIRED");
}

}  // namespace
}  // namespace zzanalytics
