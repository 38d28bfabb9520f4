/*
 * Turns "--key=value" arguments into entries of options_, which the lookups then only read. Each
 * argument passes a chain of checks, and the first check it fails moves the loop on to the next
 * argument, so a bad argument never costs the good ones after it.
 */
#include "core/CommandLineParser.h"

#include "core/LogLevel.h"
#include "core/ZevozoLog.h"

namespace zevozo {

namespace {
const char* const kCommandLineParserComponent = "CommandLineParser";
}  // namespace

bool CommandLineParser::parseCommandLine(int argc, const char* const* argv) {
  ZevozoLog(kLogInfo, kCommandLineParserComponent,
            "Parsing the command line provided. Number of command line arguments is %d", argc);
  if (argc < 1 || argv == nullptr) {
    ZevozoLog(kLogError, kCommandLineParserComponent,
              "Argument count is zero. There should be at least one i.e. name of application.");
    return false;
  }
  ZevozoLog(kLogDebug, kCommandLineParserComponent,
            "First command line argument is %s, Assuming the first argument to be executable "
            "address ignoring it.",
            argv[0] ? argv[0] : "");

  for (int i = 1; i < argc; ++i) {
    if (argv[i] == nullptr) continue;
    const std::string arg = argv[i];
    ZevozoLog(kLogDebug, kCommandLineParserComponent, "Argument specified is %s", arg.c_str());

    // Process serial number handed over by the desktop's launcher: not ours.
    if (arg.compare(0, 4, "-psn") == 0) continue;

    // Splitting at the first "=" lets a value contain more of them: "--opt=a=b" gives the key
    // "opt" and the value "a=b".
    const std::string::size_type eq = arg.find('=');
    if (eq == std::string::npos) {
      ZevozoLog(kLogError, kCommandLineParserComponent, "The argument does not contain any \"=\"");
      continue;
    }
    const std::string keyPart = arg.substr(0, eq);
    const std::string value = arg.substr(eq + 1);
    // A key part shorter than two characters simply compares unequal here. Past this check it has
    // at least two, which substr(2) below needs; "--=x" then leaves an empty key.
    if (keyPart.compare(0, 2, "--") != 0) {
      ZevozoLog(kLogError, kCommandLineParserComponent,
                "The \"--\" is not there for the argument. Every argument should have \"--\"");
      continue;
    }
    const std::string key = keyPart.substr(2);
    if (key.empty() || value.empty()) {
      ZevozoLog(kLogError, kCommandLineParserComponent, "The argument key or value is empty for %s",
                arg.c_str());
      continue;
    }
    // emplace alone would also keep the first value; looking first is what lets the repeat be
    // logged.
    if (options_.count(key) != 0) {
      ZevozoLog(kLogError, kCommandLineParserComponent, "The argument %s already sepecified",
                key.c_str());
      continue;
    }
    options_.emplace(key, value);
  }
  // True even when every argument was rejected, so callers must look up the options they need.
  return true;
}

bool CommandLineParser::isOptionPresent(const std::string& key) const {
  return options_.count(key) != 0;
}

bool CommandLineParser::getOptionValue(const std::string& key, std::string& value) const {
  auto it = options_.find(key);
  if (it == options_.end()) return false;
  value = it->second;
  return true;
}

}  // namespace zevozo
