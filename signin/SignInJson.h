#pragma once
// The JSON reading the sign-in front end shares: answers and workflow texts
// come from services and the library, so nothing here throws.

#include <json/json.h>

#include <string>

namespace zzsignin {

// False for empty text or text that is not JSON.
bool ParseSignInJson(const std::string& text, Json::Value& root);
// The member's text; "" when the value is no object or the member no text.
std::string SignInJsonText(const Json::Value& object, const char* key);
// Compact JSON text.
std::string WriteSignInJson(const Json::Value& value);

}  // namespace zzsignin
