#pragma once
// WorkflowErrorTable: which error dialog a workflow error code shows. The codes
// are the product-install library's status numbers, which the workflow uses
// for its own failures too. Dialog texts live in the page's translations: the
// table gives their keys ("dud.…"), and fixes are key suffixes the page turns
// into suggestion lines.
//
// The table is plain data. What depends on the run (the offline variant of 21,
// the network keys of 206, the temporary-folder variant of 1 and 81, the proxy
// prompt of 212) is WorkflowManager::handleError's.

#include <string>
#include <vector>

namespace zzapp {

// Error sources: the letter before a displayed code, and the analytics name.
enum ErrorSource {
  kErrorSourceNone = 0,
  kErrorSourceLibrary = 1,    // "P"
  kErrorSourceHelper = 2,     // "C"
  kErrorSourceInstaller = 3,  // "K"
};

struct ErrorDialogKeys {
  std::string messageKey;
  std::string titleKey;
  std::vector<std::string> fixes;
  std::string dialogParam;
  int source = kErrorSourceLibrary;
  std::string codeText;  // the decimal code
};

class WorkflowErrorTable {
 public:
  WorkflowErrorTable() = delete;

  // The dialog of a non-zero code: its row, or "dud.error.generic" for a code
  // without one. Code 206 has an empty message key: the network state decides.
  static ErrorDialogKeys lookup(int code);

  // "P", "C" or "K" for the sources 1, 2, 3; "" for any other.
  static std::string sourcePrefix(int source);
};

}  // namespace zzapp
