/*
 * Reads an action in two stages, first the required sequence number, then the optional data pairs.
 * Every refusal comes before a member is written, so a failed call leaves the object as it was.
 */
#include "packages/ActionBase.h"

#include <cstdlib>

#include "core/XMLParser.h"
#include "packages/PDMLogger.h"

namespace zzpackages {

bool ActionBase::initialize(const std::string& actionXml) {
  zevozo::XMLParser xml;
  if (!xml.initWithXMLString(actionXml)) {
    PDMLog(zevozo::kLogWarn, "Action", "Could not initialize the action xml");
    return false;
  }
  std::string text;
  if (!xml.stringValueForXQuery("//action/sequence_no", text)) {
    PDMLog(zevozo::kLogWarn, "Action", "Sequence number could not be determined for action");
    return false;
  }
  const long number = std::strtol(text.c_str(), nullptr, 10);
  // Text without leading digits gives 0 and is refused here, as are negative numbers.
  if (number <= 0 || number > INT32_MAX) {
    PDMLog(zevozo::kLogWarn, "Action", "Invalid sequence number specified for action");
    return false;
  }
  sequenceNumber_ = static_cast<int32_t>(number);
  int count = 0;
  zevozo::CDNodeList list = xml.getNodeListForXQuery("//action/action_data/data", &count);
  for (int i = 0; i < count; ++i) {
    const auto map = xml.getMapFromNode(xml.getNodeAtIndexFromNodeList(list, i));
    const auto key = map.find("key");
    if (key == map.end()) continue;
    const auto value = map.find("value");
    // A missing value is stored as an empty string, while an entry without a key is skipped.
    // Repeated keys are all kept.
    data_.emplace(key->second, value == map.end() ? std::string() : value->second);
  }
  return true;
}

}  // namespace zzpackages
