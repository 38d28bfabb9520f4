#pragma once
// The analytics services played by the scripted server (http/scripted_server.py):
// the Zozov event service and the ingest service as two routes, answered by the
// server's responders ("zozov_ack", "zozov_wrong_ack", "ingest") or by any
// scripted response. The server's request log is the record of what arrived:
// its entries for these routes carry "zozov" / "ingest" with the parsed body.

#include <json/json.h>

#include <string>
#include <vector>

#include "testbed/ScriptedHttpServer.h"

namespace zztestbed {

constexpr const char* kZozovEventsPath = "/zozov/events/v1";
constexpr const char* kIngestPath = "/ingest/";

// {"responder": name}
Json::Value Responder(const std::string& name);

// A script with the POST routes of both services; each list is played in order,
// the last answer repeating. The defaults acknowledge every event.
std::string AnalyticsServicesScript(
    const std::vector<Json::Value>& zozovAnswers = {Responder("zozov_ack")},
    const std::vector<Json::Value>& ingestAnswers = {Responder("ingest")});

// The content service of the onboarding carousel and the survey: the GET
// routes of both content kinds (any product code) and the POST of the answers,
// answered by the responders "content_onboarding", "content_questionnaire" and
// "content_answers" unless a test scripts other answers. Its log entries carry
// "content" ({kind, context, query or answers}) and "content_error".
constexpr const char* kContentOnboardingPrefix =
    "/tvk/v3/users/me/surfaces/bfdi/contents/onboarding/context/";
constexpr const char* kContentQuestionnairePrefix =
    "/tvk/v3/users/me/surfaces/bfdi/contents/questionnaire/context/";
constexpr const char* kContentAnswersPrefix = "/int/v1/users/me/surfaces/bfdi/context/";

std::string ContentServiceScript(
    const std::vector<Json::Value>& onboardingAnswers = {Responder("content_onboarding")},
    const std::vector<Json::Value>& questionnaireAnswers = {Responder("content_questionnaire")},
    const std::vector<Json::Value>& answersAnswers = {Responder("content_answers")});

// The requests whose path starts with the prefix, oldest first.
std::vector<Json::Value> RequestsUnder(const ScriptedHttpServer& server, const std::string& prefix);

// The requests the server received for the path (query ignored), oldest first.
std::vector<Json::Value> RequestsTo(const ScriptedHttpServer& server, const std::string& path);

// The log's body text as the bytes that were sent (the log holds them as
// Latin-1 characters).
std::string SentBytes(const Json::Value& request);

}  // namespace zztestbed
