#include "sek_sdk/src/facilities/stats_events/reporter/rtc_event_reporter_pravik.h"

#include <chrono>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include "sek_sdk/src/facilities/miscellaneous/config_service.h"
#include "sek_sdk/src/facilities/stats_events/reporter/report_event_info.h"
#include "sek_sdk/src/facilities/stats_events/reporter/report_id_tables.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/runtime/utilities_context.h"
#include "sek_sdk/src/utils/sync/thread_annotations.h"
#include "sek_sdk/src/utils/thread/base_worker.h"
#include "sek_sdk/src/utils/thread/thread_pool.h"

namespace qovix {
namespace rtc {

namespace {

constexpr char kTag[] = "[RERA]";

std::shared_ptr<commons::BaseWorker> processMajorWorker() {
  commons::UtilitiesContext* context = commons::utilitiesContext();
  if (context == nullptr || !context->threadPool) return nullptr;
  return context->threadPool->majorWorker();
}

// One event handed to the worker. The producer's record stays valid while
// `event` is set: a producer that stops waiting clears it under the lock,
// which it can only take once a running task is done with the record.
struct PendingEvent {
  commons::Mutex mutex;
  const ReportEventInfo* event GUARDED_BY(mutex) = nullptr;
};

}  // namespace

// Major worker.
class EventReporterPravik::Core {
 public:
  Core(IReportService* sink, IConfigService* config, const EventReporterSettings& settings)
      : sink_(sink), config_(config), settings_(settings) {
    spaces_.max_load_factor(1.0F);
  }

  void start(const std::shared_ptr<Core>& self) {
    if (config_ == nullptr) return;
    ReloadRules();
    std::weak_ptr<Core> weak = self;
    observer_id_ = config_->registerObserver([weak] {
      if (std::shared_ptr<Core> core = weak.lock()) core->ReloadRules();
    });
  }

  void close() {
    if (closed_) return;
    closed_ = true;
    if (config_ != nullptr && observer_id_ != 0) config_->unregisterObserver(observer_id_);
    observer_id_ = 0;
    spaces_.clear();
    use_order_.clear();
  }

  void ReloadRules() {  // NOLINT(readability-identifier-naming)
    if (closed_ || config_ == nullptr) return;
    rule_document_ = config_->getTdsValue(kRulePlan, 0, kRuleKey);
    // An empty document leaves the existing spaces as they are.
    if (rule_document_.empty()) return;
    for (auto& entry : spaces_) ApplyRules(entry.first);
  }

  void handleEvent(const ReportEventInfo* event) {
    if (closed_) return;
    if (event == nullptr) {
      commons::log(commons::kLogWarning, "%s: event to report is null", kTag);
      return;
    }
    auto found = spaces_.find(event->spaceId);
    if (found == spaces_.end()) {
      found = createSpace(event->spaceId);
    } else {
      use_order_.splice(use_order_.begin(), use_order_, found->second.use);
    }
    // An id without a rule gets the built-in rule and no sink: it is
    // recorded, not reported.
    EventRule& rule = found->second.rules[event->id];
    // Only a window reads the clock.
    const ReportRule& in_force = rule.rule();
    const bool timed =
        in_force.active && in_force.report_count != 0 && in_force.report_interval != 0;
    rule.Apply(event, timed ? now() : 0);
  }

  size_t spaceCount() const { return spaces_.size(); }
  const EventRule* ruleOf(int64_t space_id, int32_t event_id) const {
    auto space = spaces_.find(space_id);
    if (space == spaces_.end()) return nullptr;
    auto rule = space->second.rules.find(event_id);
    return rule == space->second.rules.end() ? nullptr : &rule->second;
  }

 private:
  using RuleTable = std::unordered_map<int32_t, EventRule>;
  struct Space {
    RuleTable rules;
    std::list<int64_t>::iterator use;  // its place in use_order_
  };
  using SpaceTable = std::unordered_map<int64_t, Space>;

  SpaceTable::iterator createSpace(int64_t space_id) {
    if (settings_.max_spaces > 0 && spaces_.size() >= settings_.max_spaces) {
      const int64_t oldest = use_order_.back();
      commons::log(commons::kLogInfo, "%s: dropping least recently used space id:%lld", kTag,
                   static_cast<long long>(oldest));
      use_order_.pop_back();
      spaces_.erase(oldest);
    }
    commons::log(commons::kLogInfo, "%s: initialize event rule for space id:%lld", kTag,
                 static_cast<long long>(space_id));
    use_order_.push_front(space_id);
    auto inserted = spaces_.emplace(space_id, Space{RuleTable(), use_order_.begin()}).first;
    inserted->second.rules.max_load_factor(1.0F);
    ApplyRules(space_id);
    for (auto& rule : inserted->second.rules) rule.second.setSink(sink_);
    return inserted;
  }

