// One process per test: the ingest manager, its worker and the library's factory are process-wide.
// A token grant that the stand-in identity service answers with 500 is
// reported by the identity connector and posted by the ingest worker.
#include <gtest/gtest.h>

#include "client/controller/RuvodiCommonLib.h"
#include "client/controller/RuvodiIngestEvent.h"
#include "client/controller/RuvodiIngestManager.h"
#include "client/controller/RuvodiLibFactory.h"
#include "client/controller/tests/support/IngestTestLibrary.h"
#include "client/platform/OSUtils.h"
#include "testbed/Eventually.h"
#include "testbed/IdentityServiceStandIn.h"
#include "testbed/LibraryIngestStandIn.h"
#include "testbed/ScriptedHttpServer.h"

namespace {

using namespace zaruz::ruvodi::internal;
using zaruz::ruvodi::RuvodiLibConfig;
using zaruz::ruvodi::RuvodiLibFactory;
using namespace std::chrono_literals;

// Follows one failed token grant from the identity connector through the ingest worker to the
// posted body. A single scripted HTTP server plays both the identity service and the ingest
// endpoint. The server must be up and its addresses set in the library configuration before ingest
// starts and the connector makes its call. The worker posts on its own time, so the test polls the
// server's record and then compares the whole body.
class IngestEndToEndTest : public ::testing::Test {
 protected:
  // A fixed id makes "event.guid" predictable. The source is process-wide, so TearDown takes it
  // out again.
  void SetUp() override { RuvodiIngestEvent::SetIdSource([] { return std::string("event-guid-1"); }); }
  void TearDown() override { RuvodiIngestEvent::SetIdSource(nullptr); }

