/*
 * Runs a scripted HTTP or HTTPS server as a separate process and talks to it through files in a
 * fresh work folder. start() writes the script there, hands the paths to the shared launcher, then
 * polls the port file until a port appears. From then on setScript() swaps the script and
 * requests() parses the log line by line. stop() ends the process and deletes the folder; start()
 * calls it first, so one object holds at most one server.
 */
#include "testbed/ScriptedHttpServer.h"

#include "testbed/ScriptedServerLauncher.h"
#include "testbed/TestFiles.h"
#include "testbed/TestPaths.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace zztestbed {

namespace fs = std::filesystem;

ScriptedHttpServer::ScriptedHttpServer() = default;
ScriptedHttpServer::~ScriptedHttpServer() { stop(); }

std::string ScriptedHttpServer::caDir() {
  return BinaryDir() + "/testbed/ca";
}

// The rename replaces the target in one step, so a server reading the script meets the old text or
// the new, never half of either.
bool ScriptedHttpServer::writeFileAtomically(const std::string& path, const std::string& text) {
  std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << text;
    if (!out) return false;
  }
  std::error_code ec;
  fs::rename(tmp, path, ec);
  return !ec;
}

bool ScriptedHttpServer::start(const std::string& scriptJson, const Options& options) {
  stop();
  char tmpl[] = "/tmp/zz-scripted-http-XXXXXX";
  if (!mkdtemp(tmpl)) {
    error_ = "cannot make a work folder";
    return false;
  }
  dir_ = tmpl;
  if (!writeFileAtomically(dir_ + "/script.json", scriptJson)) {
    error_ = "cannot write the script";
    return false;
  }
  // stop() leaves log_ set, so requests() still answers after it when the caller chose the path;
  // the default log goes with the work folder.
  log_ = options.requestLog.empty() ? dir_ + "/requests.log" : options.requestLog;
  std::vector<std::string> args = {"--port-file", dir_ + "/port", "--script", dir_ + "/script.json",
                                   "--log", log_};
  if (options.proxy) args.push_back("--proxy");
  if (options.port > 0) {
    args.push_back("--listen-port");
    args.push_back(std::to_string(options.port));
  }
  if (!options.root.empty()) {
    args.push_back("--root");
    args.push_back(options.root);
  }
  tls_ = options.tls;
  if (options.tls) {
    args.push_back("--tls-cert");
    args.push_back(options.tlsCert.empty() ? caDir() + "/server.pem" : options.tlsCert);
    args.push_back("--tls-key");
    args.push_back(options.tlsKey.empty() ? caDir() + "/server.key" : options.tlsKey);
  }
  auto& launcher = ScriptedServerLauncher::Shared();
  std::string error;
  if (!launcher.start(args, &pid_, &error)) {
    pid_ = -1;
    error_ = "cannot start the scripted server: " + error;
    return false;
  }
  // The server writes its port once it listens: asked often, so that a test
  // waits for the server's start and not for a coarse poll (10 s in all).
  for (int i = 0; i < 2000; ++i) {
    std::ifstream in(dir_ + "/port");
    if (in >> port_ && port_ > 0) return true;
    // Asking the launcher costs a round trip, so only every fourth poll does it, about every 20
    // ms. That call reaps an exited server, so its pid is forgotten here before a later stop()
    // could use it.
    if (i % 4 == 3 && !launcher.running(pid_)) {
      pid_ = -1;
      error_ = "the scripted server exited at start";
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  error_ = "the scripted server did not report its port";
  stop();
  return false;
}

void ScriptedHttpServer::stop() {
  if (pid_ > 0) {
    ScriptedServerLauncher::Shared().stop(pid_);
    pid_ = -1;
  }
  // Comes after the server's end, because the server works with files in this folder.
  if (!dir_.empty()) {
    std::error_code ec;
    fs::remove_all(dir_, ec);
    dir_.clear();
  }
  port_ = 0;
}

bool ScriptedHttpServer::setScript(const std::string& scriptJson) {
  if (dir_.empty()) return false;
  return writeFileAtomically(dir_ + "/script.json", scriptJson);
}

std::string ScriptedHttpServer::url(const std::string& path) const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<Json::Value> ScriptedHttpServer::requests() const {
  std::vector<Json::Value> out;
  if (log_.empty()) return out;
  Json::CharReaderBuilder builder;
  // A request the server is still writing down is left for a later look.
  for (const std::string& line : wholeLines(readFile(log_))) {
    Json::Value v;
    std::string errs;
    std::istringstream ss(line);
    // A line that is not valid JSON is skipped and the rest are still returned.
    if (Json::parseFromStream(builder, ss, &v, &errs)) out.push_back(v);
  }
  return out;
}

}  // namespace zztestbed
