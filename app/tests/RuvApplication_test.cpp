// Reading the application information file of an offline layout, and the
// package service's applications XML.

#include "app/RuvApplication.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/tests/support/FakeCatalogueServices.h"
#include "app/tests/support/FakeGatewayServices.h"
#include "core/XMLParser.h"
#include "platform/tests/support/TempRoot.h"

namespace {

// Each round starts from a record holding "old" in both fields, which tells a field that was
// written as empty from one that was not touched. An empty element counts as present and
// overwrites with "". A missing platform fails the whole read and leaves even the version "1",
// which was in the file, out of the record.
TEST(RuvApplicationTest, ReadsVersionAndPlatform) {
  zztest::TempRoot root(false);
  struct {
    const char* name;
    const char* xml;
    bool ok;
    const char* version;
    const char* platform;
  } cases[] = {
      {"both", "<application><version>6.1.0.587</version><platform>osx10</platform>"
               "<name>x</name></application>", true, "6.1.0.587", "osx10"},
      {"empty values", "<application><version/><platform></platform></application>", true, "", ""},
      {"no platform", "<application><version>1</version></application>", false, "old", "old"},
      {"other root", "<app><version>1</version><platform>p</platform></app>", false, "old", "old"},
      {"not xml", "<application><version>", false, "old", "old"},
  };
  for (const auto& c : cases) {
    zzapp::RuvApplicationInfo info;
    info.applicationVersion = "old";
    info.applicationPlatform = "old";
    std::string path = root.write("ApplicationInfo.xml", c.xml);
    EXPECT_EQ(zzapp::RuvApplication::parseApplicationInfoXMLFromPath(info, path), c.ok) << c.name;
    EXPECT_EQ(info.applicationVersion, c.version) << c.name;
    EXPECT_EQ(info.applicationPlatform, c.platform) << c.name;
  }
  // A path with no file behind it gives false, just as text that is not XML does.
  zzapp::RuvApplicationInfo info;
  EXPECT_FALSE(zzapp::RuvApplication::parseApplicationInfoXMLFromPath(info, root / "missing.xml"));
}

}  // namespace

