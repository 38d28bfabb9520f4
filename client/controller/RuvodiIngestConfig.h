#pragma once
// The two settings every library ingest event reports: the signed-in user's
// authId (from the profile JSON) and the operating mode the controller started
// ingest with. One process-wide record, created on first use and never
// replaced; any thread may read or write it.

#include <cstdint>
#include <mutex>
#include <string>

namespace zaruz::ruvodi::internal {

class RuvodiIngestConfig {
 public:
  static RuvodiIngestConfig& GetInstance();

  // Stores the profile's "authId" as text ("" when missing; numbers and
  // booleans in their text form). An empty text, one that does not parse, or
  // an authId that is an object or array changes nothing.
  void SetFromProfileJson(const std::string& profileJson);
  std::string GetAuthId();
  int32_t GetOperatingMode();
  void SetOperatingMode(int32_t mode);

  RuvodiIngestConfig(const RuvodiIngestConfig&) = delete;
  RuvodiIngestConfig& operator=(const RuvodiIngestConfig&) = delete;

 private:
  RuvodiIngestConfig() = default;

  std::mutex mutex_;
  std::string authId_;
  int32_t operatingMode_ = 0;
};

}  // namespace zaruz::ruvodi::internal
