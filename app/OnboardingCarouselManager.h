#pragma once
// OnboardingCarouselManager: the onboarding content of an in-app installer.
// The analytics subsystem implements it; InertServices.h has the stand-in.


namespace zzapp {

class OnboardingCarouselManager {
 public:
  virtual ~OnboardingCarouselManager() = default;
  virtual void startOnboardingWorkflow() = 0;  // starts fetching the content when idle
};

}  // namespace zzapp
