// zz-dle: downloads one file through the engine's public calls, for
// end-to-end tests and measurements.
//
//   zz-dle --url URL --out PATH [options]
//
// The last line on stdout is
//   result <code> action <recoveryAction> bytes <finalBytes> threads-max <maxActiveThreads>
// Exit status: 0 the file completed, 1 a download error, 2 bad usage.
//
// --proxy-user USER answers a proxy's 407 with USER and the password held in
// the environment variable named by --proxy-password-env (never on the
// command line, where every user of the machine can read it). The proxy is
// the system's; ZADARIZIZO_TLS_CA_FILE sets the trust anchors as the program's.
//
// --time-scale F runs the engine on a clock where time passes F times faster
// (ScaledClock.h): its waits (back-off, a server's Retry-After, retries) take
// 1/F of their real length. The driver's own --*-ms times stay real.

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "core/RunLeftovers.h"
#include "download/DLEEvents.h"
#include "download/DLELibrary.h"
#include "download/EngineLog.h"
#include "download/IDleIntercept.h"
#include "core/HTTPConnector.h"
#include "download/ScaledClock.h"
#include "download/tools/ToolOptionParser.h"
#include "platform/SystemProxy.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
  std::string url;
  std::string out;
  zevado::DLEInputStructure input;
  std::optional<uint64_t> pauseAfterBytes;
  uint64_t resumeAfterMs = 0;
  std::optional<uint64_t> closeAfterMs;
  bool progress = false;
  bool traceAdaptive = false;
  uint64_t timeScale = 1;
};

const char* kUsage =
    "usage: zz-dle --url URL --out PATH [--threads N] [--segment-size B] [--single-stream]\n"
    "  [--fast-read] [--adaptive on|off] [--new-algorithm] [--tail-first] [--no-resume-data]\n"
    "  [--gzip] [--start N] [--bytes N] [--max-retry-after S] [--no-retry-on-http-errors]\n"
    "  [--header \"K: V\"]... [--pause-after-bytes N --resume-after-ms M] [--close-after-ms M]\n"
    "  [--progress] [--trace-adaptive] [--time-scale F]\n"
    "  [--proxy-user USER --proxy-password-env NAME]\n";

