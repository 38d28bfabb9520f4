// Which proxy each pair the installer is given belongs to, in the window and
// in the elevated child: every source of a pair, and the proxies it answers.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/ApplicationContext.h"
#include "app/gateways/ApplicationGatewayHost.h"
#include "app/gateways/ElevatedChildProxy.h"
#include "app/tests/support/ContextTestBed.h"
#include "core/CommandLineParser.h"
#include "platform/SystemProxy.h"
#include "testbed/ScopedEnv.h"

namespace zzapp {
namespace {

using zzplatform::ProxyServer;
using zzplatform::SystemProxy;
using zzapp::testing::ContextTestBed;

const char* const kUserProxy = "http://a.corp:3128";    // the window's http_proxy, with its pair
const char* const kSecureProxy = "http://b.corp:8080";  // the window's https_proxy, without
const char* const kRootProxy = "http://r.corp:3128";    // root's, with root's pair
const char* const kOther = "http://c.corp:3128";

ProxyServer Proxy(const std::string& text) {
  ProxyServer server;
  EXPECT_TRUE(SystemProxy::ParseProxyValue(text, &server)) << text;
  return server;
}

// The user of the pair the roads answer `proxy`'s 407 with, "" for none. The
// roads ask with the proxy as the process's setting names it, with the
// setting's own pair where it has one.
std::string Answer(const std::string& proxy) {
  zzplatform::SystemProxySettings settings;
  SystemProxy::GetSettings(&settings);
  ProxyServer asked = Proxy(proxy);
  for (const ProxyServer* named : {&settings.http, &settings.https}) {
    if (SystemProxy::SameProxy(*named, asked)) asked = *named;
  }
  zzplatform::ProxyCredentialPair pair;
  return SystemProxy::CredentialsFor(asked, &pair) ? pair.user : "";
}

bool PreInitialize(ApplicationContext* context, const std::vector<std::string>& args) {
  std::vector<const char*> argv = {"Install"};
  for (const std::string& a : args) argv.push_back(a.c_str());
  return context->preInitialize(static_cast<int>(argv.size()), argv.data());
}

class ProxyPairBindingTest : public ::testing::Test {
 protected:
  void TearDown() override {
    SystemProxy::ClearFixedSettingsForTesting();
    SystemProxy::ForgetEnteredCredentials();
  }
  zztestbed::ScopedEnv desktop_{"XDG_CURRENT_DESKTOP", nullptr};
  zztestbed::ScopedEnv http_{"http_proxy", "http://a-own:pa@a.corp:3128"};
  zztestbed::ScopedEnv https_{"https_proxy", kSecureProxy};
  zztestbed::ScopedEnv upperHttp_{"HTTP_PROXY", nullptr};
  zztestbed::ScopedEnv upperHttps_{"HTTPS_PROXY", nullptr};
  zztestbed::ScopedEnv noProxy_{"no_proxy", nullptr};
};

// The window: the pair of the user's setting belongs to the proxy it is
// written in; one typed at the start-up or remembered to the proxy the
// system gives for the workflow service (here the https one). Each proxy
// handed to the child goes with its own pair.
TEST_F(ProxyPairBindingTest, TheWindowsPairs) {
  struct Row {
    const char* source;
    bool typed;
    bool remember;
  } rows[] = {{"setting", false, false}, {"typed at the start-up", true, false},
              {"remembered", true, true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.source);
    SystemProxy::ForgetEnteredCredentials();
    ContextTestBed bed;
    bed.fakes->workflowServiceUrl = "https://workflow.example";
    ApplicationContext* context = bed.makeContext();
    ASSERT_TRUE(PreInitialize(context, {}));
    if (row.typed) {
      // The dialog names the proxy the typed pair then answers.
      EXPECT_EQ(context->proxyForPrompt(), kSecureProxy);
      context->setProxyCredentials({"typed", "t", row.remember});
    }
    EXPECT_EQ(context->getProxyCredentials().proxy, row.typed ? kSecureProxy : "");

    EXPECT_EQ(Answer(kUserProxy), "a-own");
    EXPECT_EQ(Answer(kSecureProxy), row.typed ? "typed" : "");
    EXPECT_EQ(Answer(kOther), "");

    ApplicationGatewayHost host(*context);
    const std::vector<ProxyCredentials> handed = host.handedOverProxyCredentials();
    ASSERT_EQ(handed.size(), 2u);
    EXPECT_EQ(handed[0].proxy, kUserProxy);
    EXPECT_EQ(handed[0].userName, "a-own");
    EXPECT_FALSE(handed[0].remember);
    EXPECT_EQ(handed[1].proxy, kSecureProxy);
    EXPECT_EQ(handed[1].userName, row.typed ? "typed" : "");
    EXPECT_EQ(handed[1].remember, row.remember);

    // The pair typed at the child's prompt comes back with the child's
    // proxy: it replaces none of the window's own.
    host.setProxyCredentials({"child", "c", false, kUserProxy});
    host.setProxyCredentials({"child", "c", false, kOther});
    EXPECT_EQ(Answer(kUserProxy), "a-own");
    EXPECT_EQ(Answer(kSecureProxy), row.typed ? "typed" : "");
    EXPECT_EQ(Answer(kOther), "child");
    EXPECT_EQ(context->getProxyCredentials().userName, row.typed ? "typed" : "");
  }
}

// A pair typed at the prompt that a proxy's 407 led to answers that proxy,
// in a user's run and in a root run that is not a child, whichever proxy
// the workflow service goes through.
TEST_F(ProxyPairBindingTest, APromptsPairAnswersTheProxyThatAsked) {
  for (const uid_t euid : {uid_t{1000}, uid_t{0}}) {
    SCOPED_TRACE(euid);
    SystemProxy::ForgetEnteredCredentials();
    ContextTestBed bed;
    bed.fakes->euid = euid;
    bed.fakes->workflowServiceUrl = "https://workflow.example";
    ApplicationContext* context = bed.makeContext();
    ASSERT_TRUE(PreInitialize(context, {}));
    ASSERT_FALSE(context->isChild());
    // A road met the http proxy's 407 (not the workflow service's proxy):
    // the dialog names that proxy, and the pair typed there answers it.
    EXPECT_EQ(Answer(kUserProxy), "a-own");
    EXPECT_EQ(context->proxyForPrompt(), kUserProxy);
    context->setProxyCredentials({"typed", "t", false});
    EXPECT_EQ(context->getProxyCredentials().proxy, kUserProxy);
    EXPECT_EQ(Answer(kUserProxy), "typed");
    EXPECT_EQ(Answer(kSecureProxy), "");
  }
}

// The window's dialog at a web view's refusal names the proxy that refused
// when the view knows it, and the pair typed there answers that proxy alone;
// anything but a proxy's identity falls back to the start-up's rule.
TEST_F(ProxyPairBindingTest, ThePairTypedAtAViewsRefusalAnswersTheProxyThatRefused) {
  const struct {
    const char* named;
    const char* prompted;  // and the proxy the typed pair answers
  } rows[] = {
      {kOther, kOther},
      {"", kSecureProxy},
      {"http://u:p@c.corp:3128", kSecureProxy},
      {"http://c.corp:3128/path", kSecureProxy},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.named);
    SystemProxy::ForgetEnteredCredentials();
    ContextTestBed bed;
    bed.fakes->workflowServiceUrl = "https://workflow.example";
    ApplicationContext* context = bed.makeContext();
    ASSERT_TRUE(PreInitialize(context, {}));
    EXPECT_EQ(context->proxyForPrompt(row.named), row.prompted);
    context->setProxyCredentials({"typed", "t", false});
    EXPECT_EQ(context->getProxyCredentials().proxy, row.prompted);
    EXPECT_EQ(Answer(row.prompted), "typed");
    EXPECT_EQ(Answer(kUserProxy), "a-own");
    EXPECT_EQ(Answer(std::string(row.prompted) == kOther ? kSecureProxy : kOther), "");
  }
}

// The child: a handed-over pair answers only the proxy named with it, one
// without a valid proxy answers none; what the user types at its prompt
// answers the proxy that asked. Where root's configuration names the proxy,
// handed-over pairs are not used, root's own pair answers, and a typed one
// after it.
TEST_F(ProxyPairBindingTest, TheChildsPairs) {
  struct Row {
    const char* source;
    const char* rootProxy;  // root's http_proxy line, "" for none
    const char* handedProxy;  // the proxy the parent names with its pair
    const char* askedBefore;  // a proxy whose 407 the roads met before the hand-over, "" none
    const char* asking;       // the proxy whose 407 led to the prompt, "" none
    // Whom each proxy is answered with, after the hand-over and any prompt.
    const char* user;
    const char* secure;
    const char* root;
  } rows[] = {
      {"handed over with its proxy", "", kUserProxy, "", "", "handed", "", ""},
      {"handed over for the other one", "", kSecureProxy, "", "", "", "handed", ""},
      {"handed over without a proxy", "", "", "", "", "", "", ""},
      {"handed over without a proxy after a proxy asked", "", "", kUserProxy, "", "", "", ""},
      {"handed over with credentials in the proxy", "", "http://u:p@a.corp:3128", "", "", "", "",
       ""},
      {"handed over without a port", "", "http://a.corp", "", "", "", "", ""},
      {"typed at the prompt", "", kUserProxy, "", kSecureProxy, "handed", "typed", ""},
      {"root's own", "http://root:rp@r.corp:3128", kRootProxy, "", "", "", "", "root"},
      {"root's own, the child's proxy asking first", "http://root:rp@r.corp:3128", kRootProxy,
       kRootProxy, "", "", "", "root"},
      {"typed at root's prompt", "http://r.corp:3128", kRootProxy, "", kRootProxy, "", "",
       "typed"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.source);
    SystemProxy::ForgetEnteredCredentials();
    ContextTestBed bed;
    bed.fakes->euid = 0;
    ApplicationContext* context = bed.makeContext();
    ASSERT_TRUE(PreInitialize(context, {"--pipename=p", std::string("--httpProxy=") + kUserProxy,
                                        std::string("--httpsProxy=") + kSecureProxy}));
    {
      zztestbed::ScopedEnv rootLine("http_proxy", *row.rootProxy ? row.rootProxy : nullptr);
      zztestbed::ScopedEnv rootSecure("https_proxy", nullptr);
      ApplyElevatedChildProxy(context->commandLine());
    }
    EXPECT_EQ(ElevatedChildProxyIsRoots(), *row.rootProxy != '\0');
    // A pair for the user's proxies is still to come over the channel; for
    // root's own proxy none can come, and nothing waits for one.
    EXPECT_EQ(SystemProxy::ExpectsEnteredCredentials(Proxy(kUserProxy)), *row.rootProxy == '\0');
    EXPECT_FALSE(SystemProxy::ExpectsEnteredCredentials(Proxy(kRootProxy)));
    if (*row.askedBefore && *row.rootProxy) {
      // Root's pair answers at once where root names the proxy.
      EXPECT_EQ(Answer(row.askedBefore), row.root);
    } else if (*row.askedBefore) {
      // The user's proxy asked (its answer would wait for the hand-over).
      SystemProxy::NoteAskingProxy(Proxy(row.askedBefore));
    }
    ApplicationGatewayHost host(*context);
    host.setProxyCredentials({"handed", "h", false, row.handedProxy});
    // The parent's word for the proxies it holds no pair for.
    host.setProxyCredentials({"", "", false, kUserProxy});
    host.setProxyCredentials({"", "", false, kSecureProxy});
    if (*row.asking) {
      // The roads met that proxy's 407 and the prompt names it; another
      // proxy's 407 while the user types changes nothing: the typed pair
      // answers the proxy the dialog named.
      Answer(row.asking);
      EXPECT_EQ(context->proxyForPrompt(), row.asking);
      Answer(kOther);
      context->setProxyCredentials({"typed", "t", false});
      EXPECT_EQ(context->getProxyCredentials().proxy, row.asking);
    }
    EXPECT_EQ(Answer(kUserProxy), row.user);
    EXPECT_EQ(Answer(kSecureProxy), row.secure);
    EXPECT_EQ(Answer(kRootProxy), row.root);
    SystemProxy::ClearFixedSettingsForTesting();
  }
  // Back to a child without root's lines.
  zztestbed::ScopedEnv noRoot("http_proxy", nullptr);
  zztestbed::ScopedEnv noRootSecure("https_proxy", nullptr);
  zevozo::CommandLineParser none;
  ApplyElevatedChildProxy(none);
}

// Root's lines that name the very proxy the window holds a pair for, however
// written, without a pair of their own: the window's pair answers it, and a
// demand before the hand-over waits for it. Root's own pair comes first; a
// proxy that differs in scheme, host or port gets nothing and waits for
// nothing (the child asks for it).
TEST_F(ProxyPairBindingTest, TheWindowsPairAnswersTheSameProxyWhereRootNamesIt) {
  struct Row {
    const char* name;
    const char* rootHttp;   // root's http_proxy, "" for none
    const char* rootHttps;  // root's https_proxy, "" for none
    const char* handed;     // the window's proxy: its option and the proxy of its pair
    bool secureOption;      // handed over as --httpsProxy
    const char* asked;      // the proxy as root's lines name it, whose 407 the roads meet
    const char* answer;     // the user of the pair that answers it, "" none
  } rows[] = {
      {"as written", "http://r.corp:3128", "", "http://r.corp:3128", false, "http://r.corp:3128",
       "window"},
      {"http's default port", "http://r.corp", "", "http://r.corp:80", false, "http://r.corp",
       "window"},
      {"a line without a scheme", "r.corp", "", "http://r.corp:80", false, "http://r.corp:80",
       "window"},
      {"https's default port", "", "https://r.corp", "https://r.corp:443", true, "https://r.corp",
       "window"},
      {"SOCKS's default port", "", "socks5h://r.corp", "socks5h://r.corp:1080", true,
       "socks5h://r.corp", "window"},
      {"the host's case", "http://Proxy.R.Corp:3128", "", "http://proxy.r.corp:3128", false,
       "http://Proxy.R.Corp:3128", "window"},
      {"handed over for the other scheme", "", "http://r.corp:3128", "http://r.corp:3128", false,
       "http://r.corp:3128", "window"},
      {"root's own pair first", "http://root:rp@r.corp:3128", "", "http://r.corp:3128", false,
       "http://r.corp:3128", "root"},
      {"another host", "http://r.corp:3128", "", "http://s.corp:3128", false,
       "http://r.corp:3128", ""},
      {"another port", "http://r.corp", "", "http://r.corp:8080", false, "http://r.corp", ""},
      {"a port that is another scheme's default", "http://r.corp", "", "http://r.corp:443", false,
       "http://r.corp", ""},
      {"another scheme", "", "https://r.corp:3128", "http://r.corp:3128", true,
       "https://r.corp:3128", ""},
      {"another SOCKS version", "", "socks5://r.corp", "socks5h://r.corp:1080", true,
       "socks5://r.corp", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SystemProxy::ForgetEnteredCredentials();
    ContextTestBed bed;
    bed.fakes->euid = 0;
    ApplicationContext* context = bed.makeContext();
    const std::string option =
        std::string(row.secureOption ? "--httpsProxy=" : "--httpProxy=") + row.handed;
    ASSERT_TRUE(PreInitialize(context, {"--pipename=p", option}));
    {
      zztestbed::ScopedEnv rootLine("http_proxy", *row.rootHttp ? row.rootHttp : nullptr);
      zztestbed::ScopedEnv rootSecure("https_proxy", *row.rootHttps ? row.rootHttps : nullptr);
      ApplyElevatedChildProxy(context->commandLine());
    }
    ASSERT_TRUE(ElevatedChildProxyIsRoots());
    // Until the channel brings the window's pair, the proxy's demand waits
    // for it only where that pair will answer it.
    const bool windows = std::string(row.answer) == "window";
    EXPECT_EQ(SystemProxy::ExpectsEnteredCredentials(Proxy(row.asked)), windows);
    EXPECT_EQ(ElevatedChildProxyTakesHandedOverPair(Proxy(row.handed)), windows);
    ApplicationGatewayHost host(*context);
    host.setProxyCredentials({"window", "w", false, row.handed});
    EXPECT_FALSE(SystemProxy::ExpectsEnteredCredentials(Proxy(row.asked)));
    EXPECT_EQ(Answer(row.asked), row.answer);
    // The pair stays the window's: the child's own records are untouched,
    // and one typed at the child's prompt comes before it.
    EXPECT_EQ(context->getProxyCredentials().userName, "");
    if (windows) {
      EXPECT_EQ(context->proxyForPrompt(), Proxy(row.asked).url());
      context->setProxyCredentials({"typed", "t", false});
      EXPECT_EQ(Answer(row.asked), "typed");
    }
    SystemProxy::ClearFixedSettingsForTesting();
  }
  // The window holds no pair for root's proxy: the wait ends, nothing answers.
  SystemProxy::ForgetEnteredCredentials();
  ContextTestBed bed;
  bed.fakes->euid = 0;
  ApplicationContext* context = bed.makeContext();
  ASSERT_TRUE(PreInitialize(context, {"--pipename=p", "--httpProxy=http://r.corp:3128"}));
  {
    zztestbed::ScopedEnv rootLine("http_proxy", "http://r.corp:3128");
    zztestbed::ScopedEnv rootSecure("https_proxy", nullptr);
    ApplyElevatedChildProxy(context->commandLine());
  }
  EXPECT_TRUE(SystemProxy::ExpectsEnteredCredentials(Proxy("http://r.corp:3128")));
  ApplicationGatewayHost host(*context);
  host.setProxyCredentials({"", "", false, "http://r.corp:3128"});
  EXPECT_FALSE(SystemProxy::ExpectsEnteredCredentials(Proxy("http://r.corp:3128")));
  EXPECT_EQ(Answer("http://r.corp:3128"), "");
  SystemProxy::ClearFixedSettingsForTesting();
  zztestbed::ScopedEnv noRoot("http_proxy", nullptr);
  zztestbed::ScopedEnv noRootSecure("https_proxy", nullptr);
  zevozo::CommandLineParser none;
  ApplyElevatedChildProxy(none);
}

}  // namespace
}  // namespace zzapp
