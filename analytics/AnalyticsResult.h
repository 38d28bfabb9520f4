#pragma once
// Result codes of the analytics managers and of their free functions
// (ZozovFunctions.h, IngestFunctions.h). Callers treat every non-zero code as
// "not delivered"; analytics is best effort.

namespace AnalyticsFramework {

enum AnalyticsResult : int {
  kAnalyticsOK = 0,
  kAnalyticsFailed = -1,          // not queued, or the post failed (other connector results)
  kAnalyticsGuidOrProperty = -2,  // no GUID, a refused property, a lost client-app entry
  kAnalyticsMissingArgument = -3, // null, or an empty text where one is required
  kAnalyticsTimedOut = -5,        // the connector timed out (its result 2)
  kAnalyticsXmlFailed = -6,       // an event list or client-app descriptor could not be built
  kAnalyticsUnknownEvent = -7,    // no registered event has this handle
  kAnalyticsUnknownClientApp = -8,// the client-app handle is not registered
  kAnalyticsProxyAuth = -9,       // the proxy wants credentials it was not given
};

// Submit modes: kQueued hands the event to the manager's sender; any other
// value posts it on the caller's thread.
enum SubmitMode : int { kSubmitNow = 1, kSubmitQueued = 2 };

}  // namespace AnalyticsFramework
