// One process per test: the library's configuration, the ingest settings, the event id source and the ingest queue are process-wide.
#include "client/controller/RuvodiIngestEvent.h"

#include <gtest/gtest.h>

#include "client/controller/RuvodiIngestCalls.h"
#include "client/controller/RuvodiIngestConfig.h"
#include "client/controller/RuvodiIngestManager.h"
#include "client/controller/RuvodiIngestNetworkEvent.h"
#include "client/controller/RuvodiIngestStorageEvent.h"
#include "client/controller/RuvodiIngestTexts.h"
#include "client/controller/RuvodiIngestWorkflowEvent.h"
#include "client/controller/RuvodiLibFactory.h"
#include "client/identity/WorkflowEntity.h"
#include "client/platform/OSUtils.h"
#include "client/platform/tests/support/FileFacts.h"
#include "client/platform/tests/support/LogRoot.h"

namespace {

using namespace zaruz::ruvodi::internal;
using zaruz::ruvodi::RuvodiLibConfig;
using zaruz::ruvodi::RuvodiLibFactory;

// A private root with the library clock and time zone fixed, event ids
// "guid-1", "guid-2"... and no library configuration unless a test sets one.
class IngestEventTest : public ::testing::Test {
 protected:
  // The id source captures this fixture and outlives the method, since it is process-wide;
  // TearDown has to take it away again before the fixture is destroyed. The counter is raised
  // before it is read, so numbering starts at 1.
  void SetUp() override {
    RuvodiIngestEvent::SetIdSource([this] { return "guid-" + std::to_string(++ids_); });
    RuvodiIngestConfig::GetInstance().SetFromProfileJson(R"({"authId": ""})");
    // Mode 0 has no text of its own, so an event written without further setup reports the
    // operating mode "Unknown".
    RuvodiIngestConfig::GetInstance().SetOperatingMode(0);
  }
  // Clearing the id source comes first because the lambda holds a pointer to this object. Reset
  // then drops the configuration that Configure may have set.
  void TearDown() override {
    RuvodiIngestEvent::SetIdSource(nullptr);
    RuvodiLibFactory::Reset();
  }
  void Configure() {
    RuvodiLibFactory::SetLibConfig(std::make_unique<RuvodiLibConfig>(
        "client-1", "secret", "openid,AdobeID", "App", "1.0", "", "", "1.27.0.11", "MAC", "14.2.0", 5));
  }
  bool Logged(const std::string& text) const {
    return zztest::FileHasLineWith(root_.logs + "/RuvodiClient_default.log", text);
  }
  // Builds the request text straight from a batch, so the event tests need neither a worker nor a
  // server.
  static std::string BodyOf(const RuvodiIngestManager::Batch& batch) {
    return RuvodiIngestManager::GetEventRequestBody(batch);
  }
  // Uses EXPECT and not ASSERT because gtest's ASSERT macros return without a value and so do not
  // fit a function that returns one. After a parse error the test is marked failed but goes on
  // with whatever value the reader left.
  static Json::Value Parsed(const std::string& text) {
    Json::Value value;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &errors)) << text;
    return value;
  }
  // The data members of one event written alone.
  static Json::Value DataOf(const std::shared_ptr<RuvodiIngestEvent>& event) {
    return Parsed(BodyOf({event}))["events"][0]["data"];
  }

  // Declared as a member, so the private log folder and the fixed clock exist before SetUp runs
  // and last until after TearDown.
  zztest::LogRoot root_;
  // Number of ids handed out so far. A test can compare it with 0 to prove that no event took an
  // id.
  int ids_ = 0;
};

