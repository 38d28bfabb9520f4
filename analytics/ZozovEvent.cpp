/*
 * Builds the event's XML record through XMLParser, first the plain fields as children of the root,
 * then a parameter list, and stops at the first node that cannot be added.
 */
#include "analytics/ZozovEvent.h"

#include "core/XMLParser.h"

namespace AnalyticsFramework {

namespace {

bool AddParam(zevozo::XMLParser& xml, zevozo::CDNode list, const std::string& name,
              const std::string& value) {
  zevozo::CDNode param = nullptr;
  return xml.createAndGetChildNodeWithNameAndValue("eventParam", value, list, param) &&
         xml.addAttributeToNode(param, "name", name);
}

}  // namespace

bool ZozovEvent::toXml(std::string& out) const {
  zevozo::XMLParser xml;
  zevozo::CDNode root = nullptr;
  if (!xml.initWithXMLString("<ZozovEventRecord/>") || !xml.getRootNode(root)) return false;
  // The array order is the element order in the document. Pointers are kept so that the texts are
  // not copied.
  const std::pair<const char*, const std::string*> fields[] = {
      {"eventGuid", &guid()},        {"eventDts", &timestamp},
      {"eventCode", &eventCode},     {"eventSubCode", &subCode},
      {"eventSource", &source},      {"userGuid", &userGuid},
      {"eventReqActionCode", &requestActionCode}, {"userTID", &userTid},
      {"blob", &blob}};
  for (const auto& [name, value] : fields) {
    if (!value->empty() && !xml.createChildNodeWithNameAndValue(name, *value, root)) return false;
  }
  zevozo::CDNode list = nullptr;
  if (!xml.createAndGetChildNodeWithNameAndValue("eventParamData", "", root, list)) return false;
  // A property with an empty value still gets its element, unlike the fields above.
  for (const Property& p : properties()) {
    if (!AddParam(xml, list, p.first, p.second)) return false;
  }
  // These values appear twice when set: the timestamp, for instance, is both eventDts and the
  // parameter "event.dts_end".
  if (!guid().empty() && !AddParam(xml, list, "event.guid", guid())) return false;
  if (!timestamp.empty() && !AddParam(xml, list, "event.dts_end", timestamp)) return false;
  if (!userGuid.empty() && !AddParam(xml, list, "event.user_guid", userGuid)) return false;
  // The first write to out, so an earlier failure leaves the caller's string as it was.
  return xml.getXMLString(out);
}

}  // namespace AnalyticsFramework
