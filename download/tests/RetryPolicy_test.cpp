#include "download/RetryPolicy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>

#include "download/DownloadJob.h"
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
      {ERROR_TYPE_NONE, ERROR_NONE, true, ACTION_NONE},
      {ERROR_FILE_ACCESS_DENIED, ERROR_WRITE_PERMISSION, true, ACTION_PAUSE},
      {ERROR_FILE_DISK_FULL, ERROR_OUTPUT_DISK_FULL, true, ACTION_PAUSE},
      {ERROR_HTTP_REQUEST_FAILED, ERROR_HTTP_FAILURE, false, ACTION_FATAL},
      {ERROR_HTTP_FATAL, ERROR_HTTP_FAILURE, false, ACTION_FATAL},
      {ERROR_HTTP_NOT_FOUND, ERROR_HTTP_INVALID_URL, false, ACTION_FATAL},
      {ERROR_HTTP_SERVER_UNREACHABLE, ERROR_NETWORK_UNAVAILABLE, true, ACTION_RETRY_NOW},
      {ERROR_HTTP_CONNECTION_ERR, ERROR_SERVER_UNRESPONSIVE, true, ACTION_RETRY_NOW},
      {http_timeout_error, ERROR_SERVER_UNRESPONSIVE, true, ACTION_RETRY_NOW},
      {ERROR_HTTP_AUTHENTICATION, ERROR_CLIENT_AUTHENTICATION_REQUIRED, false, ACTION_FATAL},
      {ERROR_HTTP_PROXY_AUTHENTICATION, ERROR_PROXY_AUTHENTICATION_REQUIRED, true, ACTION_PAUSE},
      {ERROR_HTTP_INTERMITTENT, ERROR_HTTP_FAILURE, true, ACTION_RETRY_NOW},
      {http_backoff_error, ERROR_HTTP_FAILURE, true, ACTION_WAIT_AND_RETRY},
      {ERROR_HTTP_PARSE_FAILURE, ERROR_HTTP_FAILURE, true, ACTION_RETRY_NOW},
      {ERROR_HTTP_REDIRECTION_LOOP, ERROR_HTTP_FAILURE, false, ACTION_FATAL},
      {ERROR_DEAD_CONNECTIONS, ERROR_SERVER_UNRESPONSIVE, true, ACTION_PAUSE},
      {ERROR_HTTP_STREAM_UNKNOWN, ERROR_HTTP_FAILURE, false, ACTION_FATAL},
      {ERROR_SEGMENT_VALIDATION_FAILURE, ERROR_DOWNLOAD_FILE_INVALID, true, ACTION_RETRY_NOW},
      {ERROR_HTTP_INTERNAL, ERROR_HTTP_FAILURE, false, ACTION_FATAL},
      {20, ERROR_HTTP_FAILURE, false, ACTION_FATAL},
      {99, ERROR_HTTP_FAILURE, false, ACTION_FATAL},
      {-3, ERROR_HTTP_FAILURE, false, ACTION_FATAL},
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
  for (int32_t type : {ERROR_HTTP_CONNECTION_ERR, http_timeout_error, ERROR_HTTP_INTERMITTENT,
                       ERROR_HTTP_PARSE_FAILURE}) {
    EngineLogCapture log;
    FakeRandom random;
    RetryPolicy policy(random);
    for (int i = 1; i <= 12; ++i)
      EXPECT_EQ(policy.decide(retryErrorOf(type)), ACTION_RETRY_NOW) << type << " " << i;
    EXPECT_EQ(policy.decide(retryErrorOf(type)), ACTION_PAUSE) << type;
    EXPECT_EQ(policy.typeCount(type), 0u);
    EXPECT_EQ(policy.decide(retryErrorOf(type)), ACTION_RETRY_NOW) << type;
    const char* name = type == ERROR_HTTP_CONNECTION_ERR ? "ERROR_HTTP_CONNECTION_ERR"
                       : type == http_timeout_error      ? "http_timeout_error"
                                                         : "ERROR_HTTP_INTERMITTENT";
    EXPECT_TRUE(log.contains(std::string("Retry count overshoot for ") + name + " - 13")) << type;
  }
}

