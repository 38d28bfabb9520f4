/*
 * Replaces the network with an in-memory file and a queue of per-request behaviours. A
 * communicator is initialised, opens a request, which takes the next script and a shared handle on
 * the body from the server, and is then read until the body ends, fails or is cancelled. The
 * server's content, queues and counters are shared by all communicators made for it, while
 * position and error belong to each communicator. The session double stands beside them and
 * records how it was initialised and tagged.
 */
#pragma once
// A scripted stand-in for the HTTP side of a download: a FakeHttpServer holds
// the file, its headers and a script of request behaviours; every
// ScriptedCommunicator the factory makes serves from it and records what it
// was asked. Safe to use from several engine threads at once; cancel() may
// come from another thread while a read blocks.

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "download/IDownloadSession.h"
#include "download/IHttpCommunicator.h"
#include "download/IHttpCommunicatorFactory.h"

namespace zevado::testing {

// How one GET (ranged or whole) behaves; scripts are taken in request order.
struct ScriptedRequest {
  std::optional<DownloadError> openError;  // the open fails with this error
  // Reads are cut to end exactly at this count. With 100000 and the default piece of 65536, a
  // large enough buffer gets 65536 bytes, then 34464, and the third read fails. A range that ends
  // at or before the count finishes normally.
  uint64_t failAfterBytes = UINT64_MAX;    // then a read fails with readError
  DownloadError readError{ERROR_HTTP_CONNECTION_ERR, 0, 0, "Connection Dropped", 0};
  // Checked before failAfterBytes, so with equal values the read blocks rather than fails.
  uint64_t blockAfterBytes = UINT64_MAX;  // then reads block until cancel
  uint64_t endAfterBytes = UINT64_MAX;    // then the body ends (short answer)
  // A positive value counts down by one with each read, and the body is served after that.
  int stallReads = 0;                     // reads with no data first (-1: for ever)
  std::optional<std::string> body;        // served instead of the server's content
};

class FakeHttpServer {
 public:
  struct Request {
    bool ranged;
    uint64_t first;
    uint64_t last;
  };

  void setContent(std::string content) {
    // The content is swapped as a whole new string, so a request already open keeps serving the
    // old one through its own shared pointer.
    auto shared = std::make_shared<const std::string>(std::move(content));
    std::lock_guard<std::mutex> lock(mutex_);
    content_ = std::move(shared);
  }
  void setHeader(const std::string& name, const std::string& value) {
    std::lock_guard<std::mutex> lock(mutex_);
    headers_[name] = value;
  }
  void setRangesAccepted(bool accepted) { rangesAccepted_ = accepted; }
  // With 0, a read of a body that has bytes left reports more data but delivers none.
  void setReadPiece(uint64_t bytes) { readPiece_ = bytes; }
  // Size the HEAD reports (default: the content's size).
  void setHeadSize(uint64_t size) { headSize_ = size; }
  // The next HEAD requests fail with these errors, one per request.
  void queueHeadFailure(const DownloadError& error) {
    std::lock_guard<std::mutex> lock(mutex_);
    headFailures_.push_back(error);
  }
  void queueRequest(const ScriptedRequest& script) {
    std::lock_guard<std::mutex> lock(mutex_);
    scripts_.push_back(script);
  }
  // Called (outside the server's lock) before every read with the bytes the
  // request delivered so far.
  void setReadHook(std::function<void(uint64_t)> hook) {
    std::lock_guard<std::mutex> lock(mutex_);
    readHook_ = std::move(hook);
  }

  std::vector<Request> requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }
  int headCalls() const { return headCalls_.load(); }
  int probeCalls() const { return probeCalls_.load(); }
  int cancels() const { return cancels_.load(); }
  int created() const { return created_.load(); }

