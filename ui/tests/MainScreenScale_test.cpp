// The screen scale factor in a process that never opened a display.

#include <gtest/gtest.h>

#include "core/ScreenScaleFactor.h"
#include "ui/MainScreenScale.h"

namespace {

TEST(MainScreenScaleTest, WithoutADisplayTheFactorIsOne) {
  EXPECT_FALSE(zzui::PublishMainScreenScaleFactor());
  EXPECT_EQ(zzui::getMainScreenScaleFactor(), 1.0f);
  EXPECT_EQ(zevozo::GetMainScreenScaleFactor(), 1.0f);
  zevozo::SetScreenScaleFactorProvider(nullptr);
}

}  // namespace
