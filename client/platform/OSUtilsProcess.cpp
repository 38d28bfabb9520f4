// Process launch of OSUtils: waited runs over the tool runner (pipes read
// without deadlock, a time-out that kills), detached runs over the spawner
// (no zombie, no terminal, null streams).
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "client/platform/LogCall.h"
#include "client/platform/OSUtils.h"
#include "platform/PathText.h"
#include "platform/ProcessSpawner.h"
#include "platform/ToolRunner.h"

namespace zaruz::ruvodi::internal {

namespace {

constexpr char kSeparator[] = "@KeyChainSeparator@";

// The decimal number the text begins with, white space skipped.
bool leadingInteger(const std::string& text, int& value) {
  // "  12abc" gives 12; "abc" and an all-space text give false and leave value unchanged.
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  std::string rest = text.substr(i);
  if (rest.empty()) return false;
  const char* begin = rest.c_str();
  char* end = nullptr;
  // strtol sets errno on overflow but does not clear it, so an old ERANGE would reject a good
  // number. The INT limits matter where long is wider than int.
  errno = 0;
  long v = std::strtol(begin, &end, 10);
  if (end == begin || errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
  value = static_cast<int>(v);
  return true;
}

}  // namespace

int OSUtils::CreateNewProcess(const std::string& program, const std::vector<std::string>& arguments,
                              int& status, std::string& data, bool wait, int timeoutMs,
                              ProcessOutcome* outcome) {
  ProcessOutcome local;
  ProcessOutcome& out = outcome ? *outcome : local;
  // Cleared before the first return, so an early failure reports started as false and no old
  // values.
  out = ProcessOutcome();
  struct stat st {};
  // The program must be a path that exists from here; PATH is not searched by this check.
  if (program.empty() || stat(program.c_str(), &st) != 0) return 1;

  std::vector<std::string> argv{program};
  argv.insert(argv.end(), arguments.begin(), arguments.end());

  if (!wait) {
    // A detached run reports just that it started: status and data keep the caller's values.
    zzplatform::SpawnRequest request;
    request.path = program;
    request.argv = argv;
    request.detach = true;
    request.workingFolder = zzplatform::ParentPathOf(program);
    zzplatform::SpawnResult result;
    if (zzplatform::SpawnProgram(request, &result) != zzplatform::kSpawnOk) return 1;
    out.started = true;
    return 0;
  }

  zzplatform::ToolResult result;
  if (zzplatform::RunTool(argv, &result, timeoutMs) != zzplatform::kToolRunOk) return 1;
  out.started = true;
  if (!result.errors.empty())
    RuvodiLog("OSUtils", kLogError, "", "%s: Error from process: %s", "CreateNewProcess",
              result.errors.c_str());
  out.timedOut = result.timedOut;
  out.signal = result.termSignal;
  out.exited = !result.timedOut && result.termSignal == 0;
  // A run ended by the time-out or a signal has no exit code of its own, so -1 stands in. A
  // non-zero exit code still goes on to the parsing and returns 0; callers must look at
  // outcome.exitCode.
  out.exitCode = out.exited ? result.exitStatus : -1;
  if (!out.exited) return 1;

  const std::string& text = result.output;
  size_t sep = text.find(kSeparator);
  int value = 0;
  // "0@KeyChainSeparator@abc" gives status 0 and data "abc". Without a leading number status is
  // also 0, and leadingNumber alone tells the two apart.
  out.leadingNumber = leadingInteger(sep == std::string::npos ? text : text.substr(0, sep), value);
  status = out.leadingNumber ? value : 0;
  if (sep != std::string::npos) {
    // sizeof counts the terminating zero, hence the - 1.
    std::string rest = text.substr(sep + sizeof kSeparator - 1);
    // data keeps its old value when nothing, or a line break, follows the separator.
    if (!rest.empty() && rest[0] != '\n') data = rest;
  }
  return 0;
}

}  // namespace zaruz::ruvodi::internal