TEST_F(IngestEventTest, TextTables) {
  struct Case {
    IngestTable table;
    int number;
    const char* text;
  };
  // Mapped numbers stand beside gaps on purpose: type 5, subtype 28 and value 0 have no text and
  // give "NotDefine". The log checks at the end of the test look for exactly these three numbers,
  // so a gap replaced here must be replaced there too.
  const Case cases[] = {
      {IngestTable::kEventType, 2, "Workflow Notification"}, {IngestTable::kEventType, 3, "Network Access"},
      {IngestTable::kEventType, 4, "Storage Access"},        {IngestTable::kEventType, 5, "NotDefine"},
      {IngestTable::kSubtype, 8, "GetDovAccessToken"},       {IngestTable::kSubtype, 12, "GetProfile"},
      {IngestTable::kSubtype, 24, "GetAdhocWF"},             {IngestTable::kSubtype, 35, "GetPrincipal"},
      {IngestTable::kSubtype, 59, "DeleteUserOsGuid"},       {IngestTable::kSubtype, 66, "KeyChainCopyAccess"},
      {IngestTable::kSubtype, 28, "NotDefine"},              {IngestTable::kValue, 1, "General"},
      {IngestTable::kValue, 2, "Proxy"},                     {IngestTable::kValue, 3, "Principal"},
      {IngestTable::kValue, 4, "OsUserId"},                  {IngestTable::kValue, 7, "Subsequent"},
      {IngestTable::kValue, 0, "NotDefine"},
  };
  for (const auto& c : cases) EXPECT_EQ(ConvertEnumToStr(c.table, c.number), c.text) << c.number;
  // Number 6 gives a usable text, "unspecified", yet still counts as a missing mapping and logs
  // its line, which is checked below.
  const std::pair<int, const char*> environments[] = {{1, "dev"}, {2, "stage"}, {3, "qa"},
                                                      {4, "ppd"}, {5, "prod"},  {6, "unspecified"}};
  for (const auto& [number, text] : environments) EXPECT_EQ(GetEnvironmentStr(number), text) << number;
  EXPECT_EQ(GetSubtypeKindStr(0), "notifcation");
  EXPECT_EQ(GetSubtypeKindStr(1), "response");
  EXPECT_EQ(GetSubtypeKindStr(2), "unknown");
  // The named modes, 1 and 5, are the same two that let ingest start; another number, such as 2,
  // falls back to "Unknown".
  EXPECT_EQ(GetOperatingModeStr(1), "Named User");
  EXPECT_EQ(GetOperatingModeStr(5), "Named User Shared Device");
  EXPECT_EQ(GetOperatingModeStr(2), "Unknown");
  // Value categories of storage subtypes.
  const std::pair<int, int> categories[] = {{26, 3}, {53, 3}, {37, 2}, {55, 2}, {50, 4},
                                            {40, 1}, {66, 1}, {8, 0},  {12, 0}};
  // The category is a number in the value table above. Subtype 37 gives 2, which reads "Proxy"; 53
  // gives 3, "Principal"; 50 gives 4, "OsUserId". Subtypes 8 and 12 are not storage subtypes and
  // give 0, which has no text in that table.
  for (const auto& [subtype, category] : categories) EXPECT_EQ(GetIngestValueCategory(subtype), category) << subtype;
  // Every number without a text logs its line.
  EXPECT_TRUE(Logged("ConvertEnumToStr : Error - Ingest Event Workflow: 5 Mapping Not Found"));
  // The line names the table as well as the number, so one missing number can be told apart in the
  // three tables.
  EXPECT_TRUE(Logged("ConvertEnumToStr : Error - Ingest Event SubType: 28 Mapping Not Found"));
  EXPECT_TRUE(Logged("ConvertEnumToStr : Error - Ingest Event Value: 0 Mapping Not Found"));
  EXPECT_TRUE(Logged("GetEnvironmentStr : Error - Environment: 6 Mapping Not Found"));
}

