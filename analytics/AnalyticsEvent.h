#pragma once
// AnalyticsEvent: one analytics event with its GUID and an ordered list of
// (name, value) properties, base of the Zozov and ingest event kinds. The
// thread that created an event is its only writer until it submits it; after
// that it belongs to the manager's sender.

#include <string>
#include <utility>
#include <vector>

namespace AnalyticsFramework {

class AnalyticsEvent {
 public:
  using Property = std::pair<std::string, std::string>;

  AnalyticsEvent() = default;
  virtual ~AnalyticsEvent() = default;
  AnalyticsEvent(const AnalyticsEvent&) = delete;
  AnalyticsEvent& operator=(const AnalyticsEvent&) = delete;

  // The event's form for its service; the base has none (false, nothing written).
  virtual bool toXml(std::string& out) const;
  virtual bool toJson(std::string& out) const;

  // False when either text is missing. Otherwise a pair of that name is removed
  // and (name, value) appended, so setting a name again moves it to the end.
  bool setProperty(const char* name, const char* value);
  bool setProperty(const std::string& name, const std::string& value) {
    return setProperty(name.c_str(), value.c_str());
  }
  // A pair of that name exists and its value is not empty.
  bool hasProperty(const char* name) const;
  const std::vector<Property>& properties() const { return properties_; }

  // Lower-case GUID text, set when the event is registered.
  const std::string& guid() const { return guid_; }
  void setGuid(const std::string& guid) { guid_ = guid; }

 private:
  std::string guid_;
  std::vector<Property> properties_;
};

}  // namespace AnalyticsFramework
