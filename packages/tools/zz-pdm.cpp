// zz-pdm: downloads, validates and unpacks one ZIP package through the package
// download manager's client calls, for measurements.
//
//   zz-pdm --mode 0 --manifest-url URL --out FOLDER [options]
//   zz-pdm --mode 3 --manifest-url URL --manifest-file PATH --work FOLDER --out FOLDER [options]
//
// Mode 0 fetches the manifest, the validation data and the asset into a
// working folder of its own (removed at the end) and runs the package's
// actions, which unpack into --out. Mode 3 takes the manifest as text (the
// URL is the base of its relative paths), downloads the asset into --work and
// unpacks it into --out while it downloads (the tail first unless
// --no-tail-first).
//
// --log writes the manager's log lines to stderr, each with the milliseconds
// since the start, and the extractor's own (why an archive is refused).
//
// --proxy-user USER answers a proxy's 407 with USER and the password held in
// the environment variable named by --proxy-password-env (never on the
// command line, where every user of the machine can read it). The proxy is
// the system's; ZADARIZIZO_TLS_CA_FILE sets the trust anchors as the program's.
//
// The last line on stdout is
//   result <state> code <code> chain <chain> asset <bytes> extracted <bytes> ms <elapsed>
// Exit status: 0 the package finished (state 32, or 128 in mode 3), 1 it did
// not, 2 bad usage.

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "core/HTTPConnector.h"
#include "core/LogTargetBase.h"
#include "core/LogTargetRegistry.h"
#include "core/Logger.h"
#include "core/RunLeftovers.h"
#include "core/ZevozoLog.h"
#include "download/tools/ToolOptionParser.h"
#include "packages/FileDownloader.h"
#include "packages/PDMHandle.h"
#include "packages/PDMLogger.h"
#include "packages/PDMTypes.h"
#include "platform/SystemProxy.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace zzpackages;

struct Options {
  int32_t mode = -1;
  std::string manifestUrl;
  std::string manifestFile;
  std::string work;
  std::string out;
  uint64_t threads = 0;
  bool fastRead = false;
  bool tailFirst = true;
  bool trace = false;
  bool log = false;
  uint64_t timeoutSeconds = 600;
  std::string proxyUser;
  std::string proxyPassword;
};

const char* kUsage =
    "usage: zz-pdm --mode 0|3 --manifest-url URL --out FOLDER\n"
    "  [--manifest-file PATH --work FOLDER] (mode 3) [--threads N] [--fast-read]\n"
    "  [--no-tail-first] [--trace] [--log] [--timeout-s S]\n"
    "  [--proxy-user USER --proxy-password-env NAME]\n";

// 0 parsed; otherwise the exit status of a usage error (message printed).
int parseOptions(int argc, char** argv, Options& options) {
  zztools::ToolOptionParser parser("zz-pdm", kUsage);
  parser.value("--mode", [&](const char* text) {
    uint64_t mode = 0;
    if (!zztools::ToolOptionParser::parseNumber(text, mode) || (mode != 0 && mode != 3))
      return std::string("--mode takes 0 or 3");
    options.mode = static_cast<int32_t>(mode);
    return std::string();
  });
  parser.text("--manifest-url", options.manifestUrl);
  parser.text("--manifest-file", options.manifestFile);
  parser.text("--work", options.work);
  parser.text("--out", options.out);
  parser.number("--threads", options.threads);
  parser.flag("--fast-read", [&] { options.fastRead = true; });
  parser.flag("--no-tail-first", [&] { options.tailFirst = false; });
  parser.flag("--trace", [&] { options.trace = true; });
  parser.flag("--log", [&] { options.log = true; });
  parser.proxyCredentials(options.proxyUser, options.proxyPassword);
  parser.value("--timeout-s", [&](const char* text) {
    if (!zztools::ToolOptionParser::parseNumber(text, options.timeoutSeconds) ||
        options.timeoutSeconds == 0)
      return std::string("--timeout-s needs a number from 1");
    return std::string();
  });
  if (int status = parser.parse(argc, argv)) return status;
  if (options.mode < 0) return parser.usage("--mode is required");
  if (options.manifestUrl.empty()) return parser.usage("--manifest-url is required");
  if (options.out.empty()) return parser.usage("--out is required");
  if (options.mode == PDM_MODE_PACKAGE_OVERLAPPED &&
      (options.manifestFile.empty() || options.work.empty()))
    return parser.usage("mode 3 needs --manifest-file and --work");
  return 0;
}

bool readText(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  out = buffer.str();
  return static_cast<bool>(in) || in.eof();
}

// Every line of the manager's logger on stderr, with the time since the start.
class StderrLogTarget : public zevozo::LogTargetBase {
 public:
  explicit StderrLogTarget(Clock::time_point started) : startedAt_(started) {
    setName("zz-pdm");
    level_ = zevozo::kLogTrace;
  }
  bool start() override {
    started_ = true;
    return true;
  }
  bool stop() override {
    started_ = false;
    return true;
  }
  bool log(int level, const char*, const char*, const char*, const char*, const char*,
           const char* subTag, const char* format, va_list args, int64_t, bool) override {
    char message[2048];
    std::vsnprintf(message, sizeof message, format, args);
    const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                             Clock::now() - startedAt_).count();
    std::lock_guard<std::mutex> lock(lock_);
    std::fprintf(stderr, "%6lld %d %s%s%s\n", ms, level, subTag && *subTag ? subTag : "",
                 subTag && *subTag ? ": " : "", message);
    return true;
  }

 private:
  Clock::time_point startedAt_;
  std::mutex lock_;
};

