#include "platform/PlistReader.h"

#include <gtest/gtest.h>

namespace {

using zzplatform::ParsePlist;
using zzplatform::PlistValue;

TEST(PlistReaderTest, ReadsNestedValuesAndRoundTrips) {
  const std::string xml = R"(<?xml version="1.0"?>
<plist version="1.0"><dict>
  <key>CFBundleExecutable</key><string>Install</string>
  <key>CFBundleShortVersionString</key><string>2.7.0</string>
  <key>Count</key><integer>3</integer>
  <key>Flag</key><true/>
  <key>List</key><array><string>a &amp; b</string><dict><key>k</key><string>v</string></dict></array>
  <key>Blob</key><data>
    QUJD
  </data>
</dict></plist>)";
  PlistValue root;
  std::string error;
  ASSERT_TRUE(ParsePlist(xml, &root, &error)) << error;
  EXPECT_EQ(root.getString("CFBundleExecutable"), "Install");
  EXPECT_EQ(root.getString("Count"), "3");
  EXPECT_EQ(root.getString("Flag"), "true");
  EXPECT_EQ(root.getString("Blob"), "QUJD");
  EXPECT_EQ(root.getString("Missing"), "");
  EXPECT_EQ(root.getString("List"), "");
  ASSERT_NE(root.find("List"), nullptr);
  EXPECT_EQ(root.find("List")->array.at(0).text, "a & b");
  EXPECT_EQ(root.find("List")->array.at(1).getString("k"), "v");

  PlistValue again;
  ASSERT_TRUE(ParsePlist(zzplatform::WritePlist(root), &again, &error)) << error;
  EXPECT_EQ(again.find("List")->array.at(0).text, "a & b");
  EXPECT_EQ(again.getString("Flag"), "true");
}

TEST(PlistReaderTest, RefusesBadDocumentsAndEntities) {
  const char* bad[] = {
      "",
      "not xml",
      "<html/>",
      "<plist><dict><key>a</key></dict></plist>",
      "<plist><dict><string>x</string></dict></plist>",
      "<plist><unknown/></plist>",
  };
  for (const char* doc : bad) {
    PlistValue v;
    std::string error;
    EXPECT_FALSE(ParsePlist(doc, &v, &error)) << doc;
    EXPECT_FALSE(error.empty()) << doc;
  }
  // An external entity is never loaded.
  PlistValue v;
  const std::string xxe =
      "<?xml version=\"1.0\"?><!DOCTYPE p [<!ENTITY e SYSTEM \"file:///etc/passwd\">]>"
      "<plist><dict><key>k</key><string>&e;</string></dict></plist>";
  if (ParsePlist(xxe, &v)) {
    EXPECT_EQ(v.getString("k").find("root:"), std::string::npos);
  }
}

}  // namespace