  // ---- used by ScriptedCommunicator ----
  bool head(uint64_t& size, DownloadError& error) {
    ++headCalls_;
    std::lock_guard<std::mutex> lock(mutex_);
    if (!headFailures_.empty()) {
      error = headFailures_.front();
      headFailures_.pop_front();
      return false;
    }
    uint64_t headSize = headSize_.load();
    // UINT64_MAX means no size was set. Any other value, 0 included, is reported even if it
    // differs from the content's size.
    size = headSize == UINT64_MAX ? content_->size() : headSize;
    return true;
  }
  bool probe() {
    ++probeCalls_;
    return rangesAccepted_.load();
  }
  std::string header(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = headers_.find(name);
    // The lookup is case-sensitive, and an unknown name gives an empty string.
    return it == headers_.end() ? std::string() : it->second;
  }
  ScriptedRequest open(bool ranged, uint64_t first, uint64_t last,
                       std::shared_ptr<const std::string>& body) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Recorded before the script is looked at, so requests() also lists opens that then fail.
    requests_.push_back({ranged, first, last});
    // With no script queued the default one applies: no failure, no stall, and the content served
    // to its end.
    ScriptedRequest script;
    if (!scripts_.empty()) {
      script = scripts_.front();
      scripts_.pop_front();
    }
    body = script.body ? std::make_shared<const std::string>(*script.body) : content_;
    return script;
  }
  // Hands out a copy, so the hook runs without the server's lock and may call the server's methods
  // itself.
  std::function<void(uint64_t)> readHook() {
    std::lock_guard<std::mutex> lock(mutex_);
    return readHook_;
  }
  uint64_t readPiece() const { return readPiece_.load(); }
  void countCancel() { ++cancels_; }
  void countCreated() { ++created_; }

 private:
  std::mutex mutex_;
  std::shared_ptr<const std::string> content_ = std::make_shared<const std::string>();
  // A strong ETag unless a test says otherwise: a segmented download needs a
  // validator (setHeader("ETag", "") for a server without one).
  std::map<std::string, std::string> headers_{{"ETag", "\"fake-etag\""}};
  std::deque<DownloadError> headFailures_;
  std::deque<ScriptedRequest> scripts_;
  std::vector<Request> requests_;
  std::function<void(uint64_t)> readHook_;
  std::atomic<bool> rangesAccepted_{true};
  std::atomic<uint64_t> readPiece_{64 * 1024};
  std::atomic<uint64_t> headSize_{UINT64_MAX};
  std::atomic<int> headCalls_{0};
  std::atomic<int> probeCalls_{0};
  std::atomic<int> cancels_{0};
  std::atomic<int> created_{0};
};

class ScriptedCommunicator : public IHttpCommunicator {
 public:
  explicit ScriptedCommunicator(FakeHttpServer& server) : server_(server) {}

  bool init(HttpSession* session, DownloadSettings*) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // A repeated init() keeps the first session and any open request. After cancel() this test
    // does not hold, so init() makes the communicator usable again.
    if (initialised_) return true;
    session_ = session;
    initialised_ = true;
    cancelled_ = false;
    open_ = false;
    return true;
  }
  bool getRemoteFileSize(uint64_t& size) override {
    if (!initialised()) return notInitialised();
    DownloadError error;
    if (server_.head(size, error)) return true;
    setError(error);
    return false;
  }
  // Needs no init() and leaves the last error as it was.
  bool checkByteRangeAcceptanceByServer(uint64_t, bool) override { return server_.probe(); }
  // A HEAD of its own: counted with the size requests and failing like them.
  bool createAndSendRequest(const std::string&) override {
    if (!initialised()) return notInitialised();
    uint64_t size = 0;
    DownloadError error;
    if (server_.head(size, error)) return true;
    setError(error);
    return false;
  }
  bool getResponseHeaderValue(const std::string& name, std::string& value) override {
    // A missing header also gives true, with an empty value.
    value = server_.header(name);
    return true;
  }
  bool initHttpDownload(uint64_t firstByte, uint64_t lastByte) override {
    return openRequest(true, firstByte, lastByte);
  }
  bool initHttpDownloadWholeFile() override { return openRequest(false, 0, 0); }

  int32_t downloadRemainingData(uint8_t* buffer, uint64_t& bytesRead,
                                uint64_t bufferSize) override {
    bytesRead = 0;
    // Runs before mutex_ is taken, so a hook can cancel this very communicator; the read then
    // fails at the check below.
    if (auto hook = server_.readHook()) hook(delivered_);
    std::unique_lock<std::mutex> lock(mutex_);
    // Must come before the initialised_ check: cancel() clears that flag too, and a cancelled read
    // would otherwise be reported as not initialised.
    if (cancelled_) return kReadFailed;
    if (!initialised_) {
      error_ = DownloadError{ERROR_HTTP_INTERNAL, 0, 0, "", 0};
      return kReadNotInitialised;
    }
    if (!open_) return kReadFailed;
    if (script_.stallReads != 0) {
      // A negative count is never changed, which makes the stall endless.
      if (script_.stallReads > 0) --script_.stallReads;
      return kReadMoreData;
    }
    if (delivered_ >= script_.blockAfterBytes) {
      // The wait releases mutex_, which lets cancel() take it from another thread and set the
      // flag.
      cv_.wait(lock, [&] { return cancelled_; });
      return kReadFailed;
    }
    if (delivered_ >= script_.failAfterBytes) {
      error_ = script_.readError;
      // Closing the request lets the next open take a new script on the same communicator.
      open_ = false;
      return kReadFailed;
    }
    // The nearest of the three limits caps this read, so a limit is never overshot and the checks
    // above meet it exactly on the next call.
    uint64_t limit =
        std::min({script_.failAfterBytes, script_.blockAfterBytes, script_.endAfterBytes});
    uint64_t left = end_ > position_ ? end_ - position_ : 0;
    uint64_t take = std::min(
        {bufferSize, server_.readPiece(), left, limit > delivered_ ? limit - delivered_ : 0});
    if (take > 0) std::memcpy(buffer, body_->data() + position_, take);
    position_ += take;
    delivered_ += take;
    bytesRead = take;
    // The last bytes come together with kReadEnded, so a caller must use bytesRead before acting
    // on the status. An empty body ends on its first read with 0 bytes.
    if (position_ >= end_ || delivered_ >= script_.endAfterBytes) {
      open_ = false;
      return kReadEnded;
    }
    return kReadMoreData;
  }
  DownloadError getLastError() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return error_;
  }
  bool cancel() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Repeated cancels count once, until init() is called again.
      if (cancelled_) return true;
      cancelled_ = true;
      initialised_ = false;
      open_ = false;
    }
    server_.countCancel();
    cv_.notify_all();
    return true;
  }

  HttpSession* session() {
    std::lock_guard<std::mutex> lock(mutex_);
    return session_;
  }

 private:
  bool initialised() {
    std::lock_guard<std::mutex> lock(mutex_);
    return initialised_;
  }
  bool notInitialised() {
    setError(DownloadError{ERROR_HTTP_INTERNAL, 0, 0, "", 0});
    return false;
  }
  // Takes mutex_, which is not recursive. Code already holding it, such as openRequest(), assigns
  // error_ directly instead.
  void setError(const DownloadError& error) {
    std::lock_guard<std::mutex> lock(mutex_);
    error_ = error;
  }
  bool openRequest(bool ranged, uint64_t first, uint64_t last) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!initialised_) {
      error_ = DownloadError{ERROR_HTTP_INTERNAL, 0, 0, "", 0};
      return false;
    }
    // An open request is kept: the new range is ignored, and neither a script nor an entry in
    // requests() is used up.
    if (open_) return true;
    // The server's lock is taken inside this one. The server does not call a communicator while
    // holding its own, so the order cannot reverse.
    script_ = server_.open(ranged, first, last, body_);
    if (script_.openError) {
      error_ = *script_.openError;
      // open_ stays false, so a retry asks the server again and gets the next script.
      return false;
    }
    // lastByte is inclusive: 100 to 199 gives position 100 and end 200, which is 100 bytes. A
    // start past the end is clamped to the body size, and the first read then ends with no data.
    position_ = ranged ? std::min<uint64_t>(first, body_->size()) : 0;
    end_ = ranged ? std::min<uint64_t>(last + 1, body_->size()) : body_->size();
    delivered_ = 0;
    open_ = true;
    return true;
  }

  FakeHttpServer& server_;
  std::mutex mutex_;
  std::condition_variable cv_;
  HttpSession* session_ = nullptr;
  bool initialised_ = false;
  bool cancelled_ = false;
  bool open_ = false;
  DownloadError error_;
  ScriptedRequest script_;
  std::shared_ptr<const std::string> body_;
  uint64_t position_ = 0;
  uint64_t end_ = 0;
  uint64_t delivered_ = 0;
};

