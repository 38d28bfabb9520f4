/*
 * Checks how DownloadSettings turns a caller's input structure and preferences into the values it
 * stores. The first tests drive applyInput, which splits the URL into host, port, path and file
 * name, fills in defaults, and returns false with an error and log lines when no file can be
 * named. The later ones drive applyPreference, often several times on one object, since a new
 * preference builds on what earlier ones left. Where log text matters, an EngineLogCapture is
 * created ahead of the call that should write it.
 */
#include "download/DownloadSettings.h"

#include <gtest/gtest.h>

#include <string>

#include "download/tests/support/EngineLogCapture.h"

namespace zevado {
namespace {

using testing::EngineLogCapture;

// Sets the URL alone, so the other input fields keep their defaults and a test shows what the URL
// by itself leads to.
DLEInputStructure inputFor(const std::string& url) {
  DLEInputStructure input;
  input.serverfullpath = url;
  return input;
}

TEST(DownloadSettingsTest, UrlParsingTable) {
  struct Case {
    std::string url;
    std::string host, path, fileName;
    int64_t port;
    int32_t isHttps;
  };
  // Without a scheme, or with http, the port is 80; lowercase https gives 443 and sets isHttps,
  // while HTTPS is stripped from the host yet counts as plain http. An explicit port is read from
  // its leading digits, so 81abc gives 81 and port gives 0. The file name is what follows the last
  // slash, query included, and the colons inside [::1] are not taken for a port separator.
  const Case cases[] = {
      {"files.example/folder/file.bin", "files.example", "folder/file.bin", "file.bin", 80, 0},
      {"HTTPS://files.example/a.zip", "files.example", "a.zip", "a.zip", 80, 0},
      {"https://files.example/a.zip", "files.example", "a.zip", "a.zip", 443, 1},
      {"https://files.example:8443/a/b.zip", "files.example", "a/b.zip", "b.zip", 8443, 1},
      {"http://127.0.0.1:8080/x", "127.0.0.1", "x", "x", 8080, 0},
      {"http://h/dl/f.zip?token=abc", "h", "dl/f.zip?token=abc", "f.zip?token=abc", 80, 0},
      {"http://h:port/f", "h", "f", "f", 0, 0},
      {"http://h:81abc/f", "h", "f", "f", 81, 0},
      {"http://[::1]:8080/v6.bin", "[::1]", "v6.bin", "v6.bin", 8080, 0},
      {"https://[::1]/v6.bin", "[::1]", "v6.bin", "v6.bin", 443, 1},
  };
  for (const auto& c : cases) {
    DownloadSettings settings;
    // A rejected URL ends the whole test here, because the fields compared below would mean
    // nothing; the URL is streamed to name the failing row.
    ASSERT_TRUE(settings.applyInput(inputFor(c.url), nullptr)) << c.url;
    EXPECT_EQ(settings.host, c.host) << c.url;
    EXPECT_EQ(settings.path, c.path) << c.url;
    EXPECT_EQ(settings.fileName, c.fileName) << c.url;
    EXPECT_EQ(settings.temporaryFileName, c.fileName + ".vpxdownload") << c.url;
    EXPECT_EQ(settings.port, c.port) << c.url;
    EXPECT_EQ(settings.isHttps, c.isHttps) << c.url;
    EXPECT_EQ(settings.serverPath, c.url);
  }
}

TEST(DownloadSettingsTest, UrlWithoutUsableFileNameNeedsATargetName) {
  // None of these yields a file name: the last part is empty, absent, a dot name or holds a NUL.
  // The length 12 keeps the text after the NUL; without it the string would end after the a, and a
  // is a usable name.
  const std::string urls[] = {"http://h/dir/", "http://h", "http://h/dir/..", "http://h/.",
                              std::string("http://h/a\0b", 12)};
  for (const auto& url : urls) {
    EngineLogCapture log;
    DownloadSettings settings;
    DLEErrorInfo error;
    EXPECT_FALSE(settings.applyInput(inputFor(url), &error)) << url;
    EXPECT_EQ(error.errorType, ERROR_INVALID_CONFIGURATION);
    EXPECT_EQ(error.message, "Input parameter structure contains invalid values as preference");
    EXPECT_TRUE(error.userRetryable);
    EXPECT_TRUE(
        log.contains("target file name is not specified and no file name is detected in "
                     "the url passed to Zevado - "));
    EXPECT_TRUE(log.contains("failed to init the pref of Zevado"));

    // The same URLs are accepted once the caller names the target, and the temporary name then
    // derives from that name, not from the URL.
    DLEInputStructure named = inputFor(url);
    named.targetFileName = "setup.bin";
    DownloadSettings withName;
    ASSERT_TRUE(withName.applyInput(named, nullptr)) << url;
    EXPECT_EQ(withName.fileName, "setup.bin");
    EXPECT_EQ(withName.temporaryFileName, "setup.bin.vpxdownload");
  }
}

TEST(DownloadSettingsTest, LogLinesDropTheQueryOfAUrl) {
  EngineLogCapture log;
  DownloadSettings settings;
  // The slash that ends the query is also the last one in the URL, so the file name comes out
  // empty and the call fails, which makes it log the URL. The logged form is cut at the question
  // mark.
  EXPECT_FALSE(settings.applyInput(inputFor("http://h/dir?sig=secret/"), nullptr));
  EXPECT_TRUE(log.contains("passed to Zevado - http://h/dir"));
  EXPECT_FALSE(log.contains("secret"));
}

TEST(DownloadSettingsTest, EmptyUrlFailsWithInvalidConfiguration) {
  EngineLogCapture log;
  DownloadSettings settings;
  DLEErrorInfo error;
  EXPECT_FALSE(settings.applyInput(DLEInputStructure{}, &error));
  EXPECT_EQ(error.errorType, ERROR_INVALID_CONFIGURATION);
  EXPECT_TRUE(log.contains("ERROR: serverfullpath is empty in input structure of DLE"));
  EXPECT_TRUE(log.contains("failed to init the pref of Zevado"));
}

TEST(DownloadSettingsTest, InputFieldsAndDefaults) {
  EngineLogCapture log;
  DownloadSettings plain;
  ASSERT_TRUE(plain.applyInput(inputFor("http://h/a/b.bin"), nullptr));
  EXPECT_EQ(plain.targetFolder, "");
  EXPECT_EQ(plain.userAgent, "Zadarizizo");
  EXPECT_EQ(plain.referer, "Zaruz.referer");
  EXPECT_EQ(plain.headCallRelativePath, "");
  EXPECT_TRUE(plain.keepResumeData);
  EXPECT_TRUE(plain.adaptiveThreadControl);
  // This is the count in force before any applyPreference call.
  EXPECT_EQ(plain.preference.threadCount, 12u);
  EXPECT_TRUE(log.contains("INFO: serverfullpathForHeadCall is empty in input structure of DLE"));

  DLEInputStructure input = inputFor("http://h/a/b.bin");
  input.serverfullpathForHeadCall = "https://elsewhere/head/b.bin?x=1";
  input.targetFolder = "/downloads";
  input.userAgent = "UA";
  input.referer = "R";
  input.keepResumeData = false;
  input.adaptiveThreadControl = false;
  DownloadSettings settings;
  ASSERT_TRUE(settings.applyInput(input, nullptr));
  // A folder given without a closing slash gains one, while the empty default checked above stays
  // empty.
  EXPECT_EQ(settings.targetFolder, "/downloads/");
  EXPECT_EQ(settings.headCallPath, input.serverfullpathForHeadCall);
  // Scheme and host are cut off for the relative form, but the query stays.
  EXPECT_EQ(settings.headCallRelativePath, "head/b.bin?x=1");
  EXPECT_EQ(settings.userAgent, "UA");
  EXPECT_EQ(settings.referer, "R");
  EXPECT_FALSE(settings.keepResumeData);
  EXPECT_FALSE(settings.adaptiveThreadControl);
  EXPECT_TRUE(log.contains("INFO: serverfullpathForHeadCall is set in input structure of DLE"));
}

TEST(DownloadSettingsTest, SegmentSizeAndThreadCountClamps) {
  struct Case {
    uint64_t segmentIn, segmentOut;
    bool adaptive;
    uint64_t threadsIn, threadsOut;
  };
  // Segment sizes are pulled to the nearer bound, 0x10000 or 0x400000. Thread counts are not: 16
  // without the adaptive algorithm gives 12 rather than the limit 15, and 51 with it gives 40
  // rather than 50. A count of 0 is out of range in both modes.
  const Case cases[] = {
      {0, 0x10000, false, 16, 12},        {0xFFFF, 0x10000, false, 15, 15},
      {0x10000, 0x10000, false, 0, 12},   {0x400000, 0x400000, false, 1, 1},
      {0x400001, 0x400000, true, 50, 50}, {0x200000, 0x200000, true, 0, 40},
      {0x200000, 0x200000, true, 51, 40},
  };
  for (const auto& c : cases) {
    // Each row needs a new object, since a count left by an earlier row could survive an
    // out-of-range one.
    DownloadSettings settings;
    DLEPreference p;
    p.segmentSize = c.segmentIn;
    p.useAdaptiveAlgorithm = c.adaptive;
    p.threadCount = c.threadsIn;
    settings.applyPreference(p);
    EXPECT_EQ(settings.preference.segmentSize, c.segmentOut) << c.segmentIn;
    EXPECT_EQ(settings.preference.threadCount, c.threadsOut) << c.threadsIn;
  }

  // The messages print sizes in decimal: 0x10000 is 65536, 0x400000 is 4194304 and 0x400001 is
  // 4194305.
  EngineLogCapture log;
  DownloadSettings settings;
  DLEPreference small;
  small.segmentSize = 0;
  settings.applyPreference(small);
  EXPECT_TRUE(
      log.contains("preference segment size (0) is less than the minimum value and hence "
                   "setting the minimum value (65536) now"));
  DLEPreference large;
  large.segmentSize = 0x400001;
  large.useAdaptiveAlgorithm = true;
  settings.applyPreference(large);
  EXPECT_TRUE(
      log.contains("preference segment size (4194305) is more than the maximum value and "
                   "hence setting the maximum value (4194304) now"));
  EXPECT_TRUE(log.contains("Using New Adaptive Algorithm"));
}

TEST(DownloadSettingsTest, OutOfRangeCountKeepsTheCountAnEarlierPreferenceGave) {
  DownloadSettings settings;
  DLEPreference adaptive;
  adaptive.useAdaptiveAlgorithm = true;
  settings.applyPreference(adaptive);
  EXPECT_EQ(settings.preference.threadCount, 40u);
  DLEPreference plain;  // adaptive off, count 0: nothing to take over
  settings.applyPreference(plain);
  // The 12 is a starting value, not one assigned again on each bad count, so the 40 stays even
  // though it exceeds the non-adaptive limit of 15.
  EXPECT_EQ(settings.preference.threadCount, 40u);
}

TEST(DownloadSettingsTest, FlagsAreCopiedCredentialsOnlyWhenGiven) {
  DownloadSettings settings;
  DLEPreference first;
  first.proxyUserName = "CORP\\alice";
  first.proxyPassword = "p1";
  first.serverUserName = "s";
  first.serverPassword = "sp";
  first.SkyrushDownload = true;
  first.tailSegmentsFirst = true;
  first.keepUrlEncoding = true;
  first.readBlockSize = 4096;
  first.startAddress = 100;
  first.bytesToDownload = 900;
  first.singleStream = true;
  first.requestCompression = false;
  first.noRetryOnHttpErrors = true;
  first.maxRetryAfterSeconds = 5;
  settings.applyPreference(first);
  // Being a reference, p shows the stored state after each later applyPreference call; a copy
  // would freeze the first result.
  const DLEPreference& p = settings.preference;
  EXPECT_TRUE(p.SkyrushDownload && p.tailSegmentsFirst && p.keepUrlEncoding && p.singleStream &&
              p.noRetryOnHttpErrors);
  EXPECT_FALSE(p.requestCompression);
  EXPECT_EQ(p.readBlockSize, 4096u);
  EXPECT_EQ(p.startAddress, 100u);
  EXPECT_EQ(p.bytesToDownload, 900u);
  EXPECT_EQ(p.maxRetryAfterSeconds, 5u);

  DLEPreference second;  // empty credentials, default flags
  second.proxyPassword = "";
  settings.applyPreference(second);
  EXPECT_EQ(p.proxyUserName, "CORP\\alice");
  EXPECT_EQ(p.proxyPassword, "p1");
  EXPECT_EQ(p.serverUserName, "s");
  EXPECT_EQ(p.serverPassword, "sp");
  // Flags are overwritten by each preference, so one left at its default switches off what an
  // earlier one had turned on. Credentials differ: the empty ones just applied left the stored
  // values alone.
  EXPECT_FALSE(p.SkyrushDownload);
  EXPECT_TRUE(p.requestCompression);

  DLEPreference third;
  third.proxyPassword = "p2";
  settings.applyPreference(third);
  EXPECT_EQ(p.proxyPassword, "p2");
}

TEST(DownloadSettingsTest, HeadersMergeOrReplaceAndRebuildTheList) {
  using List = std::vector<std::pair<std::string, std::string>>;
  DownloadSettings settings;
  EXPECT_TRUE(settings.requestHeaderList.empty());

  // B is given before A, yet the list comes out in name order.
  DLEPreference first;
  first.extraHeaders = {{"B", "2"}, {"A", "1"}};
  settings.applyPreference(first);
  EXPECT_EQ(settings.requestHeaderList, (List{{"A", "1"}, {"B", "2"}}));

  // Without replaceHeaders, new entries are laid over the stored ones: B changes from 2 to 3, C is
  // added and A remains.
  DLEPreference merge;
  merge.extraHeaders = {{"B", "3"}, {"C", "4"}};
  settings.applyPreference(merge);
  EXPECT_EQ(settings.requestHeaderList, (List{{"A", "1"}, {"B", "3"}, {"C", "4"}}));

  DLEPreference replace;
  replace.replaceHeaders = true;
  replace.extraHeaders = {{"Z", "9"}};
  settings.applyPreference(replace);
  EXPECT_EQ(settings.requestHeaderList, (List{{"Z", "9"}}));

  // Replacing with no headers is the way to drop the stored ones, since a merge with none would
  // leave them in place.
  DLEPreference clear;
  clear.replaceHeaders = true;
  settings.applyPreference(clear);
  EXPECT_TRUE(settings.preference.extraHeaders.empty());
  EXPECT_TRUE(settings.requestHeaderList.empty());
}

}  // namespace
}  // namespace zevado
