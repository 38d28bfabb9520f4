/*
 * Produces random identifiers, preferring a UUID and falling back to a shuffled alphabet when the
 * source returns 1 or an empty text.
 */
#include "client/platform/RandomId.h"

#include <random>

#include "client/platform/OSUtils.h"

namespace zaruz::ruvodi::internal {

std::string GenerateRandomId(UuidSource source) {
  std::string uuid;
  if ((source ? source : &OSUtils::GenerateUUID)(uuid) != 1 && !uuid.empty()) return uuid;

  std::string alphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  std::random_device device("/dev/urandom");
  std::mt19937 generator(device());
  // Written out: std::shuffle's algorithm is not fixed by the standard.
  for (size_t i = 0; i + 1 < alphabet.size(); ++i) {
    // Drawing from i onwards leaves the places before i settled, so the shuffle swaps characters
    // and never duplicates one.
    std::uniform_int_distribution<size_t> pick(i, alphabet.size() - 1);
    std::swap(alphabet[i], alphabet[pick(generator)]);
  }
  return alphabet.substr(0, 36);
}

void GenerateRequestId(std::string& id) { id = "Req-Id-" + GenerateRandomId(); }

}  // namespace zaruz::ruvodi::internal
