// The version choice: operating-system ranges, the compatibility script's
// verdicts and failures, and the walk from the newest usable version down
// with its analytics parameters.

#include "install/CompatibilityCheck.h"

#include <gtest/gtest.h>

#include "core/tests/support/LogCapture.h"
#include "install/ProductsData.h"
#include "install/tests/support/CatalogueFixtures.h"

namespace zzinstall {
namespace {

using testing::IntelInputs;
using testing::ReadFixture;
using Strings = std::vector<std::string>;

// Collects the answer and the four out-parameters of one getLatestApplicableVersion call, so that
// a test can check them together after walk() returns.
struct Walk {
  int answer = -1;
  zzapp::CompatibilityReason reason;
  std::string minimumOs;
  zzapp::ParamMap zozov;
  zzapp::ParamMap ingest;
};

class CompatibilityCheckTest : public ::testing::Test {
 protected:
  // Replaces the whole catalogue. The assertion inside this helper returns from load() alone, so
  // after a failed parse the test body still goes on to its next line.
  void load(const std::string& xml) {
    products = std::make_unique<ProductsData>([this] { return inputs; });
    ASSERT_TRUE(products->loadProductsXml(xml));
  }
  // Builds the object on first use, so a test can still change inputs and summary beforehand. The
  // hardware summary is fetched once, here, which is why tests set it before their first run() or
  // walk().
  CompatibilityCheck& check() {
    if (!check_) {
      // The pointer is looked up at each call, not stored, so a later load() takes effect on an
      // existing object. It is null in the tests that only run a script and never load a
      // catalogue.
      check_ = std::make_unique<CompatibilityCheck>([this] { return products.get(); },
                                                    [this] { return inputs; },
                                                    [this](std::string& json) {
                                                      json = summary;
                                                      // An empty summary stands for a provider that fails,
                                                      // which lets a test cause the failure by clearing
                                                      // the string.
                                                      return !summary.empty();
                                                    });
      check_->fetchHardwareSummary(false);
    }
    return *check_;
  }
  Walk walk() {
    Walk w;
    w.answer = check().getLatestApplicableVersion(w.reason, w.minimumOs, w.zozov, w.ingest);
    return w;
  }
  // Runs the script as checkCompatibility's text.
  int run(const std::string& script, zzapp::CompatibilityReason& reason, std::string& types) {
    return check().runCompatibilityScript(script, reason, types);
  }

  zevozo::testing::LogCapture log;
  CatalogueInputs inputs = IntelInputs();
  std::string summary = "{\"ramInGB\":\"16\"}\n";
  std::unique_ptr<ProductsData> products;

