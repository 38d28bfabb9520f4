#pragma once
// The log-control settings of an application: the level of the library's log
// target and the settings of its log upload, read from the JSON object in
// "<logs folder>/RuvodiClient_<name>.ruvodilogcontrolconfig":
//   {"level": "debug", "minFileUploadSize": 500, "maxFileUploadSize": 1000,
//    "uploadInterval": 86400000, "uploadOnSessionStart": true, "uploadOnError": true}
// Missing keys keep the defaults below; unknown keys are ignored.

#include <json/json.h>

#include <cstdint>
#include <string>

#include "client/platform/LogLevel.h"

namespace zaruz::ruvodi::internal {

class LogControl {
 public:
  // "level" matched without regard to ASCII case (the text is kept as the
  // level name); an unknown or missing level gives kLogInfo "INFO". A value of the
  // wrong kind (a negative number, a text for a number, an object for the
  // level) throws Json::Exception: the caller decides what then.
  void Deserialize(const Json::Value& object);

  int GetLevel() const { return level_; }
  const std::string& GetLevelName() const { return levelName_; }
  uint64_t GetMinFileUploadSize() const { return minFileUploadSize_; }
  uint64_t GetMaxFileUploadSize() const { return maxFileUploadSize_; }
  uint64_t GetUploadInterval() const { return uploadInterval_; }  // milliseconds
  bool GetUploadOnSessionStart() const { return uploadOnSessionStart_; }
  bool GetUploadOnError() const { return uploadOnError_; }

  Json::Value ToJson() const;

 private:
  int level_ = kLogInfo;
  std::string levelName_ = "INFO";
  uint64_t minFileUploadSize_ = 500;
  uint64_t maxFileUploadSize_ = 1000;
  uint64_t uploadInterval_ = 86400000;
  bool uploadOnSessionStart_ = true;
  bool uploadOnError_ = true;
};

// Writes the record (styled, tab-indented) as the log-control file of `name`.
// Logs "%s invoked" at DEBUG, and an ERROR line when the file cannot be
// written, under the caller's component tag. An empty name or no logs folder
// writes nothing.
void SaveLogControl(const std::string& name, const LogControl& record, const std::string& component);

}  // namespace zaruz::ruvodi::internal
