// The stand-in desktop service ("Zaruz Desktop Service"), started by the
// installer with its command line. It accepts every option (it does not use
// the install helper's pipe of "--helperBridgeName=").
//
// Record: when ZADARIZIZO_ZUD_RECORD names a folder, it writes there
//   "argv"             its arguments, one per line;
//   "productInfo.xml"  a copy of the file named by "--inputXmlPath=";
//   "received"         each message it received, "name|data" per line;
//   "done"             "ok", or the failed step ("expect <name>"), at the end.
//
// Scenario: ZADARIZIZO_ZUD_SCENARIO names a JSON file {"steps": [...]} run in
// order over the stand-in messaging library's socket (VeviraFrames.h); each
// step one object:
//   {"send": name, "data": text, "delayMs": n}  waits n ms, then sends; in the
//       data "{{PRODCode}}" stands for the product file's PRODCode;
//   {"expect": name, "timeoutMs": n}            reads messages until one with
//       that name arrives (the others are recorded too); none in time ends
//       the run with status 3.
// Without a scenario it only records. Exit 0 when every step passed; 2 when
// the scenario cannot be read or the socket cannot be reached.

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

#include "testbed/vevira/VeviraFrames.h"

namespace {

std::string zudReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void zudAppend(const std::string& folder, const std::string& name, const std::string& text) {
  if (folder.empty()) return;
  std::ofstream out(folder + "/" + name, std::ios::app | std::ios::binary);
  out << text;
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

// Reads until `name` arrives; false on time-out or end of the connection.
bool zudExpect(int fd, const std::string& name, int timeoutMs, const std::string& record) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) return false;
    pollfd p = {fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    VeviraFrame frame;
    if (veviraFrameRead(fd, &frame) != 0) return false;
    const std::string got = frame.field[2];
    zudAppend(record, "received", got + "|" + frame.field[3] + "\n");
    veviraFrameFree(&frame);
    if (got == name) return true;
  }
}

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
    zudAppend(record, "done", "ok\n");
    return 0;
  }
  Json::Value scenario;
  Json::CharReaderBuilder builder;
  std::string errors;
  std::istringstream text(zudReadFile(scenarioPath));
  if (!Json::parseFromStream(builder, text, &scenario, &errors) || !scenario["steps"].isArray()) {
    zudAppend(record, "done", "bad scenario\n");
    return 2;
  }
  int fd = -1;
  for (int i = 0; i < 200 && fd < 0; ++i) {
    fd = veviraConnect();
    if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  if (fd < 0) {
    zudAppend(record, "done", "no socket\n");
    return 2;
  }
  const std::string code = zudProductCode(productInfo);
  for (const Json::Value& step : scenario["steps"]) {
    if (step.isMember("send")) {
      std::this_thread::sleep_for(std::chrono::milliseconds(step.get("delayMs", 0).asInt()));
      const std::string data = zudSubstitute(step.get("data", "").asString(), code);
      veviraFrameSend(fd, "ZUD", "BFDI", step["send"].asString().c_str(), data.c_str());
    } else if (step.isMember("expect")) {
      const std::string name = step["expect"].asString();
      if (!zudExpect(fd, name, step.get("timeoutMs", 10000).asInt(), record)) {
        zudAppend(record, "done", "expect " + name + "\n");
        ::close(fd);
        return 3;
      }
    }
  }
  ::close(fd);
  zudAppend(record, "done", "ok\n");
  return 0;
}