namespace applications {

using zzapp::ApplicationsXmlInputs;
using zzapp::RuvApplication;
using zzapp::RuvApplicationInfo;

// One application element: name, packages as (version, manifestUrl, size)
// with an empty size meaning no assetSize element, and extra children.
std::string app(const std::string& name, const std::vector<std::vector<std::string>>& packages,
                const std::string& extra = "") {
  // The extra children go between the name and the package sets. That position matters to the test
  // that compares the child order of the stored application XML.
  std::string xml = "<application><name>" + name + "</name>" + extra + "<packageSets><packageSet><packages>";
  for (const auto& p : packages) {
    // The version element is written even when empty, while an empty URL or size leaves its
    // element out. Each inner vector must have three entries, since p[1] and p[2] are read without
    // a check of the length.
    xml += "<package><version>" + p[0] + "</version>";
    if (!p[1].empty()) xml += "<manifestUrl>" + p[1] + "</manifestUrl>";
    if (!p[2].empty()) xml += "<assetSize>" + p[2] + "</assetSize>";
    xml += "</package>";
  }
  return xml + "</packages></packageSet></packageSets></application>";
}

const std::string kRadod = app("RADOD", {{"5.2.1.7", "/RADOD/manifest.xml", "100"}});
// The size 0x10 is hexadecimal and counts as 16, so this application adds 16 to a total. The
// version and platform passed as extra belong to the application itself and are separate from the
// version of its package.
const std::string kDesktop =
    app("Zadarizizo", {{"4.9.0", "/app/manifest.xml", "0x10"}},
        "<version>4.9.0</version><platform>osx10</platform>");
const std::string kLct = app("BFLCT", {{"1.0", "/lct/manifest.xml", "1000"}});
// It has the same size as kLct, so the total stays 100 + 1000 + 16 = 1116 without the URL. Only
// the missing URL can then explain why the feature ends up switched off and the gateway gets no
// call.
const std::string kLctNoUrl = app("BFLCT", {{"1.0", "", "1000"}});

std::string doc(const std::string& apps, const std::string& secure = "https://cdn.test") {
  // An empty secure base drops the whole cdn element, not just its text. The expected manifest URL
  // is then the bare path "/RADOD/manifest.xml".
  std::string cdn = secure.empty() ? "" : "<cdn><secure>" + secure + "</secure></cdn>";
  return "<applications>" + cdn + apps + "</applications>";
}

struct Case {
  const char* name;
  std::string xml;
  bool lctEnabled;
  // 0 is success, 1 a failure while reading or checking, after which the record may be partly
  // filled, and 2 a wrong number of applications, which leaves the record as it was. In the table
  // two or three applications pass the count, one or four do not.
  int result;
  std::string manifestUrl;       // bootstrapPackageManifestUrl afterwards
  uint64_t total;                // totalPackageSize afterwards
  std::vector<std::string> lct;  // gateway calls
  bool lctEnabledAfter;
};

TEST(ApplicationsXmlTest, ReadsTheApplicationsOfThePackageService) {
  const std::string old = "old";
  // In the wrapping case, two sizes of 2^63 - 1 add up to 2^64 - 2, which is UINT64_MAX - 1. The
  // further 2 would bring the sum to 0, so the result is 1 and the record keeps the sum before it.
  // A single size of 2^63 is refused in decimal and in hexadecimal, and the total stays at RADOD's
  // 100.
  const Case cases[] = {
      {"one application", doc(kRadod), true, 2, old, 7, {}, true},
      {"four applications", doc(kRadod + kDesktop + kLct + kLct), true, 2, old, 7, {}, true},
      {"usual order, lct off", doc(kRadod + kDesktop + kLct), false, 0,
       "https://cdn.test/RADOD/manifest.xml", 100 + 16 + 1000, {}, false},
      {"any order, lct on", doc(kLct + kDesktop + kRadod), true, 0,
       "https://cdn.test/RADOD/manifest.xml", 1116,
       {"setLctManifestUrl(https://cdn.test/lct/manifest.xml)"}, true},
      {"lct without a manifest url", doc(kRadod + kLctNoUrl + kDesktop), true, 0,
       "https://cdn.test/RADOD/manifest.xml", 1116, {}, false},
      {"base ending in a slash", doc(kRadod + kDesktop, "https://cdn.test/"), false, 0,
       "https://cdn.test//RADOD/manifest.xml", 116, {}, false},
      {"no secure base", doc(kRadod + kDesktop, ""), false, 0, "/RADOD/manifest.xml", 116, {},
       false},
      {"absolute url", doc(app("RADOD", {{"5.2.1.7", "https://other/m.xml", "1"}}) + kDesktop),
       false, 0, "https://other/m.xml", 17, {}, false},
      {"a negative size counts nothing",
       doc(app("RADOD", {{"5.2.1.7", "/R", "-100"}}) + kDesktop), false, 0,
       "https://cdn.test/R", 16, {}, false},
      {"sizes whose sum wraps to 0",
       doc(app("RADOD", {{"5.2.1.7", "/R", "0x7FFFFFFFFFFFFFFF"}}) +
           app("Zadarizizo", {{"4.9.0", "/a", "0x7FFFFFFFFFFFFFFF"}, {"4.9.0", "/b", "2"}},
               "<version>4.9.0</version><platform>osx10</platform>")),
       false, 1, "https://cdn.test/R", UINT64_MAX - 1, {}, false},
      {"no RADOD", doc(kDesktop + kLct), false, 1, "", 1016, {}, false},
      {"no desktop application", doc(kRadod + kLct), false, 1,
       "https://cdn.test/RADOD/manifest.xml", 1100, {}, false},
      {"a package without a size", doc(kRadod + app("Zadarizizo", {{"4.9.0", "/a", ""}})), false,
       1, "https://cdn.test/RADOD/manifest.xml", 100, {}, false},
      {"a size of 2^63", doc(kRadod + app("Zadarizizo", {{"4.9.0", "/a", "9223372036854775808"}})),
       false, 1, "https://cdn.test/RADOD/manifest.xml", 100, {}, false},
      {"a hexadecimal size of 2^63",
       doc(kRadod + app("Zadarizizo", {{"4.9.0", "/a", "0x8000000000000000"}})), false, 1,
       "https://cdn.test/RADOD/manifest.xml", 100, {}, false},
      {"an application without a name",
       doc(kRadod + "<application><packageSets/></application>"), false, 1,
       "https://cdn.test/RADOD/manifest.xml", 100, {}, false},
      {"not xml", "<applications><application>", false, 1, "", 0, {}, false},
  };
  zztest::TempRoot root(false);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The features and the gateway are new for each case, so a switch turned off or a call
    // recorded in one case cannot show up in the next.
    zzapp::testing::FakeFeaturesData features;
    features.lctEnabled = c.lctEnabled;
    zzapp::testing::FakeMessageGateway gateway;
    ApplicationsXmlInputs inputs{"https://config/manifest", "osx10", &features, &gateway};
    // A record filled before shows what a wrong count leaves alone.
    RuvApplicationInfo info;
    // The other cases start from an empty record. An expected "" or 0 after a failure therefore
    // means that the value was not reached, as with "no RADOD", where the URL stays empty but the
    // total is 16 + 1000 = 1016.
    if (c.result == 2) info = RuvApplicationInfo{old, old, old, old, old, 7};
    const std::string path = root.write("applications.xml", c.xml);
    EXPECT_EQ(RuvApplication::parseApplicationInfoXML(info, path, inputs), c.result);
    // The URL, the total, the gateway calls and the switch are compared for failures too, which
    // pins down how much of the record is filled when reading ends with 1.
    EXPECT_EQ(info.bootstrapPackageManifestUrl, c.manifestUrl);
    EXPECT_EQ(info.totalPackageSize, c.total);
    EXPECT_EQ(gateway.calls.list(), c.lct);
    EXPECT_EQ(features.lctEnabled, c.lctEnabledAfter);
    if (c.result == 0) {
      EXPECT_EQ(info.bootstrapPackageVersion, "5.2.1.7");
      EXPECT_EQ(info.applicationVersion, "4.9.0");
      EXPECT_EQ(info.applicationPlatform, "osx10");
    }
    if (c.result == 2) {
      EXPECT_EQ(info.applicationXml, old) << "nothing changed";
      EXPECT_EQ(info.bootstrapPackageVersion, old);
    }
  }
}

