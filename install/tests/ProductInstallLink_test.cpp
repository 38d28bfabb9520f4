// The link that hands the messaging wrapper's messages to the product install
// managers: only to the attached manager of the asking context, and to
// nobody once the manager has detached (as it does before it is freed).

#include "install/ProductInstallLink.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/tests/support/FakeCatalogueServices.h"

namespace zzinstall {
namespace {

const zzapp::ApplicationContext* linkContext(int i) {
  return reinterpret_cast<const zzapp::ApplicationContext*>(static_cast<std::uintptr_t>(0x1000 * i));
}

void linkDeliver(const zzapp::ApplicationContext* context, const std::string& data) {
  ProductInstallLink::instance().withProductInstall(
      context, [&](zzapp::ProductInstallManager& m) { m.processAppsBLMsg(1, data); });
  ProductInstallLink::instance().withAsyncProductInstall(
      context, [&](zzapp::AsyncProductInstallManager& m) { m.handleProductDeploymentEvent(data); });
}

TEST(ProductInstallLinkTest, MessagesReachOnlyTheAttachedManagersOfTheirContext) {
  ProductInstallLink& link = ProductInstallLink::instance();
  auto manager = std::make_unique<zzapp::testing::FakeProductInstallManager>();
  auto async = std::make_unique<zzapp::testing::FakeAsyncProductInstallManager>();
  link.attach(linkContext(1), manager.get());
  link.attach(linkContext(1), async.get());

  linkDeliver(linkContext(1), "a");
  linkDeliver(linkContext(2), "foreign");
  // Another manager detaching leaves the attached ones in place.
  zzapp::testing::FakeProductInstallManager other;
  zzapp::testing::FakeAsyncProductInstallManager otherAsync;
  link.detach(&other);
  link.detach(&otherAsync);
  linkDeliver(linkContext(1), "b");

  link.detach(manager.get());
  link.detach(async.get());
  linkDeliver(linkContext(1), "late");
  EXPECT_EQ(manager->calls.list(),
            (std::vector<std::string>{"processAppsBLMsg(1,a)", "processAppsBLMsg(1,b)"}));
  EXPECT_EQ(async->calls.list(),
            (std::vector<std::string>{"handleProductDeploymentEvent(a)",
                                      "handleProductDeploymentEvent(b)"}));
  manager.reset();
  async.reset();
  linkDeliver(linkContext(1), "after free");  // reaches nobody (ASan would see it)
}

}  // namespace
}  // namespace zzinstall
