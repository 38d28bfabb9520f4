/*
 * Builds the XML texts by plain string concatenation and sends each name, value and version
 * through one escaping step, so markup characters in them cannot close a tag or attribute early.
 */
#include "testbed/rez/RezStatusText.h"

namespace zzrez {

std::string RezStatusText::escape(const std::string& text) {
  std::string out;
  // Goes byte by byte in one pass: text already holding "&lt;" comes out as "&amp;lt;", and bytes
  // from 0x80 up, as in UTF-8 sequences, reach the default branch and pass unchanged.
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        // Control characters other than tab and line ends are not allowed in XML 1.0.
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r') {
          out += '?';
        } else {
          out += c;
        }
    }
  }
  return out;
}

std::string RezStatusText::statusXml(const Params& params) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<install_result><zozov_params>";
  // Pairs keep their order and duplicates stay; an empty list leaves an empty zozov_params
  // element.
  for (const auto& p : params) {
    xml += "<param name=\"" + escape(p.first) + "\">" + escape(p.second) + "</param>";
  }
  xml += "</zozov_params></install_result>\n";
  return xml;
}

std::string RezStatusText::installedPackagesXml(const std::string& version) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<package_installation_info>";
  if (!version.empty()) {
    xml += "<installed_package_element><name>VIVO</name><version>" + escape(version) +
           "</version></installed_package_element>";
  }
  xml += "</package_installation_info>\n";
  return xml;
}

}  // namespace zzrez
