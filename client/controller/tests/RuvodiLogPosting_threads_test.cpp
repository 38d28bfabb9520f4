/*
 * Runs the log upload against a scripted HTTP server on the local machine. The fixture enters the
 * server as log-collection address for environment 5 and sets the configuration, which has to
 * happen before a pass looks it up. Tests write rotated files and start a pass, directly or
 * through the loop's own thread. They then read the outcome from the requests received, the files
 * left on disk and the lines logged. A pass takes three numbers: the threshold and the largest
 * file in kilobytes, and how many files are kept for a later try.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <vector>

#include "client/controller/RuvodiLibConfig.h"
#include "client/controller/RuvodiLibFactory.h"
#include "client/controller/RuvodiLogPosting.h"
#include "client/identity/EndpointBaseUrls.h"
#include "client/platform/tests/support/FileFacts.h"
#include "client/platform/tests/support/LogRoot.h"
#include "testbed/Eventually.h"
#include "testbed/ScopedEnv.h"
#include "testbed/ScriptedHttpServer.h"

namespace {

using zaruz::ruvodi::RuvodiLibConfig;
using zaruz::ruvodi::RuvodiLibFactory;
using zaruz::ruvodi::internal::EndpointBaseUrls;
using zaruz::ruvodi::internal::EndpointKind;
using zaruz::ruvodicontroller::LogPostingTimings;
using zaruz::ruvodicontroller::RuvodiLogPosting;

// A configured library whose log-collection service is the scripted server,
// answering the uploads with the given statuses in turn (the last repeats).
class LogUploadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Proxy settings of the shell could send the uploads elsewhere, so they are cleared before
    // anything is posted.
    for (const char* name : {"http_proxy", "HTTP_PROXY", "no_proxy", "NO_PROXY", "all_proxy", "ALL_PROXY"})
      env_.push_back(std::make_unique<zztestbed::ScopedEnv>(name, nullptr));
    // The server has to run first, because its URL goes into the address table below.
    ASSERT_TRUE(server_.start(script({200}))) << server_.error();
    EndpointBaseUrls urls;
    ASSERT_TRUE(urls.Set(EndpointKind::kLogCollectionService, 5, server_.url("")));
    RuvodiLibFactory::SetLibConfig(std::make_unique<RuvodiLibConfig>(
        "client-1", "secret", "openid", "App", "1.0", "", "", "1.27.0.11", "MAC", "14.2.0", 5, urls));
  }
  void TearDown() override { RuvodiLibFactory::Reset(); }

  // Builds the route with one response for each status. The comma is added once some text is
  // there, so {200, 500} gives two objects separated by one comma and a single status gives none.
  static std::string script(const std::vector<int>& statuses) {
    std::string responses;
    for (int status : statuses)
      responses += std::string(responses.empty() ? "" : ",") + R"({"responder":"log_upload","status":)" +
                   std::to_string(status) + "}";
    return R"({"routes":[{"path":"/obrim/v1","method":"POST","responses":[)" + responses + "]}]}";
  }
  // The rotated log file of minute `minute`, `size` bytes of one letter.
  std::string rotated(int minute, size_t size, char letter = 'x') {
    char stamp[32];
    // Two digits keep the order of the names equal to the order of the minutes: minute 3 gives "
    // 2026-12-13 10-03-00-000.log". That is 28 characters and the closing zero, which fits the 32
    // bytes.
    std::snprintf(stamp, sizeof stamp, " 2026-12-13 10-%02d-00-000.log", minute);
    return root_.put(std::string("RuvodiClient_App1.0") + stamp, std::string(size, letter));
  }
  bool logged(const std::string& text) const {
    return zztest::FileHasLineWith(root_.logs + "/RuvodiClient_default.log", text);
  }

  std::vector<std::unique_ptr<zztestbed::ScopedEnv>> env_;
  zztest::LogRoot root_;
  zztestbed::ScriptedHttpServer server_;
  // The arguments are the shutdown check, the timings and the token source; the first two are left
  // at their defaults. Declared last, it is destroyed before the server and the log root it works
  // with.
  RuvodiLogPosting posting_{{}, {}, [] { return std::string("tok-1"); }};
};

TEST_F(LogUploadTest, AcceptedAndTooLargeFilesGoTheOthersStayAndTheRequestIsAsAgreed) {
  // One status for each file, in order: 200, 201, 204 and 413 remove the file, while 202 and 500
  // leave it for a later pass.
  ASSERT_TRUE(server_.setScript(script({200, 201, 204, 413, 202, 500})));
  std::vector<std::string> files;
  // Each body is one letter three times, "aaa" to "fff", so a request can be traced back to its
  // file and the sending order is visible.
  for (int i = 0; i < 6; ++i) files.push_back(rotated(i, 3, static_cast<char>('a' + i)));
  EXPECT_TRUE(posting_.PostLogFile(0, 20000, 50));

  // ModeOf gives 0 for a file that is gone, so files 0 to 3 must be missing and 4 and 5 present.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(zztest::ModeOf(files[i]) != 0, i >= 4) << files[i];
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 6u);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(requests[i]["log_upload_error"].asString(), "") << i;  // headers present, in order
    EXPECT_EQ(requests[i]["body"].asString(), std::string(3, static_cast<char>('a' + i)));  // oldest first
  }
  std::vector<std::string> named;
  // Other headers are skipped, as the HTTP client adds some of its own; the vector still fixes the
  // order of these three.
  for (const auto& header : requests[0]["headers"]) {
    const std::string name = header[0].asString();
    if (name == "Content-Type" || name == "X-Api-Key" || name == "Authorization")
      named.push_back(name + ": " + header[1].asString());
  }
  EXPECT_EQ(named, (std::vector<std::string>{"Content-Type: text/plain; charset=utf-8", "X-Api-Key: client-1",
                                             "Authorization: Bearer tok-1"}));
  EXPECT_TRUE(logged("PostLogFile: Upload got request-too-large error, discarding log file"));
  EXPECT_TRUE(logged("PostLogFile: Failed to post logs with status 202"));
  EXPECT_TRUE(logged("PostLogFile: Failed to post logs with status 500"));
  // The bearer token must not show up in the log, neither in the messages about failures nor
  // elsewhere.
  EXPECT_FALSE(logged("tok-1"));
}

TEST_F(LogUploadTest, TheThresholdAndTheLargestFileCountInWholeKilobytes) {
  struct Case {
    std::vector<size_t> sizes;
    uint64_t thresholdKb;
    std::vector<bool> sent;  // per file
    std::vector<bool> left;
  };
  // The threshold looks at the sum of the sizes: 1024 + 1024 is 2048 bytes, exactly 2 kilobytes,
  // whereas 1024 + 1023 is 2047 and holds everything back. In the last case the threshold is 0 and
  // the limit for a single file of 2 kilobytes decides: 2048 bytes pass, 2049 do not.
  const Case cases[] = {
      {{1024, 1024}, 2, {true, true}, {false, false}},    // exactly the threshold
      {{1024, 1023}, 2, {false, false}, {true, true}},    // one byte short
      {{2048, 2049}, 0, {true, false}, {false, false}},   // the largest, one byte more: deleted unsent
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(server_.setScript(script({200})));
    // Counted after the script is set, so that requests of an earlier case are left out of this
    // one.
    const size_t before = server_.requests().size();
    std::vector<std::string> files;
    for (size_t i = 0; i < c.sizes.size(); ++i) files.push_back(rotated(static_cast<int>(i), c.sizes[i]));
    EXPECT_TRUE(posting_.PostLogFile(c.thresholdKb, 2, 50));
    const auto requests = server_.requests();
    std::vector<bool> sent(files.size(), false), left;
    for (size_t r = before; r < requests.size(); ++r)
      for (size_t i = 0; i < files.size(); ++i)
        if (requests[r]["body"].asString().size() == c.sizes[i]) sent[i] = true;
    for (const auto& file : files) left.push_back(zztest::ModeOf(file) != 0);
    EXPECT_EQ(sent, c.sent) << c.thresholdKb;
    EXPECT_EQ(left, c.left) << c.thresholdKb;
    // Files held back would add to the next case's sum and share its names. For a file already
    // gone, unlink just fails without effect.
    for (const auto& file : files) ::unlink(file.c_str());
  }
  EXPECT_TRUE(logged("PostLogFile: Log file too large to attempt upload, discarding it"));
}

TEST_F(LogUploadTest, BelowTheThresholdTheOldestFilesBeyondFiftyGo) {
  std::vector<std::string> files;
  for (int i = 0; i < 51; ++i) files.push_back(rotated(i, 1));
  // 51 files of one byte stay far below the 1000 kilobytes, so nothing is sent and the limit of 50
  // applies: 51 - 50 leaves one to discard, and it is the oldest.
  EXPECT_TRUE(posting_.PostLogFile(1000, 20000, 50));
  EXPECT_EQ(zztest::ModeOf(files[0]), 0u);
  for (int i = 1; i < 51; ++i) EXPECT_NE(zztest::ModeOf(files[i]), 0u) << i;
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_TRUE(logged("PostLogFile: Too many log files for later retry, discarding 1 files"));
}

TEST_F(LogUploadTest, WithoutATokenNothingIsSentAndNothingDeleted) {
  RuvodiLogPosting tokenless({}, {}, [] { return std::string(); });
  const std::string file = rotated(0, 10);
  // Still true: a missing token ends the pass quietly, whereas false is the answer to a shutdown.
  EXPECT_TRUE(tokenless.PostLogFile(0, 20000, 50));
  EXPECT_NE(zztest::ModeOf(file), 0u);
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(LogUploadTest, APlantedLinkIsNeitherReadNorSentNorDeleted) {
  const std::string secret = root_.root.write("secret.txt", "do not send");
  // The link carries the stamp of a rotated file and is older than the real one, so a pass that
  // accepted links would send it first.
  const std::string link = root_.logs + "/RuvodiClient_App1.0 2026-12-13 09-00-00-000.log";
  const std::string file = rotated(0, 10);
  ASSERT_EQ(::symlink(secret.c_str(), link.c_str()), 0);
  EXPECT_TRUE(posting_.PostLogFile(0, 20000, 0));
  EXPECT_EQ(zztest::ModeOf(file), 0u);
  EXPECT_NE(zztest::ModeOf(link), 0u);
  EXPECT_EQ(zztest::TempRoot::read(secret), "do not send");
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  // The one request holds the ten bytes of the real file, which rules out the link's target as its
  // content.
  EXPECT_EQ(requests[0]["body"].asString(), std::string(10, 'x'));
}

TEST_F(LogUploadTest, TheLoopPostsAtItsFirstSizeCheckAndEndsWhenStopped) {
  // With 0 here ten bytes are enough for the size check to post at once. It is no limit for a
  // single file, since the ten-byte file is still sent.
  root_.put("RuvodiClient_App.ruvodilogcontrolconfig", R"({"maxFileUploadSize":0})");
  const std::string file = rotated(0, 10);
  {
    LogPostingTimings timings;
    // Without the delay before the first check the test need not wait for the regular one.
    timings.firstCheckOnSessionStart = std::chrono::milliseconds(0);
    RuvodiLogPosting loop({}, timings, [] { return std::string("tok-1"); });
    loop.Start();
    // The loop posts on its own thread, so the test polls until the file is gone instead of
    // looking once.
    ASSERT_TRUE(zztestbed::eventually([&] { return zztest::ModeOf(file) == 0; }));
    loop.Stop();  // waits for the loop, which now sleeps for 30 minutes
  }
  // Counted after the loop has ended, so no further pass can change the number.
  EXPECT_EQ(server_.requests().size(), 1u);
}

TEST_F(LogUploadTest, AShutdownDuringAPassEndsItAtTheNextFile) {
  std::atomic<bool> shutDown{false};
  const std::string file = rotated(0, 10);
  // The token source raises the flag, which places the shutdown after the pass has begun and
  // before its first file is sent. The pass must then answer false and leave the file for the next
  // run.
  RuvodiLogPosting pass([&] { return shutDown.load(); }, {}, [&] {
    shutDown = true;
    return std::string("tok-1");
  });
  EXPECT_FALSE(pass.PostLogFile(0, 20000, 50));
  EXPECT_NE(zztest::ModeOf(file), 0u);
  EXPECT_TRUE(server_.requests().empty());
}

}  // namespace
