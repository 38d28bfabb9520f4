/*
 * Drives DataStorage through fake keychains and checks the returned status, the items left behind,
 * how often keychain calls ran, and the reports sent to the ingest sink. A test queues results per
 * call name with Script, and look-up times with ScriptFindDelays, then makes saves, reads or
 * deletes that meet them in order. Both fixtures keep a recording sink installed while a test
 * runs. The routing fixture also prepares the path of a marker file, whose presence turns
 * operations away from the keychain.
 */
#include "client/platform/DataStorage.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "client/controller/RuvodiIngestCalls.h"
#include "client/controller/RuvodiLibFactory.h"
#include "client/platform/OSUtils.h"
#include "client/platform/RuvodiUCommands.h"
#include "client/platform/tests/support/FakeKeychain.h"
#include "client/platform/tests/support/FileFacts.h"
#include "client/platform/tests/support/LogRoot.h"

namespace {

using namespace zaruz::ruvodi::internal;
using zztest::FakeKeychain;
using FakeDomain = zztest::FakeKeychain::Domain;

// One flat shape for the three storage callbacks. Fields that a callback has no value for stay
// empty or 0, so the defaulted comparison can match whole records.
struct StorageIngestRecord {
  std::string kind;  // "item", "subtype" or "error"
  std::string key;
  int first = 0;
  int second = 0;
  std::string result;
  bool operator==(const StorageIngestRecord&) const = default;
};

// Lets the test framework print a record's fields when a comparison fails.
std::ostream& operator<<(std::ostream& out, const StorageIngestRecord& r) {
  return out << r.kind << "(" << r.key << "," << r.first << "," << r.second << "," << r.result << ")";
}

// Keeps storage reports in the order they arrive, which the list comparisons rely on. Network
// reports are dropped, so they cannot upset a count of records.
class StorageIngestRecorder : public zaruz::ruvodi::RuvodiIngestSink {
 public:
  void AddNetworkIngestEventForClient(int, const std::string&, const std::string&,
                                      zaruz::ruvodi::RuvodiStatusCode, int, int, const std::string&,
                                      const std::string&) override {}
  void AddNetworkIngestEvent(int, zaruz::ruvodi::RuvodiStatusCode, int, int, const std::string&,
                             const std::string&) override {}
  // Here first holds the operation. The tests expect 1 for a failed creation, 2 for a look-up, 3
  // for an update and 4 for a delete.
  void AddStorageItemIngestEvent(const std::string& key, int operation, const std::string& result) override {
    records.push_back({"item", key, operation, 0, result});
  }
  // The result comes between kind and subtype in the arguments but last in the record: kind 5,
  // result -25293, subtype 64 is stored as 5, 64, -25293.
  void AddStorageIngestEventForSubtype(int kind, const std::string& result, int subtype) override {
    records.push_back({"subtype", "", kind, subtype, result});
  }
  void AddStorageErrorIngestEvent(int kind, const std::string& result) override {
    records.push_back({"error", "", kind, 0, result});
  }
  std::vector<StorageIngestRecord> records;
};

// The sink is installed outside the storage object, so TearDown has to take it out again;
// otherwise later tests in the process would go on reporting into this recorder.
class DataStorageTest : public ::testing::Test {
 protected:
  void SetUp() override { zaruz::ruvodi::InstallIngestSink(ingest_); }
  void TearDown() override { zaruz::ruvodi::InstallIngestSink(nullptr); }

