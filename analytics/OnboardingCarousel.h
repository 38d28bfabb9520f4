#pragma once
// OnboardingCarousel: the onboarding carousel of an in-app installer. It
// fetches the cards the content service chooses for the product once, in the
// background, keeps the page envelope of the answer and hands it to the page
// when the page asks for the carousel (a spinner first while the answer is
// missing). The page's reports about shown cards and user actions become
// ingest events (subcategory "Onboarding").
//
// States: 0 idle -> 1 fetching -> 3 fetched / 2 fetch failed -> 4 handed to
// the page (final; no retry).
//
// Threads: startOnboardingWorkflow on the workflow thread, showOnboarding and
// the page handlers on the main thread, the completion on the connector's
// worker. One lock covers each test-and-act step, so a request for the
// carousel made while the answer arrives is honoured exactly once. The
// destructor waits for a running request (its completion included) before
// anything else goes. Log component "OnboardingCarouselManager".

#include <cstdint>
#include <mutex>
#include <string>

#include "analytics/ContentService.h"
#include "app/ports/OnboardingCarouselManagerPort.h"
#include "core/HTTPConnector.h"

namespace zzanalytics {

class OnboardingCarousel : public zzapp::OnboardingCarouselManager {
 public:
  explicit OnboardingCarousel(ContentServiceDeps deps);
  ~OnboardingCarousel() override;

  void startOnboardingWorkflow() override;
  void showOnboarding() override;
  void handleOnboardingRendered(const std::string& data) override;
  void handleOnboardingAction(const std::string& data) override;

  int state() const;

 private:
  static void onResponse(int result, zevozo::HTTPHeaderMap* headers, std::string* body,
                         void* self);
  void completeFetch(int result, const std::string& body);
  void fetchLocked(std::unique_lock<std::mutex>& lock);
  void setStateLocked(int state);
  void handToPageLocked();
  void sendFailureEvent(int64_t elapsedMs, int result, const std::string& description);
  void sendEvent(const std::string& contextGuid, const std::string& type,
                 const std::string& subtype, const std::string& value,
                 const zzapp::ParamMap& params);

  ContentServiceDeps deps_;
  mutable std::mutex mutex_;  // everything below except the connector
  bool wanted_ = false;
  std::string data_;
  int64_t fetchStart_ = 0;
  int state_ = 0;
  zevozo::HTTPConnectorRequest request_;
  // Last: destroyed (and its worker joined) before the members it reaches.
  zevozo::HTTPConnector connector_;
};

}  // namespace zzanalytics
