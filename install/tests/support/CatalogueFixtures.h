/*
 * Reads fixture documents from the source tree as raw text and fills CatalogueInputs for two kinds
 * of machine, the Apple Silicon set being derived from the Intel one.
 */
#pragma once
// The testbed's catalogue and feature documents, and inputs of a plain Intel
// machine with the locale en_US that asks for the product PRODX.

#include <fstream>
#include <sstream>
#include <string>

#include "app/config/ConfigXml.h"
#include "install/CatalogueInputs.h"
#include "testbed/TestPaths.h"

namespace zzinstall::testing {

inline std::string FixturePath(const std::string& name) {
  return zztestbed::SourceDir() + "/testbed/catalogue/" + name;
}

inline std::string ReadFixture(const std::string& name) {
  // A file that cannot be opened gives an empty string and no error, just like an empty file.
  std::ifstream in(FixturePath(name), std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline CatalogueInputs IntelInputs() {
  CatalogueInputs in;
  in.productServiceUrl =
      "http://127.0.0.1:1/core/v5/products/all?channel=zur&channel=sti&channel=services&channel="
      "mobileApps";
  in.featureServiceUrl = "http://127.0.0.1:1/features";
  in.prodCode = "PRODX";
  in.secondaryProdCode = "PRODY";
  in.locale = "en_US";
  in.processorKind = zzapp::kProcessorIntel;
  in.platformPriority = {"MACUNIVERSAL", "OSX10-64", "OSX10", "OSX"};
  in.currentOSVersion = "11.2.3";
  return in;
}

inline CatalogueInputs AppleSiliconInputs() {
  // Only the processor and the platform order differ, with MACARM64 tried second; any other change
  // to IntelInputs applies here too.
  CatalogueInputs in = IntelInputs();
  in.processorKind = zzapp::kProcessorAppleSilicon;
  in.platformPriority = {"MACUNIVERSAL", "MACARM64", "OSX10-64", "OSX10", "OSX"};
  return in;
}

}  // namespace zzinstall::testing
