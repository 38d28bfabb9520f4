// The built zz-codesign program prints what its command prints.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/ToolRunner.h"
#include "testbed/CodeSigner.h"
#include "testbed/TempFolder.h"
#include "testbed/TestPaths.h"

namespace {

// Runs the built program as a separate process, so exit status, standard output and error output
// are checked as a calling program receives them.
TEST(CodeSignToolTest, PrintsTheParsedLines) {
  zztestbed::TempFolder t;
  ASSERT_TRUE(t.write("tool", "program", 0755));
  ASSERT_TRUE(zztestbed::SignCode(t.at("tool"), zztestbed::MakerSigningIdentity()));
  const std::string bin = zztestbed::BinaryDir();
  const std::string tool = bin + "/platform/zz-codesign";
  const std::string anchors = "--anchors=" + bin + "/testbed/ca/root-ca.pem";
  const std::string p = t.at("tool");

  zzplatform::ToolResult r;
  // kToolRunOk says only that the program was run; its verdict is in exitStatus. The missing file
  // further down gives kToolRunOk together with exit status 1.
  ASSERT_EQ(
      zzplatform::RunTool({tool, anchors, "--verbose", "--verify", "-R=anchor trusted", p}, &r),
      zzplatform::kToolRunOk);
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.output, p + ": valid on disk\n" + p + ": explicit requirement satisfied\n");

  ASSERT_EQ(zzplatform::RunTool({tool, anchors, "-dvv", p}, &r), zzplatform::kToolRunOk);
  EXPECT_EQ(r.exitStatus, 0);
  // Authority lines run from the signer up to the root, so the first one names the signer.
  EXPECT_EQ(r.output, "Executable=" + p +
                          "\nFormat=generic\nAuthority=Testbed Signing Co\n"
                          "Authority=Testbed Code Signing CA\nAuthority=Testbed Root CA\n");

  ASSERT_EQ(zzplatform::RunTool({tool, anchors, "--verbose", "--verify", t.at("missing")}, &r),
            zzplatform::kToolRunOk);
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.output, t.at("missing") + ": No such file or directory\n");

  // A requirement other than "anchor trusted" is a usage error: status 2, with the help text on
  // the error stream.
  ASSERT_EQ(zzplatform::RunTool({tool, "-R=anything", "--verify", p}, &r), zzplatform::kToolRunOk);
  EXPECT_EQ(r.exitStatus, 2);
  EXPECT_NE(r.errors.find("usage: zz-codesign"), std::string::npos);
}

}  // namespace
