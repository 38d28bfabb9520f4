// The feature list: self-update rules, reference products and the log
// collector's switches, read from the testbed's feature document and from
// small variations of it.

#include "install/FeaturesData.h"

#include <gtest/gtest.h>

#include "core/tests/support/LogCapture.h"
#include "install/CatalogueServices.h"
#include "install/tests/support/CatalogueFixtures.h"

namespace zzinstall {
namespace {

using testing::IntelInputs;
using testing::ReadFixture;
using Strings = std::vector<std::string>;

// Holds one FeaturesData together with the inputs it reads and a record of the versions it reports
// through setRuvVersion.
class FeaturesDataTest : public ::testing::Test {
 protected:
  // Creates the object on first use, so a test can change inputs, such as the processor kind,
  // before its first call. The setRuvVersion hook is installed before construction and appends
  // each reported version, which lets tests check how often it ran as well as with what.
  FeaturesData& features() {
    if (!features_) {
      inputs.setRuvVersion = [this](const std::string& v) { ruvVersions.push_back(v); };
      features_ = std::make_unique<FeaturesData>([this] { return inputs; });
    }
    return *features_;
  }

  zevozo::testing::LogCapture log;
  CatalogueInputs inputs = IntelInputs();
  Strings ruvVersions;

 private:
  std::unique_ptr<FeaturesData> features_;
};

std::string Response(const std::string& entries) {
  return "<feature-response>" + entries + "</feature-response>";
}

// The data goes into CDATA, so JSON and nested XML pass through unescaped; it must not contain
// ]]>. The state is written as given, including an empty one or one in lower case.
std::string Entry(const std::string& id, const std::string& state, const std::string& data) {
  return "<feature-entry id=\"" + id + "\" state=\"" + state + "\"><data><![CDATA[" + data +
         "]]></data></feature-entry>";
}

TEST(SelfUpdateRuleTest, IntervalsAgainstTheSystemVersion) {
  struct Case {
    const char* rule;
    const char* os;
    bool matches;
  };
  // A square bracket includes its bound and a round one excludes it, so 10.15.7 is outside
  // (10.15.7-11.0] but inside [10.15.7-11.0]. An absent bound is open. Equal bounds match just
  // when both are included, as in [11.0-11.0]. A rule without a dash or without brackets matches
  // nothing.
  const Case cases[] = {
      {"(10.15-)", "10.15.7", true},
      {"(10.15.7-11.0]", "10.15.7", false},
      {"[10.15.7-11.0]", "10.15.7", true},
      {"[-]", "1.0", true},
      {"(-)", "99.0", true},
      {"[11.0-11.0]", "11.0", true},
      {"(11.0-11.0]", "11.0", false},
      {"[11.0-11.0)", "11.0", false},
      {"[10.0-11.0)", "11.0", false},
      {"[10.0-11.0)", "10.9.9", true},
      {"[12.0-)", "11.6", false},
      {"[-12.0)", "11.6", true},
      {"[10.15]", "10.15", false},
      {"10.15", "10.15", false},
      {"[", "10.15", false},
      {"", "10.15", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.rule << " " << c.os);
    EXPECT_EQ(FeaturesData::isVersionInRule(c.rule, c.os), c.matches);
  }
}

TEST_F(FeaturesDataTest, TestbedDocument) {
  EXPECT_TRUE(features().checkFeatureList(ReadFixture("features.xml")));
  EXPECT_EQ(features().getHighestCompatibleSelfUpdateVersion(), "6.10");
  EXPECT_EQ(features().getSelfUpdateFeatureId(), "com.zaruz.zor.update.b");
  // The hook ran exactly once, with the version finally chosen.
  EXPECT_EQ(ruvVersions, Strings{"6.10"});
  EXPECT_EQ(features().getRefProductList(), (Strings{"REFA", "REFC"}));
  EXPECT_TRUE(features().isLctEnabled());
  EXPECT_EQ(features().getLctErrorCodeList(), "201|206");
  EXPECT_FALSE(features().isLctConsentPrechecked());
  EXPECT_TRUE(log.contains("Inside parseReferenceProductList. Invalid reference product"));
  EXPECT_FALSE(log.contains("Adding REFB"));
}

TEST_F(FeaturesDataTest, LogCollectorForAnErrorNeedsItsManifest) {
  ASSERT_TRUE(features().checkFeatureList(ReadFixture("features.xml")));
  // The error code is in the list, but the answer stays false until setLctManifestUrl has been
  // called.
  EXPECT_FALSE(features().isLctEnabledForError("206"));  // manifest URL not known yet
  features().setLctManifestUrl("https://cdn.example.test/lct/manifest.xml");
  EXPECT_TRUE(features().isLctEnabledForError("206"));
  EXPECT_TRUE(features().isLctEnabledForError("201"));
  // Codes are compared whole against the list 201|206: neither the fragment 20, nor the longer
  // 2061, nor an empty code matches.
  EXPECT_FALSE(features().isLctEnabledForError("20"));
  EXPECT_FALSE(features().isLctEnabledForError("2061"));
  EXPECT_FALSE(features().isLctEnabledForError(""));
}

// The same document that gives Intel 6.10 from the entry ending in b gives 6.2 from the entry
// ending in a here, because the processor kind decides which rule is read.
TEST_F(FeaturesDataTest, AppleSiliconReadsItsOwnRule) {
  inputs.processorKind = zzapp::kProcessorAppleSilicon;
  ASSERT_TRUE(features().checkFeatureList(ReadFixture("features.xml")));
  EXPECT_EQ(features().getHighestCompatibleSelfUpdateVersion(), "6.2");
  EXPECT_EQ(features().getSelfUpdateFeatureId(), "com.zaruz.zor.update.a");
}

// R1 is kept through its parent PRODY, while R2, with an empty element and a lower-case prodx, is
// dropped. The entry has an empty state, so this list is read without being marked ENABLED.
TEST_F(FeaturesDataTest, SecondaryProductCodeAcceptsAReferenceProduct) {
  const std::string list =
      "<refProductList><refProduct><name>R1</name><parentProductList>PRODY</parentProductList>"
      "</refProduct><refProduct><name>R2</name><parentProductList>{|}prodx</parentProductList>"
      "</refProduct></refProductList>";
  ASSERT_TRUE(features().checkFeatureList(
      Response(Entry("com.zaruz.dud.additional.reference.products", "", list))));
  EXPECT_EQ(features().getRefProductList(), Strings{"R1"});
}

TEST_F(FeaturesDataTest, EntriesThatChangeNothing) {
  const std::string update = "com.zaruz.zor.update";
  const std::string lct = "com.zaruz.dud.fg.feature.enableLct";
  // Each row spoils one condition: a disabled state, a state in lower case, unreadable data, a
  // missing version or missing rules, a rule for the other processor, or a rule that is no
  // interval. The document itself still parses, so checkFeatureList returns true while every
  // default stays.
  const std::string entries[] = {
      Entry(lct, "DISABLED", "{\"errorCodeList\":\"201\"}"),
      Entry("com.zaruz.dud.fg.feature.lctPrecheckDisable", "enabled", ""),
      Entry(update, "ENABLED", "not json"),
      Entry(update, "ENABLED", std::string(5000, '[')),  // nested past the JSON reader's limit
      Entry(update, "ENABLED", "{\"rules\":{\"osx10\":\"[-]\"}}"),
      Entry(update, "ENABLED", "{\"version\":\"1.0\"}"),
      Entry(update, "ENABLED", "{\"version\":\"1.0\",\"rules\":{\"macarm64\":\"[-]\"}}"),
      Entry(update, "ENABLED", "{\"version\":\"1.0\",\"rules\":{\"osx10\":\"10.15\"}}"),
      Entry("com.zaruz.dud.additional.reference.products", "ENABLED", "<unclosed>"),
      Entry("com.zaruz.dud.additional.reference.products", "ENABLED", ""),
  };
  for (const std::string& entry : entries) {
    SCOPED_TRACE(entry);
    // A new object for each row, hiding the fixture's accessor of the same name, so that nothing
    // one entry sets can leak into the next row.
    FeaturesData features([this] { return inputs; });
    EXPECT_TRUE(features.checkFeatureList(Response(entry)));
    EXPECT_FALSE(features.isLctEnabled());
    EXPECT_TRUE(features.isLctConsentPrechecked());
    EXPECT_EQ(features.getHighestCompatibleSelfUpdateVersion(), "");
    EXPECT_TRUE(features.getRefProductList().empty());
  }
}

// The ENABLED state alone switches the collector on; the missing code list is merely logged and
// left empty.
TEST_F(FeaturesDataTest, EnabledLogCollectorWithoutCodesStaysOn) {
  ASSERT_TRUE(features().checkFeatureList(
      Response(Entry("com.zaruz.dud.fg.feature.enableLct", "ENABLED", "{}"))));
  EXPECT_TRUE(features().isLctEnabled());
  EXPECT_EQ(features().getLctErrorCodeList(), "");
  EXPECT_TRUE(log.contains("Inside parseLctErrorCodeList. errorCodeList not found"));
}

TEST_F(FeaturesDataTest, NotXmlKeepsTheDefaults) {
  // JSON is not XML, so this returns false. The next document is well-formed XML without a single
  // feature entry, which counts as read.
  EXPECT_FALSE(features().checkFeatureList("{\"feature\": 1}"));
  EXPECT_TRUE(features().checkFeatureList("<other/>"));
  EXPECT_FALSE(features().isLctEnabled());
  EXPECT_TRUE(features().isLctConsentPrechecked());
  EXPECT_TRUE(ruvVersions.empty());
}

TEST(CatalogueSettingsTest, ScriptTimeLimit) {
  struct Case {
    const char* value;
    double seconds;
  };
  // The whole text must be a finite number above zero. Otherwise the limit falls back to 5
  // seconds: 7s is refused for its trailing letter, and inf because it would mean no limit at all.
  const Case cases[] = {{"", 5.0},   {"12", 12.0}, {"0.5", 0.5}, {"0", 5.0},
                        {"-3", 5.0}, {"abc", 5.0}, {"7s", 5.0},  {"inf", 5.0}};
  for (const Case& c : cases) {
    EXPECT_EQ(ScriptTimeLimitFromSetting(c.value), c.seconds) << c.value;
  }
}

}  // namespace
}  // namespace zzinstall
