#pragma once
// Events a listener receives and the binary records that come with them.
// Records are plain host-endian structs with natural alignment; their sizes
// and field offsets are part of the contract and fixed below.

#include <cstddef>
#include <cstdint>

namespace zevado {

enum DLEEventType : int32_t {
  DLE_EVENT_ETAG = 1,              // text "The value of ETAG for the file is <etag>"
  DLE_EVENT_VALIDATE_SEGMENT = 2,  // DLESegmentInfo: a segment fully received
  DLE_EVENT_SEGMENT_WRITTEN = 3,   // DLESegmentInfo: a segment on disk
  DLE_EVENT_COMPLETE = 4,          // text: the final path
  DLE_EVENT_STARTED = 6,           // no data (null, 0)
  DLE_EVENT_ERROR = 7,             // DLEErrorInfo
  DLE_EVENT_PROGRESS = 8,          // DLEProgress
  DLE_EVENT_QUEUE_SIZES = 9,       // DLEQueueSizes
  DLE_EVENT_THREAD_STATE = 10,     // DLEThreadState, once per downloader thread
  DLE_EVENT_ADAPTIVE_STATE = 11,   // DLEAdaptiveState
};

// A listener result that ends the delivery of the event to later listeners.
constexpr int32_t DLE_STOP_DELIVERY = -5;

struct DLESegmentInfo {
  uint64_t segmentLength;  // bytes of the segment
  uint64_t segmentIndex;   // 0-based
  uint8_t* buffer;         // segmentLength bytes
};
static_assert(sizeof(DLESegmentInfo) == 24);
static_assert(offsetof(DLESegmentInfo, segmentIndex) == 8);
static_assert(offsetof(DLESegmentInfo, buffer) == 16);

struct DLEProgress {
  uint64_t bytesWritten;  // bytes on disk, including those found at resume
  int32_t reserved;       // always 0
  int32_t downloadState;  // the file download manager's state
};

// DLEProgress::downloadState once the file is complete.
constexpr int32_t DLE_DOWNLOAD_STATE_COMPLETE = 5;
static_assert(sizeof(DLEProgress) == 16);
static_assert(offsetof(DLEProgress, reserved) == 8);
static_assert(offsetof(DLEProgress, downloadState) == 12);

struct DLEQueueSizes {
  int32_t serializationQueueLength;
  int32_t activeDownloaderThreads;
  int32_t downloadQueueLength;
};
static_assert(sizeof(DLEQueueSizes) == 12);
static_assert(offsetof(DLEQueueSizes, activeDownloaderThreads) == 4);
static_assert(offsetof(DLEQueueSizes, downloadQueueLength) == 8);

struct DLEThreadState {
  int32_t threadNumber;
  int32_t threadState;     // the worker thread's state
  uint64_t bytesReceived;  // by that thread in this run
};
static_assert(sizeof(DLEThreadState) == 16);
static_assert(offsetof(DLEThreadState, threadState) == 4);
static_assert(offsetof(DLEThreadState, bytesReceived) == 8);

// The adaptive controller's state after a step. The three names point to
// static texts ("DAMP", "NOP", "EXCITE", "PROBE_EXCITE", "PROBE_DAMP") that
// outlive every event; the divergence text is held in the record.
struct DLEAdaptiveState {
  uint64_t meanRate;
  uint64_t previousMean;
  uint64_t variance;
  const char* stateName;
  const char* secondStateName;
  const char* backlogStateName;
  char divergenceText[32];  // zero-terminated
  bool changed;
};
static_assert(sizeof(DLEAdaptiveState) == 88);
static_assert(offsetof(DLEAdaptiveState, stateName) == 24);
static_assert(offsetof(DLEAdaptiveState, divergenceText) == 48);
static_assert(offsetof(DLEAdaptiveState, changed) == 80);

}  // namespace zevado
