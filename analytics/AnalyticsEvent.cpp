/*
 * Keeps an event's properties as a list without duplicate names, in the order they were last set;
 * the base kind itself has no form to send.
 */
#include "analytics/AnalyticsEvent.h"

#include <algorithm>
#include <cstring>

namespace AnalyticsFramework {

bool AnalyticsEvent::toXml(std::string&) const { return false; }

bool AnalyticsEvent::toJson(std::string&) const { return false; }

bool AnalyticsEvent::setProperty(const char* name, const char* value) {
  if (!name || !value) return false;
  properties_.erase(std::remove_if(properties_.begin(), properties_.end(),
                                   [name](const Property& p) { return p.first == name; }),
                    properties_.end());
  properties_.emplace_back(name, value);
  return true;
}

bool AnalyticsEvent::hasProperty(const char* name) const {
  if (!name) return false;
  for (const Property& p : properties_) {
    // Names are unique in the list, so the first match decides, and a property set to "" counts as
    // absent.
    if (p.first == name) return !p.second.empty();
  }
  return false;
}

}  // namespace AnalyticsFramework
