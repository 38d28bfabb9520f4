/*
 * Turns log-control settings from JSON into a record and back, and writes a record to its file in
 * the logs folder. Deserialize overlays the keys it finds on the values already held, and ToJson
 * gives the same keys back, so a saved file can be read again. SaveLogControl reports through
 * RuvodiLog and therefore must not be called with LogCallMutex held.
 */
#include "client/platform/LogControl.h"

#include <memory>
#include <sstream>

#include "client/platform/LogCall.h"
#include "client/platform/OSUtils.h"
#include "client/platform/RuvodiStringUtils.h"

namespace zaruz::ruvodi::internal {

void LogControl::Deserialize(const Json::Value& object) {
  std::string name = object.get("level", "").asString();
  static const struct {
    const char* name;
    int level;
  } kLevels[] = {{"ALL", kLogAll},   {"DEBUG", kLogDebug}, {"ERROR", kLogError},
                 {"FATAL", kLogFatal}, {"INFO", kLogInfo},   {"NONE", kLogNone},
                 {"TRACE", kLogTrace}, {"WARN", kLogWarn}};
  // The level is reset first, so an object used twice does not keep its earlier level when the new
  // text has none. The other settings do keep their earlier values.
  level_ = kLogInfo;
  levelName_ = "INFO";
  for (const auto& l : kLevels) {
    if (RuvodiStringUtils::EqualsIgnoreCase(name, l.name)) {
      level_ = l.level;
      // Keeps the spelling of the input: "debug" sets kLogDebug, and ToJson writes "debug" again.
      levelName_ = name;
      break;
    }
  }
  // The conversions throw on a wrong kind, and what was set before the throw stays set; a caller
  // that catches should drop the record.
  if (object.isMember("minFileUploadSize")) minFileUploadSize_ = object["minFileUploadSize"].asUInt64();
  if (object.isMember("maxFileUploadSize")) maxFileUploadSize_ = object["maxFileUploadSize"].asUInt64();
  if (object.isMember("uploadInterval")) uploadInterval_ = object["uploadInterval"].asUInt64();
  if (object.isMember("uploadOnSessionStart")) uploadOnSessionStart_ = object["uploadOnSessionStart"].asBool();
  if (object.isMember("uploadOnError")) uploadOnError_ = object["uploadOnError"].asBool();
}

Json::Value LogControl::ToJson() const {
  Json::Value v(Json::objectValue);
  v["level"] = levelName_;
  v["minFileUploadSize"] = Json::UInt64(minFileUploadSize_);
  v["maxFileUploadSize"] = Json::UInt64(maxFileUploadSize_);
  v["uploadInterval"] = Json::UInt64(uploadInterval_);
  v["uploadOnSessionStart"] = uploadOnSessionStart_;
  v["uploadOnError"] = uploadOnError_;
  return v;
}

void SaveLogControl(const std::string& name, const LogControl& record, const std::string& component) {
  RuvodiLog(component.c_str(), kLogDebug, "", "%s invoked", "SaveLogControl");
  if (name.empty()) return;
  std::string folder;
  if (OSUtils::GetRuvodiLogsFolder(folder) != 0) return;
  std::string file = "RuvodiClient_" + name + ".ruvodilogcontrolconfig";
  bool written = false;
  // A name that does not make a bare file name ends in the same ERROR line as a failed write.
  if (OSUtils::IsBareFileName(file)) {
    Json::StreamWriterBuilder builder;
    written = OSUtils::WriteFile(folder + "/" + file, Json::writeString(builder, record.ToJson()));
  }
  if (!written)
    RuvodiLog(component.c_str(), kLogError, "", "Failed in writing log control params to file in %s",
              "SaveLogControl");
}

}  // namespace zaruz::ruvodi::internal
