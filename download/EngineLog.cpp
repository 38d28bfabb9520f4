#include "download/EngineLog.h"

#include <atomic>
#include <mutex>

namespace zevado {

namespace {

std::mutex& logMutex() {
  static std::mutex* m = new std::mutex();
  return *m;
}

std::atomic<bool> gOpen{false};

zevozo::Logger& theLogger() {
  static zevozo::Logger* logger = new zevozo::Logger(kEngineLoggerName);
  return *logger;
}

}  // namespace

void openEngineLog() {
  std::lock_guard<std::mutex> lock(logMutex());
  if (gOpen.load()) return;
  theLogger();
  gOpen.store(true);
}

zevozo::Logger& engineLogger() {
  if (!gOpen.load(std::memory_order_acquire)) openEngineLog();
  return theLogger();
}

void closeEngineLog() {
  std::lock_guard<std::mutex> lock(logMutex());
  if (!gOpen.load()) return;
  gOpen.store(false);
}

bool isEngineLogOpen() { return gOpen.load(); }

}  // namespace zevado
