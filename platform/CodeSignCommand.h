#pragma once
// The command line of the code-signature tool (platform/tools/zz-codesign.cpp),
// in the shapes the installer uses:
//
//   zz-codesign --verbose --verify "-R=anchor trusted" PATH
//   zz-codesign -dvv PATH
//
// Options: --verify (or -v as the first v), --display (-d), --verbose[=N] and
// further v letters raise the verbosity, -R=REQ / -R REQ /
// --test-requirement=REQ (the only requirement understood is "anchor trusted"),
// --anchors=FILE (the trust store; default DefaultCodeSignAnchorsFile()), "--"
// ends the options. One or more paths follow.
//
// Output, one line each, on standard output:
//   verify, valid on disk:     "<path>: valid on disk"                  (verbosity >= 1)
//   verify, requirement met:   "<path>: explicit requirement satisfied" (verbosity >= 1)
//   verify, requirement unmet: "<path>: does not satisfy its explicit requirement (<why>)"
//   display:                   "Executable=<path>", "Format=generic|bundle", then with
//                              verbosity >= 2 "Authority=<name>" from the signer to the root
//   any failure:               "<path>: <why>", and for a broken bundle seal one
//                              "<path>: <difference>" line per difference
// Usage errors go to standard error. Every path, name and reason is printed
// with its control characters escaped (EscapedForDisplay, PathText.h), so one
// item is always one line.

#include <string>
#include <vector>

#include "platform/CodeSignature.h"

namespace zzplatform {

enum CodeSignExit {
  kCodeSignExitOk = 0,
  kCodeSignExitFailed = 1,  // a component is not valid on disk
  kCodeSignExitUsage = 2,
  kCodeSignExitRequirement = 3,  // valid on disk, but the requirement is not satisfied
};

// args: the tool's arguments without the program name. Returns the exit
// status (the highest of all paths); out and err receive the text to print.
int RunCodeSignCommand(const std::vector<std::string>& args, std::string* out, std::string* err);

// The result lines that "--verbose --verify -R=anchor trusted" prints for a
// component with this report, each without the path that begins it (so each
// begins with ": "), escaped as above: "valid on disk" and the requirement's
// line, or the failure and, for a broken seal, its differences.
std::vector<std::string> CodeSignVerifyResults(const CodeSignReport& report);

}  // namespace zzplatform
