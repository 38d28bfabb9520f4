#pragma once
// The parameters the product-install library reports in its install result
// XML, as both analytics facades read them: every
// "//install_result/zozov_params/param" in document order, its "name"
// attribute and its text.

#include <string>
#include <utility>
#include <vector>

namespace zzanalytics {

// False (nothing read) when the text is not XML.
bool ReadInstallResultParams(const std::string& xml,
                             std::vector<std::pair<std::string, std::string>>& params);

}  // namespace zzanalytics
