#include "testing/join/stats_service_setup.h"

#include "sek_sdk/src/facilities/stats_events/reporter/stats_collector.h"
#include "sek_sdk/src/facilities/stats_events/reporter/stats_collector_impl.h"
#include "sek_sdk/src/facilities/stats_events/reporter/stats_service_settings.h"
#include "sek_sdk/src/main/core/diag_uploader_service.h"
#include "sek_sdk/src/main/core/diagnostic_stats_bridge.h"
#include "sek_sdk/src/main/core/local_user_services.h"
#include "sek_sdk/src/main/core/rtc_globals.h"

namespace qovix {
namespace testing {
namespace {

rtc::LocalUserServices& savedServices() {
  static rtc::LocalUserServices* const kSaved = new rtc::LocalUserServices();
  return *kSaved;
}

}  // namespace

void installStatsService(const std::string& secret) {
  savedServices() = rtc::localUserServices();
  rtc::installDiagUploaderService();
  rtc::StatsReaders readers;
  readers.connection = rtc::readConnectionStats;
  rtc::installStatsCollector(readers);
  // What the application's enableStatsService and enableRemoteDumps set.
  rtc::StatsServiceSettings settings;
  settings.enabled = true;
  settings.secret = secret;
  settings.allowAudioDumps = true;
  rtc::setStatsServiceSettings(settings);
  rtc::RtcGlobals::instance().enableRemoteDumps(true);
}

void uninstallStatsService() {
  rtc::setStatsServiceSettings(rtc::StatsServiceSettings());
  rtc::RtcGlobals::instance().enableRemoteDumps(false);
  rtc::setStatsCollectorMaker(nullptr);
  rtc::setLocalUserServices(savedServices());
}

}  // namespace testing
}  // namespace qovix