 private:
  // Declared last and therefore destroyed first, while the inputs, summary and products that its
  // callbacks reach through the fixture still exist.
  std::unique_ptr<CompatibilityCheck> check_;
};

// Builds a script that ignores its arguments and returns a fixed verdict as JSON text. The result
// and action go between quotes, but failingList is pasted in as a JavaScript expression, so
// callers pass an array literal such as [].
std::string Verdict(const std::string& result, const std::string& action,
                    const std::string& failingList) {
  return "function checkCompatibility(c, h) { return JSON.stringify({checkResult: \"" + result +
         "\", action: \"" + action + "\", failingList: " + failingList + "}); }";
}

TEST(CheckOSRangesTest, RangesAndTheMinimum) {
  struct Case {
    Strings ranges;
    const char* os;
    bool matches;
    const char* minimum;
  };
  // The minimum is filled in even when the system does not match: 12.0.1 lies above
  // 10.15.0-11.6.0, yet 10.15.0 is reported. A lone version is both bounds, so 10.15.8 fails
  // against 10.15.7. An open lower bound gives an empty minimum, a third part such as the 99
  // changes nothing, and an empty list matches with no minimum.
  const Case cases[] = {
      {{"10.15.0-11.6.0"}, "11.2.3", true, "10.15.0"},
      {{"10.15.0-11.6.0"}, "12.0.1", false, "10.15.0"},
      {{"10.15.0-11.6.0"}, "10.14.6", false, "10.15.0"},
      {{"10.15.0-"}, "15.1.0", true, "10.15.0"},
      {{"-11"}, "11.0.0", false, ""},
      {{"-11"}, "10.9.9", true, ""},
      {{"10.15.7"}, "10.15.7", true, "10.15.7"},
      {{"10.15.7"}, "10.15.8", false, "10.15.7"},
      {{"", "12.0-13.0", "11.0-11.9"}, "11.5", true, "11.0"},
      {{"12.0-13.0-99"}, "12.5", true, "12.0"},
      {{}, "1.0", true, ""},
  };
  for (const Case& c : cases) {
    // The label shows just the last range, and tests for an empty list first because back() on an
    // empty vector is undefined.
    SCOPED_TRACE(::testing::Message()
                 << (c.ranges.empty() ? "none" : c.ranges.back()) << " " << c.os);
    std::string minimum;
    EXPECT_EQ(CompatibilityCheck::checkOSRanges(c.ranges, c.os, minimum), c.matches);
    EXPECT_EQ(minimum, c.minimum);
  }
}

TEST_F(CompatibilityCheckTest, ScriptVerdicts) {
  const std::string twoEntries =
      "[{type: \"warn\", message: \"first\"}, {type: \"fail\", message: \"second\"}]";
  struct Case {
    const char* name;
    std::string script;
    // The rows fix the codes: 0 for success, 3 for warn, 2 for fail with the action block, 4 for
    // fail without it, and 1 when no usable verdict came back. The action is compared with its
    // case, so BLOCK counts as no block and gives 4.
    int answer;
    // Expected reasonIndex: 0 for a warning, 1 for a failure, and -1 when the script gave neither.
    // An unknown verdict keeps -1 although its messages and types are still collected; a success
    // drops its list altogether.
    int severity;
    Strings messages;
    // The entry types in list order, joined by a space and a comma, hence "warn ,fail".
    const char* types;
  };
  const Case cases[] = {
      {"success", Verdict("success", "block", twoEntries), 0, -1, {}, ""},
      {"warn", Verdict("warn", "", twoEntries), 3, 0, {"first", "second"}, "warn ,fail"},
      {"fail and block",
       Verdict("fail", "block", twoEntries),
       2,
       1,
       {"first", "second"},
       "warn ,fail"},
      {"fail", Verdict("fail", "", "[{type: \"ram\", message: \"m\"}]"), 4, 1, {"m"}, "ram"},
      {"block in capitals", Verdict("fail", "BLOCK", "[]"), 4, 1, {}, ""},
      {"unknown verdict",
       Verdict("maybe", "", "[{type: \"t\", message: \"m\"}]"),
       1,
       -1,
       {"m"},
       "t"},
      {"empty script", "", 1, -1, {}, ""},
      {"throws", "function checkCompatibility() { throw new Error(\"no\"); }", 1, -1, {}, ""},
      {"missing function", "function other() { return \"{}\"; }", 1, -1, {}, ""},
      {"not a function", "var checkCompatibility = 42;", 1, -1, {}, ""},
      {"non-string result",
       "function checkCompatibility() { return {checkResult: 1}; }",
       1,
       -1,
       {},
       ""},
      {"not JSON", "function checkCompatibility() { return \"fine\"; }", 1, -1, {}, ""},
      {"syntax error", "function checkCompatibility( {", 1, -1, {}, ""},
  };
  // All rows share one CompatibilityCheck, while reason and types are new for each. The row
  // without a checkCompatibility function therefore also shows that a definition from an earlier
  // row does not carry over.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zzapp::CompatibilityReason reason;
    std::string types;
    EXPECT_EQ(run(c.script, reason, types), c.answer);
    EXPECT_EQ(reason.reasonIndex, c.severity);
    EXPECT_EQ(reason.reasons, c.messages);
    EXPECT_EQ(types, c.types);
  }
}

TEST_F(CompatibilityCheckTest, ScriptSeesClientInformationAndHardwareSummary) {
  inputs.locale = "de_DE";
  zzapp::CompatibilityReason reason;
  std::string types;
  // The script echoes its arguments: the first comes back as the entry's type and the second as
  // its message, where the test can read them. Both arrive as JSON text with the closing newline,
  // not as parsed objects.
  EXPECT_EQ(run("function checkCompatibility(c, h) { return JSON.stringify({checkResult: \"warn\", "
                "failingList: [{type: c, message: h}]}); }",
                reason, types),
            3);
  EXPECT_EQ(types, "{\"context\":\"ROZ\",\"locale\":\"de_DE\"}\n");
  EXPECT_EQ(reason.reasons, Strings{summary});
}

TEST_F(CompatibilityCheckTest, FailedSummaryGivesAnEmptySecondArgument) {
  summary.clear();
  zzapp::CompatibilityReason reason;
  std::string types;
  // The strict comparison tells an empty string from undefined, so success proves that the
  // argument was passed and was empty.
  EXPECT_EQ(run("function checkCompatibility(c, h) { return JSON.stringify({checkResult: "
                "h === \"\" ? \"success\" : \"fail\"}); }",
                reason, types),
            0);
  EXPECT_TRUE(log.contains("Failed to get HardwareUtils JSON"));
}

TEST_F(CompatibilityCheckTest, ScriptPastItsTimeLimitGivesNoVerdict) {
  // Set before the script runs and kept short, since the endless loop below holds the test up for
  // this whole time.
  inputs.scriptTimeLimitSeconds = 0.2;
  zzapp::CompatibilityReason reason;
  std::string types;
  EXPECT_EQ(run("function checkCompatibility() { for (;;) {} }", reason, types), 1);
  EXPECT_TRUE(log.contains("Compatibility script stopped at its time limit of 0.2 seconds"));
  EXPECT_EQ(reason.reasonIndex, -1);
}

// The walk goes 9.10, 9.5, 9.1, so versions are ordered by number; as text, 9.5 would come before
// 9.10. The script of 9.10 warns, the range of 9.5 excludes the system, and 9.1 is taken. The
// reasons stay those of the newest version.
TEST_F(CompatibilityCheckTest, FixtureWarnsOnTheNewestAndFallsBackToAnOlderVersion) {
  load(ReadFixture("products.xml"));
  const Walk w = walk();
  EXPECT_EQ(w.answer, zzapp::kOnlyOlderVersionCompatible);
  EXPECT_EQ(w.reason.reasonIndex, 0);
  EXPECT_EQ(w.reason.reasons,
            (Strings{"The graphics driver is old (en_US)", "The display is small"}));
  EXPECT_EQ(w.minimumOs, "");  // 9.5's range failed, but 9.5 was not the newest
  // Each skipped version is followed by a comma, even a single one. In the failingParams key the
  // dots of the version become underscores, so 9.10 gives failingParams_9_10.
  EXPECT_EQ(w.zozov, (zzapp::ParamMap{{"latestApplicableVersion", "9.10"},
                                      {"versionsSkippedDueToScript", "9.10,"},
                                      {"failingParams_9_10", "gpu ,display"},
                                      {"versionsSkippedDueToOSRange", "9.5,"},
                                      {"versionGettingInstalled", "9.1"}}));
  // Repeats the values above under dud. names and adds the event fields. The description puts the
  // latest finding first, so 9.5 stands before 9.10. The code is 707 with a range skip in the
  // walk, against 706 in the walks below that involve scripts alone.
  EXPECT_EQ(w.ingest,
            (zzapp::ParamMap{
                {"dud.latest_applicable_version", "9.10"},
                {"dud.versions_skipped_due_to_script", "9.10,"},
                {"dud.failing_params_9_10", "gpu ,display"},
                {"dud.versions_skipped_due_to_os_range", "9.5,"},
                {"dud.version_getting_installed", "9.1"},
                {"event.error_type", "roz"},
                {"event.error_code", "707"},
                {"event.error_desc",
                 "VersionSkippedDueToOSRange:9.5 {{|}} VersionSkippedDueToScript:9.10 {{|}} "},
            }));
}

TEST_F(CompatibilityCheckTest, FixtureOnANewerSystemTakesTheRangeVersion) {
  // This version lies inside the range of 9.5, so the walk stops there and does not reach 9.1.
  inputs.currentOSVersion = "12.1.0";
  load(ReadFixture("products.xml"));
  const Walk w = walk();
  EXPECT_EQ(w.answer, zzapp::kOnlyOlderVersionCompatible);
  EXPECT_EQ(w.zozov.at("versionGettingInstalled"), "9.5");
}

// A blocking verdict on the newest version ends the walk at once: no older version is tried, so
// versionGettingInstalled is absent and versionBlocking names 9.10.
TEST_F(CompatibilityCheckTest, FixtureBlocksOnLittleMemory) {
  summary = "{\"ramInGB\":\"4\"}\n";
  load(ReadFixture("products.xml"));
  const Walk w = walk();
  EXPECT_EQ(w.answer, zzapp::kNotCompatible);
  EXPECT_EQ(w.reason.reasonIndex, 1);
  EXPECT_EQ(w.reason.reasons, Strings{"At least 8 GB of memory are needed"});
  EXPECT_EQ(w.zozov.at("versionBlocking"), "9.10");
  EXPECT_EQ(w.zozov.count("versionGettingInstalled"), 0u);
  EXPECT_EQ(w.ingest.at("event.error_desc"), "VersionBlocking:9.10 {{|}} ");
  EXPECT_EQ(w.ingest.at("event.error_code"), "706");
}

// Writes the products in the order given, with each inner text pasted in as raw XML. An empty list
// still gives a well-formed catalogue with an empty products element.
std::string Catalogue(const std::vector<std::pair<std::string, std::string>>& versions) {
  std::string xml = "<channels><channel><products>";
  for (const auto& [version, inner] : versions) {
    xml += "<product version=\"" + version + "\">" + inner + "</product>";
  }
  return xml + "</products></channel></channels>";
}

// A product body with a script and no system range. CDATA lets the script contain quotes, < and &
// unescaped, but it must not contain the closing sequence ]]>. Script() and Range() each bring
// their own platforms element, so a product takes one or the other.
std::string Script(const std::string& script) {
  return "<custom-data><custom-entry key=\"compatibilityCheckScript\"><value><![CDATA[" + script +
         "]]></value></custom-entry></custom-data><platforms><platform id=\"osx10\"/></platforms>";
}

std::string Range(const std::string& range) {
  return "<platforms><platform id=\"osx10\"><systemCompatibility><operatingSystem><range>" + range +
         "</range></operatingSystem></systemCompatibility></platform></platforms>";
}

// The newest version needs 12.0.0 and fails, and 2.0 passes. The minimum reported is still that of
// the newest, and reasonIndex stays -1 because no script gave a verdict.
TEST_F(CompatibilityCheckTest, NewestBelowItsMinimumKeepsTheMinimumWhenAnOlderPasses) {
  load(Catalogue({{"3.0", Range("12.0.0-")}, {"2.0", Range("10.0-")}}));
  const Walk w = walk();
  EXPECT_EQ(w.answer, zzapp::kOnlyOlderVersionCompatible);
  EXPECT_EQ(w.minimumOs, "12.0.0");
  EXPECT_EQ(w.reason.reasonIndex, -1);
}

// The system is above the range, not below it, so naming 10.0 as a minimum would mislead. Together
// with the test before, this needs a fixture system version above 11.0 and below 12.0.0.
TEST_F(CompatibilityCheckTest, NewestBetweenRangesSetsNoMinimum) {
  load(Catalogue({{"3.0", Range("10.0-11.0")}}));
  const Walk w = walk();
  EXPECT_EQ(w.answer, zzapp::kNotCompatible);
  EXPECT_EQ(w.minimumOs, "");
  EXPECT_EQ(w.ingest.at("event.error_code"), "707");
}

// Two warnings skip 3.2 and 3.1. The script of 3.0 throws, which gives no verdict and so does not
// reject the version: it is installed, with the execution error reported.
TEST_F(CompatibilityCheckTest, SkippedVersionsAccumulateAndAFailingScriptIsAccepted) {
  const std::string warn = Verdict("warn", "", "[{type: \"w\", message: \"m\"}]");
  load(Catalogue({{"3.2", Script(warn)},
                  {"3.1", Script(warn)},
                  {"3.0", Script("function checkCompatibility() { throw 1; }")}}));
  const Walk w = walk();
  EXPECT_EQ(w.answer, zzapp::kOnlyOlderVersionCompatible);
  EXPECT_EQ(w.zozov.at("versionsSkippedDueToScript"), "3.2,3.1,");
  EXPECT_EQ(w.zozov.at("executionError"), "true");
  EXPECT_EQ(w.ingest.at("dud.execution_error"), "true");
  EXPECT_EQ(w.ingest.at("event.error_desc"),
            "ExecutionError:3.0 {{|}} VersionSkippedDueToScript:3.1 {{|}} "
            "VersionSkippedDueToScript:3.2 {{|}} ");
  EXPECT_EQ(w.zozov.at("versionGettingInstalled"), "3.0");
}

// The answer is plain success, yet the analytics still carry the execution error and its code.
TEST_F(CompatibilityCheckTest, NewestWithAFailingScriptPasses) {
  load(Catalogue({{"3.0", Script("var checkCompatibility = 1;")}}));
  const Walk w = walk();
  EXPECT_EQ(w.answer, 0);
  EXPECT_EQ(w.ingest.at("dud.execution_error"), "true");
  EXPECT_EQ(w.ingest.at("event.error_code"), "706");
}

TEST_F(CompatibilityCheckTest, WithoutVersionsTheNewestIsTakenToPass) {
  // Built by hand because load() asserts a successful parse, and an empty text is expected to
  // fail.
  products = std::make_unique<ProductsData>([this] { return inputs; });
  EXPECT_FALSE(products->loadProductsXml(""));
  EXPECT_EQ(walk().answer, 0);
  load(Catalogue({}));
  EXPECT_EQ(walk().answer, 0);
}

// Unlike an empty catalogue, which passes, a catalogue whose one product is for another platform
// gives an incompatible answer, and no parameters are filled in.
TEST_F(CompatibilityCheckTest, NoUsableVersionIsIncompatible) {
  load(Catalogue({{"3.0", "<platforms><platform id=\"win64\"/></platforms>"}}));
  const Walk w = walk();
  EXPECT_EQ(w.answer, zzapp::kNotCompatible);
  EXPECT_TRUE(w.zozov.empty());
}

}  // namespace
}  // namespace zzinstall
