/*
 * Copies the bootstrapper properties of an N4Config.xml file into the configuration model, one
 * setValue call for each matching node.
 */
#include "app/config/RuvConfigXml.h"

#include <map>

#include "core/FileUtils.h"
#include "core/XMLParser.h"
#include "core/ZevozoLog.h"

namespace zzapp {

bool parseRuvConfigXml(const std::string& path, ConfigXml& config) {
  const char* kRuvConfigXmlComponent = "ApplicationContext";
  if (path.empty() || !FileUtils::pathExists(path)) return false;
  zevozo::XMLParser parser;
  if (!parser.initWithXMLPath(path)) {
    AppLog(zevozo::kLogWarn, kRuvConfigXmlComponent, "Could not initialize N4Config xml");
    return false;
  }
  int count = 0;
  zevozo::CDNodeList list = parser.getNodeListForXQuery(
      "/N4Config/config/namespace[@name='roz.bootstrapper']/property", &count);
  // Nothing has been stored up to this point, so every false return leaves the configuration as it
  // was.
  if (!list || count == 0) {
    AppLog(zevozo::kLogWarn, kRuvConfigXmlComponent, "No roz property node found in N4Config xml");
    return false;
  }
  for (int i = 0; i < count; ++i) {
    zevozo::CDNode node = parser.getNodeAtIndexFromNodeList(list, i);
    std::map<std::string, std::string> attributes = parser.getAttributeMapFromNode(node);
    std::string key = attributes["name"];
    std::string value;
    parser.getNodeXMLString(node, value);  // an empty property stays ""
    // Properties are stored one by one in document order, so when a name occurs twice the later
    // text replaces the earlier one.
    config.setValue(key, value);
    AppLog(zevozo::kLogTrace, kRuvConfigXmlComponent,
           "Inside parseRuvConfigXml. Added key:%s with value:%s", key.c_str(), value.c_str());
  }
  return true;
}

}  // namespace zzapp
