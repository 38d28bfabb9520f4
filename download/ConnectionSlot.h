#pragma once
// One libcurl multi handle with one easy handle: what a communicator drives a
// request with. The multi handle keeps the connections of the transfers run
// through it, so a slot that serves one request after another on a thread
// reuses its connection (keep-alive); each request gets a fresh easy handle.
// A slot is used by one request at a time; ThreadConnectionCache lends and
// takes them back.

#include <curl/curl.h>

#include <memory>

namespace zevado {

class ThreadConnectionCache;

class ConnectionSlot {
 public:
  // Makes both handles; valid() tells whether that worked.
  ConnectionSlot();
  ~ConnectionSlot();
  ConnectionSlot(const ConnectionSlot&) = delete;
  ConnectionSlot& operator=(const ConnectionSlot&) = delete;

  bool valid() const { return multi_ && easy_; }
  CURLM* multi() const { return multi_; }
  CURL* easy() const { return easy_; }
  // Replaces the easy handle with a new one (not while it is in the multi
  // handle). False when none can be made.
  bool renewEasy();

 private:
  friend class ThreadConnectionCache;
  CURLM* multi_ = nullptr;
  CURL* easy_ = nullptr;
  std::weak_ptr<void> home_;  // the cache it came from
};

}  // namespace zevado
