/*
 * Turns a list of tool arguments into signature checks, result lines and an exit status.
 * RunCodeSignCommand has parse fill an Options first, so a usage error stops the run before a path
 * is touched. It then checks the paths one by one against the same anchors file, and takes the
 * wording of the results from CodeSignVerifyResults, which other callers can use for the same
 * text. Text is appended to the caller's strings, and nothing is printed here.
 */
#include "platform/CodeSignCommand.h"

#include <algorithm>

#include "platform/CodeSignature.h"
#include "platform/PathText.h"

namespace zzplatform {

namespace {

const char* const kUsage =
    "usage: zz-codesign [--anchors=FILE] --verify [--verbose] [-R=\"anchor trusted\"] PATH...\n"
    "       zz-codesign [--anchors=FILE] -d[vv] PATH...\n";

// Strips spaces and tabs from both ends, while blanks inside stay: " anchor trusted " is accepted
// as a requirement, "anchor  trusted" with two spaces is not.
std::string trimBlanks(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

// Accepts one to three digits, so the value lies in 0 to 999 and std::stoi cannot throw. On
// failure *n keeps its old value.
bool parseCount(const std::string& s, int* n) {
  if (s.empty() || s.size() > 3 ||
      !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  *n = std::stoi(s);
  return true;
}

struct Options {
  bool verify = false;
  bool display = false;
  int verbosity = 0;
  bool requirement = false;
  // Kept apart from the text so that an explicit empty name ("--anchors=") is passed on as given
  // and does not fall back to the default file.
  bool anchorsGiven = false;
  std::string anchors;
  std::vector<std::string> paths;
};

// false with a message in *error for a usage error.
bool parse(const std::vector<std::string>& args, Options* o, std::string* error) {
  auto takeRequirement = [&](const std::string& text) {
    std::string req = trimBlanks(text);
    if (req != "anchor trusted") {
      *error = "unsupported requirement: " + req;
      return false;
    }
    o->requirement = true;
    return true;
  };
  bool optionsEnded = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Takes the following argument as the value, even one that begins with "-", and moves i past
    // it so that the loop does not read it again as an option or path.
    auto next = [&](std::string* value) {
      if (i + 1 >= args.size()) {
        *error = "missing value after " + a;
        return false;
      }
      *value = args[++i];
      return true;
    };
    std::string value;
    // An empty argument and a lone "-" count as paths. The branches below can therefore rely on at
    // least two characters, which the test of a[1] needs.
    if (optionsEnded || a.empty() || a[0] != '-' || a == "-") {
      o->paths.push_back(a);
    } else if (a == "--") {
      optionsEnded = true;
    } else if (a == "--verify") {
      o->verify = true;
    } else if (a == "--display") {
      o->display = true;
    } else if (a == "--verbose") {
      ++o->verbosity;
    } else if (a.rfind("--verbose=", 0) == 0) {
      // Replaces the count where the plain form adds to it: "--verbose --verbose=1" ends at 1,
      // "--verbose=1 --verbose" at 2.
      if (!parseCount(a.substr(10), &o->verbosity)) {
        *error = "bad verbosity: " + a;
        return false;
      }
    } else if (a.rfind("-R=", 0) == 0) {
      if (!takeRequirement(a.substr(3))) return false;
    } else if (a.rfind("--test-requirement=", 0) == 0) {
      if (!takeRequirement(a.substr(19))) return false;
    } else if (a == "-R" || a == "--test-requirement") {
      if (!next(&value) || !takeRequirement(value)) return false;
    } else if (a.rfind("--anchors=", 0) == 0) {
      o->anchors = a.substr(10);
      o->anchorsGiven = true;
    } else if (a == "--anchors") {
      if (!next(&o->anchors)) return false;
      o->anchorsGiven = true;
    } else if (a[1] != '-') {
      // A cluster of short options: d = display; the first v without d means
      // verify, every other v raises the verbosity (so -dvv and -vvv both work).
      for (size_t k = 1; k < a.size(); ++k) {
        // Order matters within a cluster: "-dvv" gives display with verbosity 2 and "-vvv" gives
        // verify with verbosity 2, but "-vd" sets both modes and is refused below.
        if (a[k] == 'd') {
          o->display = true;
        } else if (a[k] == 'v') {
          if (!o->display && !o->verify) {
            o->verify = true;
          } else {
            ++o->verbosity;
          }
        } else {
          *error = std::string("unknown option: -") + a[k];
          return false;
        }
      }
    } else {
      *error = "unknown option: " + a;
      return false;
    }
  }
  // Equal flags mean that neither mode or both were asked for.
  if (o->verify == o->display) {
    *error = "give exactly one of --verify and --display";
    return false;
  }
  if (o->paths.empty()) {
    *error = "no path given";
    return false;
  }
  return true;
}

}  // namespace

int RunCodeSignCommand(const std::vector<std::string>& args, std::string* out, std::string* err) {
  std::string ignoredOut, ignoredErr;
  if (!out) out = &ignoredOut;
  if (!err) err = &ignoredErr;
  Options o;
  std::string error;
  if (!parse(args, &o, &error)) {
    *err += "zz-codesign: " + EscapedForDisplay(error) + "\n" + kUsage;
    return kCodeSignExitUsage;
  }
  const std::string anchors = o.anchorsGiven ? o.anchors : DefaultCodeSignAnchorsFile();

  // Raised with std::max, so the order of the paths has no effect: one broken path (1) and one
  // with an unmet requirement (3) give 3 either way round.
  int exitStatus = kCodeSignExitOk;
  for (const auto& path : o.paths) {
    CodeSignReport r;
    CheckCodeSignature(path, anchors, &r);
    const std::string shown = EscapedForDisplay(path);
    const std::vector<std::string> results = CodeSignVerifyResults(r);
    // Failures are printed in both modes and at verbosity 0, and the loop goes on to the remaining
    // paths.
    if (!r.validOnDisk) {
      for (const auto& line : results) *out += shown + line + "\n";
      exitStatus = std::max<int>(exitStatus, kCodeSignExitFailed);
      continue;
    }
    if (o.verify) {
      // results: "valid on disk", then the requirement's line.
      if (o.verbosity >= 1) *out += shown + results[0] + "\n";
      // Without a requirement, an intact signature by an untrusted signer leaves the exit status
      // at 0. Trust counts here just when it was asked for.
      if (!o.requirement) continue;
      // The unmet line is printed at any verbosity, the satisfied one from verbosity 1.
      if (r.status != kCodeSignValid) {
        exitStatus = std::max<int>(exitStatus, kCodeSignExitRequirement);
        *out += shown + results[1] + "\n";
      } else if (o.verbosity >= 1) {
        *out += shown + results[1] + "\n";
      }
    } else {
      *out += "Executable=" + shown + "\n";
      *out += std::string("Format=") + (r.bundle ? "bundle" : "generic") + "\n";
      if (o.verbosity >= 2) {
        for (const auto& name : r.authorities)
          *out += "Authority=" + EscapedForDisplay(name) + "\n";
      }
    }
  }
  return exitStatus;
}

// A report that is valid on disk gives exactly two lines, which lets the command above index
// results[0] and results[1]. Otherwise the reason comes first and the seal differences follow, so
// the length varies.
std::vector<std::string> CodeSignVerifyResults(const CodeSignReport& r) {
  if (!r.validOnDisk) {
    std::vector<std::string> lines{": " + EscapedForDisplay(r.reason)};
    for (const auto& p : r.sealProblems) lines.push_back(": " + EscapedForDisplay(p));
    return lines;
  }
  if (r.status == kCodeSignValid) return {": valid on disk", ": explicit requirement satisfied"};
  return {": valid on disk",
          ": does not satisfy its explicit requirement (" + EscapedForDisplay(r.reason) + ")"};
}

}  // namespace zzplatform