// 0 parsed; otherwise the exit status of a usage error (message printed).
int parseOptions(int argc, char** argv, Options& options) {
  zevado::DLEPreference& preference = options.input.preference;
  // Compression only when asked for, so that a stream is read as the server sends it.
  preference.requestCompression = false;
  bool resumeAfterGiven = false;
  zztools::ToolOptionParser parser("zz-dle", kUsage);
  parser.text("--url", options.url);
  parser.text("--out", options.out);
  parser.number("--threads", preference.threadCount);
  parser.number("--segment-size", preference.segmentSize);
  parser.flag("--single-stream", [&] { preference.singleStream = true; });
  parser.flag("--fast-read", [&] { preference.SkyrushDownload = true; });
  parser.value("--adaptive", [&](const char* text) {
    std::string mode = text ? text : "";
    if (mode != "on" && mode != "off") return std::string("--adaptive takes on or off");
    options.input.adaptiveThreadControl = mode == "on";
    return std::string();
  });
  parser.flag("--new-algorithm", [&] { preference.useAdaptiveAlgorithm = true; });
  parser.flag("--tail-first", [&] { preference.tailSegmentsFirst = true; });
  parser.flag("--no-resume-data", [&] { options.input.keepResumeData = false; });
  parser.flag("--gzip", [&] { preference.requestCompression = true; });
  parser.number("--start", preference.startAddress);
  parser.number("--bytes", preference.bytesToDownload);
  parser.number("--max-retry-after", preference.maxRetryAfterSeconds);
  parser.flag("--no-retry-on-http-errors", [&] { preference.noRetryOnHttpErrors = true; });
  parser.value("--header", [&](const char* text) {
    std::string header = text ? text : "";
    size_t colon = header.find(':');
    if (colon == std::string::npos || colon == 0) return std::string("--header takes \"K: V\"");
    std::string name = header.substr(0, colon);
    size_t first = header.find_first_not_of(" \t", colon + 1);
    preference.extraHeaders[name] = first == std::string::npos ? "" : header.substr(first);
    return std::string();
  });
  parser.value("--pause-after-bytes", [&](const char* text) {
    uint64_t n = 0;
    if (!zztools::ToolOptionParser::parseNumber(text, n))
      return std::string("--pause-after-bytes needs a number");
    options.pauseAfterBytes = n;
    return std::string();
  });
  parser.value("--resume-after-ms", [&](const char* text) {
    if (!zztools::ToolOptionParser::parseNumber(text, options.resumeAfterMs))
      return std::string("--resume-after-ms needs a number");
    resumeAfterGiven = true;
    return std::string();
  });
  parser.value("--close-after-ms", [&](const char* text) {
    uint64_t n = 0;
    if (!zztools::ToolOptionParser::parseNumber(text, n))
      return std::string("--close-after-ms needs a number");
    options.closeAfterMs = n;
    return std::string();
  });
  parser.flag("--progress", [&] { options.progress = true; });
  parser.flag("--trace-adaptive", [&] { options.traceAdaptive = true; });
  parser.value("--time-scale", [&](const char* text) {
    if (!zztools::ToolOptionParser::parseNumber(text, options.timeScale) || options.timeScale == 0)
      return std::string("--time-scale needs a number from 1");
    return std::string();
  });
  parser.proxyCredentials(preference.proxyUserName, preference.proxyPassword);
  if (int status = parser.parse(argc, argv)) return status;
  if (options.url.empty()) return parser.usage("--url is required");
  if (options.out.empty()) return parser.usage("--out is required");
  if (resumeAfterGiven && !options.pauseAfterBytes)
    return parser.usage("--resume-after-ms needs --pause-after-bytes");
  size_t slash = options.out.rfind('/');
  std::string folder = slash == std::string::npos ? "." : options.out.substr(0, slash);
  std::string name = slash == std::string::npos ? options.out : options.out.substr(slash + 1);
  if (name.empty()) return parser.usage("--out must name a file");
  options.input.serverfullpath = options.url;
  // The pair answers the proxy the system gives for the file's address, and
  // no other.
  zzplatform::ProxyServer proxy;
  if (!preference.proxyUserName.empty() && zzplatform::SystemProxy::ProxyForUrl(options.url, &proxy))
    zzplatform::SystemProxy::SetEnteredCredentials(proxy, {preference.proxyUserName, preference.proxyPassword});
  options.input.targetFolder = folder.empty() ? "/" : folder;
  options.input.targetFileName = name;
  return 0;
}

// Collects what the engine reports; printing is serialised with the result line.
class Observer : public zevado::IDleIntercept {
 public:
  Observer(const Options& options, zevado::DLEFileDownloader* handle)
      : options_(options), handle_(handle) {}

  int32_t onEvent(int32_t type, const void* data, uint64_t size) override {
    std::unique_lock<std::mutex> lock(mutex_);
    switch (type) {
      case zevado::DLE_EVENT_COMPLETE:
        complete_ = true;
        finished_ = true;
        break;
      case zevado::DLE_EVENT_ERROR:
        if (size == sizeof(zevado::DLEErrorInfo))
          error_ = *static_cast<const zevado::DLEErrorInfo*>(data);
        finished_ = true;
        break;
      case zevado::DLE_EVENT_PROGRESS:
        if (size == sizeof(zevado::DLEProgress)) {
          bytes_ = static_cast<const zevado::DLEProgress*>(data)->bytesWritten;
          printProgress(false);
        }
        break;
      case zevado::DLE_EVENT_QUEUE_SIZES:
        if (size == sizeof(zevado::DLEQueueSizes)) {
          int32_t active = static_cast<const zevado::DLEQueueSizes*>(data)->activeDownloaderThreads;
          noteActive(active);
        }
        break;
      case zevado::DLE_EVENT_ADAPTIVE_STATE:
        if (size == sizeof(zevado::DLEAdaptiveState)) {
          const auto* state = static_cast<const zevado::DLEAdaptiveState*>(data);
          int32_t active = activeThreads();
          noteActive(active);
          if (options_.traceAdaptive) {
            std::printf("adaptive %d %llu %s\n", active,
                        static_cast<unsigned long long>(state->meanRate),
                        state->stateName ? state->stateName : "NOP");
            std::fflush(stdout);
          }
        }
        break;
      default:
        break;
    }
    lock.unlock();
    changed_.notify_all();
    return 0;
  }

