// HttpCommunicator without a network: URLs and the use-before-init and
// after-cancel rules.

#include "download/HttpCommunicator.h"

#include <gtest/gtest.h>

#include "download/DownloadSettings.h"
#include "download/HttpSession.h"
#include "download/tests/support/EngineLogCapture.h"

namespace zevado {
namespace {

using testing::EngineLogCapture;

// A URL that applyInput refuses fails the test through EXPECT_TRUE, not ASSERT_TRUE, because
// gtest's ASSERT macros cannot be used in a function that returns a value. The caller therefore
// still gets settings and runs on.
DownloadSettings settingsFor(const std::string& url, bool keepEncoding = false) {
  DLEInputStructure input;
  input.serverfullpath = url;
  input.preference.keepUrlEncoding = keepEncoding;
  DownloadSettings settings;
  EXPECT_TRUE(settings.applyInput(input, nullptr)) << url;
  return settings;
}

TEST(HttpCommunicatorTest, BuildUrlTable) {
  struct Case {
    const char* input;
    bool keepEncoding;
    const char* host;
    const char* path;
    const char* url;
  };
  // A port is dropped when it is the default of its own scheme, so 80 goes with http but stays
  // with https. An empty host or path means the one from the settings. Escapes are not decoded:
  // %2f stays an escape and just gets upper-case digits, since a bare slash would change the path.
  const Case cases[] = {
      {"http://h.example/f.bin", false, "", "", "http://h.example/f.bin"},
      {"http://h.example:80/f.bin", false, "", "", "http://h.example/f.bin"},
      {"http://h.example:8080/f.bin", false, "", "", "http://h.example:8080/f.bin"},
      {"https://h.example/f.bin", false, "", "", "https://h.example/f.bin"},
      {"https://h.example:443/f.bin", false, "", "", "https://h.example/f.bin"},
      {"https://h.example:80/f.bin", false, "", "", "https://h.example:80/f.bin"},
      {"http://h.example:443/f.bin", false, "", "", "http://h.example:443/f.bin"},
      {"http://h.example/a b.bin", false, "", "", "http://h.example/a%20b.bin"},
      {"http://h.example/a%20b.bin", false, "", "", "http://h.example/a%20b.bin"},
      {"http://h.example/a b.bin", true, "", "", "http://h.example/a b.bin"},
      {"http://h.example/a%2fb?s=x%2By", false, "", "", "http://h.example/a%2Fb?s=x%2By"},
      {"http://h.example/f.bin", false, "other.example", "head/x", "http://other.example/head/x"},
      {"http://[::1]:8080/v6.bin", false, "", "", "http://[::1]:8080/v6.bin"},
  };
  for (const auto& c : cases) {
    DownloadSettings settings = settingsFor(c.input, c.keepEncoding);
    HttpCommunicator communicator;
    // Needs a communicator that has not seen init yet, which is why each row makes its own.
    EXPECT_EQ(communicator.buildUrl(c.host, c.path), "") << "before init";
    // A null session is accepted here, as building a URL takes the settings alone.
    ASSERT_TRUE(communicator.init(nullptr, &settings));
    EXPECT_EQ(communicator.buildUrl(c.host, c.path), c.url) << c.input;
  }
}

TEST(HttpCommunicatorTest, UseBeforeInitIsTypeNineteen) {
  HttpCommunicator communicator;
  uint8_t buffer[16];
  // The counters start at non-zero values, so the zero checks prove that the failed calls reset
  // them.
  uint64_t n = 99;
  EXPECT_EQ(communicator.downloadRemainingData(buffer, n, sizeof buffer), kReadNotInitialised);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(communicator.getLastError().type, ERROR_HTTP_INTERNAL);
  EXPECT_EQ(communicator.getLastError().code, 0);

  uint64_t size = 7;
  EXPECT_FALSE(communicator.getRemoteFileSize(size));
  EXPECT_EQ(size, 0u);
  EXPECT_FALSE(communicator.initHttpDownload(0, 9));
  EXPECT_FALSE(communicator.initHttpDownloadWholeFile());
  EXPECT_FALSE(communicator.createAndSendRequest("x"));
  EXPECT_EQ(communicator.getLastError().type, ERROR_HTTP_INTERNAL);
  // Cancelling something that was never initialised counts as success.
  EXPECT_TRUE(communicator.cancel());
  // Unlike the session, the settings may not be null.
  EXPECT_FALSE(communicator.init(nullptr, nullptr));
}

TEST(HttpCommunicatorTest, CancelledUntilTheNextInit) {
  DownloadSettings settings = settingsFor("http://127.0.0.1:9/f.bin");
  HttpSession session;
  ASSERT_TRUE(session.init(&settings));
  HttpCommunicator communicator;
  ASSERT_TRUE(communicator.init(&session, &settings));
  EXPECT_TRUE(communicator.init(&session, &settings));  // already initialised: no change
  EXPECT_TRUE(communicator.cancel());
  EXPECT_TRUE(communicator.cancel());  // a second cancel does nothing

  uint8_t buffer[16];
  uint64_t n = 5;
  // After a cancel the status is kReadFailed, not the kReadNotInitialised of an object that never
  // had an init. The byte count is cleared in both cases.
  EXPECT_EQ(communicator.downloadRemainingData(buffer, n, sizeof buffer), kReadFailed);
  EXPECT_EQ(n, 0u);
  EXPECT_FALSE(communicator.initHttpDownload(0, 9));
  EXPECT_EQ(communicator.getLastError().type, ERROR_HTTP_INTERNAL);

  // This init does take effect, unlike the repeated one above, because the cancel came in between.
  ASSERT_TRUE(communicator.init(&session, &settings));
  // Usable again; nothing open yet, so a read has no stream.
  EXPECT_EQ(communicator.downloadRemainingData(buffer, n, sizeof buffer), kReadFailed);
  EXPECT_FALSE(communicator.initHttpDownload(10, 9));  // an inverted range is refused
}

TEST(HttpCommunicatorTest, HeaderLookupWithoutAResponse) {
  EngineLogCapture capture;
  HttpCommunicator communicator;
  // Starts filled to show that a failed lookup clears the caller's string.
  std::string value = "x";
  // True does not mean that the field was found. A caller has to look at the value, which is empty
  // here.
  EXPECT_TRUE(communicator.getResponseHeaderValue("ETag", value));
  EXPECT_EQ(value, "");
  EXPECT_TRUE(capture.contains("Response Header found Empty in Dictionary"));
}

}  // namespace
}  // namespace zevado
