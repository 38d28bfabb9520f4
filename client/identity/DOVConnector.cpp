/*
 * Keeps the tokens, profiles and throttle states that the connectors of one process share, and
 * refuses requests that repeat too often. The tables form a chain: a device token leads to a
 * refresh token, the refresh token is the key of an access-token entry, and that access token is
 * the key of a profile. Lookups copy entries out under the table's mutex and leave freshness to
 * the caller, who compares the expiry with NowMillis. The throttle gate stands apart from the
 * chain, with a table keyed by a hash of the request's values.
 */
#include "client/identity/DOVConnector.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "client/identity/DovThrottlingConfig.h"
#include "client/identity/ThrottledRequestState.h"
#include "client/platform/LibraryClock.h"
#include "client/platform/LogCall.h"

namespace zaruz::ruvodi::internal {

namespace {

constexpr char kDOVConnectorComponent[] = "DOVConnector";
// The refusal line of ThrottleRequest is logged under this name, so it is filed apart from the
// cache lines of the same class.
constexpr char kDOVConnectorGateComponent[] = "RuvodiCommonLib";

struct DOVConnectorAccessEntry {
  std::string accessToken;
  std::string tokenResponse;
  uint64_t expiry = 0;
};

struct DOVConnectorProfileEntry {
  std::string profile;
  uint64_t expiry = 0;
};

// The process-wide tables. Never destroyed: a request thread still running
// at exit must not meet a destroyed map.
struct DOVConnectorTables {
  std::mutex refreshMutex;
  std::map<std::string, std::string> refreshTokens;
  std::mutex accessMutex;
  std::map<std::string, DOVConnectorAccessEntry> accessTokens;
  std::mutex profileMutex;
  std::map<std::string, DOVConnectorProfileEntry> profiles;
  std::mutex throttleMutex;
  std::map<std::string, std::shared_ptr<ThrottledRequestState>> throttleStates;
};

DOVConnectorTables& DOVConnectorTablesInstance() {
  // Initialisation of a function-local static is thread-safe, so threads racing on first use get
  // the same tables.
  static DOVConnectorTables* tables = new DOVConnectorTables;
  return *tables;
}

// The refresh-token key is the whole (client id, secret, scope, device token)
// tuple, each value prefixed by its length: values run together ("ab"+"c" and
// "a"+"bc") or a hash collision must never hand one user's tokens to another.
std::string DOVConnectorRefreshKey(const DOVConnectorConfig& settings, const std::string& deviceToken) {
  std::string key;
  for (const std::string* value : {&settings.client_id, &settings.client_secret, &settings.scope, &deviceToken}) {
    // The values "ab", "c", "", "d" give "2:ab1:c0:1:d", while "a", "bc", "", "d" give
    // "1:a2:bc0:1:d".
    key += std::to_string(value->size());
    key += ':';
    key += *value;
  }
  return key;
}

// FNV-1a: stable within the process, which is all a request key needs.
uint64_t DOVConnectorHash64(const std::string& text) {
  uint64_t hash = 14695981039346656037ULL;
  // Reading the bytes as unsigned keeps those above 127 from being sign-extended into the upper
  // bits of the hash.
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 1099511628211ULL;
  }
  return hash;
}

}  // namespace

DOVConnector::DOVConnector(std::unique_ptr<DOVConnectorConfig> config)
    : IdentityMgtSystemConnector(std::move(config)) {}

DOVConnector::~DOVConnector() = default;

void DOVConnector::SetThrottling(bool enabled) { throttlingEnabled_ = enabled; }

void DOVConnector::ClearCaches() { ClearAllTables(); }

// Each mutex is released before the next is taken, so the lock order cannot be broken here. The
// clearing is not one atomic step: another thread may save into a table already emptied while a
// later one is still being cleared.
void DOVConnector::ClearAllTables() {
  DOVConnectorTables& t = DOVConnectorTablesInstance();
  {
    std::lock_guard<std::mutex> lock(t.refreshMutex);
    t.refreshTokens.clear();
  }
  {
    std::lock_guard<std::mutex> lock(t.accessMutex);
    t.accessTokens.clear();
  }
  {
    std::lock_guard<std::mutex> lock(t.profileMutex);
    t.profiles.clear();
  }
  std::lock_guard<std::mutex> lock(t.throttleMutex);
  t.throttleStates.clear();
}

