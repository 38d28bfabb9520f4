#pragma once
// AnalyticsData: the queued form of one registered event. Exactly one per
// registered event; the manager's registry owns it, the sender's queue only
// points at it.

#include <memory>
#include <string>

#include "analytics/AnalyticsEvent.h"

namespace AnalyticsFramework {

struct AnalyticsData {
  // Where the event goes, stored at submission (Zozov: the client-app handle;
  // ingest: the API key). Kept as a copy, so the submitter's text may go away
  // before the post.
  std::string sendTarget;
  // The registry key of the event (the manager's handle storage).
  const char* handle = nullptr;
  std::unique_ptr<AnalyticsEvent> event;
};

}  // namespace AnalyticsFramework
