#pragma once
// OnboardingCarouselManager: the onboarding content of an in-app installer.
// The analytics subsystem implements it; InertServices.h has the stand-in.

#include <string>

namespace zzapp {

class OnboardingCarouselManager {
 public:
  virtual ~OnboardingCarouselManager() = default;
  virtual void startOnboardingWorkflow() = 0;  // starts fetching the content when idle
  // Shows the carousel, or its spinner while the content is on its way.
  virtual void showOnboarding() = 0;
  // The page's carousel messages ("onboardingRendered", "onboardingAction"),
  // their data text as the page sent it.
  virtual void handleOnboardingRendered(const std::string& data) = 0;
  virtual void handleOnboardingAction(const std::string& data) = 0;
};

}  // namespace zzapp
