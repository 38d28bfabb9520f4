/*
 * Holds one scale factor in an atomic: publishing fills it from GDK, and the framework reads it
 * back through the getter installed here.
 */
#include "ui/MainScreenScale.h"

#include <gdk/gdk.h>

#include <atomic>

#include "core/ScreenScaleFactor.h"

namespace zzui {

namespace {
std::atomic<float> gFactor{1.0f};
}

float getMainScreenScaleFactor() { return gFactor.load(); }

bool PublishMainScreenScaleFactor() {
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = nullptr;
  if (display) {
    monitor = gdk_display_get_primary_monitor(display);
    if (!monitor && gdk_display_get_n_monitors(display) > 0)
      monitor = gdk_display_get_monitor(display, 0);
  }
  float factor = 1.0f;
  if (monitor) {
    int scale = gdk_monitor_get_scale_factor(monitor);
    // A scale of 0 or less leaves 1.0 in place.
    if (scale > 0) factor = static_cast<float>(scale);
  }
  // Stored before the provider is installed, so a first read through it finds the new factor.
  gFactor.store(factor);
  zevozo::SetScreenScaleFactorProvider(&getMainScreenScaleFactor);
  return monitor != nullptr;
}

}  // namespace zzui
