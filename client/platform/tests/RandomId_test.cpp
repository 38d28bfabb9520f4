/*
 * Checks how identifiers are made, how long a session id lasts and which support files are read.
 * Random ids come from a UUID source, with a fallback that the tests force through stub sources. A
 * manual clock makes the time part of the session id predictable, and a temporary root holds the
 * support files.
 */
#include "client/platform/RandomId.h"

#include <gtest/gtest.h>

#include <set>

#include "client/platform/LibraryClock.h"
#include "client/platform/SessionIdentifier.h"
#include "client/platform/SupportFile.h"
#include "platform/tests/support/TempRoot.h"
#include "testbed/TextPatterns.h"

namespace {

using namespace zaruz::ruvodi::internal;

int failingSource(std::string&) { return 1; }
// Reports success yet delivers nothing, so the empty text itself must trigger the fallback.
int emptySource(std::string& uuid) {
  uuid.clear();
  return 0;
}

TEST(RandomIdTest, UuidFirstThenAShuffledAlphabet) {
  std::string id = GenerateRandomId();
  EXPECT_TRUE(zztestbed::MatchesPattern(id, "[0-9a-f]{8}-([0-9a-f]{4}-){3}[0-9a-f]{12}")) << id;
  for (UuidSource source : {&failingSource, &emptySource}) {
    std::string fallback = GenerateRandomId(source);
    ASSERT_EQ(fallback.size(), 36u);
    // 36 different characters out of 62 digits and letters: none may be drawn twice.
    EXPECT_EQ(std::set<char>(fallback.begin(), fallback.end()).size(), 36u) << fallback;
    EXPECT_TRUE(zztestbed::MatchesPattern(fallback, "[0-9A-Za-z]{36}")) << fallback;
    EXPECT_NE(GenerateRandomId(source), fallback);
  }
  std::string request;
  GenerateRequestId(request);
  // 7 for the prefix plus 36 for the id.
  EXPECT_EQ(request.size(), 43u);
  EXPECT_EQ(request.rfind("Req-Id-", 0), 0u);
}

TEST(SessionIdentifierTest, OneIdUntilReleased) {
  ManualClock clock(1797156348123);
  LibraryClock::Install(&clock);
  std::string first = SessionIdentifier::GetInstance()->GetSessionId();
  // 36 for the UUID, one point and 13 digits of clock time.
  EXPECT_EQ(first.size(), 50u);
  EXPECT_EQ(first.substr(36), ".1797156348123");
  clock.Advance(5);
  auto held = SessionIdentifier::GetInstance();
  EXPECT_EQ(held->GetSessionId(), first);
  EXPECT_TRUE(SessionIdentifier::ReleaseInstance());
  EXPECT_EQ(held->GetSessionId(), first);  // a holder in use survives the release
  std::string second = SessionIdentifier::GetInstance()->GetSessionId();
  EXPECT_NE(second, first);
  EXPECT_EQ(second.substr(36), ".1797156348128");
  EXPECT_TRUE(SessionIdentifier::ReleaseInstance());
  // Releasing again with no new session in between still succeeds.
  EXPECT_TRUE(SessionIdentifier::ReleaseInstance());
  // Uninstalled before clock, a local, is destroyed; later time readings would otherwise use a
  // dead object.
  LibraryClock::Install(nullptr);
}

TEST(SupportFileTest, FirstLineOfASupportFile) {
  zztest::TempRoot root;
  std::string line = "old";
  EXPECT_FALSE(ReadFirstLineFromSupportFile("RUVODI_ENVIRONMENT", line));
  EXPECT_EQ(line, "");
  root.write("Library/Application Support/Zaruz/RUVODI_ENVIRONMENT", "STAGE\nPROD\n");
  root.write("Library/Application Support/Zaruz/empty", "");
  root.write("Library/Application Support/Zaruz/open", "STAGE\n");
  chmod((root / "Library/Application Support/Zaruz/open").c_str(), 0666);
  EXPECT_TRUE(ReadFirstLineFromSupportFile("RUVODI_ENVIRONMENT", line));
  EXPECT_EQ(line, "STAGE");
  EXPECT_TRUE(ReadFirstLineFromSupportFile("empty", line));
  EXPECT_EQ(line, "");
  EXPECT_FALSE(ReadFirstLineFromSupportFile("open", line));  // anyone could have written it
  // The path leads to a file that was readable above, but a name with folders in it is refused.
  EXPECT_FALSE(ReadFirstLineFromSupportFile("../Zaruz/RUVODI_ENVIRONMENT", line));
}

}  // namespace