  zztest::IngestTestLibrary library_;
  zztestbed::ScriptedHttpServer server_;
};

TEST_F(IngestEndToEndTest, AFailedTokenGrantIsPostedAsANetworkEvent) {
  zztestbed::IdentityServiceAnswers answers;
  Json::Value failure;
  failure["error"] = "server_error";
  // The X-DEBUG-ID header comes back in the event as "event.context_guid", which ties the report
  // to this very answer.
  answers.deviceGrant = {zztestbed::JsonAnswer(500, failure, {{"X-DEBUG-ID", "debug-500"}})};
  // Both grants fail alike, so the outcome doesn't depend on which one the connector asks for.
  answers.refreshGrant = answers.deviceGrant;
  Json::Value script;
  std::string errors;
  const std::string identity = zztestbed::IdentityServiceScript(answers);
  std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
  // The identity script is parsed back into JSON so that the ingest route can be added to its
  // routes and one server can serve both.
  ASSERT_TRUE(reader->parse(identity.data(), identity.data() + identity.size(), &script, &errors));
  script["routes"].append(zztestbed::LibraryIngestRoute());
  ASSERT_TRUE(server_.start(Json::writeString(Json::StreamWriterBuilder(), script))) << server_.error();
  EndpointBaseUrls urls;
  ASSERT_TRUE(urls.Set(EndpointKind::kIdentityService, 5, server_.url("")));
  ASSERT_TRUE(urls.Set(EndpointKind::kIngest, 5, server_.url(zztestbed::kLibraryIngestPath)));
  // Several of these values return in the expected event: the client id, the application's name
  // and version, the library version, and the scope list, whose "openid,email" turns into
  // "openid|email".
  RuvodiLibFactory::SetLibConfig(std::make_unique<RuvodiLibConfig>(
      "client-1", "secret", "openid,email", "App", "1.0", "", "", "1.27.0.11", "MAC", "14.2.0", 5, urls));
  RuvodiIngestManager::SetWaits(0ms, 24h);
  RuvodiLibFactory::StartIngest(1);
  // StartIngest doesn't promise a running worker on return, so the test waits for it before
  // causing the failure to be reported.
  ASSERT_TRUE(zztestbed::eventually([] { return RuvodiIngestManager::IsRunning(); }));

  auto connector = RuvodiLibFactory::MakeIdentityConnector("", "", "");
  ASSERT_TRUE(connector);
  std::string answer;
  const int status = connector->FetchAccessTokenFromDeviceToken(
      zztestbed::StandInDeviceToken("dt-1", "user-1", "device-1", "client-1"), "device-1", answer, true);
  // The event's error code is derived from this status further down, so a zero here would leave
  // nothing to report.
  ASSERT_NE(status, 0);

  ASSERT_TRUE(zztestbed::eventually(
      [&] { return !zztestbed::RequestsTo(server_, zztestbed::kLibraryIngestPath).empty(); }));
  const Json::Value post = zztestbed::RequestsTo(server_, zztestbed::kLibraryIngestPath)[0];
  EXPECT_EQ(post["library_ingest_error"].asString(), "");
  // The event is posted without a bearer token, which fits a grant that produced none.
  EXPECT_TRUE(post["library_ingest"]["bearer"].isNull());

  // The whole body, with the clock, the event id and the machine's facts
  // known.
  std::string os;
  OSUtils::GetOSVersion(os);
  const std::string session = RuvodiLibFactory::GetSessionId()->GetSessionId();
  auto factory = RuvodiLibFactory::GetInstance();
  const std::string code =
      std::to_string(zaruz::ruvodi::RuvodiCommonLib::GetInstance().MapDOVConnectorStatus(status));
  // Compared byte for byte, so the tabs, the spaces around the colons and the order of the members
  // all count. The @ marks stand for values known at run time.
  std::string expected = R"({
	"events" : 
	[
		{
			"data" : 
			{
				"env.api.name" : "/dov/token/v1",
				"env.com.name" : "Ruvodi Library",
				"env.com.version" : "1.27.0.11",
				"event.category" : "DESKTOP",
				"event.context_guid" : "debug-500",
				"event.device_guid" : "@DEVICE@",
				"event.dts_end" : "2026-12-13T11:05:48.123+0100",
				"event.dts_start" : "2026-12-13T11:05:48.123+0100",
				"event.error_code" : "@CODE@",
				"event.guid" : "event-guid-1",
				"event.language" : "en_US",
				"event.session_guid" : "@SESSION@",
				"event.subcategory" : "GetDovAccessToken",
				"event.subtype" : "response",
				"event.type" : "error",
				"event.user_guid" : "EMPTY",
				"event.workflow" : "Network Access",
				"ruvodi.operating_mode" : "Named User",
				"ruvodi.os_error_code" : "15",
				"source.client_id" : "client-1",
				"source.device" : "@MACHINE@",
				"source.name" : "App",
				"source.os_version" : "@OS@",
				"source.platform" : "Mac-x86:64",
				"source.version" : "1.0",
				"user.service_code" : "openid|email"
			},
			"environment" : "prod",
			"ingesttype" : "pulsewell",
			"project" : "ruvodilib-mac-service",
			"time" : "2026-12-13T11:05:48.123+0100"
		}
	]
})";
  // The event carries the session id just up to its first dot; an id without a dot would be used
  // whole, since substr then gets npos.
  const std::pair<std::string, std::string> facts[] = {{"@DEVICE@", factory->GetDeviceIdentifier()},
                                                       {"@MACHINE@", factory->GetMachineName()},
                                                       {"@OS@", os},
                                                       {"@CODE@", code},
                                                       {"@SESSION@", session.substr(0, session.find('.'))}};
  // Replaces every occurrence of a mark by searching again from the start, so a value must not
  // contain its own mark or the loop would never end.
  for (const auto& [mark, value] : facts)
    for (size_t at; (at = expected.find(mark)) != std::string::npos;) expected.replace(at, mark.size(), value);
  EXPECT_EQ(zztestbed::SentBytes(post), expected);
}

}  // namespace
