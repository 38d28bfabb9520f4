#pragma once
// Device tokens for the tests: three Base64URL parts, the payload the given
// text; nothing is signed (the library never checks the signature).

#include <string>

#include "client/platform/EncodingUtils.h"

namespace zztest {

inline std::string DeviceTokenWithPayload(const std::string& payload) {
  zaruz::ruvodi::internal::EncodingUtils coder;
  auto part = [&coder](const std::string& text) {
    return coder.Base64UrlEncode(reinterpret_cast<const unsigned char*>(text.data()), text.size(), false);
  };
  return part(R"({"alg":"RS256"})") + "." + part(payload) + "." + part("signature");
}

// A token whose payload names the user (and a fixed id, device and client).
inline std::string DeviceTokenForUser(const std::string& userId) {
  return DeviceTokenWithPayload(R"({"id":"tok-1","user_id":")" + userId +
                                R"(","device_id":"dev-1","client_id":"client-1"})");
}

}  // namespace zztest