  // Waits until the run ended or the deadline passed; true when it ended.
  bool waitFinished(Clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_until(lock, deadline, [&] { return finished_; });
  }
  bool finished() {
    std::lock_guard<std::mutex> lock(mutex_);
    return finished_;
  }
  bool complete() {
    std::lock_guard<std::mutex> lock(mutex_);
    return complete_;
  }
  uint64_t bytes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return bytes_;
  }
  int32_t maxActive() {
    std::lock_guard<std::mutex> lock(mutex_);
    return maxActive_;
  }
  void sampleActive() {
    int32_t active = activeThreads();
    std::lock_guard<std::mutex> lock(mutex_);
    noteActive(active);
  }
  void setTotal(uint64_t total) {
    std::lock_guard<std::mutex> lock(mutex_);
    total_ = total;
  }
  void finalProgress() {
    std::lock_guard<std::mutex> lock(mutex_);
    printProgress(true);
  }
  void printResult(int32_t code, int32_t action, uint64_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::printf("result %d action %d bytes %llu threads-max %d\n", code, action,
                static_cast<unsigned long long>(bytes), maxActive_);
    std::fflush(stdout);
  }

 private:
  int32_t activeThreads() {
    zevado::FileDownloadManager* manager = handle_->manager();
    return manager ? manager->threadPool().getActiveThreadCount() : 0;
  }
  void noteActive(int32_t active) { maxActive_ = std::max(maxActive_, active); }
  void printProgress(bool force) {
    if (!options_.progress) return;
    Clock::time_point now = Clock::now();
    if (!force && now - lastPrint_ < std::chrono::milliseconds(100)) return;
    lastPrint_ = now;
    std::printf("progress %llu %llu\n", static_cast<unsigned long long>(bytes_),
                static_cast<unsigned long long>(total_));
    std::fflush(stdout);
  }

  const Options& options_;
  zevado::DLEFileDownloader* handle_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool finished_ = false;
  bool complete_ = false;
  std::optional<zevado::DLEErrorInfo> error_;
  uint64_t bytes_ = 0;
  uint64_t total_ = 0;
  int32_t maxActive_ = 0;
  Clock::time_point lastPrint_{};
};

uint64_t fileSize(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
}

