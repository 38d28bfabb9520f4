#pragma once
// The base of the library's principal records: who wrote the stored record
// and when (milliseconds since the epoch).

#include <cstdint>
#include <string>

namespace zaruz::ruvodi::internal {

class PrincipalEntity {
 public:
  PrincipalEntity(std::string creatorId, uint64_t creationTimestamp, uint64_t modificationTimestamp)
      : creatorId_(std::move(creatorId)),
        creationTimestamp_(creationTimestamp),
        modificationTimestamp_(modificationTimestamp) {}
  virtual ~PrincipalEntity() = default;

  const std::string& GetCreatorId() const { return creatorId_; }
  uint64_t GetCreationTimestamp() const { return creationTimestamp_; }
  uint64_t GetModificationTimestamp() const { return modificationTimestamp_; }

 private:
  std::string creatorId_;
  uint64_t creationTimestamp_;
  uint64_t modificationTimestamp_;
};

}  // namespace zaruz::ruvodi::internal
