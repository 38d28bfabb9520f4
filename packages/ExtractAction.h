#pragma once
// ExtractAction: unpacks its asset (ZIP or disk image); fails on a plain binary.

#include "packages/ActionBase.h"

namespace zzpackages {

class ExtractAction : public ActionBase {
 public:
  ExtractAction() : ActionBase(ACTION_KIND_EXTRACT) {}
  int32_t execute(AssetBase* asset) override;
};

}  // namespace zzpackages
