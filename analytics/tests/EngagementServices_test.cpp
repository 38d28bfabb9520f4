// What the engagement managers take from the running installer.

#include "analytics/EngagementServices.h"

#include <gtest/gtest.h>

#include "app/tests/support/ContextTestBed.h"

namespace zzanalytics {
namespace {

// The content requests carry the Authorization value of the context's asset
// downloader, the one place that makes it from the signed-in user's token.
TEST(EngagementServicesTest, ContentRequestsCarryTheContextsAuthorization) {
  zzapp::testing::ContextTestBed bed;
  bed.fakes->bearer = "Bearer tok";
  zzapp::ApplicationContext* context = bed.makeContext();
  const ContentServiceDeps deps = ContextContentServiceDeps(*context);
  EXPECT_EQ(deps.inputs().authorization, "Bearer tok");
  bed.fakes->bearer = "";
  EXPECT_EQ(deps.inputs().authorization, "");
}

}  // namespace
}  // namespace zzanalytics
