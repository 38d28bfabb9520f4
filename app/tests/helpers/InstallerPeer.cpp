// The other process of the two-process tests of the application core. It
// writes what it saw to standard output, one "name=value" or call per line.
//
//   zz_installer_peer newcomer <product code> <open wait ms>
//     A second installer on the other-installer channel, which waits that
//     long for the holder's channel: prints the calls its hooks received
//     ("terminate", "error81", "view(..)", "event(..)") once it has decided,
//     or after a minute more.
//   zz_installer_peer child --pipename=<name> --pid=<parent pid>
//     An elevated child's message gateway (its parent check passes): waits for
//     the parent's hand-over (the status record), a minute at most, and
//     prints the session, the proxy user and the status record text.
// The waits are a loaded machine's: they end only a run that went wrong.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/gateways/ChannelMessageGateway.h"
#include "app/gateways/ChannelOtherInstallerHandler.h"
#include "app/tests/support/FakeGatewayHost.h"
#include "app/tests/support/RecordingCalls.h"
#include "testbed/Eventually.h"

namespace {

using zzapp::testing::RecordingCalls;

int runNewcomer(const std::string& prodCode, int openMs) {
  auto calls = std::make_shared<RecordingCalls>();
  zzapp::OtherInstallerHooks h;
  h.prodCode = [prodCode] { return prodCode; };
  h.waitTimeText = [] { return std::string("30"); };
  h.pageName = [] { return std::string("WELCOME_SCREEN"); };
  h.progress = [] { return 3; };
  h.terminate = [calls] { calls->record("terminate"); };
  h.raiseLockError = [calls] { calls->record("error81"); };
  h.sendViewCommand = [calls](const std::string& c) { calls->record("view(" + c + ")"); };
  h.bringToFront = [calls] { calls->record("front"); };
  h.sendEvent = [calls](const std::string& value, const zzapp::ParamMap& params) {
    calls->record("event(" + value + "," + zzapp::testing::joinParams(params) + ")");
  };
  h.runningInstallerNames = [] { return std::string("Installer"); };
  h.newcomerOpenMs = openMs;
  {
    zzapp::ChannelOtherInstallerHandler newcomer(h);
    newcomer.start(zzapp::kOtherInstallerNewcomer);
    zztestbed::eventually([&] { return calls->count("terminate") + calls->count("error81") > 0; },
                          std::chrono::milliseconds(openMs) + std::chrono::seconds(60));
  }
  for (const std::string& call : calls->list()) std::printf("%s\n", call.c_str());
  return 0;
}

int runChild(const std::vector<std::string>& arguments) {
  zzapp::testing::FakeGatewayHost host;
  host.root = host.child = true;
  zzapp::GatewaySettings settings;
  settings.openTimeoutMs = 60000;
  settings.pollMs = 10;
  settings.checkParentExecutable = [](pid_t) { return true; };
  zzapp::ChannelMessageGateway gateway(host, settings);
  if (!gateway.InitMessageGateway(arguments)) return 2;
  const bool handed =
      zztestbed::eventually([&] { return host.records.count("status(") > 0; }, std::chrono::seconds(60));
  std::printf("session=%s\nproxyUser=%s\n", host.sessionGuid().c_str(),
              host.proxyCredentials().userName.c_str());
  for (const std::string& record : host.records.list()) std::printf("%s\n", record.c_str());
  std::fflush(stdout);
  // The run ends here: the gateway's worker stops.
  host.stopRequested = true;
  return handed ? 0 : 3;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 3 && args[0] == "newcomer") return runNewcomer(args[1], std::atoi(args[2].c_str()));
  if (!args.empty() && args[0] == "child") return runChild({args.begin() + 1, args.end()});
  std::fprintf(stderr,
               "usage: zz_installer_peer newcomer <code> <open wait ms> | child <gateway arguments>\n");
  return 64;
}
