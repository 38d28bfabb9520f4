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

// Sends one blocking POST through the real connector with a 20 second limit. The tests read result
// as 0 for an accepted request and as the HTTP status, 400 here, for a refused one.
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
    // Both spellings are removed so that a proxy set on the test machine cannot come between the
    // connector and the scripted server.
    for (const char* name : {"http_proxy", "HTTP_PROXY"}) unsetenv(name);
    ASSERT_TRUE(server.start(AnalyticsServicesScript())) << server.error();
  }
  // GoogleTest builds a new fixture for each test, so the request log starts empty and a replaced
  // script does not carry over.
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
  // Refused requests are logged as well, in order of arrival: index 0 is the accepted list, 1 and
  // 2 the two refused bodies.
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0]["zozov"]["fields"]["eventCode"], "C");
  EXPECT_EQ(log[0]["zozov"]["params"][0][1], "x");
  EXPECT_TRUE(log[1]["zozov"].isNull());

  // With this responder the answer must not carry the guid that was sent; the result code is left
  // unchecked.
  ASSERT_TRUE(server.setScript(AnalyticsServicesScript({Responder("zozov_wrong_ack")})));
  Answer wrong = Post(server, kZozovEventsPath, {}, list);
  EXPECT_EQ(wrong.body.find("g-1"), std::string::npos) << wrong.body;
}

TEST_F(AnalyticsStandInsTest, IngestWantsItsKeyTwiceAndAnEventsArray) {
  const std::string body = "{\"events\":[{\"data\":{}}]}\n";
  const zevozo::HTTPHeaderMap headers = {{"Content-Type", "application/json"},
                                         {"x-api-key", "k"}};
  // The first row is the accepted form. The next ones each break one thing: a differing query key,
  // no query key, no Content-Type, and an object in place of the events array. The last has an
  // empty array and also lacks the line feed.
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
  // One entry per row, in the same order, so log[5] is the last row; its error names the missing
  // line feed, not the empty array.
  ASSERT_EQ(log.size(), 6u);
  EXPECT_EQ(log[0]["ingest_error"], "");
  EXPECT_EQ(log[0]["ingest"]["events"].size(), 1u);
  EXPECT_EQ(log[1]["ingest_error"], "api_key and x-api-key differ");
  EXPECT_EQ(log[5]["ingest_error"], "no line feed at the end");
}

TEST_F(AnalyticsStandInsTest, ContentServiceWantsItsKeyQueryAndJsonAnswers) {
  ASSERT_TRUE(server.setScript(ContentServiceScript()));
  const std::string key = "ZqcosfpxibCzbukejaq_z7_9";
  // %3A is the encoded colon; the log check below expects the decoded 1.2.3:64.
  const std::string query = "?locale=en_US&productVersion=2.7.0.15&osVersion=1.2.3%3A64&platform=mac";
  auto get = [&](const std::string& target, const std::string& apiKey) {
    zevozo::HTTPConnectorRequest request;
    request.baseUrl = server.url(target);
    request.method = "GET";
    request.headers = {{"x-api-key", apiKey}};
    zevozo::HTTPConnector connector;
    zevozo::HTTPHeaderMap headers;
    Answer answer;
    answer.result = connector.SendHTTPRequest(request, &headers, &answer.body);
    return answer;
  };
  Answer cards = get(std::string(kContentOnboardingPrefix) + "PRODX" + query, key);
  EXPECT_EQ(cards.result, 0);
  EXPECT_NE(cards.body.find("cards"), std::string::npos) << cards.body;
  // One fault per request: a wrong key with the full query, then the right key with only the
  // locale.
  EXPECT_EQ(get(std::string(kContentQuestionnairePrefix) + "PRODX" + query, "other").result, 400);
  EXPECT_EQ(get(std::string(kContentQuestionnairePrefix) + "PRODX?locale=en_US", key).result, 400);
  const zevozo::HTTPHeaderMap json = {{"Content-Type", "application/json"}, {"x-api-key", key}};
  const std::string answers = std::string(kContentAnswersPrefix) + "PRODX/answers";
  EXPECT_EQ(Post(server, answers, json, "{\"q\":1}").result, 0);
  EXPECT_EQ(Post(server, answers, json, "not json").result, 400);
  // Valid JSON, refused only for the absent Content-Type.
  EXPECT_EQ(Post(server, answers, {{"x-api-key", key}}, "{}").result, 400);
  // The three GETs are logged under this prefix and the three answer posts under their own, so
  // each list starts at index 0.
  auto log = RequestsUnder(server, "/tvk/");
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0]["content"]["query"]["osVersion"], "1.2.3:64");
  EXPECT_EQ(log[1]["content_error"], "wrong x-api-key");
  EXPECT_EQ(log[2]["content_error"], "query member missing");
  auto posts = RequestsUnder(server, kContentAnswersPrefix);
  ASSERT_EQ(posts.size(), 3u);
  EXPECT_EQ(posts[0]["content"]["answers"]["q"], 1);
  EXPECT_EQ(posts[1]["content_error"], "body is not JSON");
  EXPECT_EQ(posts[2]["content_error"], "wrong Content-Type");
}

}  // namespace
}  // namespace zztestbed
