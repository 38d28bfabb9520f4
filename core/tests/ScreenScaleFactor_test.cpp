/*
 * Checks that the main screen's scale factor is the installed provider's answer when that is
 * positive and finite, and 1 otherwise.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "core/ScreenScaleFactor.h"

namespace {

TEST(ScreenScaleFactorTest, ProviderAnswerOrOne) {
  EXPECT_EQ(zevozo::GetMainScreenScaleFactor(), 1.0f);
  struct Case {
    zevozo::ScreenScaleFactorProvider provider;
    float want;
  } cases[] = {
      {[] { return 2.0f; }, 2.0f},
      {[] { return 1.5f; }, 1.5f},
      {[] { return 0.0f; }, 1.0f},
      {[] { return -2.0f; }, 1.0f},
      {[] { return std::nanf(""); }, 1.0f},
      {[] { return INFINITY; }, 1.0f},
  };
  for (const Case& c : cases) {
    zevozo::SetScreenScaleFactorProvider(c.provider);
    EXPECT_EQ(zevozo::GetMainScreenScaleFactor(), c.want);
  }
  // The provider outlasts the test, so the null one goes in last and restores the default answer.
  zevozo::SetScreenScaleFactorProvider(nullptr);
  EXPECT_EQ(zevozo::GetMainScreenScaleFactor(), 1.0f);
}

}  // namespace
