// A small installer for the elevation tests: the application context with its
// real message gateway and helper tool, and nothing else.
//
// Parent (no --pipename=): starts the elevated child through the helper,
// sends the proxy data and the desktop application's version "7.7.7", waits
// for the child's answer "ack-7.7.7" and writes "<report>" (below) to
// $ZZ_ELEVATION_REPORT; exit 0 when the child answered.
// Child (--pipename=): sets up its gateway, answers the version, waits for
// the channel's end and writes its report to <root>/child-report.txt.
// Report lines: uid, session, install-helper channel, proxy user, whether the
// proxy password arrived intact, the gateway's failure suffix.

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "app/ApplicationContext.h"
#include "app/ports/MessageGatewayPort.h"
#include "platform/RootPrefix.h"
#include "testbed/Eventually.h"

namespace {

const char* const kPassword = "pa ss<&>word";

bool waitFor(zzapp::ApplicationContext& context, const std::string& version) {
  bool arrived = false;
  zztestbed::eventually(
      [&] {
        arrived = context.ruvVersion() == version;
        // The channel ended: nothing more will come.
        return arrived || context.messageGateway()->getConnectionState() == zzapp::kGatewayInactive;
      },
      std::chrono::seconds(30));
  return arrived;
}

void report(const std::string& path, zzapp::ApplicationContext& context) {
  const zzapp::ProxyCredentials proxy = context.getProxyCredentials();
  std::ofstream out(path);
  out << "uid=" << ::getuid() << "\n"
      << "session=" << context.sessionGuid() << "\n"
      << "helperChannel=" << context.installHelperPipeName() << "\n"
      << "proxyUser=" << proxy.userName << "\n"
      << "proxyPasswordIntact=" << (proxy.password == kPassword ? "yes" : "no") << "\n"
      << "failure=" << context.messageGateway()->getFailureSuffix() << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  zzapp::ApplicationContext* context = zzapp::ApplicationContext::getInstance();
  if (!context->preInitialize(argc, argv)) return 3;
  std::vector<std::string> arguments(argv + 1, argv + argc);
  int status = 0;
  if (context->isChild()) {
    if (!context->initialize(argc, argv)) {
      zzapp::ApplicationContext::shutdown();
      return 4;
    }
    if (waitFor(*context, "7.7.7")) context->messageGateway()->setRuvVersion("ack-7.7.7");
    context->messageGateway()->waitForChannelEnd();
    report(zzplatform::UnderRoot("/child-report.txt"), *context);
  } else {
    zzapp::MessageGateway* gateway = context->messageGateway();
    if (!gateway->InitMessageGateway(arguments)) {
      status = 5;
    } else {
      zztestbed::eventually(
          [&] { return gateway->getConnectionState() != zzapp::kGatewayConnecting; },
          std::chrono::seconds(60));
      // A pair goes to the child only with the proxy it belongs to.
      context->setProxyCredentials({"proxy-user", kPassword, true, "http://127.0.0.1:3128"});
      gateway->sendProxyData();
      gateway->setRuvVersion("7.7.7");
      status = waitFor(*context, "ack-7.7.7") ? 0 : 6;
    }
    if (const char* path = std::getenv("ZZ_ELEVATION_REPORT")) report(path, *context);
  }
  zzapp::ApplicationContext::shutdown();
  return status;
}
