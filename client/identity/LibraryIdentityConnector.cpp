#include "client/identity/LibraryIdentityConnector.h"

#include <mutex>

#if __has_include("client/identity/DOVConnector.cpp")
#include "client/controller/RuvodiLibFactory.h"
#include "client/identity/DOVConnector.h"
#define ZZ_CLIENT_HAS_DOV_CONNECTOR 1
#endif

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
#ifdef ZZ_CLIENT_HAS_DOV_CONNECTOR
  return RuvodiLibFactory::MakeDOVConnector("", "", "");
#else
  return nullptr;
#endif
}

void InstallLibraryIdentityConnectorMaker(IdentityConnectorMaker maker) {
  std::lock_guard<std::mutex> lock(libraryIdentityConnectorSlot().mutex);
  libraryIdentityConnectorSlot().maker = std::move(maker);
}

}  // namespace zaruz::ruvodi::internal
