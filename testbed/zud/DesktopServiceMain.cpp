// The stand-in desktop service ("Zaruz Desktop Service"), started by the
// installer with its command line. It accepts every option (it does not use
// the install helper's pipe of "--helperBridgeName=").
//
// Record: when ZADARIZIZO_ZUD_RECORD names a folder, it writes there
//   "argv"             its arguments, one per line;
//   "productInfo.xml"  a copy of the file named by "--inputXmlPath=";
//   "received"         each message it received, "name|data" per line;
//   "done"             the result, at the end: "ok", "expect <name>" (an
//                      expected message did not come), "no deregister" or
//                      "connection closed" (the steps were cut short).
//
// Scenario: ZADARIZIZO_ZUD_SCENARIO names a JSON file run over the stand-in
// messaging library's socket (VeviraFrames.h):
//   {"register": "ack" | "silent",   how registerForStatusMessages is answered
//                                    (default "ack": with registrationAck);
//    "untilDeregister": bool,        after the steps, go on answering until the
//                                    installer deregisters (default false);
//    "idleMs": n,                    ...but for at most n ms after the steps
//                                    (default 60000; then "no deregister");
//    "steps": [...]}                 run in order, each one object:
//   {"send": name, "data": text, "delayMs": n}  waits n ms, then sends;
//   {"expect": name, "data": [text...], "timeoutMs": n}  reads messages until
//       one with that name whose data holds every given text arrives (the
//       others are recorded too); none in time ends the run ("expect <name>",
//       status 3);
//   {"hold": n}  waits up to n ms for the installer to break the steps off
//       (a retry, a cancel, a deregister: the user's answer to an error);
//       none in time ends the run ("hold", status 3);
//   "once": true on a step: it runs on the first pass only (see restart).
// In every data text "{{PRODCode}}" stands for the product file's PRODCode.
//
// The apps logic's answers, to any message that arrives while a step waits or
// after the steps: registerForStatusMessages is acknowledged (unless
// "silent"); performAppAction "install" restarts the steps from the first
// (skipping the "once" steps: the install is retried); performAppAction
// "cancel" is answered with the status "Cancelled" and ends the run, as does
// deregisterForStatusMessages. A confirmAppAction only goes on with the steps
// (an "expect" step waits for it).
//
// Without a scenario it only records. Exit 0 when the run ended well; 2 when
// the scenario cannot be read or the socket cannot be reached; 3 otherwise.

#include <cstdio>
#include <poll.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <json/reader.h>
#include <json/value.h>

#include "platform/FdGuard.h"
#include "testbed/RecordLine.h"
#include "testbed/vevira/VeviraFrames.h"

namespace {

using ZudClock = std::chrono::steady_clock;

constexpr const char* kZudRegister = "vevira.SuiteMessage.vivo.apps.registerForStatusMessages";
constexpr const char* kZudDeregister =
    "vevira.SuiteMessage.vivo.apps.deregisterForStatusMessages";
constexpr const char* kZudPerformAction = "vevira.SuiteMessage.vivo.apps.performAppAction";
constexpr const char* kZudRegistrationAck = "vevira.SuiteMessage.vivo.apps.registrationAck";
constexpr const char* kZudStatus = "vevira.SuiteMessage.vivo.apps.status";

std::string zudReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// One write: tests read the records while the service writes them.
void zudAppend(const std::string& folder, const std::string& name, const std::string& text) {
  if (folder.empty()) return;
  recordText((folder + "/" + name).c_str(), text.data(), text.size());
}

// The result file appears whole (written aside, then renamed): tests read it
// as soon as it exists.
void zudWriteDone(const std::string& folder, const std::string& text) {
  if (folder.empty()) return;
  const std::string aside = folder + "/done.partial";
  {
    std::ofstream out(aside, std::ios::trunc | std::ios::binary);
    out << text;
  }
  std::rename(aside.c_str(), (folder + "/done").c_str());
}

std::string zudProductCode(const std::string& productInfo) {
  const size_t start = productInfo.find("<PRODCode>");
  if (start == std::string::npos) return "";
  const size_t from = start + 10;
  const size_t end = productInfo.find("</PRODCode>", from);
  return end == std::string::npos ? "" : productInfo.substr(from, end - from);
}

std::string zudSubstitute(std::string data, const std::string& code) {
  const std::string marker = "{{PRODCode}}";
  for (size_t at = data.find(marker); at != std::string::npos; at = data.find(marker, at)) {
    data.replace(at, marker.size(), code);
    at += code.size();
  }
  return data;
}

// The apps logic of one product over one connection.
class ZudAppsLogic {
 public:
  ZudAppsLogic(int fd, const Json::Value& scenario, std::string code, std::string record)
      : fd_(fd), scenario_(scenario), code_(std::move(code)), record_(std::move(record)) {}

  // The run's result: "ok" or what failed.
  std::string run() {
    const bool untilDeregister = scenario_.get("untilDeregister", false).asBool();
    const int idleMs = scenario_.get("idleMs", 60000).asInt();
    bool firstPass = true;
    for (;;) {
      restart_ = false;
      const std::string failed = runSteps(firstPass);
      if (!failed.empty()) return failed;
      firstPass = false;
      if (restart_) continue;
      // The steps are over (or the installer broke them off): with
      // untilDeregister, answer the installer until it lets go.
      if (untilDeregister && !stopped_ && !restart_ && waitFor(idleMs, nullptr)) {
        return "no deregister";
      }
      if (restart_) continue;
      if (closed_) return untilDeregister ? "no deregister" : "connection closed";
      return "ok";
    }
  }

