/*
 * Covers how an environment id is chosen: folding numeric ids, matching keywords, cleaning up a
 * raw value, and searching the places an override can come from. The search tries the environment
 * variable, then the file under tmp, then the one under Library, and stops at the first that
 * supplies a value. A value that is present but unrecognised still counts as found and selects 5,
 * so it hides the later places. The files live under a temporary root.
 */
#include "client/identity/EnvironmentSelection.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/tests/support/TempRoot.h"
#include "testbed/ScopedEnv.h"

namespace {

using namespace zaruz::ruvodi::internal;

constexpr char kSupportFile[] = "Library/Application Support/Zaruz/RUVODI_ENVIRONMENT";
constexpr char kTmpFile[] = "tmp/RUVODI_ENVIRONMENT";

class EnvironmentOverrideTest : public ::testing::Test {
 protected:
  // -1: nothing found (the id is left as it was).
  int discovered() {
    int environment = -1;
    return ReadEnvironmentOverride(environment) ? environment : -1;
  }
  zztest::TempRoot root_;
  // Keeps a setting from the surrounding shell out of the tests, since the variable would win over
  // both files.
  zztestbed::ScopedEnv variable_{"RUVODI_ENVIRONMENT", nullptr};
};

// Ids 3 and 4 fold to 1 and 2, and anything outside 1 to 5 becomes 5.
TEST(EnvironmentIdsTest, NormalisingFoldsQaAndPpdAndSendsTheRestToProduction) {
  const std::pair<int, int> cases[] = {{1, 1}, {2, 2}, {3, 1}, {4, 2}, {5, 5}, {0, 5}, {6, 5}, {-1, 5}, {7, 5}};
  for (const auto& [given, normal] : cases) EXPECT_EQ(NormalizeEnvironment(given), normal) << given;
}

TEST(EnvironmentIdsTest, KeywordsAreExactUpperCaseWords) {
  const std::pair<const char*, int> cases[] = {{"DEV", 1},  {"QA", 1},   {"STAGE", 2},      {"STG", 2},
                                               {"PPD", 2},  {"PROD", 5}, {"PRODUCTION", 5}, {"PRD", 5},
                                               {"dev", 5},  {"DEV\r", 5}, {"", 5},          {"TEST", 5}};
  for (const auto& [name, id] : cases) EXPECT_EQ(ParseEnvironmentName(name), id) << name;
}

TEST(EnvironmentIdsTest, ValuesLoseOnlyTheirSpacesAndBecomeUpperCase) {
  struct Case {
    const char* value;
    bool found;
    int environment;
  };
  // Only spaces are trimmed: " stg " becomes "STG" and gives 2, but "\tDEV" keeps its tab, matches
  // no keyword and gives 5. A blank value leaves both outputs untouched.
  const Case cases[] = {{" stg ", true, 2}, {"dev", true, 1}, {"QA", true, 1},    {"ppd", true, 2},
                        {"foo", true, 5},   {"", false, -1},  {"   ", false, -1}, {"\tDEV", true, 5},
                        {"DEV\r", true, 5}};
  for (const auto& c : cases) {
    int environment = -1;
    bool found = false;
    ApplyEnvironmentOverrideValue(c.value, environment, found);
    EXPECT_EQ(found, c.found) << c.value;
    EXPECT_EQ(environment, c.environment) << c.value;
  }
}

TEST_F(EnvironmentOverrideTest, TheVariableComesFirstThenTheTwoFiles) {
  EXPECT_EQ(discovered(), -1);
  // Only the first line is used, so PROD on the second has no effect.
  root_.write(kSupportFile, "STAGE\nPROD\n");
  EXPECT_EQ(discovered(), 2);
  root_.write(kTmpFile, "dev\n");
  EXPECT_EQ(discovered(), 1);
  {
    zztestbed::ScopedEnv blank("RUVODI_ENVIRONMENT", "  ");  // ignored: the files decide
    EXPECT_EQ(discovered(), 1);
  }
  {
    zztestbed::ScopedEnv word("RUVODI_ENVIRONMENT", "staging");  // no keyword: PROD, files unread
    EXPECT_EQ(discovered(), 5);
  }
  // The carriage return stays in the value, so "DEV\r" is an unknown word and gives 5. It was
  // found all the same, so the STAGE in the other file is not consulted.
  root_.write(kTmpFile, "DEV\r\n");
  EXPECT_EQ(discovered(), 5);
  root_.write(kTmpFile, "");
  EXPECT_EQ(discovered(), 2);  // an empty line counts as not set
}

TEST_F(EnvironmentOverrideTest, FilesOthersCouldHaveWrittenDoNotCount) {
  // The shared /tmp is writable by every local user.
  std::string tmpFile = root_.write(kTmpFile, "DEV\n");
  std::string supportFile = root_.write(kSupportFile, "STG\n");
  // Write permission for group or others disqualifies a file, and the search moves on to the next
  // one, here STG.
  ASSERT_EQ(chmod(tmpFile.c_str(), 0666), 0);
  EXPECT_EQ(discovered(), 2);
  // Group write alone is enough. This file stays disqualified for the rest of the test, so -1
  // below means the tmp entry was refused too.
  ASSERT_EQ(chmod(supportFile.c_str(), 0620), 0);
  EXPECT_EQ(discovered(), -1);

  ASSERT_EQ(unlink(tmpFile.c_str()), 0);
  std::string target = root_.write("elsewhere", "DEV\n");
  // The target is an ordinary file holding DEV, so it is the link itself that gets refused.
  ASSERT_EQ(symlink(target.c_str(), tmpFile.c_str()), 0);
  EXPECT_EQ(discovered(), -1);
  ASSERT_EQ(unlink(tmpFile.c_str()), 0);
  // Mode 0755 gives no write access to group or others, so here the entry is refused for being a
  // directory.
  ASSERT_EQ(mkdir(tmpFile.c_str(), 0755), 0);
  EXPECT_EQ(discovered(), -1);
}

}  // namespace
