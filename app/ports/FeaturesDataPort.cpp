/*
 * Looks up an error code by splitting the list into items first.
 */
#include "app/ports/FeaturesDataPort.h"

#include "core/StringUtils.h"

namespace zzapp {

bool IsErrorCodeInList(const std::string& errorCodeList, const std::string& errorCode) {
  std::vector<std::string> codes;
  zevozo::StringUtils::split(codes, errorCodeList, "|");
  for (const std::string& code : codes) {
    // Compares whole items, so "12" is not found in "112|7".
    if (code == errorCode) return true;
  }
  return false;
}

}  // namespace zzapp
