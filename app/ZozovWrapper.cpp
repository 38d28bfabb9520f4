/*
 * Sends the static ZozovWrapper calls to one slot, whose default factory makes an
 * InertZozovWrapper. destroyInstance takes the instance out of the slot before flushing it, so the
 * facade is deleted when the function returns.
 */
#include "app/ZozovWrapper.h"

#include "app/AnalyticsFacadeSlot.h"
#include "app/InertServices.h"

namespace zzapp {

namespace {
AnalyticsFacadeSlot<ZozovWrapper>& zozovSlot() {
  static AnalyticsFacadeSlot<ZozovWrapper> s(
      [] { return std::unique_ptr<ZozovWrapper>(new InertZozovWrapper()); });
  return s;
}
}  // namespace

ZozovWrapper* ZozovWrapper::getInstance() { return zozovSlot().get(); }

void ZozovWrapper::destroyInstance() {
  std::unique_ptr<ZozovWrapper> instance = zozovSlot().take();
  if (instance) instance->flushAndShutdown();
}

void ZozovWrapper::setFactory(Factory factory) { zozovSlot().setFactory(std::move(factory)); }

void ZozovWrapper::resetForTesting() { zozovSlot().reset(); }

}  // namespace zzapp
