/*
 * Passes the factory's ingest start and shutdown straight to RuvodiIngestManager; no state is kept
 * on this side.
 */
#include "client/controller/RuvodiIngestManager.h"
#include "client/controller/RuvodiLibFactory.h"

namespace zaruz::ruvodi {

void RuvodiLibFactory::StartIngest(int32_t operatingMode) {
  internal::RuvodiIngestManager::StartIngest(operatingMode);
}

void RuvodiLibFactory::ShutdownIngest() { internal::RuvodiIngestManager::Shutdown(); }

}  // namespace zaruz::ruvodi
