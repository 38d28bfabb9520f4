#include "client/identity/LibraryIdentityConnector.h"

#include <mutex>

#include "client/controller/RuvodiLibFactory.h"
#include "client/identity/DOVConnector.h"

namespace zaruz::ruvodi::internal {

namespace {

struct LibraryIdentityConnectorSlot {
  std::mutex mutex;
  IdentityConnectorMaker maker;
};

LibraryIdentityConnectorSlot& libraryIdentityConnectorSlot() {
  static auto* slot = new LibraryIdentityConnectorSlot();  // used by late request threads too
  return *slot;
}

}  // namespace

std::unique_ptr<IdentityMgtSystemConnector> MakeLibraryIdentityConnector() {
  IdentityConnectorMaker maker;
  {
    std::lock_guard<std::mutex> lock(libraryIdentityConnectorSlot().mutex);
    maker = libraryIdentityConnectorSlot().maker;
  }
  if (maker) return maker();
  // The factory's maker, so that a connector a test installs there is the one
  // the housekeeping talks to as well.
  return RuvodiLibFactory::MakeIdentityConnector("", "", "");
}

void InstallLibraryIdentityConnectorMaker(IdentityConnectorMaker maker) {
  std::lock_guard<std::mutex> lock(libraryIdentityConnectorSlot().mutex);
  libraryIdentityConnectorSlot().maker = std::move(maker);
}

}  // namespace zaruz::ruvodi::internal
