/*
 * Pins the fixed translations the controller relies on: the texts and category of status codes,
 * the tables that turn connector and workflow statuses into library codes, and URL encoding. Each
 * test calls the function under test and compares its result with values written out here, so an
 * intended change to a table has to be made here too. In the table tests the array index is the
 * status passed in, and a second loop probes numbers just outside the table for the fallback code.
 */
#include "client/controller/RuvodiStatusCode.h"

#include <gtest/gtest.h>

#include <thread>

#include "client/controller/RuvodiCommonLib.h"
#include "client/controller/UrlEncode.h"

namespace {

using namespace zaruz::ruvodi;

TEST(RuvodiStatusCodeTest, MessagesAndCategory) {
  std::error_code ok = make_error_code(kSuccess);
  EXPECT_STREQ(ok.category().name(), "RuvodiStatusCode");
  EXPECT_EQ(ok.message(), "Success");
  const auto& cat = RuvodiStatusCodeCategory::Instance();
  EXPECT_EQ(cat.message(5), "Invalid Param");
  EXPECT_EQ(cat.message(220), "Error Fetching Access Token : Invalid Device Token");
  EXPECT_EQ(cat.message(248), "Cannot fetch with RuvodiU nottified token temporarily");
  EXPECT_EQ(cat.message(317), "DOV Error : Jump url handling required");
  EXPECT_EQ(cat.message(503), "Generic Failure");
  // The fallback text has to answer for unassigned numbers between known codes as well as for
  // negative and very large ones.
  for (int v : {324, 99, -1, 1000}) EXPECT_EQ(cat.message(v), "Unhandled Error") << v;
  // For 255 the exact wording is left open; it only has to have a text of its own.
  EXPECT_FALSE(cat.message(255).empty());
  EXPECT_NE(cat.message(255), "Unhandled Error");
  std::error_code fromEnum = kGenericFailure;  // through is_error_code_enum
  EXPECT_EQ(fromEnum, make_error_code(kGenericFailure));
  // Error codes compare by category as well as number, so the same 503 in the generic category is
  // a different error.
  EXPECT_NE(make_error_code(kGenericFailure), std::error_code(503, std::generic_category()));
}

TEST(RuvodiStatusCodeTest, CodesMadeOnOtherThreadsCompareEqual) {
  std::error_code there;
  // The join comes before the comparison, so the write to there is finished when it is read.
  // Categories compare by address, so equality also shows that both threads got the same category
  // object.
  std::thread([&] { there = make_error_code(kNetworkError); }).join();
  EXPECT_EQ(there, make_error_code(kNetworkError));
}

TEST(RuvodiStatusCodeTest, ConnectorStatusTable) {
  const int expected[40] = {0,   214, 214, 220, 214, 214, 214, 102, 106, 103, 214, 214, 214, 214,
                            214, 214, 214, 214, 317, 302, 303, 304, 305, 306, 307, 214, 308, 309,
                            311, 312, 313, 314, 315, 316, 318, 319, 320, 321, 323, 322};
  for (int i = 0; i < 40; ++i) EXPECT_EQ(ConnectorStatusToRuvodiStatus(i), expected[i]) << i;
  // 40 and 41 are past the end of this table and become 214, although MapDOVConnectorStatus below
  // still gives them codes of their own, 324 and 326.
  for (int v : {40, 41, 42, -5}) EXPECT_EQ(ConnectorStatusToRuvodiStatus(v), 214) << v;
}

TEST(RuvodiCommonLibTest, ConnectorAndWorkflowTables) {
  const RuvodiCommonLib& lib = RuvodiCommonLib::GetInstance();
  EXPECT_EQ(&lib, &RuvodiCommonLib::GetInstance());
  // The same connector statuses give other codes here than in ConnectorStatusToRuvodiStatus:
  // status 3 is 301 here and 220 there, and the fallback is 503 instead of 214.
  const int connector[42] = {0,   5,   238, 301, 105, 501, 101, 102, 106, 103, 108, 104, 501, 501,
                             239, 240, 241, 242, 317, 302, 303, 304, 305, 306, 307, 503, 308, 309,
                             311, 312, 313, 314, 315, 316, 318, 319, 320, 321, 323, 322, 324, 326};
  for (int i = 0; i < 42; ++i) EXPECT_EQ(lib.MapDOVConnectorStatus(i), connector[i]) << i;
  for (int v : {42, -1, 100}) EXPECT_EQ(lib.MapDOVConnectorStatus(v), 503) << v;
  // Several statuses share a code (14 and 16 both give 236), so a code can't be turned back into
  // its status.
  const int workflow[30] = {0,   229, 104, 103, 230, 231, 232, 233, 234, 235, 501, 501, 501, 501, 236,
                            503, 236, 503, 503, 503, 301, 302, 308, 306, 303, 304, 503, 102, 503, 501};
  for (int i = 0; i < 30; ++i) EXPECT_EQ(lib.MapWorkflowStatus(i), workflow[i]) << i;
  for (int v : {30, -1}) EXPECT_EQ(lib.MapWorkflowStatus(v), 503) << v;
}

TEST(UrlEncodeTest, EncodingTable) {
  // Escapes use lower-case hex digits. The NUL case passes its length of 5 explicitly, so the zero
  // byte is really inside the string; the output "ab" shows that encoding ends there.
  struct {
    std::string in, out;
  } cases[] = {{"a b", "a+b"},         {"*", "%2a"},   {"AZaz09-._~", "AZaz09-._~"},
               {"\xe9", "%e9"},        {"", ""},       {std::string("ab\0cd", 5), "ab"},
               {"\n", "%0a"}};
  for (const auto& c : cases) {
    // A fresh output for each case, because UrlEncode appends for non-empty input and earlier
    // results would pile up.
    std::string out;
    EXPECT_TRUE(UrlEncode(c.in, out));
    EXPECT_EQ(out, c.out) << c.in;
  }
  std::string out = "kept";
  UrlEncode("", out);
  EXPECT_EQ(out, "");  // an empty input empties the output
  out = "x=";
  UrlEncode("y", out);
  EXPECT_EQ(out, "x=y");  // otherwise appends
}

}  // namespace
