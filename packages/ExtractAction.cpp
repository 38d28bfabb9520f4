/*
 * Runs the extraction of a compressed asset and turns its result into an action result.
 */
#include "packages/ExtractAction.h"

#include "packages/CompressedAssetBase.h"

namespace zzpackages {

int32_t ExtractAction::execute(AssetBase* asset) {
  auto* compressed = dynamic_cast<CompressedAssetBase*>(asset);
  // A null asset gives a null cast too, and so fails here.
  if (!compressed) return ACTION_FAILED;
  const int32_t result = compressed->extract();
  if (result == ACTION_FAILED) return ACTION_FAILED;
  if (result == ACTION_PENDING) return ACTION_PENDING;
  // Anything but failed or pending counts as done.
  return ACTION_DONE;
}

}  // namespace zzpackages