TEST(RetryPolicyTest, UnreachableServerPausesFromTheThirteenthOn) {
  EngineLogCapture log;
  FakeRandom random;
  RetryPolicy policy(random);
  for (int i = 1; i <= 12; ++i)
    EXPECT_EQ(policy.decide(retryErrorOf(ERROR_HTTP_SERVER_UNREACHABLE)), ACTION_RETRY_NOW);
  for (int i = 13; i <= 16; ++i)
    EXPECT_EQ(policy.decide(retryErrorOf(ERROR_HTTP_SERVER_UNREACHABLE)), ACTION_PAUSE) << i;
  EXPECT_EQ(policy.typeCount(ERROR_HTTP_SERVER_UNREACHABLE), 16u);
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
      {0, 0, ACTION_WAIT_AND_RETRY, 10},
      {0, 0, ACTION_WAIT_AND_RETRY, 30},
      {0, 0, ACTION_PAUSE, 0},  // third pauses, count restarts
      {4, 0, ACTION_WAIT_AND_RETRY, 14},
      {9, 0, ACTION_WAIT_AND_RETRY, 39},
      {7, 0, ACTION_PAUSE, 0},  // largest draws
      {12, 13, ACTION_WAIT_AND_RETRY, 13},
      {13, 120, ACTION_WAIT_AND_RETRY, 120},
      {0, 0, ACTION_PAUSE, 0},  // the server's Retry-After
      {5, 11, ACTION_WAIT_AND_RETRY, 11},
      {5, 30, ACTION_WAIT_AND_RETRY, 30},
      {0, 500, ACTION_PAUSE, 0},  // also when shorter
      {0, 1, ACTION_WAIT_AND_RETRY, 1},
      {0, 1, ACTION_WAIT_AND_RETRY, 1},
      {0, 0, ACTION_PAUSE, 0},
  };
  // Only decisions that wait draw a number.
  std::vector<uint32_t> consumed;
  for (const auto& s : steps)
    if (s.action == ACTION_WAIT_AND_RETRY) consumed.push_back(s.draw);
  FakeRandom replay(consumed);
  RetryPolicy backoff(replay);
  EngineLogCapture log;
  int row = 0;
  for (const auto& s : steps) {
    ++row;
    EXPECT_EQ(backoff.decide(retryErrorOf(http_backoff_error, 503, s.retryAfter)), s.action)
        << "row " << row;
    DLEErrorInfo info;
    backoff.copyDecision(info);
    EXPECT_EQ(info.retryWaitSeconds, s.wait) << "row " << row;
    EXPECT_EQ(info.errorType, ERROR_HTTP_FAILURE);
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
    EXPECT_EQ(policy.decide(retryErrorOf(ERROR_SEGMENT_VALIDATION_FAILURE, 417, 0, 5)),
              ACTION_RETRY_NOW)
        << i;
  EXPECT_EQ(policy.decide(retryErrorOf(ERROR_SEGMENT_VALIDATION_FAILURE, 417, 0, 3)),
            ACTION_RETRY_NOW);
  EXPECT_EQ(policy.decide(retryErrorOf(ERROR_SEGMENT_VALIDATION_FAILURE, 417, 0, 5)), ACTION_FATAL);
  DLEErrorInfo info;
  policy.copyDecision(info);
  EXPECT_EQ(info.errorType, ERROR_DOWNLOAD_FILE_INVALID);
  EXPECT_TRUE(info.userRetryable);
  EXPECT_EQ(policy.segmentCount(5), 0u);
  EXPECT_EQ(policy.segmentCount(3), 1u);
  EXPECT_EQ(policy.decide(retryErrorOf(ERROR_SEGMENT_VALIDATION_FAILURE, 417, 0, 5)),
            ACTION_RETRY_NOW);
  EXPECT_TRUE(log.contains("Retry count overshoot for ERROR_SEGMENT_VALIDATION_FAILURE - 11"));

  policy.clearTypeCounts();  // segment counts survive
  EXPECT_EQ(policy.typeCount(ERROR_SEGMENT_VALIDATION_FAILURE), 0u);
  EXPECT_EQ(policy.segmentCount(3), 1u);
}

