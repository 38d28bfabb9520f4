/*
 * Reads name and text pairs out of an install result XML with one XPath query and appends them to
 * the caller's list.
 */
#include "analytics/InstallResultParams.h"

#include "core/XMLParser.h"

namespace zzanalytics {

bool ReadInstallResultParams(const std::string& text,
                             std::vector<std::pair<std::string, std::string>>& params) {
  zevozo::XMLParser xml;
  if (!xml.initWithXMLString(text)) return false;
  int count = 0;
  zevozo::CDNodeList nodes = xml.getNodeListForXQuery("//install_result/zozov_params/param", &count);
  for (int i = 0; nodes && i < count; ++i) {
    zevozo::CDNode node = xml.getNodeAtIndexFromNodeList(nodes, i);
    // The text is the first value in the node's own map, or "" when that map is empty.
    std::map<std::string, std::string> self = xml.getMapOfNode(node);
    params.emplace_back(xml.getAttributeMapFromNode(node)["name"],
                        self.empty() ? std::string() : self.begin()->second);
  }
  return true;
}

}  // namespace zzanalytics
