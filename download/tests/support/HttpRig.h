#pragma once
// One download's HTTP context for communicator tests against the scripted
// server: settings built from a URL, a session with a private cookie store,
// a fake proxy provider (no proxy unless a test sets one), an auto-advancing
// test clock (pauses and probe sleeps cost no real time), the test CA as the
// only TLS trust anchor and short waits.

#include <json/json.h>
#include <strings.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "download/CookieStore.h"
#include "download/DownloadSettings.h"
#include "download/HttpSession.h"
#include "download/IHttpCommunicator.h"
#include "download/tests/support/FakeClock.h"
#include "download/tests/support/FakeProxyProvider.h"
#include "testbed/ScriptedHttpServer.h"

namespace zevado::testing {

class HttpRig {
 public:
  explicit HttpRig(const std::string& url,
                   const std::function<void(DLEInputStructure&)>& adjust = nullptr) {
    DLEInputStructure input;
    input.serverfullpath = url;
    if (adjust) adjust(input);
    settings.applyInput(input, nullptr);
    session.setProxyProvider(proxies);
    session.setCookieStore(cookies);
    session.setClock(clock);
    HttpTransportOptions& options = session.transportOptions();
    options.caFile = zztestbed::ScriptedHttpServer::caDir() + "/root-ca.pem";
    options.readRoundMillis = 500;
    options.readRounds = 10;
    options.connectTimeoutSeconds = 10;
    options.lowSpeedTimeSeconds = 20;
    session.init(&settings);
  }

  FakeClock clock;
  FakeProxyProvider proxies;
  CookieStore cookies{clock};
  DownloadSettings settings;
  HttpSession session;
};

// Reads until the body ends or fails; the last read status (-1 when it never ends).
inline int32_t readAll(IHttpCommunicator& communicator, std::string& out,
                       size_t bufferSize = 64 * 1024, int maxCalls = 2000, int* calls = nullptr) {
  std::vector<uint8_t> buffer(bufferSize);
  for (int i = 0; i < maxCalls; ++i) {
    uint64_t n = 0;
    int32_t status = communicator.downloadRemainingData(buffer.data(), n, buffer.size());
    out.append(reinterpret_cast<const char*>(buffer.data()), n);
    if (calls) *calls = i + 1;
    if (status != kReadMoreData) return status;
  }
  return -1;
}

// The body the scripted server generates for body_size: byte i is i % 251.
inline std::string generatedBody(size_t size) {
  std::string body(size, '\0');
  for (size_t i = 0; i < size; ++i) body[i] = static_cast<char>(i % 251);
  return body;
}

// The first value of a request field as the server trimmed it.
inline std::optional<std::string> requestField(const Json::Value& request,
                                               const std::string& name) {
  for (const auto& h : request["headers"])
    if (strcasecmp(h[0].asCString(), name.c_str()) == 0) return h[1].asString();
  return std::nullopt;
}

// The names of a request's fields, in the order sent.
inline std::vector<std::string> requestFieldNames(const Json::Value& request) {
  std::vector<std::string> names;
  for (const auto& h : request["headers"]) names.push_back(h[0].asString());
  return names;
}

}  // namespace zevado::testing