int runDownload(const Options& options) {
  zevado::DLELibRef* library = nullptr;
  if (zevado::initializeLibRef(&library) != zevado::DLE_OK) {
    std::fprintf(stderr, "zz-dle: the engine could not start\n");
    std::printf("result %d action %d bytes 0 threads-max 0\n", zevado::DLE_FAILURE,
                zevado::ACTION_FATAL);
    return 1;
  }
  zevado::DLEFileDownloader* handle = nullptr;
  // The engine's clock outlives the handle, which is closed before the return.
  zevado::ScaledClock engineClock(zevado::Clock::system(), options.timeScale);
  if (options.timeScale > 1) {
    handle = new (std::nothrow) zevado::DLEFileDownloader(engineClock);
    if (handle && !handle->isValid()) {
      delete handle;
      handle = nullptr;
    }
  } else if (zevado::createFileDownloader(library, &handle) != zevado::DLE_OK) {
    handle = nullptr;
  }
  if (!handle || !handle->isValid()) {
    std::fprintf(stderr, "zz-dle: no downloader handle\n");
    if (handle) zevado::closeFileDownloader(&handle);
    zevado::closeLibRef(&library);
    std::printf("result %d action %d bytes 0 threads-max 0\n", zevado::DLE_FAILURE,
                zevado::ACTION_FATAL);
    return 1;
  }

  Observer observer(options, handle);
  for (int32_t event :
       {zevado::DLE_EVENT_COMPLETE, zevado::DLE_EVENT_ERROR, zevado::DLE_EVENT_PROGRESS,
        zevado::DLE_EVENT_QUEUE_SIZES, zevado::DLE_EVENT_ADAPTIVE_STATE})
    handle->addIntercept(event, &observer);

  int32_t result = handle->init(options.input);
  Clock::time_point started = Clock::now();
  if (result == zevado::DLE_OK) result = handle->run();
  if (result == zevado::DLE_OK) {
    uint64_t size = 0;
    bool known = false;
    const zevado::DLEPreference& preference = options.input.preference;
    // A stream asked for by the client has no known size, and asking for it
    // would send a size request and a range probe while the stream runs.
    if (preference.bytesToDownload != 0) {
      observer.setTotal(preference.bytesToDownload);
    } else if (!preference.singleStream && handle->getFileSize(size, known) == zevado::DLE_OK &&
               known) {
      observer.setTotal(size > preference.startAddress ? size - preference.startAddress : 0);
    }
    bool paused = false;
    bool resumed = false;
    Clock::time_point resumeAt{};
    std::optional<Clock::time_point> closeAt;
    if (options.closeAfterMs) closeAt = started + std::chrono::milliseconds(*options.closeAfterMs);
    while (!observer.finished()) {
      Clock::time_point now = Clock::now();
      if (closeAt && now >= *closeAt) break;
      if (options.pauseAfterBytes && !paused && observer.bytes() >= *options.pauseAfterBytes) {
        int32_t pausedResult = handle->pause();
        paused = true;
        resumeAt = Clock::now() + std::chrono::milliseconds(options.resumeAfterMs);
        if (pausedResult != zevado::DLE_OK) resumed = true;  // it was no longer running
      }
      if (paused && !resumed && now >= resumeAt) {
        resumed = true;
        int32_t resumedResult = handle->resume();
        if (resumedResult != zevado::DLE_OK) {
          result = resumedResult;
          break;
        }
      }
      observer.sampleActive();
      observer.waitFinished(Clock::now() + std::chrono::milliseconds(5));
    }
  }

  bool complete = result == zevado::DLE_OK && observer.complete();
  zevado::DLEErrorInfo error;
  handle->getLastError(error);
  observer.finalProgress();
  zevado::closeFileDownloader(&handle);
  zevado::closeLibRef(&library);

  int32_t code = 0;
  int32_t action = error.recoveryAction;
  if (!complete) {
    code = error.errorType != zevado::ERROR_NONE ? error.errorType : result;
    if (code == zevado::DLE_OK) code = zevado::DLE_FAILURE;
  } else {
    action = zevado::ACTION_NONE;
  }
  // With tail-first the finished file keeps its temporary name.
  uint64_t bytes = complete
                       ? std::max(fileSize(options.out), fileSize(options.out + ".vpxdownload"))
                       : observer.bytes();
  observer.printResult(code, action, bytes);
  return complete ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  int status = parseOptions(argc, argv, options);
  if (status != 0) return status;
  // Before the engine's log attaches to the set keyed on ZAV.log: a run
  // stopped by a signal, or ending through exit(), leaves it to nobody.
  zevozo::InstallRunLeftoverSignalHandlers();
  zevozo::HTTPConnector::applyProcessCAFileSetting();
  const int result = runDownload(options);
  // A message of the engine after the library closed opened the log again:
  // the last process that wrote ZAV.log removes its set.
  zevado::closeEngineLog();
  return result;
}
