#pragma once
// CommandLineParser: the installer's "--key=value" options, parsed once from
// the process arguments and read for the rest of the run.
//
// Contract:
// - parseCommandLine skips argv[0] and any argument starting with "-psn"; it
//   splits each other argument at its first "=", requires the key part to
//   start with "--" and both key and value to be non-empty, and keeps the
//   first value of a repeated key. Every rejected argument is logged at level
//   50 (component "CommandLineParser") and ignored. The result is false only
//   for a count below 1 (or a null argument array); otherwise true.
// - Keys are stored without their dashes and compared case-sensitively;
//   values are stored verbatim. A stored value never changes.
// - Lookups log nothing. getOptionValue leaves its out text untouched when
//   the key is absent.
// - Not locked: parse before other threads exist, then read from any thread.

#include <map>
#include <string>

namespace zevozo {

class CommandLineParser {
 public:
  CommandLineParser() = default;
  ~CommandLineParser() = default;
  CommandLineParser(const CommandLineParser&) = delete;
  CommandLineParser& operator=(const CommandLineParser&) = delete;

  // Adds to the options, never clears them. Null entries in argv are skipped.
  bool parseCommandLine(int argc, const char* const* argv);

  bool isOptionPresent(const std::string& key) const;
  bool getOptionValue(const std::string& key, std::string& value) const;

  // Every stored option, keys ordered byte-wise.
  const std::map<std::string, std::string>& options() const { return options_; }

 private:
  std::map<std::string, std::string> options_;
};

}  // namespace zevozo
