#include "sek_sdk/src/facilities/stats_events/reporter/stats_collector.h"

#include "sek_sdk/src/utils/object/maker_slot.h"

namespace qovix {
namespace rtc {

namespace {

std::shared_ptr<StatsCollector> makeInert() { return std::make_shared<InertStatsCollector>(); }

commons::MakerSlot<std::shared_ptr<StatsCollector>()>& collectorMakers() {
  static commons::MakerSlot<std::shared_ptr<StatsCollector>()> slot(&makeInert);
  return slot;
}

commons::MakerSlot<std::unique_ptr<IStatsObserver>(IReportService*, IConfigService*)>&
counterReporterMakers() {
  static commons::MakerSlot<std::unique_ptr<IStatsObserver>(IReportService*, IConfigService*)> slot;
  return slot;
}

}  // namespace

void setStatsCollectorMaker(StatsCollectorMaker maker) {
  collectorMakers().install(std::move(maker));
}

std::shared_ptr<StatsCollector> makeStatsCollector() { return collectorMakers().make(); }

bool statsCollectorMakerInstalled() { return collectorMakers().installed(); }

void setCounterReporterMaker(CounterReporterMaker maker) {
  counterReporterMakers().install(std::move(maker));
}

std::unique_ptr<IStatsObserver> makeCounterReporter(IReportService* report_service,
                                                    IConfigService* config_service) {
  return counterReporterMakers().make(report_service, config_service);
}

bool counterReporterMakerInstalled() { return counterReporterMakers().installed(); }

}  // namespace rtc
}  // namespace qovix
