#pragma once
// A download state wired to test doubles: a scripted server and communicators,
// a fake session, clock, quota and random source, and a private target folder.
// The test fills `input`, then calls make() (and prepare() for a run).

#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "download/DownloadGlobalData.h"
#include "download/tests/support/FakeClock.h"
#include "download/tests/support/FakeQuotaProvider.h"
#include "download/tests/support/FakeRandom.h"
#include "download/tests/support/ScriptedCommunicator.h"
#include "download/tests/support/TempDir.h"

namespace zevado::testing {

// The bytes of a test file: byte i is i % 251, so misplaced bytes show.
inline std::string patternBytes(uint64_t size, uint64_t offset = 0) {
  std::string period(251, '\0');
  for (uint64_t i = 0; i < 251; ++i) period[i] = static_cast<char>((offset + i) % 251);
  std::string bytes;
  bytes.reserve(size + 251);
  while (bytes.size() < size) bytes += period;
  bytes.resize(size);
  return bytes;
}

// The whole file in one read ("" when it cannot be read).
inline std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return {};
  std::string bytes(static_cast<size_t>(in.tellg()), '\0');
  in.seekg(0);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

// FNV-1a of the bytes: lets a test compare a segment's bytes without copying them.
inline uint64_t bytesDigest(const void* data, uint64_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  uint64_t hash = 1469598103934665603ull;
  for (uint64_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 1099511628211ull;
  return hash;
}
inline uint64_t bytesDigest(const std::string& bytes) {
  return bytesDigest(bytes.data(), bytes.size());
}

// Records every event with its segment (DLE_EVENT_VALIDATE_SEGMENT and DLE_EVENT_SEGMENT_WRITTEN)
// in arrival order, and answers DLE_EVENT_VALIDATE_SEGMENT and DLE_EVENT_SEGMENT_WRITTEN with the
// configured results.
class RecordingListener : public IDleIntercept {
 public:
  struct Event {
    int32_t type;
    uint64_t segmentIndex;
    uint64_t segmentLength;
    std::string text;     // DLE_EVENT_ETAG
    uint64_t digest = 0;  // DLE_EVENT_VALIDATE_SEGMENT and DLE_EVENT_SEGMENT_WRITTEN: bytesDigest
                          // of the segment's bytes
  };
  int32_t onEvent(int32_t eventType, const void* data, uint64_t size) override {
    Event event{eventType, 0, 0, {}};
    if ((eventType == DLE_EVENT_VALIDATE_SEGMENT || eventType == DLE_EVENT_SEGMENT_WRITTEN) &&
        size == sizeof(DLESegmentInfo)) {
      const auto* info = static_cast<const DLESegmentInfo*>(data);
      event.segmentIndex = info->segmentIndex;
      event.segmentLength = info->segmentLength;
      if (info->buffer != nullptr) event.digest = bytesDigest(info->buffer, info->segmentLength);
    } else if (data != nullptr && eventType == DLE_EVENT_ETAG) {
      event.text.assign(static_cast<const char*>(data), size);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(event);
    if (eventType == DLE_EVENT_VALIDATE_SEGMENT && rejectValidation > 0) {
      --rejectValidation;
      return 1;
    }
    if (eventType == DLE_EVENT_SEGMENT_WRITTEN && rejectWritten > 0) {
      --rejectWritten;
      return 1;
    }
    return 0;
  }
  std::vector<Event> events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  std::vector<Event> eventsOf(int32_t type) {
    std::vector<Event> out;
    for (auto& e : events())
      if (e.type == type) out.push_back(e);
    return out;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.clear();
  }

  int rejectValidation = 0;  // that many event-2 answers are "invalid"
  int rejectWritten = 0;     // that many event-3 answers are "invalid"

 private:
  std::mutex mutex_;
  std::vector<Event> events_;
};

// The fixed segments of a prepared run, as the manager cuts them, each with a
// job queued at the back of the download queue. Returns the segment count.
inline int64_t createSegmentsAndJobs(DownloadGlobalData& data) {
  uint64_t size = data.settings().preference.segmentSize;
  uint64_t bytes = data.bytesToDownload();
  uint64_t whole = bytes / size;
  data.segmentPool().allocatePool(whole + 1);
  int64_t count = 0;
  for (uint64_t i = 0; i <= whole; ++i) {
    uint64_t length = i < whole ? size : bytes - whole * size;
    if (length == 0) break;
    SegmentPool::SegmentPtr segment;
    data.segmentPool().createAndGetSegmentFromPool(i, &segment);
    segment->set(data.downloadStart() + i * size, length, i);
    data.createAndAddDownloadingJob(&data, segment, i, 0, false);
    ++count;
  }
  data.setSegmentsRemaining(count);
  return count;
}

// The placeholder segment and job of a single stream.
inline void createSingleStreamSegment(DownloadGlobalData& data) {
  data.segmentPool().allocatePool(1);
  SegmentPool::SegmentPtr segment;
  data.segmentPool().createAndGetSegmentFromPool(0, &segment);
  segment->set(0, 0, 0);
  data.createAndAddDownloadingJob(&data, segment, 0, 0, false);
  data.setSegmentsRemaining(1);
}

class DownloadFixture {
 public:
  explicit DownloadFixture(Clock* clock = nullptr) : clock_(clock ? clock : &fakeClock) {
    input.serverfullpath = "http://files.test/dir/file.bin";
    input.targetFolder = dir.path() + "/out";
  }

  // A new download state (a second one over the same files acts as a later run).
  DownloadGlobalData& make() {
    auto owned = std::make_unique<FakeDownloadSession>();
    session = owned.get();
    data = std::make_unique<DownloadGlobalData>(factory, std::move(owned), *clock_, random, quota);
    data->addDLEIntercept(DLE_EVENT_ETAG, &listener);
    data->addDLEIntercept(DLE_EVENT_VALIDATE_SEGMENT, &listener);
    data->addDLEIntercept(DLE_EVENT_SEGMENT_WRITTEN, &listener);
    return *data;
  }
  // make(), initialize and prepare a run; false when any step fails.
  bool prepare() {
    make();
    return data->initialize(input) && data->initializeFileDownload();
  }

  std::string outputPath() const { return data->outputPath(); }
  std::string resumePath() const { return data->resumePath(); }
  std::string finalPath() const { return data->finalPath(""); }

  int64_t createSegmentsAndJobs() { return testing::createSegmentsAndJobs(*data); }
  void createSingleStreamSegment() { testing::createSingleStreamSegment(*data); }
  // Runs queued jobs on this thread until both queues are empty, serialization
  // jobs first, handing unfinished jobs back as a worker does (a failed one
  // reset, one in its error state dropped); returns the download results.
  std::vector<JobRunResult> drain(int maxJobs = 1000) {
    std::vector<JobRunResult> results;
    for (int n = 0; n < maxJobs; ++n) {
      std::unique_ptr<BaseJob> job;
      if (data->popNextJob(&job, SERIALIZATION_QUEUE)) {
        if (job->run(0) != JOB_DONE) data->enqueueJobAtFront(std::move(job), SERIALIZATION_QUEUE);
        continue;
      }
      if (!data->popNextJob(&job, DOWNLOAD_QUEUE)) break;
      JobRunResult result = job->run(0);
      results.push_back(result);
      if (result == JOB_DONE) continue;
      if (result == JOB_FAILED) {
        job->resetJob();
        if (job->state() == ERROR_STATE) continue;
      }
      data->enqueueJobAtFront(std::move(job), DOWNLOAD_QUEUE);
    }
    return results;
  }

  TempDir dir;
  FakeClock fakeClock;
  FakeQuotaProvider quota;
  FakeRandom random;
  FakeHttpServer server;
  ScriptedCommunicatorFactory factory{server};
  RecordingListener listener;
  DLEInputStructure input;
  FakeDownloadSession* session = nullptr;
  std::unique_ptr<DownloadGlobalData> data;

 private:
  Clock* clock_;
};

}  // namespace zevado::testing
