/*
 * Turns one action element into an initialised action: the name is read first, and a name other
 * than "extract" ends in null before an action is built.
 */
#include "packages/ActionFactory.h"

#include "core/XMLParser.h"
#include "packages/ExtractAction.h"
#include "packages/PDMLogger.h"

namespace zzpackages {

std::unique_ptr<ActionBase> ActionFactory::createAction(const std::string& actionXml) {
  // The parser lives in this inner block alone, so it is gone before initialize gets the same
  // text.
  std::string name;
  {
    zevozo::XMLParser xml;
    if (!xml.initWithXMLString(actionXml) || !xml.stringValueForXQuery("//action/name", name)) {
      return nullptr;
    }
  }
  if (name != "extract") {
    PDMLog(zevozo::kLogError, "", "The action name %s does not correspond to any action type",
           name.c_str());
    return nullptr;
  }
  auto action = std::make_unique<ExtractAction>();
  if (!action->initialize(actionXml)) {
    PDMLog(zevozo::kLogWarn, "", "The action initialization failed");
    return nullptr;
  }
  return action;
}

}  // namespace zzpackages
