/*
 * Turns the machine's facts into one JSON text and stores it in the console user's log folder,
 * unless a marker file there supplies the text instead. FetchHardwareSummary runs the sequence:
 * marker, addOs, FetchAdditionalSummary with one helper per topic, then the write. The helpers
 * share only the root object, where each sets members of its own, so a source that reports failure
 * does not stop the helpers after it. Facts come through a SystemFactsSource, and the overloads
 * without one use DefaultSystemFacts. The caller's string is set before the folder is touched, so
 * a failed write still leaves a complete result.
 */
#include "core/HardwareUtils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <json/writer.h>

#include <cstdio>
#include <exception>
#include <vector>

#include "core/FileUtils.h"
#include "core/HardwareFacts.h"
#include "core/OSFacts.h"
#include "core/ZevozoLog.h"
#include "platform/ConsoleUser.h"
#include "platform/OwnedPath.h"

namespace zevozo {
namespace HardwareUtils {

namespace {

const char* const kHardwareUtilsComponent = "HardwareUtils";
// Used only for the message that the marker is being loaded; the other messages logged here
// directly go out under kHardwareUtilsComponent.
const char* const kMarkerComponent = "checkHardwareRequirements";

#define HW_LOG(logger, level, ...) ZevozoLogTo(logger, level, kHardwareUtilsComponent, __VA_ARGS__)

// Both prefixes name FetchHardwareSummary even when a caller came in through
// FetchAdditionalSummary, because the helpers that log with them serve both.
const char* const kFetched = "HardwareUtils::FetchHardwareSummary | ";
const char* const kFailed = "In HardwareUtils::FetchHardwareSummary. ";

void fetched(Logger* logger, const char* what) {
  HW_LOG(logger, kLogDebug, "%sfetched %s", kFetched, what);
}

void failed(Logger* logger, const char* what) { HW_LOG(logger, kLogError, "%s%s", kFailed, what); }

std::string compactJson(const Json::Value& root) {
  Json::FastWriter writer;
  return writer.write(root);
}

// Hands a folder the summary made to the console user, mode 0755, reaching it
// without following links (a component owned by someone else stops the walk).
void giveToConsoleUser(const std::string& folder, const zzplatform::UserInfo& user) {
  // Owner and mode are changed through the descriptor, not the path, so both calls act on the very
  // folder that was opened. A folder that cannot be opened this way keeps its owner and mode, and
  // nothing is reported.
  int fd = -1;
  if (zzplatform::OpenOwnedFolder(folder, {user.uid, user.gid}, false, 0, &fd) != 0) return;
  if (fchown(fd, user.uid, user.gid) != 0) {
    // Only root can give a folder away; the folder stays usable either way.
  }
  if (fchmod(fd, 0755) != 0) {
  }
  close(fd);
}

// Makes the summary folder when missing. False (logged) when it cannot be made.
bool makeSummaryFolder(const std::string& folder, Logger* logger) {
  // A folder that already exists is left as it is: ownership and mode are set only on the run that
  // creates it. An empty path means GetSummaryFolder failed, and it takes the error branch below.
  if (!folder.empty() && FileUtils::pathExists(folder)) return true;
  if (folder.empty() || !FileUtils::createDirectoryAtPath(folder, logger, logger != nullptr)) {
    HW_LOG(logger, kLogError, "%sFailed to create directory at path %s", kFailed, folder.c_str());
    return false;
  }
  zzplatform::UserInfo console;
  if (zzplatform::GetConsoleUser(&console)) {
    // The parent, the "Zadarizizo" level, is handed over too, since creating the path may have
    // made it as well. Without a console user both keep the owner they were created with, and the
    // result is still true.
    std::string parent = folder;
    FileUtils::removeLastPathComponent(parent);
    giveToConsoleUser(parent, console);
    giveToConsoleUser(folder, console);
  }
  return true;
}

// Builds the object aside and stores it at the end in any case, so "os" holds at least "type" when
// every lookup fails. Version text and name both derive from the one OSVersion, so a failed
// version read drops both, while the bitness is asked for separately.
void addOs(const SystemFactsSource& facts, Json::Value& root, Logger* logger) {
  Json::Value os(Json::objectValue);
  os["type"] = "mac";
  OSVersion version;
  if (GetCurrentOSVersion(facts, version)) {
    fetched(logger, "current OS version");
    std::string text, name;
    if (GetOSVersionStringFromOSVersion(version, text) && !text.empty())
      os["version"] = text;
    else
      failed(logger, "GetOSVersionStringFromOSVersion API Failed");
    if (GetCurrentOSName(version, name) && !name.empty())
      os["name"] = name;
    else
      failed(logger, "GetCurrentOSName API Failed");
  } else {
    failed(logger, "GetCurrentOSVersion API Failed");
  }
  int bitness = 0;
  if (GetCurrentOSBitness(facts, bitness)) {
    fetched(logger, "OS bitness");
    os["architecture"] = std::to_string(bitness);
  } else {
    failed(logger, "GetCurrentOSBitness API Failed");
  }
  root["os"] = os;
}

// Stores either the complete list or nothing: without the system drive's name "isPrimary" could
// not be filled, so the volumes already read are dropped too.
void addVolumes(const SystemFactsSource& facts, Json::Value& root, Logger* logger) {
  StringMap volumes;
  if (!GetFreeSpaceOnHD(facts, volumes) || volumes.empty()) {
    failed(logger, "GetFreeSpaceOnHD API Failed");
    return;
  }
  fetched(logger, "free space on HD");
  std::string systemDrive;
  if (!GetSystemDrive(facts, systemDrive)) {
    failed(logger, "GetSystemDrive API Failed");
    return;
  }
  fetched(logger, "system drive");
  // With the system volume "Macintosh HD", an entry "Macintosh HD" gets "true" and so does one
  // named "HD", while "Backup" gets "false". More than one entry can therefore be primary.
  Json::Value list(Json::arrayValue);
  for (const auto& [name, freeSpace] : volumes) {
    Json::Value v(Json::objectValue);
    v["name"] = name;
    v["freeSpaceInGB"] = freeSpace;
    // A volume counts as the system one when its name occurs anywhere in the
    // system volume's name: the compatibility script expects exactly that.
    v["isPrimary"] = systemDrive.find(name) != std::string::npos ? "true" : "false";
    list.append(v);
  }
  root["volumes"] = list;
}

void addMemory(const SystemFactsSource& facts, Json::Value& root, Logger* logger) {
  std::string ram;
  if (!GetMachineRAM(facts, ram) || ram.empty()) {
    failed(logger, "GetMachineRAM API Failed");
    return;
  }
  fetched(logger, "machine RAM");
  root["ramInGB"] = ram;
}

void addProcessor(const SystemFactsSource& facts, Json::Value& root, Logger* logger) {
  StringMap details;
  // The return value is not used; whether the map holds anything decides, so a partly filled one
  // is still reported.
  GetCPUDetails(facts, details);
  if (details.empty()) {
    failed(logger, "GetCPUDetails API Failed");
    return;
  }
  fetched(logger, "CPU details");
  Json::Value processor(Json::objectValue);
  for (const auto& [key, value] : details) processor[key] = value;

  int state = kProcessNative;
  // Compared by address: only the process-wide default source may use the cached state, which
  // describes this process. Another source is asked directly, so its answer neither comes from
  // that cache nor is replaced by it. The state starts as native in case that call leaves it
  // unset.
  if (&facts == &DefaultSystemFacts())
    state = GetCachedProcessTranslationState();
  else
    GetProcessTranslationState(facts, state);
  std::vector<std::string> names;
  std::string vendor;
  // Failure here costs only "instructionSet" and "vendorName"; the CPU details copied above are
  // still stored. Success with an empty list counts as no error and gets a debug message.
  if (GetHWSIMDDetails(facts, state, names, vendor, logger)) {
    if (!names.empty()) {
      Json::Value list(Json::arrayValue);
      for (const std::string& n : names) list.append(n);
      processor["instructionSet"] = list;
    } else {
      HW_LOG(logger, kLogDebug, "%sInstruction set list is empty", kFetched);
    }
    if (!vendor.empty()) processor["vendorName"] = vendor;
    fetched(logger, "HW SIMD details");
  } else {
    failed(logger, " HW SIMD details API Failed");
  }
  root["processor"] = processor;
}

void addScreen(const SystemFactsSource& facts, Json::Value& root, Logger* logger) {
  // "%f" prints six decimals, so a factor of 2 becomes "2.000000". The largest float has 39 digits
  // before the point, which with sign, point, decimals and terminator makes 48 bytes, within the
  // 64.
  char text[64];
  snprintf(text, sizeof text, "%f", static_cast<double>(facts.mainScreenScaleFactor()));
  root["dpiRatio"] = text;
  fetched(logger, "machine DPI");
}

void addGraphics(const SystemFactsSource& facts, Json::Value& root, Logger* logger) {
  std::vector<GpuEntry> gpus;
  std::string openGL;
  // A failure leaves out both "openGLVersion" and "displays", as one call delivers them.
  if (!GetGPUDetails(facts, gpus, openGL)) {
    failed(logger, "GetGPUDetails API Failed");
    return;
  }
  fetched(logger, "GPU details");
  if (!openGL.empty()) root["openGLVersion"] = openGL;
  Json::Value displays(Json::arrayValue);
  for (const GpuEntry& gpu : gpus) {
    // Entries without a single fact are skipped, and if none remain "displays" is omitted rather
    // than written as an empty array.
    if (gpu.empty()) continue;
    Json::Value entry(Json::objectValue);
    for (const auto& [key, value] : gpu) entry[key] = value;
    displays.append(entry);
  }
  if (!displays.empty()) root["displays"] = displays;
}

// Returns without logging when there is no version, unlike the other helpers, so a machine without
// the application produces no error message.
void addDesktopApp(const SystemFactsSource& facts, Json::Value& root, Logger* logger) {
  std::string version;
  if (!facts.desktopAppVersion(version) || version.empty()) return;
  fetched(logger, "RUV path");
  root["ruvVersion"] = version;
}

}  // namespace

// Works on a local path and assigns it last, so the caller's string is unchanged on failure. It
// only composes the path; makeSummaryFolder creates the folder.
bool GetSummaryFolder(std::string& folder) {
  std::string logs;
  if (!FileUtils::getSpecialFolderPath(SpecialFolder::kUserLogs, logs)) return false;
  if (!FileUtils::appendPathComponent(logs, "Zadarizizo") ||
      !FileUtils::appendPathComponent(logs, "RUV"))
    return false;
  folder = logs;
  return true;
}

bool FetchAdditionalSummary(const SystemFactsSource& facts, Json::Value& root, Logger* logger) {
  // An exception skips the helpers after the one that threw. Lists and objects are built aside and
  // stored whole, so root never keeps a half-filled "volumes", "processor" or "displays".
  try {
    addVolumes(facts, root, logger);
    addMemory(facts, root, logger);
    addProcessor(facts, root, logger);
    addScreen(facts, root, logger);
    addGraphics(facts, root, logger);
    addDesktopApp(facts, root, logger);
    return true;
  } catch (...) {
    HW_LOG(logger, kLogError, "%sException in fetching additional summary.", kFailed);
    return false;
  }
}

bool FetchAdditionalSummary(Json::Value& root, Logger* logger) {
  return FetchAdditionalSummary(DefaultSystemFacts(), root, logger);
}

bool FetchHardwareSummary(const SystemFactsSource& facts, std::string& json, Logger* logger) {
  try {
    HW_LOG(logger, kLogInfo, "Inside HardwareUtils::FetchHardwareSummary");
    std::string folder;
    // From here on an empty folder stands for "no place for files": the marker lookup is skipped
    // and makeSummaryFolder logs the error and gives false, but the facts are gathered all the
    // same.
    if (!GetSummaryFolder(folder)) folder.clear();

    if (!folder.empty()) {
      std::string marker = folder + "/" + kSummaryMarkerName;
      if (FileUtils::pathExists(marker)) {
        ZevozoLogTo(logger, kLogInfo, kMarkerComponent, "Loading local file %s...",
                    kSummaryMarkerName);
        // Read into a local, so a failed read leaves the caller's string alone and control falls
        // through to the gathering. The text is returned as it stands, without being parsed as
        // JSON.
        std::string text;
        // The user's folder and the user's file: read without following a
        // link, without waiting on a FIFO and without reading a device, only
        // when it is the user's own regular file of a summary's size.
        if (FileUtils::readFileToString(marker, text, kMaxMarkerBytes)) {
          json = text;
          return true;
        }
      }
    }

    Json::Value root(Json::objectValue);
    addOs(facts, root, logger);
    // The result can be ignored: an exception was already caught and logged inside, and the
    // summary is written with "os" and whatever was added before it.
    FetchAdditionalSummary(facts, root, logger);
    json = compactJson(root);

    if (!makeSummaryFolder(folder, logger)) return true;
    if (!FileUtils::writeStringToFile(folder + "/" + kSummaryFileName, json, logger))
      HW_LOG(logger, kLogError, "%sCreateFileWithContentAtPath API Failed", kFailed);
    return true;
  } catch (...) {
    HW_LOG(logger, kLogError, "%sException in fetching summary.", kFailed);
    return false;
  }
}

bool FetchHardwareSummary(std::string& json, Logger* logger) {
  return FetchHardwareSummary(DefaultSystemFacts(), json, logger);
}

bool FetchProcessorInfo(const SystemFactsSource& facts, std::map<std::string, std::string>& info,
                        Logger* /*logger*/) {
  StringMap details;
  GetCPUDetails(facts, details);
  if (details.empty()) return false;
  // Merges into the caller's map: equal keys are overwritten and other entries stay. On failure
  // the map is not touched.
  for (auto& [key, value] : details) info[key] = value;
  return true;
}

bool FetchProcessorInfo(std::map<std::string, std::string>& info, Logger* logger) {
  return FetchProcessorInfo(DefaultSystemFacts(), info, logger);
}

}  // namespace HardwareUtils
}  // namespace zevozo