uint64_t DOVConnector::NowMillis() {
  // The clamp comes before the cast because a negative time such as -1 would turn into
  // 18446744073709551615, and every cached entry would look expired.
  return static_cast<uint64_t>(std::max<int64_t>(0, LibraryClock::Current().WallMillis()));
}

std::string DOVConnector::GetRefreshToken(const DOVConnectorConfig& settings, const std::string& deviceToken) {
  DOVConnectorTables& t = DOVConnectorTablesInstance();
  const std::string key = DOVConnectorRefreshKey(settings, deviceToken);
  std::lock_guard<std::mutex> lock(t.refreshMutex);
  auto it = t.refreshTokens.find(key);
  return it == t.refreshTokens.end() ? std::string() : it->second;
}

void DOVConnector::SaveRefreshToken(const DOVConnectorConfig& settings, const std::string& deviceToken,
                                    const std::string& refreshToken) {
  DOVConnectorTables& t = DOVConnectorTablesInstance();
  const std::string key = DOVConnectorRefreshKey(settings, deviceToken);
  std::lock_guard<std::mutex> lock(t.refreshMutex);
  t.refreshTokens[key] = refreshToken;
}

void DOVConnector::RemoveRefreshToken(const DOVConnectorConfig& settings, const std::string& deviceToken) {
  DOVConnectorTables& t = DOVConnectorTablesInstance();
  const std::string key = DOVConnectorRefreshKey(settings, deviceToken);
  std::lock_guard<std::mutex> lock(t.refreshMutex);
  auto it = t.refreshTokens.find(key);
  if (it == t.refreshTokens.end()) return;
  // The access-token entry goes first because its key is the text stored in this node; after the
  // erase below, the iterator could no longer be read.
  RemoveAccessToken(it->second);  // refresh-token mutex before access-token mutex
  t.refreshTokens.erase(it);
}

void DOVConnector::GetAccessTokenFromMap(const std::string& refreshToken, std::string& accessToken,
                                         uint64_t& expiry, std::string& tokenResponse) {
  DOVConnectorTables& t = DOVConnectorTablesInstance();
  std::lock_guard<std::mutex> lock(t.accessMutex);
  auto it = t.accessTokens.find(refreshToken);
  if (it != t.accessTokens.end()) {
    accessToken = it->second.accessToken;
    expiry = it->second.expiry;
    tokenResponse = it->second.tokenResponse;
    RuvodiLog(kDOVConnectorComponent, kLogDebug, "", "%s - Access token found in cache", "GetAccessTokenFromMap");
  } else {
    // Clearing the outputs keeps a caller's earlier values from passing as a cached token. Expiry
    // 0 is never greater than now, so a miss also fails the freshness test.
    accessToken.clear();
    expiry = 0;
    tokenResponse.clear();
    RuvodiLog(kDOVConnectorComponent, kLogDebug, "", "%s - Access token not found in cache",
              "GetAccessTokenFromMap");
  }
}

void DOVConnector::SaveAccessToken(const std::string& refreshToken, const std::string& accessToken,
                                   uint64_t expiry, const std::string& tokenResponse) {
  DOVConnectorTables& t = DOVConnectorTablesInstance();
  std::lock_guard<std::mutex> lock(t.accessMutex);
  // The braces follow the member order of the entry, token answer before expiry, which differs
  // from the parameter order.
  t.accessTokens[refreshToken] = DOVConnectorAccessEntry{accessToken, tokenResponse, expiry};
}

void DOVConnector::RemoveAccessToken(const std::string& refreshToken) {
  DOVConnectorTables& t = DOVConnectorTablesInstance();
  std::lock_guard<std::mutex> lock(t.accessMutex);
  t.accessTokens.erase(refreshToken);
}