 private:
  // "" when the steps ran, or were broken off by an answer (or the end of
  // the connection); else what failed.
  std::string runSteps(bool firstPass) {
    const Json::Value& steps = scenario_["steps"];
    for (Json::ArrayIndex i = 0; i < steps.size(); ++i) {
      const Json::Value& step = steps[i];
      if (!firstPass && step.get("once", false).asBool()) continue;
      if (step.isMember("send")) {
        if (!waitFor(step.get("delayMs", 0).asInt(), nullptr)) break;
        send(step["send"].asString(), zudSubstitute(step.get("data", "").asString(), code_));
      } else if (step.isMember("expect")) {
        if (waitFor(step.get("timeoutMs", 10000).asInt(), &step)) continue;
        if (closed_ || !(restart_ || stopped_)) return "expect " + step["expect"].asString();
        break;
      } else if (step.isMember("hold")) {
        if (waitFor(step["hold"].asInt(), nullptr)) return "hold";
        break;
      }
    }
    return "";
  }

  void send(const std::string& name, const std::string& data) {
    veviraFrameSend(fd_, "ZUD", "BFDI", name.c_str(), data.c_str());
  }

  // Reads and answers messages for up to `ms`. With an expect step: true once
  // its message came. Without one: true when the time passed with the steps
  // left running. False when the time ran out waiting for the step, when an
  // answer broke off the steps (restart, cancel, deregister) or when the
  // connection ended.
  bool waitFor(int ms, const Json::Value* expect) {
    const auto deadline = ZudClock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - ZudClock::now())
              .count();
      if (left <= 0) return expect == nullptr;
      pollfd p = {fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      VeviraFrame frame;
      if (veviraFrameRead(fd_, &frame) != 0) {
        stopped_ = closed_ = true;
        return false;
      }
      const std::string name = frame.field[2];
      const std::string data = frame.field[3];
      veviraFrameFree(&frame);
      zudAppend(record_, "received", name + "|" + data + "\n");
      answer(name, data);
      if (restart_ || stopped_) return false;
      if (expect && matches(*expect, name, data)) return true;
    }
  }

  void answer(const std::string& name, const std::string& data) {
    if (name == kZudRegister) {
      if (scenario_.get("register", "ack").asString() != "silent") send(kZudRegistrationAck, "");
    } else if (name == kZudDeregister) {
      stopped_ = true;
    } else if (name == kZudPerformAction) {
      if (data.find("<command>install</command>") != std::string::npos) {
        restart_ = true;
      } else if (data.find("<command>cancel</command>") != std::string::npos) {
        send(kZudStatus, "<response><prodCode>" + code_ +
                             "</prodCode><status><command>install</command>"
                             "<status>Cancelled</status></status></response>");
        stopped_ = true;
      }
    }
  }

  bool matches(const Json::Value& step, const std::string& name, const std::string& data) const {
    if (name != step["expect"].asString()) return false;
    Json::Value wanted = step["data"];
    if (wanted.isString()) {
      wanted = Json::Value(Json::arrayValue);
      wanted.append(step["data"]);
    }
    for (const Json::Value& part : wanted) {
      if (data.find(zudSubstitute(part.asString(), code_)) == std::string::npos) return false;
    }
    return true;
  }

  int fd_;  // main's, open for the logic's whole life
  const Json::Value& scenario_;
  std::string code_;
  std::string record_;
  bool restart_ = false;  // performAppAction "install" came
  bool stopped_ = false;  // cancelled, deregistered, or the connection ended
  bool closed_ = false;   // the connection ended
};

}  // namespace

int main(int argc, char** argv) {
  const char* recordEnv = std::getenv("ZADARIZIZO_ZUD_RECORD");
  const std::string record = recordEnv ? recordEnv : "";
  std::string productInfo;
  std::string args;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    args += a + "\n";
    if (a.rfind("--inputXmlPath=", 0) == 0) productInfo = zudReadFile(a.substr(15));
  }
  zudAppend(record, "argv", args);
  if (!productInfo.empty()) zudAppend(record, "productInfo.xml", productInfo);

  const char* scenarioPath = std::getenv("ZADARIZIZO_ZUD_SCENARIO");
  if (!scenarioPath || !*scenarioPath) {
    zudWriteDone(record, "ok\n");
    return 0;
  }
  Json::Value scenario;
  Json::CharReaderBuilder builder;
  std::string errors;
  std::istringstream text(zudReadFile(scenarioPath));
  if (!Json::parseFromStream(builder, text, &scenario, &errors) || !scenario.isObject() ||
      !scenario["steps"].isArray()) {
    zudWriteDone(record, "bad scenario\n");
    return 2;
  }
  zzplatform::FdGuard fd;
  for (int i = 0; i < 200 && fd.get() < 0; ++i) {
    fd.reset(veviraConnect());
    if (fd.get() < 0) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  if (fd.get() < 0) {
    zudWriteDone(record, "no socket\n");
    return 2;
  }
  ZudAppsLogic logic(fd.get(), scenario, zudProductCode(productInfo), record);
  const std::string result = logic.run();
  fd.reset();  // closed before the run is recorded as done
  zudWriteDone(record, result + "\n");
  return result == "ok" ? 0 : 3;
}
