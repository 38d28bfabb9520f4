#pragma once
// ZozovEvent: an event of the Zozov service and its ZozovEventRecord XML form.
// Every field is a text, empty unless set; the timestamp and the source are set
// when the event is posted.

#include <string>

#include "analytics/AnalyticsEvent.h"

namespace AnalyticsFramework {

class ZozovEvent : public AnalyticsEvent {
 public:
  std::string timestamp;          // eventDts
  std::string eventCode;
  std::string subCode;
  std::string source;             // eventSource
  std::string userGuid;
  std::string requestActionCode;  // eventReqActionCode
  std::string userTid;            // userTID
  std::string blob;

  // The ZozovEventRecord document (pretty-printed UTF-8, declaration first):
  // the non-empty fields in their order, then eventParamData with one
  // eventParam per property and the "event.guid", "event.dts_end" and
  // "event.user_guid" parameters of the non-empty fields. False when a name
  // or text cannot be put into XML.
  bool toXml(std::string& out) const override;
};

}  // namespace AnalyticsFramework