bool DOVConnector::GetDOVProfileFromMap(const std::string& accessToken, std::string& profile, uint64_t& expiry) {
  DOVConnectorTables& t = DOVConnectorTablesInstance();
  std::lock_guard<std::mutex> lock(t.profileMutex);
  auto it = t.profiles.find(accessToken);
  // The result tells a miss from a stored empty profile, which the text alone could not do.
  if (it == t.profiles.end()) {
    profile.clear();
    expiry = 0;
    RuvodiLog(kDOVConnectorComponent, kLogDebug, "", "%s - DOV Profile not found in cache", "GetDOVProfileFromMap");
    return false;
  }
  profile = it->second.profile;
  expiry = it->second.expiry;
  RuvodiLog(kDOVConnectorComponent, kLogDebug, "", "%s - DOV Profile found in cache", "GetDOVProfileFromMap");
  return true;
}

void DOVConnector::SaveProfile(const std::string& accessToken, const std::string& profile, uint64_t expiry) {
  DOVConnectorTables& t = DOVConnectorTablesInstance();
  std::lock_guard<std::mutex> lock(t.profileMutex);
  t.profiles[accessToken] = DOVConnectorProfileEntry{profile, expiry};
}

void DOVConnector::RemoveProfile(const std::string& accessToken) {
  DOVConnectorTables& t = DOVConnectorTablesInstance();
  std::lock_guard<std::mutex> lock(t.profileMutex);
  t.profiles.erase(accessToken);
}

size_t DOVConnector::ThrottleStateCount() {
  DOVConnectorTables& t = DOVConnectorTablesInstance();
  std::lock_guard<std::mutex> lock(t.throttleMutex);
  return t.throttleStates.size();
}

// The bars mark where values end: "ab", "c" joins to "|ab|c|" and "a", "bc" to "|a|bc|". Hashing
// also means that the refusal line of ThrottleRequest prints a number and not the joined values.
std::string DOVConnector::MakeRequestKey(const std::vector<std::string>& values) {
  std::string joined = "|";
  for (const std::string& value : values) {
    joined += value;
    joined += '|';
  }
  return std::to_string(DOVConnectorHash64(joined));
}

DOVConnectorStatus DOVConnector::ThrottleRequest(const std::string& requestKey, int kind) {
  if (!throttlingEnabled_) return DOV_SUCCESS;
  bool allowed = true;
  {
    DOVConnectorTables& t = DOVConnectorTablesInstance();
    std::lock_guard<std::mutex> lock(t.throttleMutex);
    // For a new key, operator[] inserts a null pointer, and the reference lets the assignment
    // below fill that slot. The first request of a key therefore passes without a check; from the
    // second on, the state is judged.
    std::shared_ptr<ThrottledRequestState>& state = t.throttleStates[requestKey];
    if (!state) {
      state = std::make_shared<ThrottledRequestState>(requestKey, kind);
    } else {
      const DovThrottlingConfig& settings = DovThrottlingConfig::GetInstance();
      ThrottlingConfig entry;
      // The limits follow the kind passed with this call; a kind outside the three named ones gets
      // the fallback limits.
      switch (kind) {
        case kThrottleProfile:
          entry = settings.GetProfileConfig();
          break;
        case kThrottleAccessToken:
          entry = settings.GetAccessTokenConfig();
          break;
        case kThrottleContinueToken:
          entry = settings.GetContinueTokenConfig();
          break;
        default:
          entry = settings.GetFallbackConfig();
          break;
      }
      // The table's mutex is still held here, so two threads sending the same request are judged
      // one after the other against the same state.
      allowed = ValidateNextRequest(*state, entry);
    }
  }
  if (allowed) return DOV_SUCCESS;
  RuvodiLog(kDOVConnectorGateComponent, kLogError, "",
            "%s : Error returned %d: Too many similar request for same request key: %s Type: %d", "ThrottleRequest",
            static_cast<int>(DOV_THROTTLED), requestKey.c_str(), kind);
  return DOV_THROTTLED;
}

}  // namespace zaruz::ruvodi::internal
