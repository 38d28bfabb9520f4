#pragma once
// The meeting point between a blocking call of the sign-in wrapper and the
// client library's asynchronous answer: a table keyed by API name. The caller
// adds an entry, starts the library request, waits on the entry's auto-reset
// event, reads the stored answer and cleans the entry; the library's callback
// checks that somebody waits, stores its answer and signals. A signal that
// comes before the wait is kept, so the wait then returns at once.
//
// Only the waiter cleans its entry. Entries are shared, so a waiter keeps its
// entry (and its event) alive while it waits outside the lock.
//
// Shutdown: close() (and the destructor) signals every pending entry, refuses
// new entries, and then waits until no caller is inside waitForAPIEvent, so
// the table is never destroyed under a waiter.

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>

struct Zevozo_Event_t;

namespace zzsignin {

class RuvodiAsyncAPIManager {
 public:
  RuvodiAsyncAPIManager();
  ~RuvodiAsyncAPIManager();
  RuvodiAsyncAPIManager(const RuvodiAsyncAPIManager&) = delete;
  RuvodiAsyncAPIManager& operator=(const RuvodiAsyncAPIManager&) = delete;

  // False, changing nothing, when the API already has an entry (a call of it
  // is in progress) or the table is closed.
  bool addElement(const std::string& api);
  // 0 signalled, 1 timed out, 2 no entry or a failed wait.
  int waitForAPIEvent(const std::string& api, int timeoutMs);
  bool setData(const std::string& api, const std::string& text);
  bool setError(const std::string& api, std::error_code status);
  // "" / success when there is no entry.
  std::string getData(const std::string& api);
  std::error_code getError(const std::string& api);
  bool checkEntry(const std::string& api);
  bool setEvent(const std::string& api);
  bool cleanResponse(const std::string& api);

  // Signals every entry, refuses new ones and returns once no caller waits.
  void close();

 private:
  struct ApiEntry {
    ApiEntry();
    ~ApiEntry();
    ApiEntry(const ApiEntry&) = delete;
    ApiEntry& operator=(const ApiEntry&) = delete;
    Zevozo_Event_t* event;
    std::string data;
    std::error_code status;
  };

  std::shared_ptr<ApiEntry> find(const std::string& api);

  std::recursive_mutex mutex_;
  std::condition_variable_any idle_;
  std::map<std::string, std::shared_ptr<ApiEntry>> table_;
  int waiters_ = 0;  // under mutex_
  bool closed_ = false;  // under mutex_
};

}  // namespace zzsignin
