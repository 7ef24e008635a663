#include "sek_sdk/src/facilities/stats_events/dispatch/rtc_stats_reporter.h"

#include <utility>

#include "sek_sdk/src/utils/thread/base_worker.h"

namespace qovix {
namespace rtc {
namespace {

// Runs `task` on the list's worker and waits (inline without a worker).
void onWorker(const std::shared_ptr<commons::BaseWorker>& worker,
              const std::function<void()>& task) {
  if (!worker) {
    task();
    return;
  }
  worker->syncCall(QOVIX_FROM_HERE, [&task] {
    task();
    return 0;
  });
}

}  // namespace

void RtcStatsReporter::PostStats(StatsReporterList& list, const StatsBundle& snapshot) {
  onWorker(list.worker_, [&] {
    for (const auto& reporter : list.owned_) reporter->OnStats(snapshot);
    // A reporter may remove itself while it handles the snapshot.
    const std::set<IStatsObserver*> registered = list.registered_;
    for (IStatsObserver* reporter : registered) {
      if (list.registered_.count(reporter) != 0) reporter->OnStats(snapshot);
    }
  });
}

void RtcStatsReporter::AddReporter(StatsReporterList& list, IStatsObserver* reporter) {
  if (reporter == nullptr) return;
  onWorker(list.worker_, [&] { list.registered_.insert(reporter); });
}

void RtcStatsReporter::RemoveReporter(StatsReporterList& list, IStatsObserver* reporter) {
  onWorker(list.worker_, [&] { list.registered_.erase(reporter); });
}

void RtcStatsReporter::AddOwnedReporter(StatsReporterList& list,
                                        std::shared_ptr<IStatsObserver> reporter) {
  if (!reporter) return;
  onWorker(list.worker_, [&] { list.owned_.push_back(std::move(reporter)); });
}

}  // namespace rtc
}  // namespace qovix
