#pragma once
// ActionFactory: the action an `action` element names ("extract" only).

#include <memory>
#include <string>

#include "packages/ActionBase.h"

namespace zzpackages {

class ActionFactory {
 public:
  virtual ~ActionFactory() = default;
  // Initialised action, or null for XML that does not parse, a missing or
  // unknown name, or an action that does not initialise.
  virtual std::unique_ptr<ActionBase> createAction(const std::string& actionXml);
};

}  // namespace zzpackages
