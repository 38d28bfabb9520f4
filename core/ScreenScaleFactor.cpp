/*
 * Keeps one atomic function pointer, set by one call and run by another.
 */
#include "core/ScreenScaleFactor.h"

#include <atomic>
#include <cmath>

namespace zevozo {

namespace {
std::atomic<ScreenScaleFactorProvider> gProvider{nullptr};
}

void SetScreenScaleFactorProvider(ScreenScaleFactorProvider provider) { gProvider.store(provider); }

float GetMainScreenScaleFactor() {
  // Loaded once, so the null check and the call use the same pointer.
  ScreenScaleFactorProvider provider = gProvider.load();
  if (!provider) return 1.0f;
  float factor = provider();
  return std::isfinite(factor) && factor > 0.0f ? factor : 1.0f;
}

}  // namespace zevozo
