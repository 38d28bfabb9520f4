#pragma once
// The library configured against the stand-in workflow service: starts the
// service on the scripted server and hands the library a configuration
// (client "library-client", production) whose workflow-service URL is the
// server's loopback address. No proxy variables while it lives; the library
// is reset when it goes.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "client/controller/RuvodiLibFactory.h"
#include "testbed/ScopedEnv.h"
#include "testbed/WorkflowServiceStandIn.h"

namespace zztest {

class WorkflowServiceLibrary {
 public:
  WorkflowServiceLibrary() {
    for (const char* name : {"http_proxy", "HTTP_PROXY", "no_proxy", "NO_PROXY", "all_proxy", "ALL_PROXY"})
      env_.push_back(std::make_unique<zztestbed::ScopedEnv>(name, nullptr));
  }
  ~WorkflowServiceLibrary() { zaruz::ruvodi::RuvodiLibFactory::Reset(); }
  WorkflowServiceLibrary(const WorkflowServiceLibrary&) = delete;
  WorkflowServiceLibrary& operator=(const WorkflowServiceLibrary&) = delete;

  // Use with ASSERT_NO_FATAL_FAILURE.
  void start(const zztestbed::WorkflowServiceAnswers& answers = zztestbed::WorkflowServiceAnswers()) {
    ASSERT_TRUE(server.start(zztestbed::WorkflowServiceScript(answers))) << server.error();
    zaruz::ruvodi::internal::EndpointBaseUrls urls;
    ASSERT_TRUE(urls.Set(zaruz::ruvodi::internal::EndpointKind::kWorkflowService, 5, server.url("")));
    zaruz::ruvodi::RuvodiLibFactory::SetLibConfig(std::make_unique<zaruz::ruvodi::RuvodiLibConfig>(
        "library-client", "secret", "openid", "ZadarizizoInstaller1", "2.7.0.15", "profile", "NAMED_USER_ONLINE",
        "1.27.0.11", "MAC", "14.2.0", 5, urls));
  }

  zztestbed::ScriptedHttpServer server;

 private:
  std::vector<std::unique_ptr<zztestbed::ScopedEnv>> env_;
};

}  // namespace zztest
