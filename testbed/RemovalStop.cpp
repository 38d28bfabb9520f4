/*
 * Compares a folder's recursive item count with the count taken at arming, from a hook on tree
 * removals, and raises SIGTERM once it is lower.
 */
#include "testbed/RemovalStop.h"

#include <signal.h>

#include <cstddef>
#include <filesystem>
#include <system_error>

#include "platform/FileTree.h"

namespace zztestbed {

namespace {

std::string gWatchedFolder;
size_t gHeldAtStart = 0;

size_t itemsIn(const std::string& folder) {
  // An error ends the walk, so a folder already gone counts as 0.
  size_t items = 0;
  std::error_code ec;
  for (std::filesystem::recursive_directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec))
    ++items;
  return items;
}

void stopOnceFolderLostAnything() {
  if (itemsIn(gWatchedFolder) < gHeldAtStart) ::raise(SIGTERM);
}

}  // namespace

void StopBySigtermOnceRemovalTakesFrom(const std::string& folder) {
  gWatchedFolder = folder;
  gHeldAtStart = itemsIn(folder);
  zzplatform::SetTreeEntryRemovedHookForTesting(stopOnceFolderLostAnything);
}

}  // namespace zztestbed
