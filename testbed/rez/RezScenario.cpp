/*
 * Turns a scenario file into a checked RezScenario. load reads a bounded regular file and hands
 * its text to parse, which has jsoncpp build the tree and parseObject check and copy the members.
 * The values gather in a local object that starts with the defaults and reaches the caller only
 * when everything has passed, so a refused scenario leaves *out unchanged.
 */
#include "testbed/rez/RezScenario.h"

#include <fcntl.h>
#include <json/json.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <set>

namespace zzrez {

namespace {

// The message in load spells this limit out as 64 KiB; change both together.
constexpr off_t kMaxScenarioBytes = 64 * 1024;

bool intIn(const Json::Value& v, const char* name, int low, int high, int* out,
           std::string* error) {
  // Both bounds are included. isInt must come first, since asInt throws on a value that does not
  // fit and parseObject runs outside the try block in parse.
  if (!v.isInt() || v.asInt() < low || v.asInt() > high) {
    *error = std::string("\"") + name + "\" must be an integer from " + std::to_string(low) +
             " to " + std::to_string(high);
    return false;
  }
  *out = v.asInt();
  return true;
}

bool text(const Json::Value& v, const char* name, std::string* out, std::string* error) {
  if (!v.isString()) {
    *error = std::string("\"") + name + "\" must be a string";
    return false;
  }
  *out = v.asString();
  return true;
}

bool parseObject(const Json::Value& root, RezScenario* s, std::string* error) {
  // A new member must be added here as well as read below, or every scenario that uses it is
  // refused.
  static const std::set<std::string> kKnown = {
      "steps",     "failAt",    "errorCode",     "subErrorCode", "errorDetail", "retryable",
      "failCount", "proxyUser", "proxyPassword", "result",       "stepDelayMs"};
  if (!root.isObject()) {
    *error = "the scenario must be a JSON object";
    return false;
  }
  // Needs the object check above, because jsoncpp cannot list the members of a number, string or
  // array.
  for (const std::string& name : root.getMemberNames()) {
    if (!kKnown.count(name)) {
      *error = "unknown member \"" + name + "\"";
      return false;
    }
  }
  const int kIntMax = 2147483647;
  if (root.isMember("steps") && !intIn(root["steps"], "steps", 1, 1000, &s->steps, error))
    return false;
  // steps has to be read before this, since it sets the upper bound: 3 steps allow 0 to 6, and
  // record 4 is then the first of the install phase.
  if (root.isMember("failAt") &&
      !intIn(root["failAt"], "failAt", 0, 2 * s->steps, &s->failAt, error))
    return false;
  if (root.isMember("errorCode") &&
      !intIn(root["errorCode"], "errorCode", 1, 100000, &s->errorCode, error))
    return false;
  if (root.isMember("subErrorCode") &&
      !intIn(root["subErrorCode"], "subErrorCode", 0, 100000, &s->subErrorCode, error))
    return false;
  if (root.isMember("errorDetail") &&
      !text(root["errorDetail"], "errorDetail", &s->errorDetail, error))
    return false;
  if (root.isMember("retryable")) {
    if (!root["retryable"].isBool()) {
      *error = "\"retryable\" must be true or false";
      return false;
    }
    s->retryable = root["retryable"].asBool();
  }
  if (root.isMember("failCount") &&
      !intIn(root["failCount"], "failCount", 0, 100, &s->failCount, error))
    return false;
  if (root.isMember("proxyUser") && !text(root["proxyUser"], "proxyUser", &s->proxyUser, error))
    return false;
  if (root.isMember("proxyPassword") &&
      !text(root["proxyPassword"], "proxyPassword", &s->proxyPassword, error))
    return false;
  // With only one of the two given, the other is still required and stays "".
  s->requireCredentials = root.isMember("proxyUser") || root.isMember("proxyPassword");
  if (root.isMember("result")) {
    if (!intIn(root["result"], "result", -kIntMax, kIntMax, &s->result, error)) return false;
    // result is 0 by default as well, so this flag is what tells a written 0 from an absent
    // member.
    s->hasResult = true;
  }
  if (root.isMember("stepDelayMs") &&
      !intIn(root["stepDelayMs"], "stepDelayMs", 0, 1000, &s->stepDelayMs, error))
    return false;
  return true;
}

}  // namespace

int RezScenario::effectiveFailCount() const {
  // A written 0 is kept; only the -1 default falls through. With no failCount the answer is 0 if
  // credentials are required and 1 if not, while a written 3 stays 3 in both cases.
  if (failCount >= 0) return failCount;
  return requireCredentials ? 0 : 1;
}

bool RezScenario::parse(const std::string& input, RezScenario* out, std::string* error) {
  std::string ignored;
  if (!error) error = &ignored;
  if (!out) {
    *error = "no scenario to fill";
    return false;
  }
  Json::Value root;
  try {
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    // Refuses text after the JSON value, which the reader would otherwise ignore.
    builder["failIfExtra"] = true;
    builder["rejectDupKeys"] = true;
    // Nesting deeper than this makes jsoncpp throw instead of returning false, hence the catch
    // below.
    builder["stackLimit"] = 20;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    if (!reader->parse(input.data(), input.data() + input.size(), &root, &errors)) {
      // jsoncpp's report spans several lines; the first is kept so that *error stays one line.
      std::string line = errors.substr(0, errors.find('\n'));
      *error = "not JSON: " + line;
      return false;
    }
  } catch (const std::exception& e) {
    *error = std::string("not JSON: ") + e.what();
    return false;
  }
  RezScenario s;
  if (!parseObject(root, &s, error)) return false;
  *out = s;
  return true;
}

RezScenario::LoadResult RezScenario::load(const std::string& path, RezScenario* out,
                                          std::string* error) {
  std::string ignored;
  if (!error) error = &ignored;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    // ENOTDIR means that part of the path is a file, so nothing can be there either. *error is not
    // set for kMissing.
    if (errno == ENOENT || errno == ENOTDIR) return kMissing;
    *error = path + ": " + std::strerror(errno);
    return kBad;
  }
  struct stat st;
  std::string bytes;
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMaxScenarioBytes;
  if (ok) {
    bytes.resize(static_cast<size_t>(st.st_size));
    size_t done = 0;
    while (ok && done < bytes.size()) {
      ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      // A file that shrinks while being read ends early and is refused, not parsed in part.
      ok = n > 0;
      if (ok) done += static_cast<size_t>(n);
    }
  }
  ::close(fd);
  if (!ok) {
    *error = path + ": not a readable file of at most 64 KiB";
    return kBad;
  }
  if (!parse(bytes, out, error)) {
    *error = path + ": " + *error;
    return kBad;
  }
  // Must follow parse, which overwrites the whole object and with it source.
  out->source = path;
  return kLoaded;
}

}  // namespace zzrez