TEST_F(IngestEventTest, KeychainResultsKeptOutOfTheReports) {
  // The key joins subtype and code with a bar, so the same code can be held back for one subtype
  // and reported for another.
  EXPECT_EQ(MakeSuppressedCodeKey(36, "-25300"), "36|-25300");
  struct Case {
    int subtype;
    const char* code;
    bool reportable;
  };
  // Suppression depends on the exact code text: for subtype 35, "-25299" is held back, while
  // "-25293" and the unsigned "25300" are reported.
  const Case cases[] = {{36, "-25300", false}, {35, "-25299", false}, {25, "-25300", false},
                        {35, "-25293", true},  {35, "25300", true},   {35, "", true}};
  // The result is true when the event should be made; callers skip the event on false.
  for (const auto& c : cases) EXPECT_EQ(IsReportableStorageCode(c.subtype, c.code), c.reportable) << c.code;
}

TEST_F(IngestEventTest, StorageReportTables) {
  struct Case {
    const char* key;
    int kind;
    // A pair of event subtype and error code. {55, 241} becomes an event of subtype 55 whose
    // event.error_code is "241".
    IngestStorageReport report;
  };
  // The item key and the kind number select the pair together: "User DT" gives subtype 35 for kind
  // 2 but 44 for kind 3. A key without an entry falls back to {25, 503}, and keys are
  // case-sensitive, so "user dt" takes the fallback as well.
  const Case items[] = {
      {"Password", 4, {55, 241}},     {"User DT", 1, {26, 219}},     {"User DT", 2, {35, 239}},
      {"User DT", 3, {44, 240}},      {"Username", 5, {27, 103}},    {"User OS Info", 2, {41, 239}},
      {"User Profile", 6, {29, 242}}, {"User Profile", 4, {58, 241}}, {"Other", 2, {25, 503}},
      {"user dt", 2, {25, 503}},
  };
  for (const auto& c : items)
    EXPECT_EQ(StorageItemReport(c.key, c.kind), c.report) << c.key << " " << c.kind;
  // Without an item key only the kind is left to choose by. Kinds 2 and 5 share {25, 239}, and
  // kind 0 gives the same {25, 503} as an unknown item.
  const std::pair<int, IngestStorageReport> errors[] = {
      {1, {34, 503}}, {2, {25, 239}}, {3, {25, 240}}, {4, {25, 241}}, {5, {25, 239}}, {6, {33, 503}}, {0, {25, 503}}};
  for (const auto& [kind, report] : errors) EXPECT_EQ(StorageErrorReport(kind), report) << kind;
}

TEST_F(IngestEventTest, TimestampHasMillisecondsAndAnOffsetWithoutColon) {
  // The fixture's clock stands at 10:05:48.123 UTC; the fixed zone is one hour ahead, hence 11:05
  // and "+0100".
  EXPECT_EQ(GetIngestTimestamp(), "2026-12-13T11:05:48.123+0100");
  // The wall clock is set in milliseconds since the epoch. The last three digits are 005, which
  // shows that the fraction is padded to three places and not written as ".5".
  root_.clock.SetWall(1797156348005);
  EXPECT_EQ(GetIngestTimestamp(), "2026-12-13T11:05:48.005+0100");
}

TEST_F(IngestEventTest, AuthIdFromTheProfile) {
  auto& config = RuvodiIngestConfig::GetInstance();
  // The steps run in this order on one settings object, and the order matters: after "a1" is
  // stored, text that does not parse and an authId that is an object or an array must leave it in
  // place. Plain numbers and booleans are stored as their text, and a valid profile without the
  // member does not keep the old id.
  const std::pair<const char*, const char*> steps[] = {
      {R"({"authId": "a1"})", "a1"},   {"", "a1"},
      {"not json", "a1"},              {R"({"authId": {}})", "a1"},
      {R"({"authId": [1]})", "a1"},    {R"({"authId": 42})", "42"},
      {R"({"authId": true})", "true"}, {R"({"other": 1})", ""},
  };
  for (const auto& [json, authId] : steps) {
    // No reset between steps, so each expected id also depends on the steps before it.
    config.SetFromProfileJson(json);
    EXPECT_EQ(config.GetAuthId(), authId) << json;
  }
}

