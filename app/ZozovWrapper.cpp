#include "app/ZozovWrapper.h"

#include "app/AnalyticsFacadeSlot.h"
#include "app/InertServices.h"

namespace zzapp {

namespace {
AnalyticsFacadeSlot<ZozovWrapper>& slot() {
  static AnalyticsFacadeSlot<ZozovWrapper> s(
      [] { return std::unique_ptr<ZozovWrapper>(new InertZozovWrapper()); });
  return s;
}
}  // namespace

ZozovWrapper* ZozovWrapper::getInstance() { return slot().get(); }

void ZozovWrapper::destroyInstance() {
  std::unique_ptr<ZozovWrapper> instance = slot().take();
  if (instance) instance->flushAndShutdown();
}

void ZozovWrapper::setFactory(Factory factory) { slot().setFactory(std::move(factory)); }

void ZozovWrapper::resetForTesting() { slot().reset(); }

}  // namespace zzapp
