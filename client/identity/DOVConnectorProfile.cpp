// The user profile of an access token, cached for the lifetime the service
// announces in its "Cache-Control" header.

#include <limits>

#include "client/identity/DOVConnector.h"
#include "client/identity/IZaruzEndpointConfig.h"
#include "client/platform/LogCall.h"

namespace zaruz::ruvodi::internal {

namespace {

constexpr char kDOVConnectorProfileComponent[] = "DOVConnector";
constexpr int kDOVConnectorProfileRetries = 2;
constexpr int kDOVConnectorProfileEvent = 9;
constexpr uint64_t kDOVConnectorDefaultProfileSeconds = 300;

// Leading decimal digits as a number (held at the largest value); false
// when the text does not start with a digit.
bool DOVConnectorProfileSeconds(const std::string& text, uint64_t& seconds) {
  if (text.empty() || text[0] < '0' || text[0] > '9') return false;
  seconds = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    if (seconds > (std::numeric_limits<uint64_t>::max() - digit) / 10) {
      seconds = std::numeric_limits<uint64_t>::max();
      break;
    }
    seconds = seconds * 10 + digit;
  }
  return true;
}

std::string DOVConnectorStripSpaces(const std::string& text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// The expiry the answer's "Cache-Control" max-age gives (the last max-age
// part wins; a part whose value is no number is passed over), else now plus
// the default lifetime.
uint64_t DOVConnectorProfileExpiry(const HttpFieldList& headers, uint64_t now) {
  uint64_t seconds = kDOVConnectorDefaultProfileSeconds;
  for (const auto& [name, value] : headers) {
    if (name != "Cache-Control") continue;
    if (value.find("max-age") == std::string::npos) break;
    size_t start = 0;
    while (start <= value.size()) {
      size_t comma = value.find(',', start);
      if (comma == std::string::npos) comma = value.size();
      const std::string part = DOVConnectorStripSpaces(value.substr(start, comma - start));
      const size_t equals = part.find('=');
      uint64_t given = 0;
      if (part.find("max-age") != std::string::npos && equals != std::string::npos &&
          DOVConnectorProfileSeconds(part.substr(equals + 1), given))
        seconds = given;
      start = comma + 1;
    }
    break;
  }
  const uint64_t millis =
      seconds > std::numeric_limits<uint64_t>::max() / 1000 ? std::numeric_limits<uint64_t>::max() : seconds * 1000;
  return millis > std::numeric_limits<uint64_t>::max() - now ? std::numeric_limits<uint64_t>::max() : now + millis;
}

}  // namespace

DOVConnectorStatus DOVConnector::FetchProfile(const std::string& accessToken, std::string& profile, bool force) {
  std::string cached;
  uint64_t expiry = 0;
  const bool found = GetDOVProfileFromMap(accessToken, cached, expiry);
  if (found && expiry > NowMillis() && !force) {
    profile = cached;
    return DOV_SUCCESS;
  }
  if (ThrottleRequest(MakeRequestKey({accessToken}), kThrottleProfile) == DOV_THROTTLED) {
    profile.clear();
    return DOV_THROTTLED;
  }

  const ExchangeRequest request{"FetchProfile",
                                &IZaruzEndpointConfig::GetDovProfilePath,
                                {{"Content-Type", "application/x-www-form-urlencoded"},
                                 {"User-Agent", LibraryUserAgent()}},
                                FormBody({{"bearer_token", accessToken}}),
                                kDOVConnectorProfileRetries,
                                kDOVConnectorProfileEvent};
  ExchangeOutcome outcome;
  DOVConnectorStatus status = DOV_REQUEST_NOT_CREATED;
  bool failed = true;
  if (SendExchange(request, outcome)) {
    const HttpRequestStatus sent = outcome.requestStatus;
    if (sent == HttpRequestStatus::SUCCESS) {
      status = DOV_SUCCESS;
      failed = outcome.httpCode != 200 || outcome.body.empty();
      if (failed)
        profile.clear();
      else
        profile = outcome.body;
    } else if (outcome.httpCode == 400) {
      profile = outcome.body;
      const std::string errorText = ExtractErrorText(outcome.body);
      RuvodiLog(kDOVConnectorProfileComponent, kLogError, "", "%s : Got http error 400 with Error response %s",
                request.operation, errorText.c_str());
      status = MapDOVErrorText(errorText);
      failed = false;
    } else if ((sent == HttpRequestStatus::TOO_MANY_REQUESTS && outcome.httpCode == 429) ||
               (sent == HttpRequestStatus::SERVER_ERROR && outcome.httpCode == 503)) {
      if (!ExtractRetryAfterValueFromDovResponseHeader(outcome.headers, profile)) profile.clear();
      status = DOV_RETRY_AFTER;
      failed = false;
    } else {
      RuvodiLog(kDOVConnectorProfileComponent, kLogError, "", "%s : Http error %d occurred with Error response %s",
                request.operation, static_cast<int>(outcome.httpCode), ExtractErrorText(outcome.body).c_str());
      status = TransportStatus(sent);
      profile.clear();
      if (status == DOV_UNAUTHORIZED) {
        // The token was refused: its profile must not answer for it any more.
        RemoveProfile(accessToken);
        failed = false;
      }
    }
    FinishExchange(request.operation, request.eventSubtype, status, outcome);
    // Only a profile that arrived is cached: an empty or non-200 answer
    // stored as fresh would answer later calls with success and no profile.
    if (status == DOV_SUCCESS && !failed)
      SaveProfile(accessToken, outcome.body, DOVConnectorProfileExpiry(outcome.headers, NowMillis()));
  }
  if (failed && found) {
    profile = cached;
    RuvodiLog(kDOVConnectorProfileComponent, kLogError, "", "%s : Got error, using cache entry", "FetchProfile");
    return DOV_SUCCESS;
  }
  return status;
}

}  // namespace zaruz::ruvodi::internal
