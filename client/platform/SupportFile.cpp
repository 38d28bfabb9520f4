/*
 * Reads one line from a file in the support folder, after checking that the name is bare and the
 * folder known.
 */
#include "client/platform/SupportFile.h"

#include "client/platform/OSUtils.h"
#include "client/platform/TrustedFile.h"

namespace zaruz::ruvodi::internal {

bool ReadFirstLineFromSupportFile(const std::string& name, std::string& line) {
  line.clear();
  std::string folder;
  if (!OSUtils::IsBareFileName(name) || OSUtils::GetLocalSupportFolder(folder) != 0) return false;
  // Joined without a separator, so the folder text has to end in a slash.
  return ReadFirstLineOfTrustedFile(folder + name, line);
}

}  // namespace zaruz::ruvodi::internal
