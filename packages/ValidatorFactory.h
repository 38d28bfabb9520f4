#pragma once
// ValidatorFactory: the validator that a package's validation data asks for,
// by its algorithm name ("TYPE1" MD5, "TYPE2" SHA-256, exact text only).

#include <memory>
#include <string>

#include "core/Logger.h"
#include "packages/ValidatorBase.h"

namespace zzpackages {

class ValidatorFactory {
 public:
  ValidatorFactory() = default;
  virtual ~ValidatorFactory() = default;

  // Reads "//validationInfo/algorithm" of the file and returns that validator,
  // initialised from the same file; null when any step fails.
  virtual std::unique_ptr<ValidatorBase> createFromPath(const std::string& xmlPath);
  // A new validator of that type, not initialised; null for an unknown type.
  virtual std::unique_ptr<ValidatorBase> createFromType(const std::string& type);

  // Not owned; also handed to the validators made. Null logs through the
  // process-wide log callback.
  void setLogger(zevozo::Logger* logger) { logger_ = logger; }

 private:
  zevozo::Logger* logger_ = nullptr;
};

}  // namespace zzpackages