TEST(RetryPolicyTest, DataArrivingResetsOnlyTheIntermittentCounts) {
  EngineLogCapture log;
  FakeRandom random;
  RetryPolicy policy(random);
  for (int32_t type : {ERROR_HTTP_SERVER_UNREACHABLE, ERROR_HTTP_CONNECTION_ERR, http_timeout_error,
                       ERROR_HTTP_INTERMITTENT, http_backoff_error, ERROR_HTTP_PARSE_FAILURE})
    policy.decide(retryErrorOf(type));
  policy.decide(retryErrorOf(ERROR_HTTP_CONNECTION_ERR));
  policy.resetIntermittentCounts();
  for (int32_t type : {ERROR_HTTP_CONNECTION_ERR, http_timeout_error, ERROR_HTTP_INTERMITTENT,
                       ERROR_HTTP_PARSE_FAILURE})
    EXPECT_EQ(policy.typeCount(type), 0u) << type;
  EXPECT_EQ(policy.typeCount(ERROR_HTTP_SERVER_UNREACHABLE), 1u);
  EXPECT_EQ(policy.typeCount(http_backoff_error), 1u);
  EXPECT_TRUE(log.contains("resetting intermitent error 8 from to 2 to 0"));
  EXPECT_TRUE(log.contains("resetting intermitent error 14 from to 1 to 0"));

  // A connection error after data arrived counts from 1 again.
  for (int i = 1; i <= 12; ++i) policy.decide(retryErrorOf(ERROR_HTTP_CONNECTION_ERR));
  policy.resetIntermittentCounts();
  EXPECT_EQ(policy.decide(retryErrorOf(ERROR_HTTP_CONNECTION_ERR)), ACTION_RETRY_NOW);
  EXPECT_EQ(policy.typeCount(ERROR_HTTP_CONNECTION_ERR), 1u);
}

DownloadError segmentErrorOf(int32_t type, uint64_t segment, uint64_t bytesReached) {
  DownloadError e = retryErrorOf(type, 0, 0, segment);
  e.fromSegment = true;
  e.bytesReached = bytesReached;
  return e;
}

