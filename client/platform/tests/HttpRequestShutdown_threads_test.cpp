// One process per test: CancelAllRequests shuts the library's HTTP traffic down for the rest of the process.

#include <gtest/gtest.h>

#include <future>

#include "client/controller/RuvodiLibFactory.h"
#include "client/platform/HttpRequest.h"
#include "client/platform/tests/support/FileFacts.h"
#include "client/platform/tests/support/LogRoot.h"
#include "client/platform/tests/support/ScriptedRequest.h"
#include "testbed/Eventually.h"
#include "testbed/FreshProcessRun.h"
#include "testbed/ScopedEnv.h"
#include "testbed/ScriptedHttpServer.h"

namespace {

using zaruz::ruvodi::internal::HttpRequest;
using zaruz::ruvodi::internal::HttpRestResponseData;
using zaruz::ruvodi::internal::SendHttpRequestSync;
using ShutdownStatus = zaruz::ruvodi::internal::HttpRequestStatus;

class HttpRequestShutdownTest : public ::testing::Test {
 protected:
  void TearDown() override { zaruz::ruvodi::RuvodiLibFactory::Reset(); }

  // Each test shuts the library's HTTP down, and nothing opens it again: after
  // an earlier test of this process did (the suite run by hand, in one
  // process), the test runs alone in a fresh process instead.
  bool ranInAFreshProcess() {
    if (!HttpRequest::IsShutDown()) return false;
    zztestbed::RunCurrentTestInAFreshProcess();
    return true;
  }

  bool logged(const std::string& text) {
    return zztest::FileHasLineWith(root_.logs + "/RuvodiClient_default.log", text);
  }

  zztest::LogRoot root_;
};

TEST_F(HttpRequestShutdownTest, AShutdownDuringARetryWaitReturnsTheLastStatusAtOnce) {
  if (ranInAFreshProcess()) return;
  zztest::ScriptedRequest request({ShutdownStatus::NETWORK_ERROR, ShutdownStatus::SUCCESS});
  HttpRestResponseData response;
  auto send = std::async(std::launch::async, [&] { return SendHttpRequestSync(request, response, 60, 2); });
  int64_t deadline = 0;
  ASSERT_TRUE(zztestbed::eventually([&] { return HttpRequest::NextRetryDeadline(deadline); }));
  // The library clock never reaches the deadline: only the shutdown ends the wait.
  HttpRequest::CancelAllRequests();
  EXPECT_EQ(send.get(), ShutdownStatus::NETWORK_ERROR);
  EXPECT_EQ(request.calls.load(), 1);
  EXPECT_TRUE(HttpRequest::IsShutDown());
  EXPECT_TRUE(logged("CancelAllRequests Invoked"));
}

TEST_F(HttpRequestShutdownTest, ShutdownCancelsRunningRequestsAndRefusesLaterSends) {
  if (ranInAFreshProcess()) return;
  zztest::ScriptedRequest held({ShutdownStatus::SUCCESS}, true);
  HttpRestResponseData heldResponse;
  auto send = std::async(std::launch::async, [&] { return SendHttpRequestSync(held, heldResponse, 60, 2); });
  ASSERT_TRUE(zztestbed::eventually([&] { return held.holding.load(); }));
  HttpRequest::CancelAllRequests();
  EXPECT_EQ(send.get(), ShutdownStatus::CANCELLED);
  EXPECT_EQ(held.cancels.load(), 1);
  EXPECT_TRUE(logged("CancelAllInFlightRequets: In-flight requests 1"));

  // Later: CANCELLED without an exchange; the caller's record, the request's
  // time-out and the in-flight list stay as they were.
  zztest::ScriptedRequest later({ShutdownStatus::SUCCESS});
  HttpRestResponseData response;
  response.httpResponseCode = 299;
  response.body = "kept";
  EXPECT_EQ(SendHttpRequestSync(later, response, 5, 2), ShutdownStatus::CANCELLED);
  EXPECT_EQ(later.calls.load(), 0);
  EXPECT_EQ(later.params().timeoutSeconds, 60);
  EXPECT_EQ(response.httpResponseCode, 299);
  EXPECT_EQ(response.body, "kept");
  HttpRequest::CancelAllInFlightRequets();
  EXPECT_EQ(later.cancels.load(), 0);
  EXPECT_TRUE(logged("SendHttpRequestSync: Request started after shutdown requested, CANCELLED"));
}

TEST_F(HttpRequestShutdownTest, ShutdownEndsATransferMidBody) {
  if (ranInAFreshProcess()) return;
  zztestbed::ScopedEnv noProxy("http_proxy", nullptr);
  zztestbed::ScriptedHttpServer server;
  ASSERT_TRUE(server.start(R"({"default": {"status": 200, "body_size": 100000, "hang_after": 10}})"))
      << server.error();
  auto get = zaruz::ruvodi::internal::HttpRestConnectorForGet(server.url("/profile"), {}, {}, "", false);
  HttpRestResponseData response;
  auto send = std::async(std::launch::async, [&] { return SendHttpRequestSync(*get, response, 60, 2); });
  ASSERT_TRUE(zztestbed::eventually([&] { return server.requests().size() == 1; }));
  HttpRequest::CancelAllRequests();
  EXPECT_EQ(send.get(), ShutdownStatus::CANCELLED);
  EXPECT_EQ(response.status, ShutdownStatus::CANCELLED);
  EXPECT_EQ(server.requests().size(), 1u);
}

}  // namespace
