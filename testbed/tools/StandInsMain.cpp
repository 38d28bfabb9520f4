// zz-standins: every stand-in service at once (testbed/StandInServices.h), on
// loopback, until SIGINT or SIGTERM; then every server it started is ended.
//
//   zz-standins [--tls] [--auto-sign-in] [--intercept-origin URL] [--products FILE]
//               [--fault SERVICE=WHAT]... <folder>
//   zz-standins --check-faults [--fault SERVICE=WHAT]...
//
// --products: the catalogue's answer (default testbed/catalogue/products.xml).
// --fault: one service misbehaves (ParseStandInFault; the usage lists the
// forms, from StandInFaultForms).
//
// --check-faults only reads the faults and ends: 0 when each is known, else 2
// with one line naming the first unknown one on standard error (no usage),
// so that a script checks a person's faults before it starts anything.
//
// Prints one "<service> <base URL> pid <pid> log <request log>" line per
// service, then "settings: <file>" and "ready" once all of them answer.
// Exit status 0 after a clean stop, 1 when they could not be started, 2 for a
// usage error.

#include <signal.h>

#include <cstdio>
#include <string>

#include "testbed/StandInServices.h"

namespace {

volatile sig_atomic_t gStandInsStop = 0;

void StandInsOnSignal(int signal) { gStandInsStop = signal; }

int StandInsUsage() {
  // "[--fault <forms>]" for each service, one a line.
  std::string faults;
  for (const std::string& service : zztestbed::StandInFaultServices()) {
    if (!faults.empty()) faults += "\n                   ";
    faults += "[--fault " + zztestbed::StandInFaultGrammar(service) + "]";
  }
  std::fprintf(stderr,
               "usage: zz-standins [--tls] [--auto-sign-in] [--intercept-origin URL] [--products FILE]\n"
               "                   %s <folder>\n",
               faults.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  zztestbed::StandInServicesOptions options;
  bool checkOnly = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--check-faults") {
      checkOnly = true;
    } else if (a == "--tls") {
      options.tls = true;
    } else if (a == "--auto-sign-in") {
      options.autoSignIn = true;
    } else if (a == "--intercept-origin" && i + 1 < argc) {
      options.interceptOrigin = argv[++i];
    } else if (a == "--products" && i + 1 < argc) {
      options.productsFile = argv[++i];
    } else if (a == "--fault" && i + 1 < argc) {
      std::string error;
      if (!zztestbed::ParseStandInFault(argv[++i], &options, &error)) {
        std::fprintf(stderr, "zz-standins: %s\n", error.c_str());
        return checkOnly ? 2 : StandInsUsage();
      }
    } else if (!a.empty() && a[0] != '-' && options.folder.empty()) {
      options.folder = a;
    } else {
      return StandInsUsage();
    }
  }
  if (checkOnly) return options.folder.empty() ? 0 : StandInsUsage();
  if (options.folder.empty()) return StandInsUsage();

  // A stop asked for while the servers start is noted and acted on once they
  // run. Caught signals go back to their defaults in the servers' processes,
  // and their signal mask is left alone: ScriptedHttpServer ends them with
  // SIGTERM.
  struct sigaction action {};
  action.sa_handler = StandInsOnSignal;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);

  zztestbed::StandInServices services;
  if (!services.start(options)) {
    std::fprintf(stderr, "zz-standins: %s\n", services.error().c_str());
    return 1;
  }
  for (int i = 0; i < zztestbed::StandInServices::kServiceCount; ++i) {
    const auto service = static_cast<zztestbed::StandInServices::Service>(i);
    std::printf("%-15s %s pid %d log %s\n", zztestbed::StandInServices::Name(service),
                services.baseUrl(service).c_str(), static_cast<int>(services.pid(service)),
                services.requestLogPath(service).c_str());
  }
  std::printf("settings: %s\nready\n", services.settingsPath().c_str());
  std::fflush(stdout);

  sigset_t stopSignals;
  sigset_t waiting;
  sigemptyset(&stopSignals);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stopSignals, signal);
  sigprocmask(SIG_BLOCK, &stopSignals, &waiting);
  while (!gStandInsStop) sigsuspend(&waiting);
  services.stop();
  std::printf("stopped (signal %d)\n", static_cast<int>(gStandInsStop));
  return 0;
}
