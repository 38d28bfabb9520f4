/*
 * Turns the algorithm name in a validation file into a ready validator: createFromPath reads the
 * name, createFromType picks the class, and initialize then loads the segments from that same
 * file. The logger is handed over before initialize runs, so setLogger has to come first for load
 * failures to reach it.
 */
#include "packages/ValidatorFactory.h"

#include "core/XMLParser.h"
#include "core/ZevozoLog.h"
#include "packages/MD5Validator.h"
#include "packages/SHA256Validator.h"

namespace zzpackages {

std::unique_ptr<ValidatorBase> ValidatorFactory::createFromPath(const std::string& xmlPath) {
  std::string type;
  {
    // The inner scope destroys the parser before initialize reads the file again; only the name
    // outlives it.
    zevozo::XMLParser xml;
    if (!xml.initWithXMLPath(xmlPath) ||
        !xml.stringValueForXQuery("//validationInfo/algorithm", type)) {
      return nullptr;
    }
  }
  std::unique_ptr<ValidatorBase> validator = createFromType(type);
  if (!validator) return nullptr;
  if (!validator->initialize(xmlPath)) {
    ZevozoLogMethodTo(logger_, zevozo::kLogWarn, "ValidatorFactory", "createFromPath",
                      "Validator could not be initialized");
    return nullptr;
  }
  return validator;
}

std::unique_ptr<ValidatorBase> ValidatorFactory::createFromType(const std::string& type) {
  ZevozoLogMethodTo(logger_, zevozo::kLogInfo, "ValidatorFactory", "createFromType",
                    "createFromType Validator type is %s", type.c_str());
  std::unique_ptr<ValidatorBase> validator;
  // "type2" or an empty name matches neither branch and ends in null.
  if (type == "TYPE2") {
    validator = std::make_unique<SHA256Validator>();
  } else if (type == "TYPE1") {
    validator = std::make_unique<MD5Validator>();
  } else {
    ZevozoLogMethodTo(logger_, zevozo::kLogWarn, "ValidatorFactory", "createFromType",
                      "Validator type (%s) is not defined", type.c_str());
    return nullptr;
  }
  validator->setLogger(logger_);
  return validator;
}

}  // namespace zzpackages
