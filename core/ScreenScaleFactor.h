#pragma once
// The main screen's scale factor as the framework sees it. The framework has
// no window system of its own: the user-interface shell, once it has a display
// open, installs a provider here. Without one (silent runs, the elevated child,
// tests) the factor is 1.0.

namespace zevozo {

// Must be safe to call from any thread (the hardware summary runs on a worker).
using ScreenScaleFactorProvider = float (*)();

// Replaces the provider; null removes it. Thread safe.
void SetScreenScaleFactorProvider(ScreenScaleFactorProvider provider);

// The provider's answer; 1.0 without a provider or when its answer is not a
// finite number above zero.
float GetMainScreenScaleFactor();

}  // namespace zevozo