bool isEnd(int32_t state) {
  return (state & (PDM_STATE_RETRYABLE_ERROR | PDM_STATE_FATAL_ERROR | PDM_STATE_FINISHED |
                   PDM_STATE_FINISHED_EXTRACTION_DONE | PDM_STATE_FINISHED_EXTRACTION_FAILED)) != 0;
}

int run(const Options& options) {
  PDMInitData data;
  data.mode = options.mode;
  data.initiatorUrl = options.manifestUrl;
  data.preference.threadCount = options.threads;
  data.preference.SkyrushDownload = options.fastRead;
  data.preference.proxyUserName = options.proxyUser;
  data.preference.proxyPassword = options.proxyPassword;
  // The pair answers the proxy the system gives for the manifest's address,
  // and no other.
  zzplatform::ProxyServer proxy;
  if (!options.proxyUser.empty() && zzplatform::SystemProxy::ProxyForUrl(options.manifestUrl, &proxy))
    zzplatform::SystemProxy::SetEnteredCredentials(proxy, {options.proxyUser, options.proxyPassword});
  if (options.mode == PDM_MODE_PACKAGE_OVERLAPPED) {
    if (!readText(options.manifestFile, data.initiatorData) || data.initiatorData.empty()) {
      std::fprintf(stderr, "zz-pdm: cannot read the manifest %s\n", options.manifestFile.c_str());
      return 2;
    }
    // The operation folder must exist in this mode; the extraction makes its own.
    if (::mkdir(options.work.c_str(), 0700) != 0 && errno != EEXIST) {
      std::fprintf(stderr, "zz-pdm: cannot make %s\n", options.work.c_str());
      return 2;
    }
    data.operationUrl = options.work;
    data.extractionFolder = options.out;
    data.preference.tailSegmentsFirst = options.tailFirst;
  } else {
    data.operationUrl = options.out;
  }

  const Clock::time_point started = Clock::now();
  StderrLogTarget target(started);
  zevozo::Logger logger("zz-pdm");
  struct LogGuard {
    StderrLogTarget* target = nullptr;
    ~LogGuard() {
      if (!target) return;
      PDMLogger::getInstance().setLogger(nullptr, "");
      SetZevozoLogCallback(nullptr, nullptr);
      zevozo::LogTargetRegistry::getInstance()->removeTarget(target);
    }
  } logGuard;
  if (options.log && zevozo::LogTargetRegistry::getInstance()->addTarget(&target)) {
    logGuard.target = &target;
    PDMLogger::getInstance().setLogger(&logger, "zz-pdm");
    // The extractor writes through the process-wide log (its reasons to
    // refuse an archive among them).
    SetZevozoLogCallback(nullptr, &logger);
  }
  auto elapsedMs = [&] {
    return static_cast<long long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count());
  };
  PDMStatus status;
  PDMErrorInfo error;
  {
    PDMHandle handle;
    if (handle.init(data) != 0 || handle.start() != 0) {
      std::fprintf(stderr, "zz-pdm: the package download did not start\n");
      std::printf("result %d code -1 chain - asset 0 extracted 0 ms %lld\n", PDM_STATE_NOT_STARTED,
                  elapsedMs());
      return 1;
    }
    const Clock::time_point deadline = started + std::chrono::seconds(options.timeoutSeconds);
    PDMStatus last;
    while (true) {
      handle.getStatus(status);
      if (options.trace && (status.state != last.state || status.progress != last.progress ||
                            status.extractedBytes != last.extractedBytes)) {
        std::printf("status %lld state %d progress %d extracted %llu\n", elapsedMs(), status.state,
                    status.progress, static_cast<unsigned long long>(status.extractedBytes));
        std::fflush(stdout);
        last = status;
      }
      if (isEnd(status.state)) break;
      if (Clock::now() >= deadline) {
        std::fprintf(stderr, "zz-pdm: no end after %llu s\n",
                     static_cast<unsigned long long>(options.timeoutSeconds));
        handle.cancel();
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    handle.getError(error);
  }  // the handle's end (the manager thread joined, a mode-0 working folder removed) is timed too

  const int32_t done = options.mode == PDM_MODE_PACKAGE_OVERLAPPED ? PDM_STATE_FINISHED_EXTRACTION_DONE
                                                                   : PDM_STATE_FINISHED;
  std::printf("result %d code %d chain %s asset %llu extracted %llu ms %lld\n", status.state,
              error.code, error.errorChain.empty() ? "-" : error.errorChain.c_str(),
              static_cast<unsigned long long>(status.assetSize),
              static_cast<unsigned long long>(status.extractedBytes), elapsedMs());
  return status.state == done ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  const int status = parseOptions(argc, argv, options);
  if (status != 0) return status;
  // Before the engine's log attaches to the set keyed on ZAV.log: a run
  // stopped by a signal, or ending through exit(), leaves it to nobody.
  zevozo::InstallRunLeftoverSignalHandlers();
  zevozo::HTTPConnector::applyProcessCAFileSetting();
  const int result = run(options);
  // Every downloader has gone with the handle: the engine's log target stops,
  // and the last process that wrote ZAV.log removes its set.
  FileDownloader::closeLibraryAtProcessEnd();
  return result;
}
