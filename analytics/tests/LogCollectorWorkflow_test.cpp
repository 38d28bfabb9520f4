// The log collector's configuration document and how it finds the archive
// the tool uploaded.

#include "analytics/LogCollectorWorkflow.h"

#include <gtest/gtest.h>

#include "core/XMLParser.h"

namespace zzanalytics {
namespace {

// Parses the configuration that buildConfigXml returns and queries it by position, because two of
// the five logs share the id "Zadarizizo" and an id alone would not tell them apart. The second
// test passes lists of paths to findUploadedArchive and checks both the returned code and the name
// it gives back.
TEST(LctConfigXml, HoldsTheFiveLogsInOrder) {
  const std::string text = LogCollectorWorkflow::buildConfigXml("/w/LCT/DOVToken.tmp");
  zevozo::XMLParser xml;
  ASSERT_TRUE(xml.initWithXMLString(text)) << text;
  std::vector<std::string> ids;
  ASSERT_TRUE(xml.stringValueListForXQuery("/logs/log/@id", ids, nullptr));
  EXPECT_EQ(ids, (std::vector<std::string>{"DOV", "Zadarizizo", "Zadarizizo", "RuvodiClient.log",
                                           "RuvodiClientFolder"}));
  std::string value;
  ASSERT_TRUE(xml.stringValueForXQuery("/logs/log[1]/@value", value));
  EXPECT_EQ(value, "/w/LCT/DOVToken.tmp");
  // The token log carries its path in the attribute alone and has no child elements.
  EXPECT_FALSE(xml.nodeExistsXQuery("/logs/log[1]/*"));
  std::vector<std::string> children;
  ASSERT_TRUE(xml.stringValueListForXQuery("/logs/log[3]/*", children, nullptr));
  // The fourth child has no text but must still be there, so the list keeps an empty entry for it.
  EXPECT_EQ(children, (std::vector<std::string>{"LibraryLogs", "Zadarizizo/",
                                                "LogCollectorPath_systemTemp", ""}));
  ASSERT_TRUE(xml.stringValueForXQuery("/logs/log[4]/folder/@getfull", value));
  EXPECT_EQ(value, "FALSE");
  ASSERT_TRUE(xml.stringValueForXQuery("/logs/log[5]/folder/@getfull", value));
  EXPECT_EQ(value, "TRUE");
  ASSERT_TRUE(xml.stringValueForXQuery("/logs/log[4]/restrictFiles/@value", value));
  EXPECT_EQ(value, "FALSE");
  ASSERT_TRUE(xml.stringValueForXQuery(
      "/logs/log[4]/restrictFiles/restrictFileNames/restrictFileName/@value", value));
  EXPECT_EQ(value, "Ruvodi");
  ASSERT_TRUE(xml.stringValueForXQuery("/logs/log[5]/destination_folder", value));
  EXPECT_EQ(value, "LogCollectorPath_userTemp/Ruvodi/");
}

// The name runs from "ZaruzLogs_" to the end of the path, so a folder with that prefix gives
// "ZaruzLogs_x/a.zip" and "x-ZaruzLogs_42.zip" loses its "x-". Without a process id there must be
// exactly one candidate; two give kLctNoArchive. With an id, a lone archive of another process is
// refused.
TEST(LctUploadedArchive, FoundByProcessIdOrAlone) {
  struct Case {
    std::vector<std::string> entries;
    std::string pid;
    int code;
    std::string name;
  } cases[] = {
      {{"/L/LCT/ZaruzLogs_1.zip"}, "", kLctOk, "ZaruzLogs_1.zip"},
      {{"/L/LCT/sub/ZaruzLogs_x/a.zip"}, "", kLctOk, "ZaruzLogs_x/a.zip"},
      {{"/L/LCT/other.zip"}, "", kLctNoArchive, ""},
      {{"/L/LCT/ZaruzLogs_1.zip", "/L/LCT/ZaruzLogs_2.zip"}, "", kLctNoArchive, ""},
      {{"/L/LCT/ZaruzLogs_1.zip", "/L/LCT/ZaruzLogs_42.zip"}, "42", kLctOk, "ZaruzLogs_42.zip"},
      {{"/L/LCT/trace_42.txt", "/L/LCT/x-ZaruzLogs_42.zip"}, "42", kLctOk, "ZaruzLogs_42.zip"},
      {{"/L/LCT/ZaruzLogs_1.zip"}, "42", kLctNoArchive, ""},
      // An older archive of process 123 is not process 12's.
      {{"/L/LCT/ZaruzLogs_123.zip", "/L/LCT/ZaruzLogs_12.zip"}, "12", kLctOk, "ZaruzLogs_12.zip"},
      {{"/L/LCT/ZaruzLogs_123.zip"}, "12", kLctNoArchive, ""},
  };
  for (const Case& c : cases) {
    // Fresh for each case, so the check below also shows that a failed search leaves the name
    // empty.
    std::string name;
    EXPECT_EQ(LogCollectorWorkflow::findUploadedArchive(c.entries, c.pid, name), c.code)
        << c.entries[0] << " pid " << c.pid;
    EXPECT_EQ(name, c.name) << c.entries[0] << " pid " << c.pid;
  }
}

}  // namespace
}  // namespace zzanalytics