  // Declared first because fake_ takes the address of its clock. Members are built in this order
  // and destroyed in reverse, so the clock is there for as long as the other members are.
  zztest::LogRoot root_;
  std::shared_ptr<FakeKeychain> fake_ = std::make_shared<FakeKeychain>(&root_.clock);
  DataStorage storage_{fake_};
  std::shared_ptr<StorageIngestRecorder> ingest_ = std::make_shared<StorageIngestRecorder>();
};

// The table pins the limits: a resource of 1 to 255 bytes, a key of 1 to 513, at least one byte of
// data, and at most 64 pairs whose names and values have up to 256 bytes each.
TEST_F(DataStorageTest, ArgumentBoundsAreCheckedBeforeTheKeychain) {
  // Repeats a single pair count times. The row with 64 such pairs is accepted, so equal names
  // within a list are no error.
  auto pairs = [](size_t count, size_t nameBytes, size_t valueBytes) {
    return QueryPairs(count, {std::string(nameBytes, 'n'), std::string(valueBytes, 'v')});
  };
  struct Case {
    size_t resourceBytes, keyBytes, dataBytes;
    // Tells a null list from an empty one, since list is empty in both cases. Both are accepted.
    bool withList;
    QueryPairs list;
    int expected;
  };
  const Case cases[] = {
      {255, 10, 1, false, {}, 0},      {256, 10, 1, false, {}, 5},  {0, 10, 1, false, {}, 5},
      {10, 513, 1, false, {}, 0},      {10, 514, 1, false, {}, 5},  {10, 0, 1, false, {}, 5},
      {10, 10, 0, false, {}, 5},       {10, 10, 1, true, pairs(64, 256, 256), 0},
      {10, 10, 1, true, pairs(65, 1, 1), 5},                         {10, 10, 1, true, pairs(1, 257, 1), 5},
      {10, 10, 1, true, pairs(1, 1, 257), 5},                        {10, 10, 1, true, {}, 0},
  };
  for (const Case& c : cases) {
    // A new fake for each row, so that calls made by an accepted row cannot show up in the check
    // that a refused row made none.
    auto fake = std::make_shared<FakeKeychain>();
    DataStorage storage(fake);
    std::string resource(c.resourceBytes, 'r'), key(c.keyBytes, 'k');
    SCOPED_TRACE(testing::Message() << c.resourceBytes << "/" << c.keyBytes << "/" << c.dataBytes << "/"
                                    << c.list.size());
    EXPECT_EQ(storage.SaveToUserStorage(resource, key, std::string(c.dataBytes, 'd'),
                                        c.withList ? &c.list : nullptr),
              c.expected);
    if (c.expected == 5) {
      EXPECT_TRUE(fake->Calls().empty());
    }
  }
  // Reads and deletes check the names the same way.
  std::string data;
  // One byte over each limit. The loop used its own fakes, so fake_ must still have seen no call
  // at the end.
  EXPECT_EQ(storage_.GetFromUserStorage(std::string(256, 'r'), "k", data, nullptr), 5);
  EXPECT_EQ(storage_.GetFromUserStorage("r", std::string(514, 'k'), data, nullptr), 5);
  EXPECT_EQ(storage_.DeleteFromUserStorage("", "k"), 5);
  EXPECT_EQ(storage_.DeleteFromUserStorage("r", ""), 5);
  EXPECT_TRUE(fake_->Calls().empty());
}

// Attributes live in a second item, under the key with {|}ATTRIBUTES appended, as one form-encoded
// string. Reading splits that string but does not decode it: "a b&c" is stored as a+b%26c and
// comes back in that form.
TEST_F(DataStorageTest, ItemsAndTheirAttributesRoundTrip) {
  QueryPairs attributes{{"name", "a b&c"}, {"x", "1"}};
  ASSERT_EQ(storage_.SaveToUserStorage("Res", "Key", "secret", &attributes), 0);
  EXPECT_EQ(fake_->Data(FakeDomain::kUser, "Res", "Key"), "secret");
  EXPECT_EQ(fake_->Data(FakeDomain::kUser, "Res", "Key{|}ATTRIBUTES"), "name=a+b%26c&x=1");

  std::string data;
  // Starts with a pair of its own to show that a read appends to the list and does not replace it.
  QueryPairs read{{"kept", "first"}};
  ASSERT_EQ(storage_.GetFromUserStorage("Res", "Key", data, &read), 0);
  EXPECT_EQ(data, "secret");
  EXPECT_EQ(read, (QueryPairs{{"kept", "first"}, {"name", "a+b%26c"}, {"x", "1"}}));

  // A save without a list keeps the older attributes item.
  ASSERT_EQ(storage_.SaveToUserStorage("Res", "Key", "newer", nullptr), 0);
  // Needed because reads append; without it the two stored pairs would be counted on top of the
  // earlier three.
  read.clear();
  ASSERT_EQ(storage_.GetFromUserStorage("Res", "Key", data, &read), 0);
  EXPECT_EQ(data, "newer");
  EXPECT_EQ(read.size(), 2u);
  EXPECT_EQ(fake_->ItemCount(), 2u);

  // An empty list writes an empty attributes item and reads back as none.
  QueryPairs empty;
  ASSERT_EQ(storage_.SaveToUserStorage("Res", "Key", "newest", &empty), 0);
  EXPECT_TRUE(fake_->Has(FakeDomain::kUser, "Res", "Key{|}ATTRIBUTES"));
  EXPECT_EQ(fake_->Data(FakeDomain::kUser, "Res", "Key{|}ATTRIBUTES"), "");
  read.clear();
  ASSERT_EQ(storage_.GetFromUserStorage("Res", "Key", data, &read), 0);
  EXPECT_TRUE(read.empty());

  // An item without attributes reads with the list untouched; a missing item
  // leaves the output as it was.
  ASSERT_EQ(storage_.SaveToUserStorage("Res", "Plain", "p", nullptr), 0);
  QueryPairs untouched{{"a", "b"}};
  ASSERT_EQ(storage_.GetFromUserStorage("Res", "Plain", data, &untouched), 0);
  EXPECT_EQ(untouched, (QueryPairs{{"a", "b"}}));
  data = "before";
  EXPECT_EQ(storage_.GetFromUserStorage("Res", "Missing", data, nullptr), 8);
  EXPECT_EQ(data, "before");

  // The device store is the system's keychain.
  ASSERT_EQ(storage_.SaveToDeviceStorage("Res", "Key", "device", nullptr), 0);
  EXPECT_EQ(fake_->Data(FakeDomain::kSystem, "Res", "Key"), "device");
  ASSERT_EQ(storage_.GetFromDeviceStorage("Res", "Key", data, nullptr), 0);
  EXPECT_EQ(data, "device");
  // Unlike the device store, the VDI store shares the user's keychain.
  ASSERT_EQ(storage_.SaveToVDIStorage("Res", "Vdi", "vdi", nullptr), 0);
  EXPECT_EQ(fake_->Data(FakeDomain::kUser, "Res", "Vdi"), "vdi");
}

// A missing item (status 8) does not end the delete: the attributes item is still removed, so a
// leftover one cannot attach itself to a later item of the same name.
TEST_F(DataStorageTest, DeletingRemovesTheAttributesItemAlsoOfAMissingItem) {
  QueryPairs attributes{{"a", "b"}};
  ASSERT_EQ(storage_.SaveToUserStorage("Res", "Key", "secret", &attributes), 0);
  EXPECT_EQ(storage_.DeleteFromUserStorage("Res", "Key"), 0);
  EXPECT_EQ(fake_->ItemCount(), 0u);
  fake_->Put(FakeDomain::kUser, "Res", "Gone{|}ATTRIBUTES", "a=b");
  EXPECT_EQ(storage_.DeleteFromUserStorage("Res", "Gone"), 8);
  EXPECT_EQ(fake_->ItemCount(), 0u);
  // Other failures stop before the attributes item.
  fake_->Put(FakeDomain::kUser, "Res", "Kept{|}ATTRIBUTES", "a=b");
  fake_->Script("Find", {-61});
  // A delay of 600 is past the 500 from which ASlowRefusalIsNotRetried expects no second look-up,
  // so the single scripted -61 decides the outcome and maps to 9.
  fake_->ScriptFindDelays({600});
  EXPECT_EQ(storage_.DeleteFromUserStorage("Res", "Kept"), 9);
  EXPECT_EQ(fake_->ItemCount(), 1u);
}

// The suffix {|}ATTRIBUTES adds 13 bytes. A key of 501 passes its own check, but 501 + 13 = 514 is
// over the limit of 513; a key of 500 gives exactly 513 and is accepted.
TEST_F(DataStorageTest, AnAttributesKeyTooLongUndoesTheSave) {
  QueryPairs attributes{{"a", "b"}};
  EXPECT_EQ(storage_.SaveToUserStorage("Res", std::string(501, 'k'), "secret", &attributes), 5);
  EXPECT_EQ(fake_->ItemCount(), 0u);
  EXPECT_EQ(fake_->Count("Create"), 1);  // it was written, then deleted
  EXPECT_EQ(storage_.SaveToUserStorage("Res", std::string(500, 'k'), "secret", &attributes), 0);
  EXPECT_EQ(fake_->ItemCount(), 2u);
}

TEST_F(DataStorageTest, AFailedAttributesItemUndoesTheSave) {
  QueryPairs attributes{{"a", "b"}};
  // kPass lets the first creation go through, so the data item already exists when the attributes
  // item is refused with -25302, which maps to 7.
  fake_->Script("Create", {FakeKeychain::kPass, -25302});
  EXPECT_EQ(storage_.SaveToUserStorage("Res", "Key", "secret", &attributes), 7);
  EXPECT_EQ(fake_->Count("Create"), 2);
  EXPECT_EQ(fake_->ItemCount(), 0u);
  // An older attributes item that cannot be replaced goes with the item.
  fake_->Put(FakeDomain::kUser, "Res", "Key{|}ATTRIBUTES", "old=1");
  // "Key" itself is absent and gets created, so the first Modify is the one for the attributes
  // item. Its -61 maps to 9, and both items are gone afterwards.
  fake_->Script("Modify", {-61});
  EXPECT_EQ(storage_.SaveToUserStorage("Res", "Key", "secret", &attributes), 9);
  EXPECT_EQ(fake_->ItemCount(), 0u);
}

// When an update reports a duplicate, the save deletes the item and creates it anew. It does so
// once, hence one Delete and one Create for the first save.
TEST_F(DataStorageTest, ADuplicateOnUpdateDeletesAndWritesOnce) {
  fake_->Put(FakeDomain::kUser, "Res", "Key", "old");
  fake_->Script("Modify", {kKeychainDuplicateItem});
  EXPECT_EQ(storage_.SaveToUserStorage("Res", "Key", "new", nullptr), 0);
  EXPECT_EQ(fake_->Data(FakeDomain::kUser, "Res", "Key"), "new");
  EXPECT_EQ(fake_->ItemCount(), 1u);
  EXPECT_EQ(fake_->Count("Delete"), 1);
  EXPECT_EQ(fake_->Count("Create"), 1);

  // A second duplicate on the new write gives a generic error.
  fake_->Script("Modify", {kKeychainDuplicateItem});
  fake_->Script("Create", {kKeychainDuplicateItem});
  // The old item was deleted before the new write failed, so the next step has to put one back.
  EXPECT_EQ(storage_.SaveToUserStorage("Res", "Key", "newer", nullptr), 1);
  // And so does a duplicate whose delete fails.
  fake_->Put(FakeDomain::kUser, "Res", "Key", "old");
  fake_->Script("Modify", {kKeychainDuplicateItem});
  fake_->Script("Delete", {-61});
  // The delete's own -61 would map to 9, yet the save gives 1. The old data survives because
  // nothing is written after the failed delete.
  EXPECT_EQ(storage_.SaveToUserStorage("Res", "Key", "newer", nullptr), 1);
  EXPECT_EQ(fake_->Data(FakeDomain::kUser, "Res", "Key"), "old");
}

// A look-up refused quickly (here after 100) leads to a lock, an unlock and one more look-up. Only
// that second look-up finds the item, hence two Find calls and one Lock.
TEST_F(DataStorageTest, AFastRefusalUnlocksOnceAndReadsAgain) {
  fake_->Put(FakeDomain::kUser, "Res", "Key", "secret");
  std::string data;
  fake_->Script("Find", {-25293});
  fake_->ScriptFindDelays({100});
  EXPECT_EQ(storage_.GetFromUserStorage("Res", "Key", data, nullptr), 0);
  EXPECT_EQ(data, "secret");
  EXPECT_EQ(fake_->Count("Lock"), 1);
  EXPECT_EQ(fake_->Count("Find"), 2);

  // Once per object: a later fast refusal of the same object gives 9 at once.
  fake_->Script("Find", {-25293});
  fake_->ScriptFindDelays({100});
  // The retry was spent above, so this read adds a single Find (2 + 1 = 3) and no Lock.
  EXPECT_EQ(storage_.GetFromUserStorage("Res", "Key", data, nullptr), 9);
  EXPECT_EQ(fake_->Count("Lock"), 1);
  EXPECT_EQ(fake_->Count("Find"), 3);

  // A refusal again after the unlock: 9, no third read.
  auto second = std::make_shared<FakeKeychain>(&root_.clock);
  // The retry is counted per DataStorage object, so each further scenario needs a new one.
  DataStorage storage(second);
  second->Script("Find", {-25293, -25293});
  second->ScriptFindDelays({100, 100});
  EXPECT_EQ(storage.GetFromUserStorage("Res", "Key", data, nullptr), 9);
  EXPECT_EQ(second->Count("Find"), 2);
  EXPECT_EQ(second->Count("Lock"), 1);

  // A failed unlock: 9, reported as kind 6.
  auto failing = std::make_shared<FakeKeychain>(&root_.clock);
  DataStorage third(failing);
  failing->Script("Find", {-25293});
  // Results are used up in order: the two zeros let the opens succeed, and -128 is left for the
  // unlock of the retry. No second look-up follows it.
  failing->Script("Unlock", {0, 0, -128});  // the two opens, then the retry's unlock
  failing->ScriptFindDelays({100});
  ingest_->records.clear();
  EXPECT_EQ(third.GetFromUserStorage("Res", "Key", data, nullptr), 9);
  EXPECT_EQ(failing->Count("Find"), 1);
  // Only the last record is compared, since the refused look-up may have left a report of its own
  // before it.
  EXPECT_EQ(ingest_->records.back(), (StorageIngestRecord{"error", "", 6, 0, "-128"}));
}

// The limit is exclusive: a refusal after 500 already counts as slow, one after 499 still as fast.
// Slow refusals return 9 after one look-up.
TEST_F(DataStorageTest, ASlowRefusalIsNotRetried) {
  std::string data;
  for (int64_t delay : {500, 600}) {
    auto fake = std::make_shared<FakeKeychain>(&root_.clock);
    DataStorage storage(fake);
    fake->Script("Find", {-25293});
    fake->ScriptFindDelays({delay});
    EXPECT_EQ(storage.GetFromUserStorage("Res", "Key", data, nullptr), 9) << delay;
    EXPECT_EQ(fake->Count("Lock"), 0) << delay;
    EXPECT_EQ(fake->Count("Find"), 1) << delay;
  }
  // The slow refusal did not use up the retry.
  fake_->Put(FakeDomain::kUser, "Res", "Key", "secret");
  fake_->Script("Find", {-25293, -25293});
  // The first read is refused after 700 and gives 9 without a retry. The second is refused after
  // 499, unlocks, and its repeated look-up has no scripted result left, so it finds the item.
  fake_->ScriptFindDelays({700, 499});
  EXPECT_EQ(storage_.GetFromUserStorage("Res", "Key", data, nullptr), 9);
  EXPECT_EQ(storage_.GetFromUserStorage("Res", "Key", data, nullptr), 0);
  EXPECT_EQ(fake_->Count("Lock"), 1);
}

// Each row fails one step of preparing the access rules for a new item. That work precedes the
// creation, so no item may appear.
TEST_F(DataStorageTest, AccessRuleFailuresWriteNothingNew) {
  struct Case {
    const char* call;
    int32_t code;
    StorageIngestRecord report;
  };
  const Case cases[] = {
      {"AccessCreate", -108, {"error", "", 1, 0, "-108"}},
      {"AccessCopyACLList", -25293, {"subtype", "", 5, 64, "-25293"}},
      {"ACLCopyContents", -50, {"subtype", "", 2, 62, "-50"}},
      {"ACLSetContents", -61, {"subtype", "", 3, 63, "-61"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    auto fake = std::make_shared<FakeKeychain>();
    DataStorage storage(fake);
    fake->Script(c.call, {c.code});
    ingest_->records.clear();
    // The status is 1 whatever the code, although MapOSErrorToSecureStorageError would turn -108
    // into 6, -25293 and -61 into 9, and -50 into 5.
    EXPECT_EQ(storage.SaveToUserStorage("Res", "Key", "secret", nullptr), 1);
    EXPECT_EQ(fake->Count("Create"), 0);
    EXPECT_EQ(fake->ItemCount(), 0u);
    ASSERT_FALSE(ingest_->records.empty());
    // The look-up that found no item is reported first, so the rule failure is the last record.
    EXPECT_EQ(ingest_->records.back(), c.report);
  }
  // A failing entry does not stop the others: every entry is tried.
  auto fake = std::make_shared<FakeKeychain>();
  DataStorage storage(fake);
  fake->SetAclEntries(3);
  fake->Script("ACLCopyContents", {-50});
  EXPECT_EQ(storage.SaveToUserStorage("Res", "Key", "secret", nullptr), 1);
  // With three entries and the first copy failing, all three are read but only the other two are
  // set. The save still fails as a whole.
  EXPECT_EQ(fake->Count("ACLCopyContents"), 3);
  EXPECT_EQ(fake->Count("ACLSetContents"), 2);

  // On an update the access of the item is copied; when that fails the save
  // gives 1 (the data was already replaced).
  fake_->Put(FakeDomain::kUser, "Res", "Key", "old");
  fake_->Script("ItemCopyAccess", {-25293});
  ingest_->records.clear();
  EXPECT_EQ(storage_.SaveToUserStorage("Res", "Key", "new", nullptr), 1);
  EXPECT_EQ(ingest_->records.back(), (StorageIngestRecord{"subtype", "", 5, 66, "-25293"}));
}

// Looks at the arguments of the last ACLSetContents call, where the prompt selector and the
// application list are set while the entry's description is carried over.
TEST_F(DataStorageTest, NewItemsTrustThisProgramWithThePromptSelector) {
  ASSERT_EQ(storage_.SaveToUserStorage("Res", "Key", "secret", nullptr), 0);
  const auto& set = fake_->LastAclSet();
  EXPECT_EQ(set.promptSelector, 0x40);
  EXPECT_EQ(set.description, "entry 1");  // each entry keeps its own description
  EXPECT_EQ(set.applications, DataStorage::TrustedApplications());
  // Without this check the comparison above would also pass if both lists were empty.
  ASSERT_FALSE(set.applications.empty());
}

// Many codes share one status, and the statuses expected by the other tests follow from this
// table: -25300 gives 8, -34 gives 6, -25302 gives 7, -61 and -25320 give 9. A positive code is
// covered too and gives 1.
TEST_F(DataStorageTest, KeychainResultCodesMapToStatuses) {
  const std::pair<int32_t, int> table[] = {
      {0, 0},       {-25300, 8},  {-25306, 8},  {-25303, 8},  {-67767, 5}, {-67766, 5}, {-67765, 5},
      {-67764, 5},  {-909, 5},    {-50, 5},     {-67735, 6},  {-67672, 6}, {-67597, 6}, {-67596, 6},
      {-25311, 6},  {-108, 6},    {-34, 6},     {-67726, 9},  {-25320, 9}, {-25309, 9}, {-25293, 9},
      {-25292, 9},  {-128, 9},    {-61, 9},     {-67594, 2},  {-25317, 3}, {-25316, 3}, {-25312, 7},
      {-25302, 7},  {-25301, 7},  {-1, 1},      {-25299, 1},  {-2070, 1},  {1, 1},
  };
  for (const auto& [code, status] : table)
    EXPECT_EQ(DataStorage::MapOSErrorToSecureStorageError(code), status) << code;
}

// The exception is for the code -25300 alone, not for status 8: -25303 maps to 8 as well and is
// still logged.
TEST_F(DataStorageTest, NotFoundIsTheOnlyMappedFailureWithoutALogLine) {
  zaruz::ruvodi::RuvodiLibFactory::Reset();  // the log file goes into this test's root
  DataStorage::MapOSErrorToSecureStorageError(-25300);
  DataStorage::MapOSErrorToSecureStorageError(-25303);
  DataStorage::MapOSErrorToSecureStorageError(-1);
  auto lines = zztest::LinesOf(root_.logs + "/RuvodiClient_default.log");
  int mapped = 0;
  for (const auto& line : lines)
    if (line.find("MapOSErrorToSecureStorageError") != std::string::npos) ++mapped;
  // Three codes were mapped and two lines are expected, those for -25303 and -1.
  EXPECT_EQ(mapped, 2);
  bool notFound = false, other = false;
  for (const auto& line : lines) {
    notFound |= line.find("Error data not found in data storage, error returned : -25303") != std::string::npos;
    other |= line.find("Error occurred in data storage, error returned : -1") != std::string::npos;
  }
  EXPECT_TRUE(notFound);
  EXPECT_TRUE(other);
}

// A failed item call leaves one record with the key, the operation and the code as text. The raw
// keychain code is reported, not the status it maps to.
TEST_F(DataStorageTest, FailedKeychainCallsAreReported) {
  std::string data;
  EXPECT_EQ(storage_.GetFromUserStorage("Res", "User DT", data, nullptr), 8);
  ASSERT_EQ(ingest_->records.size(), 1u);
  EXPECT_EQ(ingest_->records[0], (StorageIngestRecord{"item", "User DT", 2, 0, "-25300"}));

  // A save of a new item: the failed look-up, then the failed creation.
  ingest_->records.clear();
  fake_->Script("Create", {-25302});
  EXPECT_EQ(storage_.SaveToUserStorage("Res", "Username", "u", nullptr), 7);
  // Creating an item starts with a look-up, and its -25300 is reported even though finding nothing
  // is normal for a new item.
  EXPECT_EQ(ingest_->records, (std::vector<StorageIngestRecord>{{"item", "Username", 2, 0, "-25300"},
                                                                {"item", "Username", 1, 0, "-25302"}}));
  // An update and a delete that fail.
  fake_->Put(FakeDomain::kUser, "Res", "Password", "p");
  ingest_->records.clear();
  fake_->Script("Modify", {-34});
  EXPECT_EQ(storage_.SaveToUserStorage("Res", "Password", "q", nullptr), 6);
  fake_->Script("Delete", {-25320});
  EXPECT_EQ(storage_.DeleteFromUserStorage("Res", "Password"), 9);
  // The look-ups before the failed update and the failed delete succeed, so they add no record.
  // Neither failure removes the item, which is why the read below still finds it.
  EXPECT_EQ(ingest_->records, (std::vector<StorageIngestRecord>{{"item", "Password", 3, 0, "-34"},
                                                                {"item", "Password", 4, 0, "-25320"}}));
  // Successful calls are not reported.
  ingest_->records.clear();
  ASSERT_EQ(storage_.GetFromUserStorage("Res", "Password", data, nullptr), 0);
  EXPECT_TRUE(ingest_->records.empty());

  // A keychain that cannot be opened: access denied, reported as kind 5.
  fake_->Script("CopyDomainDefault", {-25294});
  // The failure comes before any item is looked up, so the record has no key and is the only one.
  EXPECT_EQ(storage_.GetFromUserStorage("Res", "Password", data, nullptr), 9);
  EXPECT_EQ(ingest_->records, (std::vector<StorageIngestRecord>{{"error", "", 5, 0, "-25294"}}));
}

// The routing marker in the machine-wide support folder of the test's root.
class DataStorageRoutingTest : public DataStorageTest {
 protected:
  // The base class runs first so that the sink is in place. The folder has to exist before a test
  // puts the marker in it, and the plain concatenation relies on support_ ending in a slash.
  void SetUp() override {
    DataStorageTest::SetUp();
    ASSERT_EQ(OSUtils::GetLocalSupportFolder(support_), 0);
    std::filesystem::create_directories(support_ + "DeploymentConfigs");
    marker_ = support_ + "DeploymentConfigs/KeychainRouteToRuvodiU.CONFIG";
  }
  void TearDown() override {
    // Gives up the shared RuvodiUCommands instance, so that a later test does not start with one
    // left over from a routed operation.
    RuvodiUCommands::ReleaseInstance();
    DataStorageTest::TearDown();
  }
  std::string support_, marker_;
};

TEST_F(DataStorageRoutingTest, AMarkerFileSendsEveryStoreToTheHelper) {
  // The write takes a path relative to the root, so the root and the slash after it are cut off:
  // with root /t/x, the path /t/x/a/b becomes a/b. The file is empty, as its presence alone
  // decides.
  root_.root.write(marker_.substr(root_.root.path().size() + 1), "");
  ASSERT_TRUE(IsKeychainRoutedToRuvodiU());
  std::string data = "kept";
  // 70 pairs and the empty names below would each give 5 if the argument checks ran. The expected
  // 4 shows that routing is decided before them.
  QueryPairs attributes(70, {"a", "b"});  // routed operations check nothing
  // No helper is installed: the helper cannot be asked.
  EXPECT_EQ(storage_.SaveToUserStorage("", "", "", &attributes), 4);
  EXPECT_EQ(storage_.GetFromDeviceStorage("Res", "Key", data, nullptr), 4);
  EXPECT_EQ(storage_.DeleteFromVDIStorage("Res", "Key"), 4);
  EXPECT_EQ(data, "kept");
  EXPECT_TRUE(fake_->Calls().empty());
  // Taken away, the next operation uses the keychain again.
  ASSERT_EQ(unlink(marker_.c_str()), 0);
  // The same storage object changes over, so the marker is looked for on each operation and not
  // remembered from construction.
  EXPECT_EQ(storage_.SaveToUserStorage("Res", "Key", "secret", nullptr), 0);
  EXPECT_FALSE(fake_->Calls().empty());
}

// Each case puts something at the marker's path that must not count as a marker; the save then has
// to reach the keychain as if nothing were there.
TEST_F(DataStorageRoutingTest, OnlyATrustedRegularFileRoutes) {
  std::string elsewhere = root_.root.write("elsewhere", "");
  struct Case {
    const char* what;
    // Returns void because ASSERT_EQ leaves its function with a plain return. A failed assertion
    // therefore ends only the lambda, not the test.
    std::function<void()> place;
  };
  const Case cases[] = {
      {"a folder", [&] { std::filesystem::create_directories(marker_); }},
      {"a link", [&] { ASSERT_EQ(symlink(elsewhere.c_str(), marker_.c_str()), 0); }},
      {"group-writable",
       [&] {
         root_.root.write(marker_.substr(root_.root.path().size() + 1), "");
         // Set explicitly because chmod is not subject to the umask. 0664 & 022 is 020, the group
         // write bit.
         chmod(marker_.c_str(), 0664);
       }},
      {"in a world-writable folder",
       [&] {
         root_.root.write(marker_.substr(root_.root.path().size() + 1), "");
         // The marker file itself is fine here, but anyone who can write to its folder could have
         // put it there.
         chmod((support_ + "DeploymentConfigs").c_str(), 0777);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.place();
    EXPECT_FALSE(IsKeychainRoutedToRuvodiU());
    auto fake = std::make_shared<FakeKeychain>();
    DataStorage storage(fake);
    EXPECT_EQ(storage.SaveToUserStorage("Res", "Key", "secret", nullptr), 0);
    EXPECT_TRUE(fake->Has(FakeDomain::kUser, "Res", "Key"));
    // Removes a folder as well as a file, and for a link the link itself, not its target. With the
    // mode reset below, each case starts from an absent marker in a folder of mode 0755.
    std::filesystem::remove_all(marker_);
    chmod((support_ + "DeploymentConfigs").c_str(), 0755);
  }
}

}  // namespace
