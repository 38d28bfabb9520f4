/*
 * Builds a FileDownloadManager whose network side is the fake server and whose events land in a
 * log that tests query or wait on. A test first adjusts input and the doubles, then calls make()
 * or ready(), and then acts on the manager. The doubles stay public members, so the test can
 * change the server's behaviour or read counters while the manager works. Events may arrive on
 * another thread while the test waits, so EventLog guards its list with a mutex.
 */
#pragma once
// A file download manager over test doubles: the scripted server and
// communicators, a fake session, random source and quota, a clock the test
// chooses, and a private target folder. A listener records every event.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "download/FileDownloadManager.h"
#include "download/tests/support/DownloadFixture.h"
#include "download/tests/support/FakeQuotaProvider.h"
#include "download/tests/support/FakeRandom.h"
#include "download/tests/support/ScriptedCommunicator.h"
#include "download/tests/support/TempDir.h"
#include "testbed/Eventually.h"

namespace zevado::testing {

// Every event with the records a test looks at.
class EventLog : public IDleIntercept {
 public:
  struct Event {
    int32_t type = 0;
    DLEProgress progress{};   // 8
    DLEErrorInfo error;       // 7
    DLEQueueSizes queues{};   // 9
    DLEThreadState thread{};  // 10
    std::string text;         // 4
  };

  int32_t onEvent(int32_t type, const void* data, uint64_t size) override {
    Event event;
    event.type = type;
    // A record is copied only if its size matches the struct. On a mismatch the event is still
    // logged by type, with its record left at the defaults.
    if (type == DLE_EVENT_PROGRESS && size == sizeof(DLEProgress))
      event.progress = *static_cast<const DLEProgress*>(data);
    if (type == DLE_EVENT_ERROR && size == sizeof(DLEErrorInfo))
      event.error = *static_cast<const DLEErrorInfo*>(data);
    if (type == DLE_EVENT_QUEUE_SIZES && size == sizeof(DLEQueueSizes))
      event.queues = *static_cast<const DLEQueueSizes*>(data);
    if (type == DLE_EVENT_THREAD_STATE && size == sizeof(DLEThreadState))
      event.thread = *static_cast<const DLEThreadState*>(data);
    // The text is taken by length, so it needs no terminating zero.
    if (type == DLE_EVENT_COMPLETE && data != nullptr)
      event.text.assign(static_cast<const char*>(data), size);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      events_.push_back(event);
    }
    changed_.notify_all();
    return 0;
  }

  std::vector<Event> of(int32_t type) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Event> out;
    for (const Event& e : events_)
      if (e.type == type) out.push_back(e);
    return out;
  }
  // Waits (real time, bounded) until an event of the type arrived.
  bool waitFor(int32_t type, std::chrono::seconds limit = std::chrono::seconds(60)) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The whole log is searched, so an event that came before the call satisfies the wait at once.
    // False means the limit passed without one.
    return changed_.wait_for(lock, limit, [&] {
      for (const Event& e : events_)
        if (e.type == type) return true;
      return false;
    });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Event> events_;
};

using zztestbed::eventually;

class ManagerRig {
 public:
  explicit ManagerRig(Clock& clock = Clock::system()) : clock_(clock) {
    input.serverfullpath = "http://files.test/dir/file.bin";
    input.targetFolder = dir.path() + "/out";
    server.setHeader("ETag", "\"v1\"");
  }

  // The file the server holds: pattern bytes.
  void serve(uint64_t size) {
    content = patternBytes(size);
    server.setContent(content);
  }

  FileDownloadManager& make() {
    // The manager takes over ownership of the session; the raw pointer kept here lets a test
    // inspect it, and must not be used once the manager is gone.
    auto owned = std::make_unique<FakeDownloadSession>();
    session = owned.get();
    manager =
        std::make_unique<FileDownloadManager>(factory, std::move(owned), clock_, random, quota);
    // A type missing from this list, such as 5, does not reach events, and waitFor() on it would
    // run to its limit.
    for (int32_t type : {1, 4, 6, 7, 8, 9, 10, 11}) manager->addIntercept(type, &events);
    return *manager;
  }
  // make() and init.
  FileDownloadManager& ready() {
    make();
    manager->init(input);
    return *manager;
  }

  // These path helpers dereference manager, so make() or ready() must have run before.
  std::string outputPath() { return manager->data().outputPath(); }
  std::string resumePath() { return manager->data().resumePath(); }
  std::string finalPath() { return manager->data().finalPath(""); }

  // Members are destroyed in reverse order, so manager goes first, while the events, factory,
  // server and folder it was set up with still exist. Keep it declared after them.
  TempDir dir;
  FakeQuotaProvider quota;
  FakeRandom random;
  FakeHttpServer server;
  ScriptedCommunicatorFactory factory{server};
  EventLog events;
  DLEInputStructure input;
  std::string content;
  FakeDownloadSession* session = nullptr;
  std::unique_ptr<FileDownloadManager> manager;

 private:
  Clock& clock_;
};

}  // namespace zevado::testing
