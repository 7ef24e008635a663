#include "sek_sdk/src/facilities/stats_events/reporter/process_report_sinks.h"

#include <utility>

#include "sek_sdk/src/utils/object/maker_slot.h"

namespace qovix {
namespace rtc {
namespace {

commons::MakerSlot<std::shared_ptr<StatsCollector>()>& collectorView() {
  static commons::MakerSlot<std::shared_ptr<StatsCollector>()> slot;
  return slot;
}

commons::MakerSlot<std::shared_ptr<ReportEventListeners>()>& listenersView() {
  static commons::MakerSlot<std::shared_ptr<ReportEventListeners>()> slot;
  return slot;
}

}  // namespace

void setProcessReportSinks(ProcessReportSinks sinks) {
  collectorView().install(std::move(sinks.collector));
  listenersView().install(std::move(sinks.listeners));
}

std::shared_ptr<StatsCollector> processStatsCollector() { return collectorView().make(); }

std::shared_ptr<ReportEventListeners> processReportEventListeners() {
  return listenersView().make();
}

}  // namespace rtc
}  // namespace qovix
