// zz-standins: every stand-in service at once (testbed/StandInServices.h), on
// loopback, until SIGINT or SIGTERM; then every server it started is ended.
//
//   zz-standins [--tls] [--auto-sign-in] [--intercept-origin URL] [--products FILE]
//               [--fault SERVICE=WHAT]... [--http-proxy [--http-proxy-pair FILE]]
//               [--socks-proxy [--socks-proxy-pair FILE]] <folder>
//   zz-standins --check-faults [--fault SERVICE=WHAT]...
//
// --products: the catalogue's answer (default testbed/catalogue/products.xml).
// --fault: one service misbehaves (ParseStandInFault; the usage lists the
// forms, from StandInFaultForms).
// --http-proxy: a forward proxy on loopback too (the scripted server's proxy
// mode, ScriptedHttpServer); with --http-proxy-pair it asks for the pair of
// FILE's first line ("user:password", taken as written) with Basic, and logs
// no Proxy-Authorization value. --socks-proxy: a SOCKS4/SOCKS5 proxy on
// loopback (SocksProxyStandIn), which with --socks-proxy-pair asks a SOCKS5
// client for that pair (user/password) and a SOCKS4 client for its user. Each
// reaches only loopback addresses, and logs one line a request or connection
// in <folder>/requests/http-proxy.log or socks-proxy.log.
//
// --check-faults only reads the faults and ends: 0 when each is known, else 2
// with one line naming the first unknown one on standard error (no usage),
// so that a script checks a person's faults before it starts anything.
//
// Prints one "<service> <base URL> pid <pid> log <request log>" line per
// service, then the same for each proxy ("http-proxy http://127.0.0.1:<port>",
// "socks-proxy socks5h://127.0.0.1:<port>", the latter with this program's
// pid), then "settings: <file>" and "ready" once all of them answer.
// Exit status 0 after a clean stop, 1 when they could not be started, 2 for a
// usage error.

#include <signal.h>
#include <unistd.h>

#include <json/json.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "testbed/ScriptedHttpServer.h"
#include "testbed/SocksProxyStandIn.h"
#include "testbed/StandInServices.h"

namespace {

// The proxy the demo asks for beside the services, and the file of the pair
// it asks for ("" none: it asks for nothing).
struct StandInsProxyWish {
  bool wanted = false;
  std::string pairFile;
};

// The first line of `path`, "user:password" as written (a trailing CR
// dropped): the user is what comes before the first colon. False with a
// one-line *error for a file that cannot be read or a line without a user.
bool StandInsReadPair(const std::string& path, std::string* user, std::string* password,
                      std::string* error) {
  std::ifstream in(path);
  std::string line;
  if (!in || !std::getline(in, line)) {
    *error = "cannot read the pair in " + path;
    return false;
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  const size_t colon = line.find(':');
  if (colon == 0 || colon == std::string::npos) {
    *error = "the first line of " + path + " is not user:password";
    return false;
  }
  *user = line.substr(0, colon);
  *password = line.substr(colon + 1);
  return true;
}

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
               "                   %s\n"
               "                   [--http-proxy [--http-proxy-pair FILE]]\n"
               "                   [--socks-proxy [--socks-proxy-pair FILE]] <folder>\n",
               faults.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  zztestbed::StandInServicesOptions options;
  StandInsProxyWish httpProxy, socksProxy;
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
    } else if (a == "--http-proxy") {
      httpProxy.wanted = true;
    } else if (a == "--http-proxy-pair" && i + 1 < argc) {
      httpProxy.pairFile = argv[++i];
    } else if (a == "--socks-proxy") {
      socksProxy.wanted = true;
    } else if (a == "--socks-proxy-pair" && i + 1 < argc) {
      socksProxy.pairFile = argv[++i];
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
  if ((!httpProxy.pairFile.empty() && !httpProxy.wanted) ||
      (!socksProxy.pairFile.empty() && !socksProxy.wanted))
    return StandInsUsage();
  // The pairs are read before anything starts: a bad file ends it at once.
  std::string httpUser, httpPassword, socksUser, socksPassword, pairError;
  if ((!httpProxy.pairFile.empty() &&
       !StandInsReadPair(httpProxy.pairFile, &httpUser, &httpPassword, &pairError)) ||
      (!socksProxy.pairFile.empty() &&
       !StandInsReadPair(socksProxy.pairFile, &socksUser, &socksPassword, &pairError))) {
    std::fprintf(stderr, "zz-standins: %s\n", pairError.c_str());
    return 1;
  }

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
  const std::string requests = options.folder + "/requests/";
  zztestbed::ScriptedHttpServer proxy;
  if (httpProxy.wanted) {
    Json::Value script;
    script["auth"] = httpProxy.pairFile.empty() ? "none" : "basic";
    if (!httpProxy.pairFile.empty()) {
      script["user"] = httpUser;
      script["password"] = httpPassword;
    }
    script["redact_credentials"] = true;
    zztestbed::ScriptedHttpServer::Options proxyOptions;
    proxyOptions.proxy = true;
    proxyOptions.requestLog = requests + "http-proxy.log";
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    if (!proxy.start(Json::writeString(writer, script), proxyOptions)) {
      std::fprintf(stderr, "zz-standins: the http proxy did not start: %s\n", proxy.error().c_str());
      services.stop();
      return 1;
    }
    std::printf("%-15s http://127.0.0.1:%d pid %d log %s\n", "http-proxy", proxy.port(),
                static_cast<int>(proxy.pid()), proxyOptions.requestLog.c_str());
  }
  // The stop signals reach the main thread alone, in its wait below: the
  // SOCKS proxy's threads start with them blocked. (The servers' processes
  // are started before, with the mask as it was.)
  sigset_t stopSignals;
  sigset_t waiting;
  sigemptyset(&stopSignals);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stopSignals, signal);
  sigprocmask(SIG_BLOCK, &stopSignals, &waiting);
  zztestbed::SocksProxyStandIn socks;
  if (socksProxy.wanted) {
    zztestbed::SocksProxyStandIn::Options socksOptions;
    socksOptions.user = socksUser;
    socksOptions.password = socksPassword;
    socksOptions.recordPath = requests + "socks-proxy.log";
    if (!socks.start(socksOptions)) {
      std::fprintf(stderr, "zz-standins: the SOCKS proxy did not start\n");
      proxy.stop();
      services.stop();
      return 1;
    }
    std::printf("%-15s %s pid %d log %s\n", "socks-proxy", socks.url("socks5h").c_str(),
                static_cast<int>(::getpid()), socksOptions.recordPath.c_str());
  }
  for (std::string* secret : {&httpPassword, &socksPassword}) secret->assign(secret->size(), '\0');
  std::printf("settings: %s\nready\n", services.settingsPath().c_str());
  std::fflush(stdout);

  while (!gStandInsStop) sigsuspend(&waiting);
  socks.stop();
  proxy.stop();
  services.stop();
  std::printf("stopped (signal %d)\n", static_cast<int>(gStandInsStop));
  return 0;
}
