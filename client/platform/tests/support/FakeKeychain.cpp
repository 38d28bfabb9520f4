/*
 * Acts as a keychain on a map from domain, service and account to data. The API methods go through
 * Scripted before their own work: it counts and logs the call and may hand back a result to return
 * at once. Otherwise they work on items_ or fill their outputs. Keychain and item handles carry
 * only parts of the key, so a later call looks its entry up again. The static_casts rely on the
 * handles having been made by this same fake.
 */
#include "client/platform/tests/support/FakeKeychain.h"

namespace zztest {

namespace {

using zaruz::ruvodi::internal::IKeychainApi;
using zaruz::ruvodi::internal::kKeychainDuplicateItem;
using zaruz::ruvodi::internal::kKeychainItemNotFound;
using zaruz::ruvodi::internal::kKeychainSuccess;

struct FakeKeychainHandle : IKeychainApi::Keychain {
  explicit FakeKeychainHandle(FakeKeychain::Domain d) : domain(d) {}
  FakeKeychain::Domain domain;
};

// Names an item by its key and holds no data, so it can outlive the entry: after a delete or a
// rename it still names the old key.
struct FakeKeychainItemRef : IKeychainApi::Item {
  FakeKeychainItemRef(FakeKeychain::Domain d, std::string s, std::string a)
      : domain(d), service(std::move(s)), account(std::move(a)) {}
  FakeKeychain::Domain domain;
  std::string service;
  std::string account;
};

struct FakeKeychainAccess : IKeychainApi::Access {};

struct FakeKeychainAclEntry : IKeychainApi::AclEntry {
  explicit FakeKeychainAclEntry(int i) : index(i) {}
  int index;
};

}  // namespace

// Appends to what is already queued. Script("Find", {kPass, kKeychainItemNotFound}) lets the first
// find look in items_ and makes the second one fail.
void FakeKeychain::Script(const std::string& call, std::initializer_list<int32_t> results) {
  for (int32_t r : results) scripts_[call].push_back(r);
}

void FakeKeychain::ScriptFindDelays(std::initializer_list<int64_t> millis) {
  for (int64_t m : millis) findDelays_.push_back(m);
}

int FakeKeychain::Count(const std::string& call) const {
  auto it = counts_.find(call);
  return it == counts_.end() ? 0 : it->second;
}

bool FakeKeychain::Has(Domain domain, const std::string& service, const std::string& account) const {
  return items_.count(Key{domain, service, account}) != 0;
}

std::string FakeKeychain::Data(Domain domain, const std::string& service, const std::string& account) const {
  auto it = items_.find(Key{domain, service, account});
  return it == items_.end() ? std::string() : it->second;
}

// Bypasses Scripted, so it shows up in neither Count nor Calls, and replaces existing data where
// ItemCreate would report a duplicate.
void FakeKeychain::Put(Domain domain, const std::string& service, const std::string& account,
                       const std::string& data) {
  items_[Key{domain, service, account}] = data;
}

bool FakeKeychain::Scripted(const std::string& call, const std::string& account, int32_t* result) {
  ++counts_[call];
  calls_.push_back(account.empty() ? call : call + " " + account);
  auto it = scripts_.find(call);
  if (it == scripts_.end() || it->second.empty()) return false;
  *result = it->second.front();
  it->second.pop_front();
  // kPass is used up like other results, but the false tells the caller to go on and ignore
  // *result.
  return *result != kPass;
}

int32_t FakeKeychain::CopyDomainDefault(Domain domain, std::unique_ptr<Keychain>* keychain) {
  int32_t result = 0;
  if (Scripted("CopyDomainDefault", "", &result)) return result;
  *keychain = std::make_unique<FakeKeychainHandle>(domain);
  return kKeychainSuccess;
}

// No lock state is kept: finds and changes work whether or not this was called, and a test sees
// the call only in the counts and the log.
int32_t FakeKeychain::Unlock(Keychain&) {
  int32_t result = 0;
  return Scripted("Unlock", "", &result) ? result : kKeychainSuccess;
}

int32_t FakeKeychain::Lock(Keychain&) {
  int32_t result = 0;
  return Scripted("Lock", "", &result) ? result : kKeychainSuccess;
}

int32_t FakeKeychain::FindGenericPassword(Keychain& keychain, const std::string& service,
                                          const std::string& account, std::string* data,
                                          std::unique_ptr<Item>* item) {
  // One delay is used per find, before the scripted result is taken, so a find scripted to fail
  // can be slow too. Delays {0, 500} move the clock by 500 ms during the second find.
  if (!findDelays_.empty()) {
    if (clock_) clock_->Advance(findDelays_.front());
    findDelays_.pop_front();
  }
  int32_t result = 0;
  if (Scripted("Find", account, &result)) return result;
  Domain domain = static_cast<FakeKeychainHandle&>(keychain).domain;
  auto it = items_.find(Key{domain, service, account});
  if (it == items_.end()) return kKeychainItemNotFound;
  if (data) *data = it->second;
  if (item) *item = std::make_unique<FakeKeychainItemRef>(domain, service, account);
  return kKeychainSuccess;
}

int32_t FakeKeychain::ItemCreate(Keychain& keychain, const ItemAttributes& attributes,
                                 const std::string& data, Access&) {
  int32_t result = 0;
  if (Scripted("Create", attributes.account, &result)) return result;
  Key key{static_cast<FakeKeychainHandle&>(keychain).domain, attributes.service, attributes.account};
  if (items_.count(key)) return kKeychainDuplicateItem;
  items_[key] = data;
  return kKeychainSuccess;
}

int32_t FakeKeychain::ItemModifyAttributesAndData(Item& item, const ItemAttributes& attributes,
                                                  const std::string& data) {
  auto& ref = static_cast<FakeKeychainItemRef&>(item);
  int32_t result = 0;
  if (Scripted("Modify", ref.account, &result)) return result;
  // Erasing comes first: the attributes may rename the item, and with an unchanged key the
  // opposite order would remove the data just stored.
  items_.erase(Key{ref.domain, ref.service, ref.account});
  items_[Key{ref.domain, attributes.service, attributes.account}] = data;
  return kKeychainSuccess;
}

int32_t FakeKeychain::ItemDelete(Item& item) {
  auto& ref = static_cast<FakeKeychainItemRef&>(item);
  int32_t result = 0;
  if (Scripted("Delete", ref.account, &result)) return result;
  // erase returns 0 or 1, so deleting twice through one reference gives kKeychainItemNotFound the
  // second time.
  return items_.erase(Key{ref.domain, ref.service, ref.account}) ? kKeychainSuccess : kKeychainItemNotFound;
}

int32_t FakeKeychain::ItemCopyAccess(Item&, std::unique_ptr<Access>* access) {
  int32_t result = 0;
  if (Scripted("ItemCopyAccess", "", &result)) return result;
  *access = std::make_unique<FakeKeychainAccess>();
  return kKeychainSuccess;
}

int32_t FakeKeychain::AccessCreate(const std::string&, std::unique_ptr<Access>* access) {
  int32_t result = 0;
  if (Scripted("AccessCreate", "", &result)) return result;
  *access = std::make_unique<FakeKeychainAccess>();
  return kKeychainSuccess;
}

int32_t FakeKeychain::AccessCopyACLList(Access&, std::vector<std::unique_ptr<AclEntry>>* entries) {
  int32_t result = 0;
  if (Scripted("AccessCopyACLList", "", &result)) return result;
  entries->clear();
  for (int i = 0; i < aclEntries_; ++i) entries->push_back(std::make_unique<FakeKeychainAclEntry>(i));
  return kKeychainSuccess;
}

int32_t FakeKeychain::ACLCopyContents(AclEntry& entry, AclContents* contents) {
  int32_t result = 0;
  if (Scripted("ACLCopyContents", "", &result)) return result;
  contents->applications = {"/Applications/Self.app"};
  // With the default of two entries the descriptions are "entry 0" and "entry 1", so the entries
  // can be told apart by their contents.
  contents->description = "entry " + std::to_string(static_cast<FakeKeychainAclEntry&>(entry).index);
  contents->promptSelector = 0;
  return kKeychainSuccess;
}

int32_t FakeKeychain::ACLSetContents(AclEntry&, const AclContents& contents) {
  int32_t result = 0;
  if (Scripted("ACLSetContents", "", &result)) return result;
  lastAclSet_ = contents;
  return kKeychainSuccess;
}

}  // namespace zztest