TEST(ApplicationsXmlTest, DesktopApplicationXmlEndsWithTheCdnAndTheConfiguredManifestUrl) {
  zztest::TempRoot root(false);
  zzapp::testing::FakeFeaturesData features;
  // The ampersand in the URL is deliberate test data: it has to be escaped when it goes into the
  // application XML. Written raw, it would make the text malformed and the parser below would
  // refuse it.
  ApplicationsXmlInputs inputs{"https://config/manifest?a=1&b=2", "osx10", &features, nullptr};
  RuvApplicationInfo info;
  const std::string path = root.write("applications.xml", doc(kRadod + kDesktop));
  ASSERT_EQ(RuvApplication::parseApplicationInfoXML(info, path, inputs), 0);
  zevozo::XMLParser parser;
  ASSERT_TRUE(parser.initWithXMLString(info.applicationXml)) << info.applicationXml;
  std::vector<std::string> children;
  int count = 0;
  // The query selects the direct children of the application in document order, so the list below
  // checks both which elements are there and their sequence.
  zevozo::CDNodeList nodes = parser.getNodeListForXQuery("/application/*", &count);
  for (int i = 0; i < count; ++i) {
    for (const auto& [name, value] : parser.getMapOfNode(parser.getNodeAtIndexFromNodeList(nodes, i)))
      children.push_back(name);
  }
  // The first four come from the application element itself. In the source document the cdn is a
  // sibling of the applications, so finding it here shows that it was copied in, with the manifest
  // URL after it.
  EXPECT_EQ(children, (std::vector<std::string>{"name", "version", "platform", "packageSets",
                                                "cdn", "manifestUrl"}));
  std::string value;
  ASSERT_TRUE(parser.stringValueForXQuery("/application/cdn/secure", value));
  EXPECT_EQ(value, "https://cdn.test");
  ASSERT_TRUE(parser.stringValueForXQuery("/application/manifestUrl", value));
  EXPECT_EQ(value, "https://config/manifest?a=1&b=2");

  // Without a configured value the element is there, empty.
  inputs.manifestUrl.clear();
  // A second, empty record makes sure that the XML examined below comes from this call and not
  // from the first one.
  RuvApplicationInfo again;
  ASSERT_EQ(RuvApplication::parseApplicationInfoXML(again, path, inputs), 0);
  zevozo::XMLParser second;
  ASSERT_TRUE(second.initWithXMLString(again.applicationXml));
  // The existence check is separate because an empty string alone would not tell an empty element
  // from a missing one. The variable still holds the URL read earlier, so the last comparison also
  // shows that it was overwritten.
  EXPECT_TRUE(second.nodeExistsXQuery("/application/manifestUrl"));
  ASSERT_TRUE(second.stringValueForXQuery("/application/manifestUrl", value));
  EXPECT_EQ(value, "");
}

// The configured platform is macarm64 and the document says osx10, so the result is 1 although the
// record is complete, with a total of 100 + 16 + 1000 = 1116. A caller has to go by the result,
// since a filled record does not mean success. Features and gateway are null here, even with the
// BFLCT application in the document.
TEST(ApplicationsXmlTest, PlatformMismatchFailsAfterEverythingWasRead) {
  zztest::TempRoot root(false);
  ApplicationsXmlInputs inputs{"", "macarm64", nullptr, nullptr};
  RuvApplicationInfo info;
  const std::string path = root.write("applications.xml", doc(kRadod + kDesktop + kLct));
  EXPECT_EQ(RuvApplication::parseApplicationInfoXML(info, path, inputs), 1);
  EXPECT_EQ(info.applicationPlatform, "osx10");
  EXPECT_EQ(info.bootstrapPackageVersion, "5.2.1.7");
  EXPECT_EQ(info.totalPackageSize, 1116u);
  EXPECT_FALSE(info.applicationXml.empty());
}

}  // namespace applications
