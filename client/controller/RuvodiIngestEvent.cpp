/*
 * Builds the JSON form of an ingest event in two stages. The constructor captures the time, guid,
 * session, configuration and machine details as they are when the event arises. ToJson later adds
 * the device id and the signed-in user's id, read at that moment, and then lets the event's kind
 * add its own fields to the same "data" object.
 */
#include "client/controller/RuvodiIngestEvent.h"

#include <algorithm>
#include <mutex>

#include "client/controller/RuvodiIngestConfig.h"
#include "client/controller/RuvodiIngestTexts.h"
#include "client/controller/RuvodiLibFactory.h"
#include "client/platform/OSUtils.h"
#include "client/platform/RandomId.h"
#include "core/LogRedaction.h"

namespace zaruz::ruvodi::internal {

namespace {

constexpr char kIngestLibraryName[] = "Ruvodi Library";
constexpr char kIngestLibraryVersion[] = "1.27.0.11";
constexpr char kIngestPlatform[] = "Mac-x86:64";
constexpr int kIngestNoEnvironment = 6;

struct IngestIdSourceSlot {
  std::mutex mutex;
  RuvodiIngestEvent::IdSource source;
};

IngestIdSourceSlot& ingestIdSourceSlot() {
  static auto* slot = new IngestIdSourceSlot();
  return *slot;
}

std::string newIngestEventGuid() {
  RuvodiIngestEvent::IdSource source;
  {
    std::lock_guard<std::mutex> lock(ingestIdSourceSlot().mutex);
    // Copied out so that the source runs without the lock; it may take its time or even call
    // SetIdSource.
    source = ingestIdSourceSlot().source;
  }
  return source ? source() : GenerateRandomId();
}

}  // namespace

void RuvodiIngestEvent::SetIdSource(IdSource source) {
  std::lock_guard<std::mutex> lock(ingestIdSourceSlot().mutex);
  ingestIdSourceSlot().source = std::move(source);
}

RuvodiIngestEvent::RuvodiIngestEvent(int eventType, int subtypeKind, int subtype)
    : time_(GetIngestTimestamp()),
      guid_(newIngestEventGuid()),
      eventType_(eventType),
      subtypeKind_(subtypeKind),
      subtype_(subtype),
      environment_(kIngestNoEnvironment) {
  if (auto session = RuvodiLibFactory::GetSessionId()) {
    const std::string id = session->GetSessionId();
    // Keeps the part before the first dot: "ab12.7" gives "ab12". Without a dot, find returns npos
    // and substr keeps the whole id.
    sessionGuid_ = id.substr(0, id.find('.'));
  }
  language_ = RuvodiLibFactory::GetAppLocale();
  if (language_.empty()) language_ = "en_US";
  sourceDevice_ = RuvodiLibFactory::GetInstance()->GetMachineName();
  // Without a configuration the environment keeps the value from the initializer list.
  if (auto config = RuvodiLibFactory::GetLibConfig()) {
    sourceName_ = config->GetAppId();
    sourceVersion_ = config->GetAppVersion();
    configuredScope_ = config->GetClientScope();
    configuredClientId_ = config->GetClientId();
    environment_ = config->GetEnvironment();
  }
  OSUtils::GetOSVersion(osVersion_);
}

RuvodiIngestEvent::~RuvodiIngestEvent() = default;

std::string RuvodiIngestEvent::OrEmpty(const std::string& text) { return text.empty() ? "EMPTY" : text; }

// Swaps each comma for the separator: "a,b" with a space becomes "a b".
std::string RuvodiIngestEvent::ScopeText(const std::string& scope, char separator) {
  std::string text = scope;
  std::replace(text.begin(), text.end(), ',', separator);
  return text;
}

// The URL goes through the same redaction as log output before it is reported; an empty one is
// returned as it is, so a caller can still tell that there was none.
std::string RuvodiIngestEvent::ReportedUrl(const std::string& url) {
  return url.empty() ? url : zevozo::redactUrlForLog(url);
}

void RuvodiIngestEvent::ToJson(Json::Value& object) {
  deviceGuid_ = RuvodiLibFactory::GetInstance()->GetDeviceIdentifier();
  AddCommonFields(object);
  // Runs after the common fields, so a kind that assigns an existing key replaces the common
  // value.
  AddKindFields(object["data"]);
}

void RuvodiIngestEvent::AddCommonFields(Json::Value& object) {
  object["time"] = OrEmpty(time_);
  object["project"] = kProject;
  object["environment"] = OrEmpty(GetEnvironmentStr(environment_));
  object["ingesttype"] = "pulsewell";
  Json::Value& data = object["data"];
  data["event.guid"] = OrEmpty(guid_);
  data["event.session_guid"] = OrEmpty(sessionGuid_);
  data["event.workflow"] = ConvertEnumToStr(IngestTable::kEventType, eventType_);
  data["event.dts_start"] = OrEmpty(time_);
  // Start and end carry the same time, as an event marks a moment and not a span.
  data["event.dts_end"] = OrEmpty(time_);
  data["event.category"] = "DESKTOP";
  data["event.subcategory"] = ConvertEnumToStr(IngestTable::kSubtype, subtype_);
  data["event.type"] = "error";
  data["event.subtype"] = GetSubtypeKindStr(subtypeKind_);
  // Read on serialization, so a sign-in between construction and ToJson changes the user reported
  // here; before any id is stored, the text is "EMPTY".
  data["event.user_guid"] = OrEmpty(RuvodiIngestConfig::GetInstance().GetAuthId());
  data["event.language"] = OrEmpty(language_);
  data["event.device_guid"] = OrEmpty(deviceGuid_);
  data["source.device"] = OrEmpty(sourceDevice_);
  data["source.name"] = OrEmpty(sourceName_);
  data["source.version"] = OrEmpty(sourceVersion_);
  data["source.platform"] = kIngestPlatform;
  data["source.os_version"] = OrEmpty(osVersion_);
  data["env.com.name"] = kIngestLibraryName;
  data["env.com.version"] = kIngestLibraryVersion;
}

}  // namespace zaruz::ruvodi::internal
