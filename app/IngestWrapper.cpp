/*
 * Keeps the one ingest facade of the process in a function-local slot that the static methods
 * share, with InertIngestWrapper as the default maker.
 */
#include "app/IngestWrapper.h"

#include "app/AnalyticsFacadeSlot.h"
#include "app/InertServices.h"

namespace zzapp {

namespace {
AnalyticsFacadeSlot<IngestWrapper>& ingestSlot() {
  static AnalyticsFacadeSlot<IngestWrapper> s(
      [] { return std::unique_ptr<IngestWrapper>(new InertIngestWrapper()); });
  return s;
}
}  // namespace

IngestWrapper* IngestWrapper::getInstance() { return ingestSlot().get(); }

void IngestWrapper::destroyInstance() {
  // Ownership leaves the slot first; the flushed instance is then deleted on return.
  std::unique_ptr<IngestWrapper> instance = ingestSlot().take();
  if (instance) instance->flushAndShutdown();
}

void IngestWrapper::setFactory(Factory factory) { ingestSlot().setFactory(std::move(factory)); }

void IngestWrapper::resetForTesting() { ingestSlot().reset(); }

}  // namespace zzapp
