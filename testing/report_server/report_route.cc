#include "testing/report_server/report_route.h"

#include "sek_sdk/src/facilities/pravik/report_service_host.h"
#include "sek_sdk/src/main/base_context/base_context.h"
#include "sek_sdk/src/utils/net/deployment/deployment_settings.h"

namespace qovix {
namespace testing {

ReportRoute::ReportRoute(const ReportServer& server) {
  commons::DeploymentSettings settings = commons::DeploymentSettings::current();
  settings.reportServers = {"127.0.0.1"};
  commons::DeploymentSettings::install(settings);
  const uint16_t port = server.port();
  base::BaseContext::setReportServiceAdjusterForTesting(
      [this, port](rtc::ReportServiceHost::Env* env) {
        auto* factory = static_cast<commons::LinkFactory*>(env->linkFactory);
        links_ = std::make_unique<LoopbackTransportMaker>(factory, &link_events_);
        env->transportMaker = links_.get();
        env->serverPort = port;
      });
}

ReportRoute::~ReportRoute() { base::BaseContext::setReportServiceAdjusterForTesting(nullptr); }

}  // namespace testing
}  // namespace qovix
