#pragma once
// The client library's ingest service played by the scripted server
// (http/scripted_server.py): one POST route answered by the responder
// "library_ingest" (which checks the headers, their order and the styled
// body, and logs "library_ingest": {events, bearer} and
// "library_ingest_error") or by scripted answers: a rejection with an
// "error-response" body, a server error.

#include <json/json.h>

#include <string>
#include <vector>

#include "testbed/AnalyticsStandIns.h"

namespace zztestbed {

// The library is handed "<base>/library/ingest" as its ingest URL.
constexpr const char* kLibraryIngestPath = "/library/ingest";

// {"error-response": {"message": message}} with the status (403 unless told).
Json::Value LibraryIngestRejection(const std::string& message, int status = 403);

// The route, to append to a script's "routes" beside other services'; the
// answers are played in order, the last one repeating.
Json::Value LibraryIngestRoute(const std::vector<Json::Value>& answers = {Responder("library_ingest")});
// A script of the library's ingest service alone.
std::string LibraryIngestScript(const std::vector<Json::Value>& answers = {Responder("library_ingest")});

}  // namespace zztestbed
