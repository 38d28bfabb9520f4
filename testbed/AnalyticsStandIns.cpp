/*
 * Builds the JSON scripts with which one scripted server plays the analytics and content services,
 * and picks requests out of that server's log afterwards. The script functions return text to be
 * given to the server, with the answers of a route in the order of the list passed in. The request
 * functions copy entries in log order, and SentBytes turns the body of such an entry back into raw
 * bytes.
 */
#include "testbed/AnalyticsStandIns.h"

namespace zztestbed {

Json::Value Responder(const std::string& name) {
  Json::Value answer;
  answer["responder"] = name;
  return answer;
}

namespace {

Json::Value Route(const std::string& path, const std::vector<Json::Value>& answers) {
  Json::Value route;
  route["path"] = path;
  route["method"] = "POST";
  // Made an array explicitly, so an empty list of answers gives [] and not null.
  route["responses"] = Json::Value(Json::arrayValue);
  for (const Json::Value& answer : answers) route["responses"].append(answer);
  return route;
}

}  // namespace

std::string AnalyticsServicesScript(const std::vector<Json::Value>& zozovAnswers,
                                    const std::vector<Json::Value>& ingestAnswers) {
  Json::Value script;
  script["routes"].append(Route(kZozovEventsPath, zozovAnswers));
  script["routes"].append(Route(kIngestPath, ingestAnswers));
  return Json::writeString(Json::StreamWriterBuilder(), script);
}

std::string ContentServiceScript(const std::vector<Json::Value>& onboardingAnswers,
                                 const std::vector<Json::Value>& questionnaireAnswers,
                                 const std::vector<Json::Value>& answersAnswers) {
  auto prefixRoute = [](const std::string& prefix, const char* method,
                        const std::vector<Json::Value>& answers) {
    Json::Value route = Route("", answers);
    // Route() sets an exact path, but these routes are matched by path_prefix because their
    // addresses continue after it, so the exact path is taken out.
    route.removeMember("path");
    route["path_prefix"] = prefix;
    route["method"] = method;
    return route;
  };
  Json::Value script;
  script["routes"].append(prefixRoute(kContentOnboardingPrefix, "GET", onboardingAnswers));
  script["routes"].append(prefixRoute(kContentQuestionnairePrefix, "GET", questionnaireAnswers));
  script["routes"].append(prefixRoute(kContentAnswersPrefix, "POST", answersAnswers));
  return Json::writeString(Json::StreamWriterBuilder(), script);
}

std::vector<Json::Value> RequestsUnder(const ScriptedHttpServer& server, const std::string& prefix) {
  std::vector<Json::Value> out;
  for (const Json::Value& request : server.requests()) {
    if (request["target"].asString().rfind(prefix, 0) == 0) out.push_back(request);
  }
  return out;
}

std::vector<Json::Value> RequestsTo(const ScriptedHttpServer& server, const std::string& path) {
  std::vector<Json::Value> out;
  for (const Json::Value& request : server.requests()) {
    std::string target = request["target"].asString();
    // Without a "?" find gives npos and substr keeps the whole target. Unlike RequestsUnder, a
    // longer path does not match.
    if (target.substr(0, target.find('?')) == path) out.push_back(request);
  }
  return out;
}

std::string SentBytes(const Json::Value& request) {
  std::string out;
  const std::string text = request["body"].asString();
  for (size_t i = 0; i < text.size(); ++i) {
    // Unsigned, because a negative char would never equal 0xC2 or 0xC3.
    auto c = static_cast<unsigned char>(text[i]);
    // Latin-1 characters arrive as UTF-8: one byte, or 0xC2/0xC3 and one more.
    if ((c == 0xC2 || c == 0xC3) && i + 1 < text.size()) {
      // The lead byte gives the top two bits and the next byte the lower six: 0xC3 0xA9 becomes
      // 0xC0 | 0x29 = 0xE9. The increment skips the second byte; a lead byte at the very end is
      // copied unchanged.
      out += static_cast<char>(((c & 0x03) << 6) | (static_cast<unsigned char>(text[++i]) & 0x3F));
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace zztestbed
