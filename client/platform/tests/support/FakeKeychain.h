#pragma once
// A keychain for the storage tests: items in memory per preference domain,
// every call counted, and results and delays played as scripted. A scripted
// result is used once, in order, by the next call of its name (the call then
// does nothing else); with none left the call behaves as a keychain would.
// A scripted find delay moves the given clock forwards during the find.
//
// Call names: "CopyDomainDefault", "Unlock", "Lock", "Find", "Create",
// "Modify", "Delete", "ItemCopyAccess", "AccessCreate", "AccessCopyACLList",
// "ACLCopyContents", "ACLSetContents".

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "client/platform/KeychainApi.h"
#include "client/platform/LibraryClock.h"

namespace zztest {

class FakeKeychain : public zaruz::ruvodi::internal::IKeychainApi {
 public:
  using Domain = zaruz::ruvodi::internal::KeychainPreferenceDomain;

  explicit FakeKeychain(zaruz::ruvodi::internal::ManualClock* clock = nullptr) : clock_(clock) {}

  // A scripted result that lets its call behave as a keychain would.
  static constexpr int32_t kPass = INT32_MIN;

  void Script(const std::string& call, std::initializer_list<int32_t> results);
  void ScriptFindDelays(std::initializer_list<int64_t> millis);
  // Entries of every access (the access-control loop runs once per entry).
  void SetAclEntries(int count) { aclEntries_ = count; }

  int Count(const std::string& call) const;
  // Every call in order, as "<name>" or "<name> <account>" for the item calls.
  const std::vector<std::string>& Calls() const { return calls_; }
  // Stored items; Put stores one directly.
  bool Has(Domain domain, const std::string& service, const std::string& account) const;
  std::string Data(Domain domain, const std::string& service, const std::string& account) const;
  void Put(Domain domain, const std::string& service, const std::string& account, const std::string& data);
  size_t ItemCount() const { return items_.size(); }
  // What the last ACLSetContents wrote.
  const AclContents& LastAclSet() const { return lastAclSet_; }

  int32_t CopyDomainDefault(Domain domain, std::unique_ptr<Keychain>* keychain) override;
  int32_t Unlock(Keychain& keychain) override;
  int32_t Lock(Keychain& keychain) override;
  int32_t FindGenericPassword(Keychain& keychain, const std::string& service, const std::string& account,
                              std::string* data, std::unique_ptr<Item>* item) override;
  int32_t ItemCreate(Keychain& keychain, const ItemAttributes& attributes, const std::string& data,
                     Access& access) override;
  int32_t ItemModifyAttributesAndData(Item& item, const ItemAttributes& attributes,
                                      const std::string& data) override;
  int32_t ItemDelete(Item& item) override;
  int32_t ItemCopyAccess(Item& item, std::unique_ptr<Access>* access) override;
  int32_t AccessCreate(const std::string& description, std::unique_ptr<Access>* access) override;
  int32_t AccessCopyACLList(Access& access, std::vector<std::unique_ptr<AclEntry>>* entries) override;
  int32_t ACLCopyContents(AclEntry& entry, AclContents* contents) override;
  int32_t ACLSetContents(AclEntry& entry, const AclContents& contents) override;

 private:
  using Key = std::tuple<Domain, std::string, std::string>;
  // Counts the call; true with *result set when a scripted result is due.
  bool Scripted(const std::string& call, const std::string& account, int32_t* result);

  zaruz::ruvodi::internal::ManualClock* clock_;
  std::map<std::string, std::deque<int32_t>> scripts_;
  std::deque<int64_t> findDelays_;
  std::map<std::string, int> counts_;
  std::vector<std::string> calls_;
  std::map<Key, std::string> items_;
  int aclEntries_ = 2;
  AclContents lastAclSet_;
};

}  // namespace zztest
