// One process per test: the library's HTTP shutdown is one-way for the process.
// A workflow call after the shutdown is a network failure, recorded as a
// cancelled request.

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <vector>

#include "client/controller/RuvodiIngestCalls.h"
#include "client/controller/RuvodiLibFactory.h"
#include "client/identity/GUXWebAPIConnector.h"
#include "client/identity/tests/support/WorkflowServiceLibrary.h"
#include "client/platform/HttpRequest.h"
#include "client/platform/tests/support/LogRoot.h"

namespace {

using namespace zaruz::ruvodi::internal;

// Keeps the numbers of the network events recorded without a client, as {subtype, httpCode,
// requestStatus}, and drops the other kinds. There is no lock, so `seen` may be read only after
// the connector call has returned.
class GUXShutdownSink : public zaruz::ruvodi::RuvodiIngestSink {
 public:
  void AddNetworkIngestEventForClient(int, const std::string&, const std::string&, zaruz::ruvodi::RuvodiStatusCode,
                                      int, int, const std::string&, const std::string&) override {}
  void AddNetworkIngestEvent(int subtype, zaruz::ruvodi::RuvodiStatusCode, int httpCode, int requestStatus,
                             const std::string&, const std::string&) override {
    seen.push_back({subtype, httpCode, requestStatus});
  }
  void AddStorageItemIngestEvent(const std::string&, int, const std::string&) override {}
  void AddStorageIngestEventForSubtype(int, const std::string&, int) override {}
  void AddStorageErrorIngestEvent(int, const std::string&) override {}
  std::vector<std::array<int, 3>> seen;
};

TEST(GUXWebAPIConnectorShutdownTest, ACallAfterTheShutdownIsANetworkFailure) {
  zztest::LogRoot root;
  auto sink = std::make_shared<GUXShutdownSink>();
  zaruz::ruvodi::InstallIngestSink(sink);
  // Runs before the connector exists, so the fetch below starts with HTTP already shut down.
  HttpRequest::CancelAllRequests();
  // A loopback address keeps the test off the network. The outcome must come from the shutdown,
  // not from this address.
  GUXWebAPIConnector connector("http://127.0.0.1:9");
  std::string answer = "untouched";
  EXPECT_EQ(connector.FetchManageAccountWorkflow("t", "{}", answer), GUXConnectorStatus::NETWORK_ERROR);
  EXPECT_EQ(answer, "untouched");
  ASSERT_EQ(sink->seen.size(), 1u);
  // 22 is the subtype of manage account calls, -1 stands for the HTTP code when no answer came,
  // and 7 marks the cancelled request.
  EXPECT_EQ(sink->seen[0], (std::array<int, 3>{22, -1, 7}));
  // The installed sink is process-wide, so it is taken out before the factory is reset.
  zaruz::ruvodi::InstallIngestSink(nullptr);
  zaruz::ruvodi::RuvodiLibFactory::Reset();
}

}  // namespace
