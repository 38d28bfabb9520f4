/*
 * Hands commands to a separate helper program: a record becomes XML, the XML goes into a private
 * temporary file, and the helper is started with the option and that file's path. Proxy
 * credentials and sign-out are sent without waiting, so their result tells only whether the launch
 * worked. Storage commands wait and return the number the helper printed. The file belongs to the
 * helper after a detached launch, but to this code after a failed launch or a waited run. One
 * shared instance is kept in a locked slot.
 */
#include "client/platform/RuvodiUCommands.h"

#include <fcntl.h>
#include <tinyxml2.h>
#include <unistd.h>

#include "client/platform/LogCall.h"
#include "client/platform/OSUtils.h"
#include "client/platform/RuvodiUPaths.h"
#include "platform/FdIo.h"

namespace zaruz::ruvodi::internal {

namespace {

constexpr char kTag[] = "RuvodiUCommands";
// The storage commands return this when the helper could not be asked or gave no usable answer;
// the other commands report a failed launch or file with the generic failure.
constexpr int kUCommandCannotAsk = 4;
constexpr int kUCommandInvalidParam = 5;
constexpr int kUCommandGenericFailure = 503;

struct Slot {
  std::mutex mutex;
  std::shared_ptr<RuvodiUCommands> instance;
};

Slot& commandsSlot() {
  static auto* s = new Slot();  // never freed: commands may run late in the exit
  return *s;
}

void append(tinyxml2::XMLDocument& doc, tinyxml2::XMLElement* parent, const char* name,
            const std::string& value) {
  tinyxml2::XMLElement* e = doc.NewElement(name);
  e->SetText(value.c_str());
  parent->InsertEndChild(e);
}

}  // namespace

std::shared_ptr<RuvodiUCommands> RuvodiUCommands::GetInstance(const std::string& callerName) {
  std::lock_guard<std::mutex> lock(commandsSlot().mutex);
  // callerName counts just for the call that creates the instance; later callers share it under
  // the first name until ReleaseInstance empties the slot.
  if (!commandsSlot().instance)
    commandsSlot().instance = std::make_shared<RuvodiUCommands>(callerName);
  return commandsSlot().instance;
}

int RuvodiUCommands::ReleaseInstance() {
  // Declared outside the locked block so that a last reference is dropped after the mutex is
  // released. Callers that still hold the instance keep it alive.
  std::shared_ptr<RuvodiUCommands> released;
  {
    std::lock_guard<std::mutex> lock(commandsSlot().mutex);
    released.swap(commandsSlot().instance);
  }
  return 0;
}

std::string RuvodiUCommands::BuildCommandXml(const RuvodiUCommandData& r) {
  // Entity processing is on, so a "<" or "&" in a password or data value is escaped when printed
  // and cannot break the XML.
  tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
  tinyxml2::XMLElement* root = doc.NewElement("RuvodiUInfo");
  doc.InsertEndChild(root);
  append(doc, root, "mode", r.mode);
  append(doc, root, "source", "ruvodi");
  if (r.mode == "proxycredentials") {
    append(doc, root, "proxyusername", r.proxyUserName);
    append(doc, root, "proxypassword", r.proxyPassword);
  } else if (r.mode == "getitemfromstorage" || r.mode == "deleteitemfromstorage") {
    append(doc, root, "resourcename", r.resourceName);
    append(doc, root, "key", r.key);
  } else if (r.mode == "savetostorage") {
    append(doc, root, "resourcename", r.resourceName);
    append(doc, root, "key", r.key);
    append(doc, root, "data", r.data);
  } else if (r.mode == "updateidentity") {
    tinyxml2::XMLElement* info = doc.NewElement("profileinfo");
    root->InsertEndChild(info);
    append(doc, info, "devicetoken", r.deviceToken);
    append(doc, info, "deviceid", r.deviceId);
    append(doc, info, "userprofile", r.userProfile);
  } else if (r.mode == "signout") {
    tinyxml2::XMLElement* info = doc.NewElement("profileinfo");
    root->InsertEndChild(info);
    append(doc, info, "userguid", r.userGuid);
  } else {
    // The empty text marks an unknown mode; CreateXMLForModeAndData tests for it and writes no
    // file.
    return {};
  }
  tinyxml2::XMLPrinter printer;
  doc.Print(&printer);
  return printer.CStr();
}

std::string RuvodiUCommands::CreateXMLForModeAndData(const RuvodiUCommandData& record) {
  std::string xml = BuildCommandXml(record);
  if (xml.empty()) {
    RuvodiLog(kTag, kLogError, "", "%s called for unknown mode, %s", "CreateXMLForModeAndData",
              record.mode.c_str());
    return {};
  }
  return WriteXMLDataToFile(xml);
}

std::string RuvodiUCommands::WriteXMLDataToFile(const std::string& xml) {
  std::string folder;
  // The private temporary folder is made 0700 and checked by the getter.
  if (OSUtils::GetTempFolder(folder) != 0) {
    RuvodiLog(kTag, kLogError, "", "%s temp directory does not exists", "WriteXMLDataToFile");
    return {};
  }
  std::string uuid;
  OSUtils::GenerateUUID(uuid);
  std::string path = folder + uuid;
  // O_EXCL refuses an existing entry instead of writing into it, and 0600 keeps the content, which
  // may be a password, to the owner. If no UUID was made, the path is the folder itself and the
  // open fails.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  bool ok = fd >= 0 && zzplatform::WriteAllToFd(fd, xml);
  // A write error may show up as late as the close, so a failed close counts as a failed write.
  if (fd >= 0 && ::close(fd) != 0) ok = false;
  if (!ok) {
    // Removes a partly written file, but only if this call created it; when the open failed, the
    // entry there belongs to someone else.
    if (fd >= 0) ::unlink(path.c_str());
    RuvodiLog(kTag, kLogError, "", "%s unable to create file for processing", "WriteXMLDataToFile");
    return {};
  }
  return path;
}

std::string RuvodiUCommands::FetchRuvodiUPath() {
  std::string path;
  {
    std::lock_guard<std::mutex> lock(pathMutex_);
    std::string found;
    // Only a found path is cached, so a failed search is repeated at the next call. The lock
    // covers both search and copy, since commands may run on several threads.
    if (helperPath_.empty() && FindRuvodiUHelperPath(found) == 0) helperPath_ = found;
    path = helperPath_;
  }
  if (path.empty())
    RuvodiLog(kTag, kLogError, "", "%s unable to get ruvodiu helper path", "FetchRuvodiUPath");
  return path;
}

// The return value and status answer different questions: 0 means that the helper was started, and
// status then holds its answer if the call waited. Without waiting, status and data stay
// unchanged.
int RuvodiUCommands::LaunchRuvodiU(const std::string& option, const std::string& file, int& status,
                                   std::string& data, bool wait) {
  std::string helper = FetchRuvodiUPath();
  if (helper.empty()) {
    RuvodiLog(kTag, kLogError, "", "%s Unable to get RuvodiU Path", "LaunchRuvodiU");
    return kUCommandGenericFailure;
  }
  std::vector<std::string> args{"--caller=" + callerName_, option, "--filepath=" + file};
  ProcessOutcome outcome;
  // The run works on copies, so output of a helper that failed never reaches the caller's data.
  int answer = status;
  std::string answerData = data;
  int rc =
      OSUtils::CreateNewProcess(helper, args, answer, answerData, wait, waitTimeoutMs_, &outcome);
  if (!outcome.started) {
    RuvodiLog(kTag, kLogError, "", "%s unable to create process", "LaunchRuvodiU");
    return kUCommandGenericFailure;
  }
  RuvodiLog(kTag, kLogTrace, "", "Successfully created process");
  if (!wait) return 0;
  // A helper that did not answer (crashed, hung, failed) has not read or
  // stored anything: never a success with empty data.
  if (rc != 0 || !outcome.leadingNumber || outcome.exitCode != 0) {
    status = kUCommandCannotAsk;
  } else {
    status = answer;
    data = answerData;
  }
  return 0;
}

int RuvodiUCommands::SetProxyCredentials(const std::string& userName, const std::string& password) {
  RuvodiUCommandData record;
  record.mode = "proxycredentials";
  record.proxyUserName = userName;
  record.proxyPassword = password;
  std::string file = CreateXMLForModeAndData(record);
  if (file.empty()) {
    RuvodiLog(kTag, kLogError, "", "%s unable to create XML for processing", "SetProxyCredentials");
    return kUCommandGenericFailure;
  }
  int status = 0;
  std::string data;
  int rc = LaunchRuvodiU("--proxycredentials", file, status, data, false);
  // After a successful launch the file must stay, because the helper may not have read it yet.
  // After a failed one nobody else would remove it.
  if (rc != 0) ::unlink(file.c_str());
  return rc;
}

int RuvodiUCommands::Signout(const std::string& userGuid) {
  // Checked before any file is written, so an empty id never reaches the helper.
  if (userGuid.empty()) {
    RuvodiLog(kTag, kLogError, "", "%s called with invalid parameters", "Signout");
    return kUCommandInvalidParam;
  }
  RuvodiUCommandData record;
  record.mode = "signout";
  record.userGuid = userGuid;
  std::string file = CreateXMLForModeAndData(record);
  if (file.empty()) {
    RuvodiLog(kTag, kLogError, "", "%s unable to create XML for processing", "Signout");
    return kUCommandGenericFailure;
  }
  int status = 0;
  std::string data;
  int rc = LaunchRuvodiU("--signout", file, status, data, false);
  if (rc != 0) ::unlink(file.c_str());
  return rc;
}

int RuvodiUCommands::StorageCommand(const char* operation, RuvodiUCommandData record,
                                    std::string* data) {
  std::string file = CreateXMLForModeAndData(record);
  if (file.empty()) {
    RuvodiLog(kTag, kLogError, "", "%s unable to create XML for processing", operation);
    return kUCommandCannotAsk;
  }
  int status = kUCommandCannotAsk;
  std::string discarded;
  // The option is built from the record's mode, as in "--savetostorage", so it cannot differ from
  // the mode inside the XML.
  int rc = LaunchRuvodiU("--" + record.mode, file, status, data ? *data : discarded, true);
  // The helper has ended (or was killed after the time-out) and may not have
  // taken the file: it must not stay behind with what it carries.
  ::unlink(file.c_str());
  // A failed launch is mapped from 503 to 4, so callers see one code for every case without an
  // answer.
  return rc != 0 ? kUCommandCannotAsk : status;
}

int RuvodiUCommands::RuvodiUGetItemFromStorage(const std::string& resourceName,
                                               const std::string& key, std::string& data) {
  RuvodiUCommandData record;
  record.mode = "getitemfromstorage";
  record.resourceName = resourceName;
  record.key = key;
  // data is changed only when the helper gave a usable answer with text after the separator; the
  // caller should check the status before using it.
  return StorageCommand("RuvodiUGetItemFromStorage", record, &data);
}

int RuvodiUCommands::RuvodiUSaveToStorage(const std::string& resourceName, const std::string& key,
                                          const std::string& data) {
  RuvodiUCommandData record;
  record.mode = "savetostorage";
  record.resourceName = resourceName;
  record.key = key;
  record.data = data;
  // No text is expected back, so whatever the helper prints after its number is discarded.
  return StorageCommand("RuvodiUSaveToStorage", record, nullptr);
}

int RuvodiUCommands::RuvodiUDeleteItemFromStorage(const std::string& resourceName,
                                                  const std::string& key) {
  RuvodiUCommandData record;
  record.mode = "deleteitemfromstorage";
  record.resourceName = resourceName;
  record.key = key;
  return StorageCommand("RuvodiUDeleteItemFromStorage", record, nullptr);
}

}  // namespace zaruz::ruvodi::internal
