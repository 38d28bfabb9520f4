// The zz-sign program signs files and bundles so that the checker accepts them.

#include <gtest/gtest.h>

#include <string>

#include "platform/CodeSignature.h"
#include "platform/ToolRunner.h"
#include "testbed/TempFolder.h"
#include "testbed/TestPaths.h"

namespace {

// Signs a plain file and an app bundle in one zz-sign run, verifies both against the root
// certificate of the same CA folder, then provokes two failures. RunTool's own result only tells
// that the program ran, so each exit status is checked apart from it.
TEST(CodeSignerToolTest, SignsFilesAndBundles) {
  zztestbed::TempFolder t;
  ASSERT_TRUE(t.write("tool", "program", 0755));
  ASSERT_TRUE(t.write("B.app/Contents/MacOS/B", "program", 0755));
  const std::string ca = zztestbed::BinaryDir() + "/testbed/ca";
  const std::string sign = zztestbed::BinaryDir() + "/testbed/zz-sign";

  zzplatform::ToolResult r;
  ASSERT_EQ(zzplatform::RunTool({sign, "--ca-dir", ca, t.at("tool"), t.at("B.app")}, &r),
            zzplatform::kToolRunOk);
  EXPECT_EQ(r.exitStatus, 0) << r.errors;
  for (const auto& p : {t.at("tool"), t.at("B.app")}) {
    zzplatform::CodeSignReport report;
    EXPECT_EQ(zzplatform::CheckCodeSignature(p, ca + "/root-ca.pem", &report),
              zzplatform::kCodeSignValid)
        << p << ": " << report.reason;
    EXPECT_EQ(report.authorities.at(0), "Testbed Signing Co");
  }

  // A CA folder that does not exist is a failure met while running: status 1, with the reason in
  // the error output.
  ASSERT_EQ(zzplatform::RunTool({sign, "--ca-dir", t.at("no-ca"), t.at("tool")}, &r),
            zzplatform::kToolRunOk);
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_NE(r.errors.find("cannot read the certificate"), std::string::npos);
  // Naming a certificate but nothing to sign gives status 2 instead.
  ASSERT_EQ(zzplatform::RunTool({sign, "--cert", ca + "/maker-signing.pem"}, &r),
            zzplatform::kToolRunOk);
  EXPECT_EQ(r.exitStatus, 2);
}

}  // namespace