  void ApplyRules(int64_t space_id) {  // NOLINT(readability-identifier-naming)
    commons::log(commons::kLogDebug, "%s: apply rule to space ID:%lld", kTag,
                 static_cast<long long>(space_id));
    auto space = spaces_.find(space_id);
    if (space == spaces_.end()) {
      commons::log(commons::kLogWarning, "%s: rule list for space ID:%lld not found", kTag,
                   static_cast<long long>(space_id));
      return;
    }
    ApplyDefaultRule(space_id);
    RuleTable& rules = space->second.rules;
    const auto parsed = ReportRuleBuilder::Parse(rule_document_, true);
    auto global = parsed.find(kGlobalRuleId);
    if (global != parsed.end()) {
      for (const auto& supported : supportedEventTable()) {
        rules[supported.first].SetRule(global->second);
      }
    }
    for (const auto& entry : parsed) {
      if (entry.first == kGlobalRuleId) continue;
      // A rule a later document brings into an existing space reports like
      // the space's first rules; only ids no document named stay unsent.
      EventRule& rule = rules[entry.first];
      rule.SetRule(entry.second);
      rule.setSink(sink_);
    }
  }

  void ApplyDefaultRule(int64_t space_id) {  // NOLINT(readability-identifier-naming)
    commons::log(commons::kLogDebug, "%s: apply default rule (always allow to report)", kTag);
    auto space = spaces_.find(space_id);
    if (space == spaces_.end()) {
      commons::log(commons::kLogWarning,
                   "%s: apply default rule failed due to space id not exist:%lld", kTag,
                   static_cast<long long>(space_id));
      return;
    }
    for (const auto& supported : supportedEventTable()) {
      space->second.rules[supported.first].SetRule(defaultRule());
    }
  }

  int64_t now() const {
    if (settings_.monotonic_ms) return settings_.monotonic_ms();
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }

  IReportService* const sink_;
  IConfigService* const config_;
  const EventReporterSettings settings_;
  SpaceTable spaces_;
  std::list<int64_t> use_order_;  // most recently used first
  uint64_t observer_id_ = 0;
  std::string rule_document_;
  bool closed_ = false;
};

EventReporterPravik::EventReporterPravik(IReportService* sink, IConfigService* config,
                                         std::shared_ptr<commons::BaseWorker> worker,
                                         const EventReporterSettings& settings)
    : worker_(worker ? std::move(worker) : processMajorWorker()),
      core_(std::make_shared<Core>(sink, config, settings)),
      event_wait_ms_(settings.event_wait_ms) {
  std::shared_ptr<Core> core = core_;
  if (!worker_) return;
  worker_->syncCall(QOVIX_FROM_HERE, [core] {
    core->start(core);
    return 0;
  });
}

EventReporterPravik::~EventReporterPravik() {
  std::shared_ptr<Core> core = core_;
  if (worker_) {
    commons::SyncCallResult result = worker_->syncCall(QOVIX_FROM_HERE, [core] {
      core->close();
      return 0;
    });
    if (result.ran()) return;
  }
  // The worker is gone: nothing else can run on the core now.
  core->close();
}

void EventReporterPravik::OnEvent(const ReportEventInfo* event) {
  if (event == nullptr) {
    commons::log(commons::kLogInfo, "%s: event to report is null", kTag);
    return;
  }
  if (!worker_) {
    dropped_events_.fetch_add(1);
    return;
  }
  // The call hooks notify on the worker itself: judged right here.
  commons::WorkerThreadContext* here = commons::currentWorker();
  if (here != nullptr && here->worker == worker_.get()) {
    core_->handleEvent(event);
    return;
  }
  auto pending = std::make_shared<PendingEvent>();
  {
    commons::MutexLock lock(&pending->mutex);
    pending->event = event;
  }
  std::shared_ptr<Core> core = core_;
  commons::SyncCallResult result = worker_->syncCall(
      QOVIX_FROM_HERE,
      [core, pending] {
        commons::MutexLock lock(&pending->mutex);
        if (pending->event == nullptr) return 1;  // its producer stopped waiting
        core->handleEvent(pending->event);
        pending->event = nullptr;
        return 0;
      },
      event_wait_ms_);
  bool judged = result.ran();
  if (!judged) {
    commons::MutexLock lock(&pending->mutex);
    // Still set: the task has not run and now never judges it.
    judged = pending->event == nullptr;
    pending->event = nullptr;
  }
  if (!judged) {
    dropped_events_.fetch_add(1);
    commons::log(commons::kLogWarning, "%s: event id:%d dropped, the major worker is busy", kTag,
                 event->id);
  }
}

void EventReporterPravik::ReloadRules() {
  std::shared_ptr<Core> core = core_;
  if (!worker_) return;
  worker_->syncCall(QOVIX_FROM_HERE, [core] {
    core->ReloadRules();
    return 0;
  });
}

size_t EventReporterPravik::spaceCount() const { return core_->spaceCount(); }

const EventRule* EventReporterPravik::ruleOf(int64_t space_id, int32_t event_id) const {
  return core_->ruleOf(space_id, event_id);
}

void installEventReporterPravik() {
  setEventReporterMaker([](IReportService* sink, IConfigService* config) {
    return std::unique_ptr<IReportEventListener>(new EventReporterPravik(sink, config));
  });
}

}  // namespace rtc
}  // namespace qovix
