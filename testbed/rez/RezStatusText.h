#pragma once
// The two XML texts the stand-in product-install library hands out:
//   status:    <install_result><zozov_params><param name="k">v</param>...
//              </zozov_params></install_result>
//   packages:  <package_installation_info><installed_package_element>
//              <name>VIVO</name><version>x.y.z</version>
//              </installed_package_element></package_installation_info>
// Names and values are escaped for XML.

#include <string>
#include <utility>
#include <vector>

namespace zzrez {

class RezStatusText {
 public:
  using Params = std::vector<std::pair<std::string, std::string>>;

  static std::string statusXml(const Params& params);
  // No element when version is empty (nothing installed).
  static std::string installedPackagesXml(const std::string& version);
  static std::string escape(const std::string& text);
};

}  // namespace zzrez
