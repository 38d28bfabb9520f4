#pragma once
// One report of the library's ingest analytics: the fields every kind shares,
// fixed when the event is made (time, ids, the library's configuration and
// device facts), and the JSON form the ingest service reads. The kinds add
// their members in AddKindFields. Events are shared between their maker and
// the ingest manager and do not change after construction, except the device
// guid, which is read again each time the event is written.
//
// Every URL an event carries is reported without its query and fragment: an
// entry URL can be a jump URL that carries the user's sign-in.

#include <json/json.h>

#include <cstdint>
#include <functional>
#include <string>

namespace zaruz::ruvodi::internal {

class RuvodiIngestEvent {
 public:
  virtual ~RuvodiIngestEvent();
  RuvodiIngestEvent(const RuvodiIngestEvent&) = delete;
  RuvodiIngestEvent& operator=(const RuvodiIngestEvent&) = delete;

  // Writes the event into an empty object: the top-level members, the common
  // members of "data", then the kind's.
  void ToJson(Json::Value& object);

  int GetEventType() const { return eventType_; }
  int GetSubtype() const { return subtype_; }
  const std::string& GetTime() const { return time_; }
  const std::string& GetGuid() const { return guid_; }

  // Where event guids come from (null: GenerateRandomId). Process-wide, for
  // tests that compare whole bodies.
  using IdSource = std::function<std::string()>;
  static void SetIdSource(IdSource source);

  // The "project" of every event, also the X-Api-Key of every post.
  static constexpr const char* kProject = "ruvodilib-mac-service";

 protected:
  RuvodiIngestEvent(int eventType, int subtypeKind, int subtype);

  virtual void AddKindFields(Json::Value& data) = 0;
  void AddCommonFields(Json::Value& object);

  // "EMPTY" for an empty text.
  static std::string OrEmpty(const std::string& text);
  // The scope with every "," replaced.
  static std::string ScopeText(const std::string& scope, char separator);
  // The URL without query and fragment.
  static std::string ReportedUrl(const std::string& url);

  const std::string& ConfiguredClientId() const { return configuredClientId_; }
  const std::string& ConfiguredScope() const { return configuredScope_; }

 private:
  std::string time_;
  std::string guid_;
  std::string sessionGuid_;
  int eventType_;
  int subtypeKind_;
  int subtype_;
  std::string language_;
  std::string deviceGuid_;
  std::string sourceDevice_;
  std::string sourceName_;
  std::string sourceVersion_;
  std::string osVersion_;
  std::string configuredScope_;
  std::string configuredClientId_;
  int environment_;
};

}  // namespace zaruz::ruvodi::internal
