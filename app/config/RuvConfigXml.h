#pragma once
// The desktop application's "N4Config.xml" (folder kind 37): the properties of
// namespace "roz.bootstrapper",
//   /N4Config/config/namespace[@name='roz.bootstrapper']/property
// each stored in the configuration as its attribute "name" -> its text, in
// document order. Log component "ApplicationContext".

#include <string>

#include "app/config/ConfigXml.h"

namespace zzapp {

// False quietly when there is no file at the path; false with a warning when
// it does not parse or holds no such property; true when every property was
// stored.
bool parseRuvConfigXml(const std::string& path, ConfigXml& config);

}  // namespace zzapp
