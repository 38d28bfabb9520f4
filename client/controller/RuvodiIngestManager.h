#pragma once
// Delivers the library's ingest events to the ingest service: a process-wide
// manager with one worker thread ("ProcessRuvodiIngestEvents"). Factories
// append events to a bounded queue (1001, the oldest dropped); the worker
// gathers batches of at most 10, posts a batch once it holds 10 or once a
// partly filled batch has waited the batch wait (300 s) without a new event,
// and otherwise waits for events up to the idle wait (one hour). A batch whose
// post fails is dropped. A settings file in the library's data folder,
// "RuvodiClient_Ingest.ruvodiconfig" with {"disableIngestService": true},
// switches posting off.
//
// State (process-wide): 0 Initialization, 1 Running, 2 Pause, 3 Shutdown,
// 4 disabled. Only state 1 accepts events.
//
// Threads and locks: producers take only the queue lock, briefly, and never
// wait for the network; the worker reads the queue and the state under the
// queue lock and waits on a condition variable tied to it, so a wake-up is
// never lost; it holds no lock while it posts (its own principal and proxy
// reads may report storage events). Enqueue, Shutdown and the destructor
// change the queue or the state under the queue lock before they notify.
// Shutdown detaches the instance under the instance lock and destroys it
// after releasing it; the destruction waits for the worker, which ends after
// a post in progress.

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "client/controller/RuvodiIngestEvent.h"

namespace zaruz::ruvodi::internal {

class RuvodiIngestManager {
 public:
  enum State : int32_t { kInitialization = 0, kRunning = 1, kPause = 2, kShutdown = 3, kDisabled = 4 };
  // Results of a post.
  enum PostResult : int { kPosted = 0, kNoRequest = 2, kRequestFailed = 3, kRejected = 4, kNoConfiguration = 5 };

  using Batch = std::vector<std::shared_ptr<RuvodiIngestEvent>>;

  static constexpr size_t kQueueBound = 1001;
  static constexpr size_t kBatchSize = 10;
  static constexpr int kPostTimeoutSeconds = 60;
  static constexpr std::chrono::milliseconds kDefaultBatchWait{300000};
  static constexpr std::chrono::milliseconds kDefaultIdleWait{3600000};

  // The controller's start: modes 1 and 5 read the settings file and start
  // the worker unless it disables the service (state 4); any other mode sets
  // state 4. Stores the mode in RuvodiIngestConfig in every case.
  static void StartIngest(int32_t operatingMode);
  static void LoadIngestSettings();
  // State 3, the waiters woken, the instance destroyed (after its worker
  // ended) and the ingest calls' sink removed.
  static void Shutdown();

  static std::shared_ptr<RuvodiIngestManager> GetInstance();
  static bool IsRunning();
  static int32_t GetState();
  static std::string GetStateText(int32_t state);
  static bool IsDisabled();

  static void AddEvent(const std::shared_ptr<RuvodiIngestEvent>& event);
  static void Enqueue(const std::shared_ptr<RuvodiIngestEvent>& event);
  static void ForcePost(const std::shared_ptr<RuvodiIngestEvent>& event);
  // The queued events, oldest first.
  static Batch QueuedEvents();

  static std::string GetEventRequestBody(const Batch& batch);
  static int PostRuvodiIngestEventToPulsewell(const std::string& body);
  // The "message" of {"error-response": {"message": ...}}; "" otherwise.
  static std::string ParseIngestErrorResponse(const std::string& body);

  // Test seams, process-wide: the two waits of the worker (the values above
  // by default; read at every wait), and the state and disabled flag back to
  // their values at process start (only while no instance exists).
  static void SetWaits(std::chrono::milliseconds batchWait, std::chrono::milliseconds idleWait);
  static void ResetForTesting();

  // Starts the worker unless it runs already or the service is disabled.
  void StartIngestService();
  // Drops the repeated principal and proxy reads from the batch (see the
  // worker's rules) and notes the reads it saw; whether the batch still holds
  // events.
  bool FilterRepeatedReads(Batch& batch);

  RuvodiIngestManager();
  ~RuvodiIngestManager();
  RuvodiIngestManager(const RuvodiIngestManager&) = delete;
  RuvodiIngestManager& operator=(const RuvodiIngestManager&) = delete;

 private:
  void ProcessRuvodiIngestEvents();
  static void CleanEventQ();
  static void ForcePostRuvodiIngestEvents(const std::shared_ptr<RuvodiIngestEvent>& event);
  static void LogPostOutcome(const char* method, int result);

  // Touched by the worker, and by StartIngestService before it exists.
  bool principalReadReported_ = false;
  bool proxyReadReported_ = false;
  std::future<void> worker_;
};

}  // namespace zaruz::ruvodi::internal
