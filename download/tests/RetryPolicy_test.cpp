#include "download/RetryPolicy.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "download/tests/support/EngineLogCapture.h"
#include "download/tests/support/FakeQuotaProvider.h"
#include "download/tests/support/FakeRandom.h"

namespace zevado {
namespace {

using testing::EngineLogCapture;
using testing::FakeQuotaProvider;
using testing::FakeRandom;

DownloadError retryErrorOf(int32_t type, int64_t code = 0,
                           uint64_t retryAfter = 0, uint64_t segment = 0) {
  DownloadError e;
  e.type = type;
  e.code = code;
  e.retryAfterSeconds = retryAfter;
  e.message = "m";
  e.segmentIndex = segment;
  return e;
}

TEST(RetryPolicyTest, FirstDecisionForEveryType) {
  struct Case {
    int32_t type;
    int32_t errorType;
    bool userRetryable;
    int32_t action;
  };
  const Case cases[] = {
      {0, 0, true, 7},     {2, -20, true, 0},   {3, -30, true, 0},   {4, -40, false, 2},
      {5, -40, false, 2},  {6, -4, false, 2},   {7, -50, true, 1},   {8, -45, true, 1},
      {9, -45, true, 1},   {10, -7, false, 2},  {11, -8, true, 0},   {12, -40, true, 1},
      {13, -40, true, 5},  {14, -40, true, 1},  {15, -40, false, 2}, {16, -45, true, 0},
      {17, -40, false, 2}, {18, -60, true, 1},  {19, -40, false, 2}, {20, -40, false, 2},
      {99, -40, false, 2}, {-3, -40, false, 2},
  };
  for (const auto& c : cases) {
    FakeRandom random;
    RetryPolicy policy(random);
    EXPECT_EQ(policy.decide(retryErrorOf(c.type, 503)), c.action) << c.type;
    DLEErrorInfo info;
    policy.copyDecision(info);
    EXPECT_EQ(info.errorType, c.errorType) << c.type;
    EXPECT_EQ(info.userRetryable, c.userRetryable) << c.type;
    EXPECT_EQ(info.recoveryAction, c.action) << c.type;
    EXPECT_EQ(info.extendedErrorCode, 503) << c.type;
    EXPECT_EQ(info.message, "m") << c.type;
    EXPECT_EQ(policy.typeCount(c.type), 1u) << c.type;
  }
}

TEST(RetryPolicyTest, ConnectionErrorsPauseAtTheThirteenthAndStartAgain) {
  for (int32_t type : {8, 9, 12, 14}) {
    EngineLogCapture log;
    FakeRandom random;
    RetryPolicy policy(random);
    for (int i = 1; i <= 12; ++i)
      EXPECT_EQ(policy.decide(retryErrorOf(type)), 1) << type << " " << i;
    EXPECT_EQ(policy.decide(retryErrorOf(type)), 0) << type;
    EXPECT_EQ(policy.typeCount(type), 0u);
    EXPECT_EQ(policy.decide(retryErrorOf(type)), 1) << type;
    const char* name = type == 8   ? "ERROR_HTTP_CONNECTION_ERR"
                       : type == 9 ? "http_timeout_error"
                                   : "ERROR_HTTP_INTERMITTENT";
    EXPECT_TRUE(log.contains(std::string("Retry count overshoot for ") + name + " - 13")) << type;
  }
}

TEST(RetryPolicyTest, UnreachableServerPausesFromTheThirteenthOn) {
  EngineLogCapture log;
  FakeRandom random;
  RetryPolicy policy(random);
  for (int i = 1; i <= 12; ++i)
    EXPECT_EQ(policy.decide(retryErrorOf(7)), 1);
  for (int i = 13; i <= 16; ++i)
    EXPECT_EQ(policy.decide(retryErrorOf(7)), 0) << i;
  EXPECT_EQ(policy.typeCount(7), 16u);
  EXPECT_TRUE(log.contains("Retry count overshoot for ERROR_HTTP_SERVER_UNREACHABLE - 13"));
  EXPECT_TRUE(log.contains("Retry count overshoot for ERROR_HTTP_SERVER_UNREACHABLE - 16"));
}

TEST(RetryPolicyTest, BackoffWaitsAreDrawnOrTheServersRetryAfter) {
  // Columns: draw, Retry-After; expected action and wait, one row per error in turn.
  struct Step {
    uint32_t draw;
    uint64_t retryAfter;
    int32_t action;
    int64_t wait;
  };
  const Step steps[] = {
      {0, 0, 5, 10},   {0, 0, 5, 30},     {0, 0, 0, 0},  // third pauses, count restarts
      {4, 0, 5, 14},   {9, 0, 5, 39},     {7, 0, 0, 0},  // largest draws
      {12, 13, 5, 13}, {13, 120, 5, 120}, {0, 0, 0, 0},  // the server's Retry-After
      {5, 11, 5, 11},  {5, 30, 5, 30},    {0, 500, 0, 0},  // also when shorter
      {0, 1, 5, 1},    {0, 1, 5, 1},      {0, 0, 0, 0},
  };
  // Only decisions that wait draw a number.
  std::vector<uint32_t> consumed;
  for (const auto& s : steps)
    if (s.action == 5) consumed.push_back(s.draw);
  FakeRandom replay(consumed);
  RetryPolicy backoff(replay);
  EngineLogCapture log;
  int row = 0;
  for (const auto& s : steps) {
    ++row;
    EXPECT_EQ(backoff.decide(retryErrorOf(13, 503, s.retryAfter)), s.action)
        << "row " << row;
    DLEErrorInfo info;
    backoff.copyDecision(info);
    EXPECT_EQ(info.retryWaitSeconds, s.wait) << "row " << row;
    EXPECT_EQ(info.errorType, -40);
  }
  EXPECT_EQ(replay.draws(), static_cast<int>(consumed.size()));
  EXPECT_TRUE(log.contains("Retrying in http_backoff_error. Retry Count- 1, Retry Val- 10"));
  EXPECT_TRUE(log.contains("Retry count overshoot for http_backoff_error - 3"));
}

TEST(RetryPolicyTest, SegmentValidationCountsPerSegment) {
  EngineLogCapture log;
  FakeRandom random;
  RetryPolicy policy(random);
  for (int i = 1; i <= 10; ++i)
    EXPECT_EQ(policy.decide(retryErrorOf(18, 417, 0, 5)), 1) << i;
  EXPECT_EQ(policy.decide(retryErrorOf(18, 417, 0, 3)), 1);
  EXPECT_EQ(policy.decide(retryErrorOf(18, 417, 0, 5)), 2);
  DLEErrorInfo info;
  policy.copyDecision(info);
  EXPECT_EQ(info.errorType, -60);
  EXPECT_TRUE(info.userRetryable);
  EXPECT_EQ(policy.segmentCount(5), 0u);
  EXPECT_EQ(policy.segmentCount(3), 1u);
  EXPECT_EQ(policy.decide(retryErrorOf(18, 417, 0, 5)), 1);
  EXPECT_TRUE(log.contains("Retry count overshoot for ERROR_SEGMENT_VALIDATION_FAILURE - 11"));

  policy.clearTypeCounts();  // segment counts survive
  EXPECT_EQ(policy.typeCount(18), 0u);
  EXPECT_EQ(policy.segmentCount(3), 1u);
}

TEST(RetryPolicyTest, DataArrivingResetsOnlyTheIntermittentCounts) {
  EngineLogCapture log;
  FakeRandom random;
  RetryPolicy policy(random);
  for (int32_t type : {7, 8, 9, 12, 13, 14})
    policy.decide(retryErrorOf(type));
  policy.decide(retryErrorOf(8));
  policy.resetIntermittentCounts();
  for (int32_t type : {8, 9, 12, 14}) EXPECT_EQ(policy.typeCount(type), 0u) << type;
  EXPECT_EQ(policy.typeCount(7), 1u);
  EXPECT_EQ(policy.typeCount(13), 1u);
  EXPECT_TRUE(log.contains("resetting intermitent error 8 from to 2 to 0"));
  EXPECT_TRUE(log.contains("resetting intermitent error 14 from to 1 to 0"));

  // A connection error after data arrived counts from 1 again.
  for (int i = 1; i <= 12; ++i)
    policy.decide(retryErrorOf(8));
  policy.resetIntermittentCounts();
  EXPECT_EQ(policy.decide(retryErrorOf(8)), 1);
  EXPECT_EQ(policy.typeCount(8), 1u);
}

DownloadError segmentErrorOf(int32_t type, uint64_t segment, uint64_t bytesReached) {
  DownloadError e = retryErrorOf(type, 0, 0, segment);
  e.fromSegment = true;
  e.bytesReached = bytesReached;
  return e;
}

// A segment asked for again from its first byte that breaks at the same place
// every time, while data flowing meanwhile resets the type counts: its 13th
// failure pauses with its type's decision. Getting further than ever before,
// or completing, starts its count again; other segments keep their own.
TEST(RetryPolicyTest, ASegmentThatGetsNoFurtherPausesAtItsThirteenthFailure) {
  for (int32_t type : {8, 9, 12, 14}) {
    EngineLogCapture log;
    FakeRandom random;
    RetryPolicy policy(random);
    for (int i = 1; i <= 12; ++i) {
      EXPECT_EQ(policy.decide(segmentErrorOf(type, 4, 300000)), 1) << type << " " << i;
      policy.resetIntermittentCounts();  // the chunks handed over before each break
    }
    // Not getting as far as before is no progress either.
    EXPECT_EQ(policy.decide(segmentErrorOf(type, 4, 1000)), 0) << type;
    DLEErrorInfo info;
    policy.copyDecision(info);
    EXPECT_EQ(info.errorType, type == 8 || type == 9 ? -45 : -40) << type;
    EXPECT_TRUE(info.userRetryable);
    EXPECT_EQ(policy.segmentFailureCount(4), 0u) << "the count restarts at the pause";
    EXPECT_TRUE(log.contains("Retry count overshoot for segment 4 - 13")) << type;
  }

  FakeRandom random;
  RetryPolicy policy(random);
  for (int i = 1; i <= 12; ++i) policy.decide(segmentErrorOf(8, 4, 300000));
  policy.decide(segmentErrorOf(8, 7, 0));
  EXPECT_EQ(policy.segmentFailureCount(4), 12u);
  EXPECT_EQ(policy.segmentFailureCount(7), 1u);
  policy.resetIntermittentCounts();
  // One byte further than ever: counted from 1 again.
  EXPECT_EQ(policy.decide(segmentErrorOf(8, 4, 300001)), 1);
  EXPECT_EQ(policy.segmentFailureCount(4), 1u);
  for (int i = 2; i <= 12; ++i) policy.decide(segmentErrorOf(8, 4, 300001));
  policy.resetIntermittentCounts();
  policy.segmentCompleted(4);
  EXPECT_EQ(policy.segmentFailureCount(4), 0u);
  EXPECT_EQ(policy.decide(segmentErrorOf(8, 4, 0)), 1);
  EXPECT_EQ(policy.segmentFailureCount(7), 1u);
  // A run's start clears the type counts, not a segment's.
  policy.clearTypeCounts();
  EXPECT_EQ(policy.segmentFailureCount(4), 1u);
  // An error that names no segment's request counts for none.
  policy.decide(retryErrorOf(8, 0, 0, 4));
  EXPECT_EQ(policy.segmentFailureCount(4), 1u);
}

TEST(RetryPolicyTest, WaitBelongsOnlyToTheDecisionThatAsksForIt) {
  FakeRandom random({2});
  RetryPolicy policy(random);
  EXPECT_EQ(policy.decide(retryErrorOf(13)), 5);
  EXPECT_EQ(policy.decision().retryWaitSeconds, 12);
  EXPECT_EQ(policy.decide(retryErrorOf(11)), 0);
  EXPECT_EQ(policy.decision().retryWaitSeconds, 0);
}

TEST(RetryPolicyTest, FileSystemErrorsMapToPublicCodes) {
  struct Case {
    int64_t code;
    int32_t errorType;
    bool userRetryable;
    std::string message;
  };
  const std::string access =
      "Access is denied to read or write the file (or directory) at the given location: /p";
  const std::string badPath =
      "The path used is invalid or unavailable and hence operation is not permitted at this "
      "path:/p";
  const std::string full = "The disk is full to create file at:/p";
  const std::string other = "There is some error in handling the file system.";
  const Case cases[] = {
      {EACCES, -20, true, access},  {EPERM, -20, true, access},  {EROFS, -20, true, access},
      {513, -20, true, access},     {514, -80, true, badPath},   {ENAMETOOLONG, -80, true, badPath},
      {EINVAL, -80, true, badPath}, {10020, -30, true, full},    {ENOSPC, -30, true, full},
      {EDQUOT, -30, true, full},    {ENOENT, -70, false, other}, {10030, -70, false, other},
  };
  for (const auto& c : cases) {
    DLEErrorInfo info;
    RetryPolicy::mapFileSystemError(c.code, "/p", info);
    EXPECT_EQ(info.errorType, c.errorType) << c.code;
    EXPECT_EQ(info.userRetryable, c.userRetryable) << c.code;
    EXPECT_EQ(info.message, c.message) << c.code;
    EXPECT_EQ(info.extendedErrorCode, c.code);
    EXPECT_EQ(info.recoveryAction, 0);
  }

  // A type-1 error carries the mapping without a path.
  FakeRandom random;
  RetryPolicy policy(random);
  EXPECT_EQ(policy.decide(retryErrorOf(1, 10020)), 0);
  EXPECT_EQ(policy.decision().errorType, -30);
  EXPECT_EQ(policy.decision().message, "The disk is full to create file at:");
  EXPECT_EQ(policy.decide(retryErrorOf(1, 2)), 0);
  EXPECT_EQ(policy.decision().errorType, -70);
  EXPECT_FALSE(policy.decision().userRetryable);
}

TEST(RetryPolicyTest, JobFatalTypesAndFileFailureClassification) {
  for (int32_t type = 0; type <= 20; ++type)
    EXPECT_EQ(RetryPolicy::isJobFatalType(type), type == 4 || type == 5 || type == 6 || type == 10)
        << type;
  FakeQuotaProvider quota;
  EXPECT_EQ(RetryPolicy::classifyFileFailure("/x", quota), 10030);
  quota.freeBytesValue = 0;
  EXPECT_EQ(RetryPolicy::classifyFileFailure("/x", quota), 10020);
}

}  // namespace
}  // namespace zevado
