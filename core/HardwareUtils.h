#pragma once
// The hardware summary: one JSON document of the machine's facts that the
// product compatibility script reads, so its keys and value forms are fixed:
//
//   {"displays":[{"gpuModelName":..,"heightInPixels":..,"isPrimary":..,
//                 "vRAMInMB":..,"widthInPixels":..}],
//    "dpiRatio":"1.000000","openGLVersion":"0",
//    "os":{"architecture":"64","name":"Mac OS 14.2.1","type":"mac","version":"14.2.1"},
//    "processor":{"frequencyInGHz":..,"instructionSet":[..],"name":..,
//                 "numberOfCores":..,"vendorName":..},
//    "ramInGB":"16","ruvVersion":..,
//    "volumes":[{"freeSpaceInGB":..,"isPrimary":..,"name":..}]}
//
// Every leaf is a string. A member whose source fails or is empty is left out
// and the failure logged (level 50); "os"."type" and "dpiRatio" are always
// there. Written as compact JSON on one line with a line feed, keys sorted.
//
// Files: the summary folder is <console user's ~/Library/Logs>/Zadarizizo/RUV.
// The summary is written there as "hardwareConfig.json". When
// "HWCheckMarker.trace" exists in that folder and can be read, its text is the
// summary and nothing is gathered or written (a user's own override of what
// the compatibility check sees of the user's own machine). A root process
// takes the marker only when it is the user's own regular file of at most
// kMaxMarkerBytes, reached without following a link and opened without
// blocking (FileUtils::readFileToString); anything else is not read and the
// summary is gathered.
//
// Messages go to the logger when one is given (empty error id, sub-tag
// "HardwareUtils"), else through ZevozoLog with the component "HardwareUtils".

#include <json/value.h>

#include <map>
#include <string>

#include "core/Logger.h"
#include "core/SystemFactsSource.h"

namespace zevozo {
namespace HardwareUtils {

// Gathers (or loads the marker) into `json`. Folder or file failures are
// logged and still give true; false only when an unexpected exception ended
// the gathering.
bool FetchHardwareSummary(std::string& json, Logger* logger = nullptr);
bool FetchHardwareSummary(const SystemFactsSource& facts, std::string& json,
                          Logger* logger = nullptr);

// Adds every member but "os" to `root`: volumes, ramInGB, processor, dpiRatio,
// openGLVersion, displays, ruvVersion. An exception part-way is logged and
// leaves the members added so far (false).
bool FetchAdditionalSummary(Json::Value& root, Logger* logger = nullptr);
bool FetchAdditionalSummary(const SystemFactsSource& facts, Json::Value& root,
                            Logger* logger = nullptr);

// The processor entries of the summary ("name", "numberOfCores",
// "frequencyInGHz", each when the machine reports it); the analytics layer's
// name for GetCPUDetails. False when none could be read.
bool FetchProcessorInfo(std::map<std::string, std::string>& info, Logger* logger = nullptr);
bool FetchProcessorInfo(const SystemFactsSource& facts, std::map<std::string, std::string>& info,
                        Logger* logger = nullptr);

// The summary folder and the names in it.
bool GetSummaryFolder(std::string& folder);
inline constexpr const char* kSummaryFileName = "hardwareConfig.json";
inline constexpr const char* kSummaryMarkerName = "HWCheckMarker.trace";
inline constexpr size_t kMaxMarkerBytes = 1u << 20;

}  // namespace HardwareUtils
}  // namespace zevozo
