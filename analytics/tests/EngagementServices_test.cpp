// What the engagement managers take from the running installer.

#include "analytics/EngagementServices.h"

#include <gtest/gtest.h>

#include "app/tests/support/ContextTestBed.h"

namespace zzanalytics {
namespace {

// The content requests carry the Authorization value of the signed-in user of
// the context's profile.
TEST(EngagementServicesTest, ContentRequestsCarryTheContextsAuthorization) {
  zzapp::testing::ContextTestBed bed;
  bed.fakes->accessToken = "tok";
  zzapp::ApplicationContext* context = bed.makeContext();
  const ContentServiceDeps deps = ContextContentServiceDeps(*context);
  EXPECT_EQ(deps.inputs().authorization, "Bearer tok");
  bed.fakes->accessToken = "";
  EXPECT_EQ(deps.inputs().authorization, "");
}

}  // namespace
}  // namespace zzanalytics
