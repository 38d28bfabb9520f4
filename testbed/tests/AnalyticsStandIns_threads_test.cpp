// The stand-in analytics services refuse what their services would refuse,
// and log what they read.

#include "testbed/AnalyticsStandIns.h"

#include <gtest/gtest.h>

#include "core/HTTPConnector.h"

namespace zztestbed {
namespace {

struct Answer {
  int result;
  std::string body;
};

Answer Post(const ScriptedHttpServer& server, const std::string& path,
            const zevozo::HTTPHeaderMap& headers, const std::string& body) {
  zevozo::HTTPConnectorRequest request;
  request.baseUrl = server.url(path);
  request.method = "POST";
  request.headers = headers;
  request.body = body;
  request.timeoutSeconds = 20;
  zevozo::HTTPConnector connector;
  zevozo::HTTPHeaderMap answerHeaders;
  Answer answer;
  answer.result = connector.SendHTTPRequest(request, &answerHeaders, &answer.body);
  return answer;
}

class AnalyticsStandInsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"http_proxy", "HTTP_PROXY"}) unsetenv(name);
    ASSERT_TRUE(server.start(AnalyticsServicesScript())) << server.error();
  }
  ScriptedHttpServer server;
};

TEST_F(AnalyticsStandInsTest, ZozovAcknowledgesTheEventsGuidAndRefusesOtherBodies) {
  const std::string list =
      "<eventList><ZozovEventRecord><eventGuid>g-1</eventGuid><eventCode>C</eventCode>"
      "<eventParamData><eventParam name=\"a\">x</eventParam></eventParamData>"
      "</ZozovEventRecord></eventList>";
  Answer ok = Post(server, kZozovEventsPath, {{"Content-Type", "text/xml"}}, list);
  EXPECT_EQ(ok.result, 0);
  EXPECT_NE(ok.body.find("<EventAck eventGuid=\"g-1\"/>"), std::string::npos) << ok.body;
  EXPECT_EQ(Post(server, kZozovEventsPath, {}, "<other/>").result, 400);
  EXPECT_EQ(Post(server, kZozovEventsPath, {}, "not xml").result, 400);
  auto log = RequestsTo(server, kZozovEventsPath);
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0]["zozov"]["fields"]["eventCode"], "C");
  EXPECT_EQ(log[0]["zozov"]["params"][0][1], "x");
  EXPECT_TRUE(log[1]["zozov"].isNull());

  ASSERT_TRUE(server.setScript(AnalyticsServicesScript({Responder("zozov_wrong_ack")})));
  Answer wrong = Post(server, kZozovEventsPath, {}, list);
  EXPECT_EQ(wrong.body.find("g-1"), std::string::npos) << wrong.body;
}

TEST_F(AnalyticsStandInsTest, IngestWantsItsKeyTwiceAndAnEventsArray) {
  const std::string body = "{\"events\":[{\"data\":{}}]}\n";
  const zevozo::HTTPHeaderMap headers = {{"Content-Type", "application/json"},
                                         {"x-api-key", "k"}};
  struct Case {
    std::string path;
    zevozo::HTTPHeaderMap headers;
    std::string body;
    int result;
  } cases[] = {
      {"/ingest/?api_key=k", headers, body, 0},
      {"/ingest/?api_key=other", headers, body, 400},
      {"/ingest/", headers, body, 400},
      {"/ingest/?api_key=k", {{"x-api-key", "k"}}, body, 400},
      {"/ingest/?api_key=k", headers, "{\"events\":{}}\n", 400},
      {"/ingest/?api_key=k", headers, "{\"events\":[]}", 400},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Post(server, c.path, c.headers, c.body).result, c.result) << c.path << c.body;
  }
  auto log = RequestsTo(server, kIngestPath);
  ASSERT_EQ(log.size(), 6u);
  EXPECT_EQ(log[0]["ingest_error"], "");
  EXPECT_EQ(log[0]["ingest"]["events"].size(), 1u);
  EXPECT_EQ(log[1]["ingest_error"], "api_key and x-api-key differ");
  EXPECT_EQ(log[5]["ingest_error"], "no line feed at the end");
}

}  // namespace
}  // namespace zztestbed