// One event of each kind in one body, with the library configured, compared
// whole. The facts of the machine are read from where the event reads them.
TEST_F(IngestEventTest, BodyOfOneEventOfEachKind) {
  Configure();
  // The auth id becomes event.user_guid in all three events. Mode 5 reaches the network and
  // storage events as "Named User Shared Device".
  RuvodiIngestConfig::GetInstance().SetFromProfileJson(R"({"authId": "auth-9"})");
  RuvodiIngestConfig::GetInstance().SetOperatingMode(5);
  // The workflow event takes client, scopes and mode from these facts and not from the library
  // settings: "client-2", "a|b" and, through the 1, "Named User" although the settings say 5. Both
  // URLs are cut at the query, so the jump token must not show up in the expected text.
  IngestWorkflowFacts facts{"client-2", "a,b",
                            1,          "voriro_auth_workflow",
                            "EMBEDDED_BROWSER_AUTH_WORKFLOW",
                            "https://jump.zaruz.example/continue?jump_token=secret-jump#frag",
                            "ruvodi_lib://workflow_result?code=1",
                            " Max:[800x600]",
                            0};
  // The elements of a braced list are evaluated from left to right, which keeps guid-1 to guid-3
  // in the order written here. In the network event 305 becomes event.error_code and 15 becomes
  // ruvodi.os_error_code, while the 500 has no member in the expected text.
  const std::string body = BodyOf({
      std::make_shared<RuvodiIngestNetworkEvent>(8, "client-3", "openid,email", 305, 500, 15, "/dov/token/v1?x=1",
                                                 "debug-7"),
      std::make_shared<RuvodiIngestWorkflowEvent>(12, facts),
      std::make_shared<RuvodiIngestStorageEvent>(36, 239, "-25293"),
  });

  // Members are written sorted by name, so text shared by the events can only be reused in runs
  // that no other member interrupts. This run ends before event.context_guid, which the network
  // event alone has.
  const std::string library = R"(
				"env.com.name" : "Ruvodi Library",
				"env.com.version" : "1.27.0.11",
				"event.category" : "DESKTOP",)";
  // Start and end are equal because the clock stands still. The marks between @ signs are filled
  // in with the machine's real facts further down.
  const std::string times = R"(
				"event.device_guid" : "@DEVICE@",
				"event.dts_end" : "2026-12-13T11:05:48.123+0100",
				"event.dts_start" : "2026-12-13T11:05:48.123+0100",)";
  // The workflow and storage events have nothing between the two runs, so they use them joined.
  const std::string common = library + times;
  // source.client_id sorts just before this run and stays out of it, since it differs in each of
  // the three events.
  const std::string source = R"(
				"source.device" : "@MACHINE@",
				"source.name" : "App",
				"source.os_version" : "@OS@",
				"source.platform" : "Mac-x86:64",
				"source.version" : "1.0",)";
  // The comparison covers tabs, spacing and member order, so adding, renaming or dropping a member
  // in an event class has to be followed here. The storage event carries no client or scopes of
  // its own and shows the configured ones: "client-1", and "openid,AdobeID" with an underscore for
  // the comma, where the other two events have a bar.
  std::string expected = R"({
	"events" : 
	[
		{
			"data" : 
			{
				"env.api.name" : "/dov/token/v1",)" + library + R"(
				"event.context_guid" : "debug-7",)" + times + R"(
				"event.error_code" : "305",
				"event.guid" : "guid-1",
				"event.language" : "en_US",
				"event.session_guid" : "@SESSION@",
				"event.subcategory" : "GetDovAccessToken",
				"event.subtype" : "response",
				"event.type" : "error",
				"event.user_guid" : "auth-9",
				"event.workflow" : "Network Access",
				"ruvodi.operating_mode" : "Named User Shared Device",
				"ruvodi.os_error_code" : "15",
				"source.client_id" : "client-3",)" + source + R"(
				"user.service_code" : "openid|email"
			},
			"environment" : "prod",
			"ingesttype" : "pulsewell",
			"project" : "ruvodilib-mac-service",
			"time" : "2026-12-13T11:05:48.123+0100"
		},
		{
			"data" : 
			{
				"content.action" : "https://jump.zaruz.example/continue",
				"content.category" : "EMBEDDED_BROWSER_AUTH_WORKFLOW",
				"content.id" : "voriro_auth_workflow",
				"content.size" : " Max:[800x600]",)" + common + R"(
				"event.error_code" : "0",
				"event.error_type" : "RESPONSE_PROVISIONAL",
				"event.guid" : "guid-2",
				"event.language" : "en_US",
				"event.session_guid" : "@SESSION@",
				"event.subcategory" : "GetProfile",
				"event.subtype" : "notifcation",
				"event.type" : "error",
				"event.user_guid" : "auth-9",
				"event.value" : "Subsequent",
				"event.workflow" : "Workflow Notification",
				"ruvodi.destination_url" : "ruvodi_lib://workflow_result",
				"ruvodi.operating_mode" : "Named User",
				"source.client_id" : "client-2",)" + source + R"(
				"user.service_code" : "a|b"
			},
			"environment" : "prod",
			"ingesttype" : "pulsewell",
			"project" : "ruvodilib-mac-service",
			"time" : "2026-12-13T11:05:48.123+0100"
		},
		{
			"data" : 
			{
				"content.category" : "Proxy",)" + common + R"(
				"event.error_code" : "239",
				"event.guid" : "guid-3",
				"event.language" : "en_US",
				"event.session_guid" : "@SESSION@",
				"event.subcategory" : "GetProxyUsername",
				"event.subtype" : "response",
				"event.type" : "error",
				"event.user_guid" : "auth-9",
				"event.value" : "Proxy",
				"event.workflow" : "Storage Access",
				"ruvodi.operating_mode" : "Named User Shared Device",
				"ruvodi.os_error_code" : "-25293",
				"source.client_id" : "client-1",)" + source + R"(
				"user.service_code" : "openid_AdobeID"
			},
			"environment" : "prod",
			"ingesttype" : "pulsewell",
			"project" : "ruvodilib-mac-service",
			"time" : "2026-12-13T11:05:48.123+0100"
		}
	]
})";
  // The first member of each "data" object sits on the line after "{".
  std::string os;
  OSUtils::GetOSVersion(os);
  const std::string session = RuvodiLibFactory::GetSessionId()->GetSessionId();
  // Only the part of the session id before the first dot is reported. Without a dot the substr
  // below would quietly take the whole id.
  ASSERT_NE(session.find('.'), std::string::npos);
  auto factory = RuvodiLibFactory::GetInstance();
  const std::pair<std::string, std::string> facts2[] = {{"@DEVICE@", factory->GetDeviceIdentifier()},
                                                        {"@MACHINE@", factory->GetMachineName()},
                                                        {"@OS@", os},
                                                        {"@SESSION@", session.substr(0, session.find('.'))}};
  // A mark can occur several times, @SESSION@ once in each event, so the inner loop replaces until
  // none is left. Empty facts stop the test first, because an event writes "EMPTY" in place of an
  // empty text and the comparison would then fail for a misleading reason.
  for (const auto& [mark, value] : facts2) {
    ASSERT_FALSE(value.empty()) << mark;
    for (size_t at; (at = expected.find(mark)) != std::string::npos;) expected.replace(at, mark.size(), value);
  }
  EXPECT_EQ(body, expected);
}

