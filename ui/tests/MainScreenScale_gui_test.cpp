// One process per test: GDK reads GDK_SCALE once, when the process first opens the display.
// The screen scale factor read from a real display (run under Xvfb).

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <stdlib.h>

#include "core/ScreenScaleFactor.h"
#include "testbed/FreshProcessRun.h"
#include "ui/MainScreenScale.h"

namespace {

TEST(MainScreenScaleGuiTest, PublishedFactorReachesTheFramework) {
  // An earlier test of this process opened the display (the program run
  // whole): the scale is then fixed, and the test runs in a fresh process.
  if (gdk_display_get_default()) {
    zztestbed::RunCurrentTestInAFreshProcess();
    return;
  }
  // GDK takes the window scale from GDK_SCALE when it opens the display.
  setenv("GDK_SCALE", "2", 1);
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
  EXPECT_EQ(zevozo::GetMainScreenScaleFactor(), 1.0f);  // nothing published yet
  ASSERT_TRUE(zzui::PublishMainScreenScaleFactor());
  EXPECT_EQ(zzui::getMainScreenScaleFactor(), 2.0f);
  EXPECT_EQ(zevozo::GetMainScreenScaleFactor(), 2.0f);
  zevozo::SetScreenScaleFactorProvider(nullptr);
}

}  // namespace
