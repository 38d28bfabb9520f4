#include "app/IngestWrapper.h"

#include "app/AnalyticsFacadeSlot.h"
#include "app/InertServices.h"

namespace zzapp {

namespace {
AnalyticsFacadeSlot<IngestWrapper>& slot() {
  static AnalyticsFacadeSlot<IngestWrapper> s(
      [] { return std::unique_ptr<IngestWrapper>(new InertIngestWrapper()); });
  return s;
}
}  // namespace

IngestWrapper* IngestWrapper::getInstance() { return slot().get(); }

void IngestWrapper::destroyInstance() {
  std::unique_ptr<IngestWrapper> instance = slot().take();
  if (instance) instance->flushAndShutdown();
}

void IngestWrapper::setFactory(Factory factory) { slot().setFactory(std::move(factory)); }

void IngestWrapper::resetForTesting() { slot().reset(); }

}  // namespace zzapp