class ScriptedCommunicatorFactory : public IHttpCommunicatorFactory {
 public:
  explicit ScriptedCommunicatorFactory(FakeHttpServer& server) : server_(server) {}
  std::unique_ptr<IHttpCommunicator> create() override {
    // A refused creation is not counted in created().
    if (failCreate.load()) return nullptr;
    server_.countCreated();
    return std::make_unique<ScriptedCommunicator>(server_);
  }
  std::atomic<bool> failCreate{false};

 private:
  FakeHttpServer& server_;
};

class FakeDownloadSession : public IDownloadSession {
 public:
  bool init(DownloadSettings* settings, DLEErrorInfo& error) override {
    if (settings == nullptr || failInit) {
      error.errorType = ERROR_INVALID_CONFIGURATION;
      error.message = "Input preference is null";
      error.userRetryable = true;
      return false;
    }
    // Only the pointer is kept, so the settings must outlive its use here. inits counts successful
    // calls alone.
    settings_ = settings;
    ++inits;
    return true;
  }
  bool recreateProxyManager() override {
    ++recreations;
    return true;
  }
  // The address of token_ serves as a non-null handle that can be compared. No HttpSession lives
  // there, so it must not be dereferenced; ScriptedCommunicator merely stores it.
  HttpSession* httpSession() override { return reinterpret_cast<HttpSession*>(&token_); }
  void setEntityTag(const std::string& etag) override {
    std::lock_guard<std::mutex> lock(mutex_);
    entityTag_ = etag;
    ++entityTagCalls;
  }
  std::string entityTag() {
    std::lock_guard<std::mutex> lock(mutex_);
    return entityTag_;
  }

  bool failInit = false;
  int inits = 0;
  int recreations = 0;
  int entityTagCalls = 0;
  DownloadSettings* settings_ = nullptr;

 private:
  std::mutex mutex_;
  std::string entityTag_;
  int token_ = 0;
};

}  // namespace zevado::testing
