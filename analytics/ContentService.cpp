/*
 * Builds the addresses and HTTP requests for fetching content and posting answers, and turns JSON
 * between service and page into a fixed shape. The request builders only fill in a request from
 * the inputs they are given; sending it is the caller's job. Answers go through ParseContentJson
 * into an envelope, and page messages go through the same strict parser before single members are
 * read as text. No state is kept between calls.
 */
#include "analytics/ContentService.h"

#include <json/reader.h>

#include <chrono>
#include <memory>

#include "app/config/ConfigXml.h"
#include "app/workflow/WorkflowViewCommands.h"
#include "core/JsonDocument.h"
#include "core/StringUtils.h"

namespace zzanalytics {

namespace {

// Text that is not valid UTF-8 cannot be encoded: it is left out rather than
// sent as raw bytes.
std::string ContentEncoded(std::string text) {
  // The parameter is a copy that is encoded in place, so the caller's string stays as it was and
  // the result is read only after the call has succeeded.
  return zevozo::StringUtils::urlEncode(text) ? text : std::string();
}

}  // namespace

std::string ContentServiceBaseUrl(bool stage) {
  if (stage) {
    return zzapp::ConfigXml::BaseUrlSetting("ZADARIZIZO_ENGAGEMENT_URL_STAGE",
                                            "https://engagement-stage.zaruz.example");
  }
  return zzapp::ConfigXml::BaseUrlSetting("ZADARIZIZO_ENGAGEMENT_URL_PROD",
                                          "https://engagement.zaruz.example");
}

std::string ContentFetchUrl(const ContentServiceInputs& in, const std::string& kind) {
  if (in.baseUrl.empty()) return "";
  // kind is inserted as it stands, unlike the values around it, so it has to be a ready path
  // segment. The path starts with a slash, which is why the base URL must not end in one.
  return in.baseUrl + "/tvk/v3/users/me/surfaces/bfdi/contents/" + kind + "/context/" +
         ContentEncoded(in.prodCode) + "?locale=" + ContentEncoded(in.locale) +
         "&productVersion=" + ContentEncoded(kContentProductVersion) +
         "&osVersion=" + ContentEncoded(in.osVersion) + "&platform=" + ContentEncoded(in.platform);
}

std::string ContentAnswersUrl(const ContentServiceInputs& in) {
  if (in.baseUrl.empty()) return "";
  return in.baseUrl + "/int/v1/users/me/surfaces/bfdi/context/" + ContentEncoded(in.prodCode) +
         "/answers";
}

zevozo::HTTPConnectorRequest ContentFetchRequest(const ContentServiceInputs& in,
                                                 const std::string& kind) {
  zevozo::HTTPConnectorRequest request;
  // Without a base URL this is empty, yet the rest of the request is still filled in; the empty
  // address is the sign that it cannot be sent.
  request.baseUrl = ContentFetchUrl(in, kind);
  request.method = "GET";
  request.timeoutSeconds = kContentRequestTimeoutSeconds;
  request.headers["x-api-key"] = kContentServiceApiKey;
  request.headers["Authorization"] = in.authorization;
  request.headers["x-context-guid"] = in.contextGuid;
  return request;
}

zevozo::HTTPConnectorRequest ContentAnswersRequest(const ContentServiceInputs& in,
                                                   const std::string& answers) {
  zevozo::HTTPConnectorRequest request;
  request.baseUrl = ContentAnswersUrl(in);
  request.method = "POST";
  request.body = answers;
  request.timeoutSeconds = kContentRequestTimeoutSeconds;
  request.headers["x-api-key"] = kContentServiceApiKey;
  request.headers["Authorization"] = in.authorization;
  request.headers["Content-Type"] = "application/json";
  return request;
}

bool ParseContentJson(const std::string& text, Json::Value& out, std::string* errors) {
  Json::CharReaderBuilder builder;
  // Text after the first value makes the parse fail, so {"a":1}{} is rejected rather than read as
  // {"a":1}.
  builder["failIfExtra"] = true;
  builder["collectComments"] = false;
  return zevozo::ParseJsonDocument(text, out, errors, &builder);
}

std::string ContentDataEnvelope(const std::string& answer, bool* isJson) {
  Json::Value data;
  const bool parsed = ParseContentJson(answer, data);
  if (isJson) *isJson = parsed;
  if (!parsed) return ContentErrorEnvelope();
  // JsonCpp keeps object members sorted by key, so "data" comes before "error" whatever the order
  // of assignment.
  Json::Value envelope(Json::objectValue);
  envelope["data"] = data;
  envelope["error"] = false;
  return zzapp::WorkflowViewCommands::toCompactJson(envelope);
}

std::string ContentErrorEnvelope() {
  Json::Value envelope(Json::objectValue);
  envelope["data"] = Json::Value(Json::objectValue);
  envelope["error"] = true;
  return zzapp::WorkflowViewCommands::toCompactJson(envelope);
}

bool ParsePageMessage(const std::string& data, Json::Value& out) {
  Json::Value value;
  // An array such as [1] parses but is refused here. out is assigned only on success, so a
  // caller's earlier value survives a bad message.
  if (!ParseContentJson(data, value) || !value.isObject()) return false;
  out = value;
  return true;
}

std::string PageMessageText(const Json::Value& object, const char* key) {
  // The const lookup yields a null value for an absent key and adds nothing. object itself must be
  // an object or null, because JsonCpp rejects a key lookup on other types.
  const Json::Value& member = object[key];
  // asString cannot convert objects or arrays, so they are turned into "" first; 5 becomes "5" and
  // true becomes "true".
  if (member.isNull() || member.isObject() || member.isArray()) return "";
  return member.asString();
}

int64_t ContentNowMs(const ContentServiceDeps& deps) {
  if (deps.nowMs) return deps.nowMs();
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace zzanalytics