TEST_F(IngestEventTest, WithoutConfigurationTheLibraryFactsAreEmpty) {
  // Configure is not called here, so nothing can stand in for the empty client, scopes, path and
  // context guid passed in.
  const Json::Value data = DataOf(std::make_shared<RuvodiIngestNetworkEvent>(9, "", "", 0, 404, 13, "", ""));
  for (const char* member : {"source.name", "source.version", "source.client_id", "user.service_code",
                             "env.api.name", "event.context_guid", "event.user_guid"})
    EXPECT_EQ(data[member].asString(), "EMPTY") << member;
  EXPECT_EQ(data["event.error_code"].asString(), "0");
  // Comes from the mode 0 that SetUp stored, not from the missing configuration.
  EXPECT_EQ(data["ruvodi.operating_mode"].asString(), "Unknown");
  const Json::Value event = Parsed(BodyOf({std::make_shared<RuvodiIngestStorageEvent>(25, 503, "")}))["events"][0];
  // Without a configuration the environment is looked up as number 6, which is why the
  // missing-mapping line is expected in the log below.
  EXPECT_EQ(event["environment"].asString(), "unspecified");
  EXPECT_EQ(event["data"]["ruvodi.os_error_code"].asString(), "EMPTY");
  EXPECT_TRUE(Logged("GetEnvironmentStr : Error - Environment: 6 Mapping Not Found"));
}

