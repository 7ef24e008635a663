#include "testing/report_server/report_stand_in_links.h"

#include "sek_sdk/src/facilities/pravik/report_service_host.h"
#include "sek_sdk/src/main/base_context.h"
#include "sek_sdk/src/main/config/deployment_settings.h"
#include "sek_sdk/src/utils/net/link/link_factory.h"

namespace qovix {
namespace testing {

ReportStandInLinks::ReportStandInLinks(uint16_t port) {
  commons::DeploymentSettings settings = commons::DeploymentSettings::current();
  settings.reportServers = {"127.0.0.1"};
  commons::DeploymentSettings::install(settings);
  base::BaseContext::setReportServiceAdjusterForTesting(
      [this, port](rtc::ReportServiceHost::Env* env) {
        auto* factory = static_cast<commons::LinkFactory*>(env->linkFactory);
        links_ = std::make_unique<LoopbackTransportMaker>(factory, &link_events_);
        env->transportMaker = links_.get();
        env->serverPort = port;
      });
}

ReportStandInLinks::~ReportStandInLinks() {
  base::BaseContext::setReportServiceAdjusterForTesting(nullptr);
}

}  // namespace testing
}  // namespace qovix
