#pragma once
// The process-wide session id: a random id, "." and the milliseconds since
// the epoch when it was made (about 50 characters). It lasts until
// ReleaseInstance (the library reset); the next GetInstance makes a new one.
// Log records, the "X-Session-Id" header and ingest events carry it.

#include <memory>
#include <string>

namespace zaruz::ruvodi::internal {

class SessionIdentifier {
 public:
  // Shared: a holder in use stays valid across a release.
  static std::shared_ptr<SessionIdentifier> GetInstance();
  static bool ReleaseInstance();

  std::string GetSessionId() const { return id_; }

  explicit SessionIdentifier(std::string id) : id_(std::move(id)) {}

 private:
  const std::string id_;
};

}  // namespace zaruz::ruvodi::internal