TEST_F(IngestEventTest, WindowSizesOfAWorkflow) {
  // The parts come in the fixed order Init, Min, Max, whatever sizes are present. The space
  // belongs to the Min and Max parts themselves, so a lone maximum of 800 by 600 reads "
  // Max:[800x600]" with a leading space.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"id": "w", "maxDimensions": {"width": 800, "height": 600}})", " Max:[800x600]"},
      {R"({"id": "w"})", ""},
      {R"({"id": "w", "initialDimensions": {"width": 1, "height": 2}, "minDimensions": {"width": 3, "height": 4},
           "maxDimensions": {"width": 5, "height": 6}})",
       "Init:[1x2] Min:[3x4] Max:[5x6]"},
      {R"({"id": "w", "minDimensions": {"width": 3, "height": 4}})", " Min:[3x4]"},
  };
  for (const auto& [json, text] : cases) {
    bool ok = false;
    auto workflow = WorkflowEntity::Deserialize(json, ok);
    // Both the flag and the pointer are checked before the entity is dereferenced in the next
    // line.
    ASSERT_TRUE(ok && workflow) << json;
    EXPECT_EQ(RuvodiIngestWorkflowEvent::WindowSizesText(*workflow), text) << json;
  }
  // Facts left at their defaults have no sizes, URLs or id, and each of these members then reads
  // "EMPTY" and is not left out.
  const Json::Value data = DataOf(std::make_shared<RuvodiIngestWorkflowEvent>(12, IngestWorkflowFacts{}));
  for (const char* member : {"content.size", "content.action", "ruvodi.destination_url", "content.id"})
    EXPECT_EQ(data[member].asString(), "EMPTY") << member;
}

TEST_F(IngestEventTest, RepeatedReadsAreReportedOnce) {
  // One manager filters all three batches, because the filter has to remember from call to call
  // which reads it has already let through.
  RuvodiIngestManager manager;
  // A new event on every call, so a repeat can be recognised only by what the event holds and not
  // by its address.
  auto principalRead = [] { return std::make_shared<RuvodiIngestStorageEvent>(35, 239, "-25293"); };
  auto proxyRead = [] { return std::make_shared<RuvodiIngestStorageEvent>(37, 239, "-25293"); };
  auto other = [] { return std::make_shared<RuvodiIngestStorageEvent>(44, 240, "-25293"); };
  // Null entries are shown as 0, which makes it visible whether the filter kept them.
  auto subtypes = [](const RuvodiIngestManager::Batch& batch) {
    std::vector<int> found;
    for (const auto& e : batch) found.push_back(e ? e->GetSubtype() : 0);
    return found;
  };
  // First noticed: kept.
  RuvodiIngestManager::Batch batch{principalRead(), other()};
  EXPECT_TRUE(manager.FilterRepeatedReads(batch));
  EXPECT_EQ(subtypes(batch), (std::vector<int>{35, 44}));
  // A later principal read goes; a first proxy read stays.
  batch = {principalRead(), proxyRead(), nullptr, other()};
  // Principal and proxy reads are remembered separately: 35 was seen in the first batch and goes,
  // 37 is new and stays. The null entry passes through untouched, and event 44 is not a read the
  // filter watches, so it stays although it was seen before.
  EXPECT_TRUE(manager.FilterRepeatedReads(batch));
  EXPECT_EQ(subtypes(batch), (std::vector<int>{37, 0, 44}));
  // Both noted now: a batch of reads alone empties.
  batch = {proxyRead(), principalRead()};
  // The result tells whether anything is left to send; false means that the whole batch was
  // dropped.
  EXPECT_FALSE(manager.FilterRepeatedReads(batch));
  EXPECT_TRUE(batch.empty());
}