// A segment asked for again from its first byte that breaks at the same place
// every time, while data flowing meanwhile resets the type counts: its 13th
// failure pauses with its type's decision. Getting a chunk further, or
// completing, starts its count again; other segments keep their own.
TEST(RetryPolicyTest, ASegmentThatGetsNoFurtherPausesAtItsThirteenthFailure) {
  for (int32_t type : {ERROR_HTTP_CONNECTION_ERR, http_timeout_error, ERROR_HTTP_INTERMITTENT,
                       ERROR_HTTP_PARSE_FAILURE}) {
    EngineLogCapture log;
    FakeRandom random;
    RetryPolicy policy(random);
    for (int i = 1; i <= 12; ++i) {
      EXPECT_EQ(policy.decide(segmentErrorOf(type, 4, 300000)), ACTION_RETRY_NOW)
          << type << " " << i;
      policy.resetIntermittentCounts();  // the chunks handed over before each break
    }
    // Not getting as far as before is no progress either.
    EXPECT_EQ(policy.decide(segmentErrorOf(type, 4, 1000)), ACTION_PAUSE) << type;
    DLEErrorInfo info;
    policy.copyDecision(info);
    EXPECT_EQ(info.errorType, type == ERROR_HTTP_CONNECTION_ERR || type == http_timeout_error
                                  ? ERROR_SERVER_UNRESPONSIVE
                                  : ERROR_HTTP_FAILURE)
        << type;
    EXPECT_TRUE(info.userRetryable);
    EXPECT_EQ(policy.segmentFailureCount(4), 0u) << "the count restarts at the pause";
    EXPECT_TRUE(log.contains("Retry count overshoot for segment 4 - 13")) << type;
  }

  FakeRandom random;
  RetryPolicy policy(random);
  for (int i = 1; i <= 12; ++i) policy.decide(segmentErrorOf(ERROR_HTTP_CONNECTION_ERR, 4, 300000));
  policy.decide(segmentErrorOf(ERROR_HTTP_CONNECTION_ERR, 7, 0));
  EXPECT_EQ(policy.segmentFailureCount(4), 12u);
  EXPECT_EQ(policy.segmentFailureCount(7), 1u);
  policy.resetIntermittentCounts();
  // A whole chunk further than the failure last counted: counted from 1 again.
  EXPECT_EQ(policy.decide(segmentErrorOf(ERROR_HTTP_CONNECTION_ERR, 4,
                                         300000 + kSerializationChunkBytes)),
            ACTION_RETRY_NOW);
  EXPECT_EQ(policy.segmentFailureCount(4), 1u);
  for (int i = 2; i <= 12; ++i) policy.decide(segmentErrorOf(ERROR_HTTP_CONNECTION_ERR, 4, 0));
  policy.resetIntermittentCounts();
  policy.segmentCompleted(4);
  EXPECT_EQ(policy.segmentFailureCount(4), 0u);
  EXPECT_EQ(policy.decide(segmentErrorOf(ERROR_HTTP_CONNECTION_ERR, 4, 0)), ACTION_RETRY_NOW);
  EXPECT_EQ(policy.segmentFailureCount(7), 1u);
  // A run's start clears the type counts, not a segment's.
  policy.clearTypeCounts();
  EXPECT_EQ(policy.segmentFailureCount(4), 1u);
  // An error that names no segment's request counts for none.
  policy.decide(retryErrorOf(ERROR_HTTP_CONNECTION_ERR, 0, 0, 4));
  EXPECT_EQ(policy.segmentFailureCount(4), 1u);
}

