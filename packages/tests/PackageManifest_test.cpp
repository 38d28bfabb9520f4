// Asset and action descriptions of a manifest, the URL rewrite, the order the
// actions run in, the engine bridge's events, and the handle's contract before
// any thread runs.

#include <gtest/gtest.h>

#include <string>

#include "download/DLEErrorInfo.h"
#include "download/DLEEvents.h"
#include "packages/AssetFactory.h"
#include "packages/CopyFolder.h"
#include "packages/ExtractAction.h"
#include "packages/FileDownloader.h"
#include "packages/PDMHandle.h"
#include "packages/SHA256Validator.h"
#include "packages/ZIPAsset.h"
#include "packages/tests/support/ZipBuilder.h"
#include "testbed/TempFolder.h"

namespace {

using namespace zzpackages;

// Wraps the given type and fields in one asset element. Both strings go in as they are, with no
// escaping, so the inner text must already be valid XML.
std::string asset(const std::string& type, const std::string& inner) {
  return "<asset><asset_type>" + type + "</asset_type>" + inner + "</asset>";
}
// The fields a row needs besides its validation data. Rows that test a bad size or sequence
// number, or an absolute path, spell these fields out themselves, since adding them to this text
// would give the element twice.
const std::string kCommon =
    "<asset_rel_path>/pkg/a.zip</asset_rel_path><sequence_no>1</sequence_no><asset_size>10</asset_size>";

TEST(PackageManifestTest, AssetDescriptions) {
  struct Case {
    const char* what;
    std::string xml;
    bool accepted;
    std::string validationUrl;
    std::string assetPath;
  } cases[] = {
      {"relative paths under the base",
       asset("ZIP", "<validation_data_rel_url>/pkg/v.xml</validation_data_rel_url>" + kCommon), true,
       "http://base/pkg/v.xml", "http://base/pkg/a.zip"},
      {"type2 wins over type1",
       asset("BINARY", "<validation_urls><type1>http://h/1</type1><type2>http://h/2</type2>"
                       "</validation_urls>" + kCommon),
       true, "http://h/2", "http://base/pkg/a.zip"},
      {"type1, then validation_data",
       asset("DMG", "<validation_urls><type1>http://h/1</type1></validation_urls>"
                    "<validation_data>http://h/d</validation_data>" + kCommon),
       true, "http://h/1", "http://base/pkg/a.zip"},
      {"absolute asset path kept",
       asset("ZIP", "<validation_data>http://h/d</validation_data><asset_path>http://cdn.example/"
                    "httpdocs/a.zip</asset_path><sequence_no>1</sequence_no><asset_size>10</asset_size>"),
       true, "http://h/d", "http://cdn.example/httpdocs/a.zip"},
      {"no validation data", asset("ZIP", kCommon), false, "", ""},
      {"size 0",
       asset("ZIP", "<validation_data>v</validation_data><asset_rel_path>/a</asset_rel_path>"
                    "<sequence_no>1</sequence_no><asset_size>0</asset_size>"),
       false, "", ""},
      {"size not a number",
       asset("ZIP", "<validation_data>v</validation_data><asset_rel_path>/a</asset_rel_path>"
                    "<sequence_no>1</sequence_no><asset_size>abc</asset_size>"),
       false, "", ""},
      {"size past the largest number",
       asset("ZIP", "<validation_data>v</validation_data><asset_rel_path>/a</asset_rel_path>"
                    "<sequence_no>1</sequence_no><asset_size>99999999999999999999</asset_size>"),
       false, "", ""},
      {"sequence 0",
       asset("ZIP", "<validation_data>v</validation_data><asset_rel_path>/a</asset_rel_path>"
                    "<sequence_no>0</sequence_no><asset_size>5</asset_size>"),
       false, "", ""},
      {"unknown type", asset("EXE", "<validation_data>v</validation_data>" + kCommon), false, "", ""},
      {"action named unzip rejects the asset",
       asset("ZIP", "<validation_data>v</validation_data>" + kCommon +
                        "<actions><action><name>unzip</name><sequence_no>1</sequence_no></action>"
                        "</actions>"),
       false, "", ""},
  };
  for (const Case& c : cases) {
    auto made = AssetFactory().createAsset(c.xml, "http://base");
    // A row whose acceptance differs from the table ends the test here, so the lines below
    // dereference the asset only when there is one.
    ASSERT_EQ(made != nullptr, c.accepted) << c.what;
    if (!made) continue;
    EXPECT_EQ(made->getValidationUrl(), c.validationUrl) << c.what;
    EXPECT_EQ(made->getAssetPath(), c.assetPath) << c.what;
    // Holds for each accepted row because they all declare an asset_size of 10, through kCommon or
    // in their own text.
    EXPECT_EQ(made->getAssetSize(), 10u) << c.what;
  }
  // An empty base leaves relative paths relative (the workflow resolves them).
  auto relative = AssetFactory().createAsset(
      asset("ZIP", "<validation_data_rel_url>/v.xml</validation_data_rel_url>" + kCommon), "");
  ASSERT_TRUE(relative);
  EXPECT_EQ(relative->getAssetPath(), "/pkg/a.zip");
}

// The rewrite settings are not an argument of rewriteAssetUrl, so they stay in force between calls
// until they are set again. In the first row the scheme becomes https and the host's "cdn" becomes
// "cdns", while "httpdocs" and "/cdn/" in the path stay. An https URL is left alone, the stage
// host changes only its scheme, and a configured host that appears only in the path does not
// count.
TEST(PackageManifestTest, UrlRewriteTouchesOnlySchemeAndHost) {
  setAssetUrlRewrite({"cdn.example.net", "cdn", "stage.example.net"});
  struct Case {
    std::string in, out;
  } cases[] = {
      {"http://cdn.example.net/httpdocs/cdn/a.zip", "https://cdns.example.net/httpdocs/cdn/a.zip"},
      {"https://cdn.example.net/a.zip", "https://cdn.example.net/a.zip"},
      {"http://stage.example.net/http/a.zip", "https://stage.example.net/http/a.zip"},
      {"http://other.example.org/cdn.example.net/a.zip", "http://other.example.org/cdn.example.net/a.zip"},
  };
  for (const Case& c : cases) EXPECT_EQ(rewriteAssetUrl(c.in), c.out) << c.in;
  // Empty settings switch the rewrite off. This also keeps the hosts above from reaching tests
  // that run later in the same process.
  setAssetUrlRewrite({});
  EXPECT_EQ(rewriteAssetUrl("http://cdn.example.net/a"), "http://cdn.example.net/a");
}

TEST(PackageManifestTest, ActionsRunInSequenceOrderAndBinaryCannotBeExtracted) {
  zztestbed::TempFolder dir;
  ASSERT_TRUE(zzpackages_test::ZipBuilder().file("x.txt", "x").write(dir.at("a.zip")));
  // The action with sequence number 2 is listed before the one with 1, so document order and run
  // order differ. The second data element has a value but no key; that does not reject the asset,
  // which still reports two actions.
  const std::string actions =
      "<actions><action><name>extract</name><sequence_no>2</sequence_no></action>"
      "<action><name>extract</name><sequence_no>1</sequence_no><action_data><data><key>k</key>"
      "<value>v</value></data><data><value>no key</value></data></action_data></action></actions>";
  auto zip = AssetFactory().createAsset(
      asset("ZIP", "<validation_data>v</validation_data>" + kCommon + actions), "");
  ASSERT_TRUE(zip);
  EXPECT_EQ(zip->actionCount(), 2u);
  // The manifest's path "/pkg/a.zip" is not a file on this machine. The archive to read and the
  // folder to fill come from setPaths, which has to be called before the actions run.
  zip->setPaths(dir.at("a.zip"), dir.at("out"));
  int32_t kind = 0;
  const void* result = nullptr;
  EXPECT_EQ(zip->executeActions(kind, result), ACTION_DONE);
  EXPECT_EQ(kind, ACTION_KIND_EXTRACT);
  EXPECT_EQ(zzpackages_test::readFile(dir.at("out/x.txt")), "x");

  // A BINARY asset with extract actions is accepted when the manifest is read. It fails only when
  // the actions are executed, so callers have to check the result of executeActions and not just
  // the pointer.
  auto binary = AssetFactory().createAsset(
      asset("BINARY", "<validation_data>v</validation_data>" + kCommon + actions), "");
  ASSERT_TRUE(binary);
  EXPECT_EQ(binary->executeActions(kind, result), ACTION_FAILED);

  // An asset built without a manifest can be extracted directly. A missing archive is reported as
  // ACTION_FAILED.
  ZIPAsset broken;
  broken.setPaths(dir.at("missing.zip"), dir.at("out2"));
  EXPECT_EQ(broken.extract(), ACTION_FAILED);
}

TEST(PackageManifestTest, FolderCopyKeepsInsideLinksAndRefusesFullDestinations) {
  zztestbed::TempFolder dir;
  // The source file carries the set-uid bit (04000) on top of 0755, so that the mode check below
  // can tell whether the copy dropped it.
  ASSERT_TRUE(dir.write("src/a/file.txt", "data", 04755));
  ASSERT_EQ(::symlink("a/file.txt", dir.at("src/inside").c_str()), 0);
  // One link points inside the source folder and one to an absolute path outside it. The outside
  // link is left out without failing the copy, which still returns true.
  ASSERT_EQ(::symlink("/etc/passwd", dir.at("src/outside").c_str()), 0);
  ASSERT_TRUE(copyFolderWithRetries(dir.at("src"), dir.at("dest"), false));
  EXPECT_EQ(zzpackages_test::readFile(dir.at("dest/inside")), "data");
  struct stat st {};
  // lstat looks at the link itself, so a link left in the destination would be noticed even if its
  // target did not exist.
  EXPECT_NE(::lstat(dir.at("dest/outside").c_str(), &st), 0);
  ASSERT_EQ(::stat(dir.at("dest/a/file.txt").c_str(), &st), 0);
  // The mask 07777 keeps the set-uid, set-gid and sticky bits in the comparison; with 0777 a
  // surviving 04000 would go unseen.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  // A destination that exists and is not empty fails every attempt.
  EXPECT_FALSE(copyFolderWithRetries(dir.at("src"), dir.at("dest"), false));
  EXPECT_FALSE(copyFolderWithRetries(dir.at("missing"), dir.at("dest2"), false));
}

// No download is started: the events are handed straight to onEvent, as the engine would deliver
// them. One downloader takes them all, so each state check has to follow its own event before the
// next one changes the state.
TEST(PackageManifestTest, EngineBridgeEvents) {
  FileDownloader downloader;
  EXPECT_FALSE(downloader.close());  // nothing to close
  EXPECT_EQ(downloader.onEvent(zevado::DLE_EVENT_PROGRESS, nullptr, 0), -7);

  zevado::DLEProgress done{0, 0, 5};
  EXPECT_EQ(downloader.onEvent(zevado::DLE_EVENT_PROGRESS, &done, sizeof done), 0);
  EXPECT_EQ(downloader.state(), FD_STATE_COMPLETE);

  // The error arrives after the state was already complete and replaces it. The type and extended
  // code are kept for the getters, and userRetryable goes with the retryable state.
  zevado::DLEErrorInfo retryable;
  retryable.errorType = -50;
  retryable.extendedErrorCode = 7;
  retryable.userRetryable = true;
  downloader.onEvent(zevado::DLE_EVENT_ERROR, &retryable, sizeof retryable);
  EXPECT_EQ(downloader.state(), FD_STATE_RETRYABLE_ERROR);
  EXPECT_EQ(downloader.errorType(), -50);
  EXPECT_EQ(downloader.extendedErrorCode(), 7);

  // A validator with 1 MiB segments sets the download's segment size.
  zztestbed::TempFolder dir;
  // Three MiB of one letter, cut into 1 MiB segments, gives three segments with the same contents
  // and therefore the same hash.
  ASSERT_TRUE(dir.write("asset", std::string(3 << 20, 'a')));
  SHA256Validator validator;
  ASSERT_TRUE(validator.createSignatureFile(dir.at("asset"), dir.at("v.xml"), 1 << 20));
  downloader.setPreference(zevado::DLEPreference());
  downloader.setValidator(&validator);
  EXPECT_EQ(downloader.preference().segmentSize, 1u << 20);
  std::string good(1 << 20, 'a');
  std::string bad = good;
  // One changed byte out of 1,048,576 has to turn the answer from 0 into -5.
  bad[5] = 'b';
  zevado::DLESegmentInfo segment{good.size(), 1, reinterpret_cast<uint8_t*>(good.data())};
  EXPECT_EQ(downloader.onEvent(zevado::DLE_EVENT_VALIDATE_SEGMENT, &segment, sizeof segment), 0);
  segment.buffer = reinterpret_cast<uint8_t*>(bad.data());
  EXPECT_EQ(downloader.onEvent(zevado::DLE_EVENT_VALIDATE_SEGMENT, &segment, sizeof segment), -5);
}

// Four engine codes (-70, -80, -90, -100) share -190, and -4, -8, -50 and -60 pass through
// unchanged. The others in the table, -40 among them, end up as -210.
TEST(PackageManifestTest, ErrorFolding) {
  struct Case {
    int32_t engine, pdm;
  } cases[] = {{-40, -210}, {-70, -190}, {-100, -190}, {-90, -190}, {-80, -190}, {-50, -50},
               {-4, -4},    {-8, -8},    {-60, -60},   {-9, -210},  {-55, -210}, {-7, -210}};
  for (const Case& c : cases) EXPECT_EQ(foldEngineErrorType(c.engine), c.pdm) << c.engine;
}

// A handle that was never initialised still fills in status and error, with a progress of -1
// instead of 0, and it answers start and cancel with -40.
TEST(PackageManifestTest, HandleContractBeforeStart) {
  PDMHandle handle;
  PDMStatus status;
  PDMErrorInfo error;
  handle.getStatus(status);
  handle.getError(error);
  EXPECT_EQ(status.progress, -1);
  EXPECT_EQ(status.assetSize, 0u);
  EXPECT_EQ(status.state, PDM_STATE_NOT_STARTED);
  EXPECT_EQ(status.extractedBytes, 0u);
  EXPECT_EQ(error.code, 0);
  EXPECT_TRUE(error.userRetryable);
  EXPECT_TRUE(error.errorChain.empty());
  EXPECT_EQ(handle.start(), -40);
  EXPECT_EQ(handle.cancel(), -40);

  // The same data and the same handle are used for four init calls, each changing just the field
  // under test. A refused init does not spoil the handle: after three answers of -10 the fourth
  // call succeeds.
  PDMInitData data;
  data.mode = PDM_MODE_SINGLE_FILE;
  data.operationUrl = "/tmp/x";
  EXPECT_EQ(handle.init(data), -10);  // no initiator URL
  data.initiatorUrl = "http://127.0.0.1/x";
  data.operationUrl.clear();
  EXPECT_EQ(handle.init(data), -10);  // no operation folder
  data.mode = PDM_MODE_PACKAGE_FROM_XML;
  data.initiatorUrl.clear();
  data.operationUrl = "/tmp/x";
  EXPECT_EQ(handle.init(data), -10);  // no manifest text
  data.initiatorData = "<manifest/>";
  EXPECT_EQ(handle.init(data), 0);    // mode 2 needs no URL
}

}  // namespace
