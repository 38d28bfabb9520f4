#pragma once
// The engine's HTTP client for one job: HEAD requests for the size and the
// ETag, a two-byte probe for range support, and ranged or whole-file GETs read
// piece by piece into the caller's buffer. Jobs and the file download manager
// use it only through this interface, so that they can be tested against a
// scripted fake.
//
// Contract:
// - One thread uses a communicator at a time; only cancel() may come from
//   another thread, also while that thread is inside downloadRemainingData.
// - init() binds the download's session and settings (neither owned; both
//   outlive the communicator). An init while initialised changes nothing;
//   after cancel() the next init makes the communicator usable again.
// - Every failure leaves a DownloadError in getLastError() and a false result
//   or read status 0. Use before init or after cancel: ERROR_HTTP_INTERNAL,
//   code 0; downloadRemainingData then returns 3
//   (before init) or 0 (after cancel).
// - initHttpDownload asks for bytes first..last (inclusive). While a request
//   is open a further open call returns true without sending anything.
// - downloadRemainingData never allocates per call and never blocks longer
//   than its bounded wait (about 10 s without data); it returns
//   kReadMoreData with 0 bytes when nothing arrived in that time.
// - cancel() returns promptly (about a second at most): a reader inside
//   downloadRemainingData returns 0, and nothing it uses is freed before it
//   has left. A second cancel does nothing. Always true.

#include <cstdint>
#include <string>

#include "download/DownloadError.h"

namespace zevado {

class HttpSession;
class DownloadSettings;

enum HttpReadStatus : int32_t {
  kReadFailed = 0,          // failed or cancelled; getLastError tells which failure
  kReadMoreData = 1,        // more may follow (bytesRead may be 0)
  kReadEnded = 2,           // the body ended and the stream is closed
  kReadNotInitialised = 3,  // used before init (ERROR_HTTP_INTERNAL)
};

class IHttpCommunicator {
 public:
  virtual ~IHttpCommunicator() = default;

  virtual bool init(HttpSession* session, DownloadSettings* settings) = 0;
  // HEAD to the download (or HEAD-call) path: the Content-Length, 0 when absent.
  virtual bool getRemoteFileSize(uint64_t& size) = 0;
  // True when the server answers a request for the last two bytes with a 206 of length 2.
  virtual bool checkByteRangeAcceptanceByServer(uint64_t remoteFileSize, bool forceHead) = 0;
  // HEAD to the download host with this path; true when header fields came back.
  virtual bool createAndSendRequest(const std::string& path) = 0;
  // The field of the last response, "" when absent. Always true.
  virtual bool getResponseHeaderValue(const std::string& name, std::string& value) = 0;
  virtual bool initHttpDownload(uint64_t firstByte, uint64_t lastByte) = 0;
  virtual bool initHttpDownloadWholeFile() = 0;
  // Reads up to bufferSize bytes of the body into buffer; an HttpReadStatus.
  virtual int32_t downloadRemainingData(uint8_t* buffer, uint64_t& bytesRead,
                                        uint64_t bufferSize) = 0;
  virtual DownloadError getLastError() = 0;
  virtual bool cancel() = 0;
};

}  // namespace zevado