TEST_F(IngestEventTest, TheQueueKeepsTheNewest1001) {
  // One event more than the queue holds. No worker is started, so nothing takes events out in the
  // meantime.
  for (int i = 0; i < 1002; ++i)
    RuvodiIngestManager::Enqueue(std::make_shared<RuvodiIngestStorageEvent>(25, 503, std::to_string(i)));
  const auto queued = RuvodiIngestManager::QueuedEvents();
  ASSERT_EQ(queued.size(), 1001u);
  // The oldest event, guid-1, made room for the last one, leaving guid-2 to guid-1002, which is
  // 1001 events.
  EXPECT_EQ(queued.front()->GetGuid(), "guid-2");
  EXPECT_EQ(queued.back()->GetGuid(), "guid-1002");
  // The queue is process-wide and has to be emptied explicitly.
  RuvodiIngestManager::ResetForTesting();
  EXPECT_TRUE(RuvodiIngestManager::QueuedEvents().empty());
}

TEST_F(IngestEventTest, ErrorResponseMessages) {
  // Only the message inside "error-response" counts. A number is turned into text, so 42 gives
  // "42"; a message that is an object, a missing member or a body that is not JSON gives no
  // message and is not an error for the caller.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"error-response": {"message": "quota exceeded"}})", "quota exceeded"},
      {R"({"error-response": {"message": 42}})", "42"},
      {R"({"error-response": {}})", ""},
      {R"({"error": "x"})", ""},
      {R"({"error-response": {"message": {"a": 1}}})", ""},
      {"<html>", ""},
      {"", ""},
  };
  for (const auto& [body, message] : cases)
    EXPECT_EQ(RuvodiIngestManager::ParseIngestErrorResponse(body), message) << body;
}

// Modes other than 1 and 5 disable ingest without reading any settings; the
// ingest calls then make nothing.
TEST_F(IngestEventTest, OtherOperatingModesDisableIngest) {
  RuvodiLibFactory::StartIngest(2);
  EXPECT_EQ(RuvodiIngestManager::GetState(), RuvodiIngestManager::kDisabled);
  // The mode is stored even though ingest stays off.
  EXPECT_EQ(RuvodiIngestConfig::GetInstance().GetOperatingMode(), 2);
  EXPECT_FALSE(RuvodiIngestManager::IsRunning());
  // Code -25293 is not a suppressed one, so it is the disabled state that stops this event.
  zaruz::ruvodi::AddStorageErrorIngestEvent(6, "-25293");
  zaruz::ruvodi::AddNetworkIngestEvent(21, zaruz::ruvodi::kGenericFailure, 500, 15, "/v1/x", "");
  EXPECT_TRUE(RuvodiIngestManager::QueuedEvents().empty());
  // No id was drawn, so the calls gave up before making an event and did not merely fail to queue
  // it.
  EXPECT_EQ(ids_, 0);
  // The state text is the number of the state, 4 for disabled.
  EXPECT_EQ(RuvodiIngestManager::GetStateText(RuvodiIngestManager::GetState()), "4");
}

}  // namespace