// What counts as a segment's progress: a failure that held at least one whole
// hand-over chunk more of the segment than the failure last counted as
// progress. Each row is one segment's failures, the bytes each one held;
// every failure comes after a chunk was handed over (the type counts start
// again), so only the segment's own count can end them.
TEST(RetryPolicyTest, OnlyAWholeChunkFurtherCountsAsProgress) {
  constexpr uint64_t kChunk = kSerializationChunkBytes;
  constexpr uint64_t kDefaultSegment = 8 * kChunk;  // 2 MiB
  struct Row {
    const char* name;
    uint64_t (*reached)(uint64_t answer);  // the bytes held at the answer (from 1)
    uint64_t pausedBy;                     // the answer that pauses; 0: none of 300
  };
  const Row rows[] = {
      {"the same place", [](uint64_t) -> uint64_t { return 300000; }, 13},
      {"one byte later each time", [](uint64_t n) -> uint64_t { return 300000 + n; }, 13},
      {"one byte later each time, below one chunk",
       [](uint64_t n) -> uint64_t { return 1000 + n; }, 13},
      {"a whole chunk later each time",
       [](uint64_t n) -> uint64_t { return 1000 + n * kChunk; }, 0},
      // Never a chunk beyond the answer before it, but one beyond the mark at
      // every second answer.
      {"a chunk less one byte later each time",
       [](uint64_t n) -> uint64_t { return 300000 + n * (kChunk - 1); }, 0},
      // Twelve failures at each chunk's start, then on to the next: the most
      // answers a default segment's cut answers can take.
      {"the longest road through a default segment",
       [](uint64_t n) -> uint64_t { return std::min((n - 1) / 12, uint64_t{7}) * kChunk; },
       12 * (kDefaultSegment / kChunk) + 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeRandom random;
    RetryPolicy policy(random);
    uint64_t pausedBy = 0;
    for (uint64_t n = 1; n <= 300 && pausedBy == 0; ++n) {
      int32_t action = policy.decide(segmentErrorOf(ERROR_HTTP_CONNECTION_ERR, 4, row.reached(n)));
      policy.resetIntermittentCounts();
      if (action == ACTION_PAUSE) {
        pausedBy = n;
      } else {
        EXPECT_EQ(action, ACTION_RETRY_NOW) << n;
      }
    }
    EXPECT_EQ(pausedBy, row.pausedBy);
  }
}

TEST(RetryPolicyTest, WaitBelongsOnlyToTheDecisionThatAsksForIt) {
  FakeRandom random({2});
  RetryPolicy policy(random);
  EXPECT_EQ(policy.decide(retryErrorOf(http_backoff_error)), ACTION_WAIT_AND_RETRY);
  EXPECT_EQ(policy.decision().retryWaitSeconds, 12);
  EXPECT_EQ(policy.decide(retryErrorOf(ERROR_HTTP_PROXY_AUTHENTICATION)), ACTION_PAUSE);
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
      {EACCES, ERROR_WRITE_PERMISSION, true, access},
      {EPERM, ERROR_WRITE_PERMISSION, true, access},
      {EROFS, ERROR_WRITE_PERMISSION, true, access},
      {513, ERROR_WRITE_PERMISSION, true, access},
      {514, ERROR_BAD_PATH_NAME, true, badPath},
      {ENAMETOOLONG, ERROR_BAD_PATH_NAME, true, badPath},
      {EINVAL, ERROR_BAD_PATH_NAME, true, badPath},
      {kFileErrorNoSpace, ERROR_OUTPUT_DISK_FULL, true, full},
      {ENOSPC, ERROR_OUTPUT_DISK_FULL, true, full},
      {EDQUOT, ERROR_OUTPUT_DISK_FULL, true, full},
      {ENOENT, ERROR_FILE_HANDLING, false, other},
      {kFileErrorOther, ERROR_FILE_HANDLING, false, other},
  };
  for (const auto& c : cases) {
    DLEErrorInfo info;
    RetryPolicy::mapFileSystemError(c.code, "/p", info);
    EXPECT_EQ(info.errorType, c.errorType) << c.code;
    EXPECT_EQ(info.userRetryable, c.userRetryable) << c.code;
    EXPECT_EQ(info.message, c.message) << c.code;
    EXPECT_EQ(info.extendedErrorCode, c.code);
    EXPECT_EQ(info.recoveryAction, ACTION_PAUSE);
  }

  // An ERROR_FILE_SYSTEM error carries the mapping without a path.
  FakeRandom random;
  RetryPolicy policy(random);
  EXPECT_EQ(policy.decide(retryErrorOf(ERROR_FILE_SYSTEM, kFileErrorNoSpace)), ACTION_PAUSE);
  EXPECT_EQ(policy.decision().errorType, ERROR_OUTPUT_DISK_FULL);
  EXPECT_EQ(policy.decision().message, "The disk is full to create file at:");
  EXPECT_EQ(policy.decide(retryErrorOf(ERROR_FILE_SYSTEM, 2)), ACTION_PAUSE);
  EXPECT_EQ(policy.decision().errorType, ERROR_FILE_HANDLING);
  EXPECT_FALSE(policy.decision().userRetryable);
}

TEST(RetryPolicyTest, JobFatalTypesAndFileFailureClassification) {
  for (int32_t type = 0; type <= 20; ++type)
    EXPECT_EQ(RetryPolicy::isJobFatalType(type),
              type == ERROR_HTTP_REQUEST_FAILED || type == ERROR_HTTP_FATAL ||
                  type == ERROR_HTTP_NOT_FOUND || type == ERROR_HTTP_AUTHENTICATION)
        << type;
  FakeQuotaProvider quota;
  EXPECT_EQ(RetryPolicy::classifyFileFailure("/x", quota), kFileErrorOther);
  quota.freeBytesValue = 0;
  EXPECT_EQ(RetryPolicy::classifyFileFailure("/x", quota), kFileErrorNoSpace);
}

}  // namespace
}  // namespace zevado
