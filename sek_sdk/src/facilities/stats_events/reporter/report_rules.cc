#include "sek_sdk/src/facilities/stats_events/reporter/report_rules.h"

#include <cmath>
#include <cstring>

#include "sek_sdk/src/facilities/pravik/report_service.h"
#include "sek_sdk/src/facilities/stats_events/reporter/report_event_info.h"
#include "sek_sdk/src/utils/json/json_document.h"
#include "sek_sdk/src/utils/log/logger.h"

namespace qovix {
namespace rtc {

namespace {

constexpr char kRuleTag[] = "[RERule]";
constexpr char kBuilderTag[] = "[RRB]";
constexpr char kEventPrefix[] = "data.report.event";
constexpr char kCounterPrefix[] = "data.report.counter";
constexpr char kEventGlobal[] = "data.report.event.all";
constexpr char kCounterGlobal[] = "data.report.counter.all";
// Rule documents come from the network: a bad one is logged by its size and
// head only.
constexpr size_t kLoggedDocumentHead = 64;

// The member's number, truncated toward zero like the JSON reader's integer
// reads; false when absent or not a number.
bool memberNumber(const commons::JsonDocument& object, const char* name, int64_t* out) {
  commons::JsonDocument member(object.getItem(name), false);
  if (!member.isNumber()) return false;
  double value = member.asDouble(0);
  if (std::isnan(value)) return false;
  if (value > 9.0e18) value = 9.0e18;
  if (value < -9.0e18) value = -9.0e18;
  *out = static_cast<int64_t>(value);
  return true;
}

bool inRuleRange(int64_t value) { return value >= 0 && value <= kMaxRuleValue; }

// A valid rule object's rule; false when a member is missing, not a number
// or out of range.
bool readRule(const commons::JsonDocument& object, ReportRule* rule) {
  if (!object.isObject()) return false;
  int64_t id = 0;
  int64_t count = 0;
  int64_t interval = 0;
  if (!memberNumber(object, "id", &id) || !memberNumber(object, "report_count", &count) ||
      !memberNumber(object, "report_interval", &interval)) {
    return false;
  }
  if (id < kGlobalRuleId || !inRuleRange(count) || !inRuleRange(interval)) return false;
  *rule = ReportRule(true, static_cast<uint32_t>(count), static_cast<uint32_t>(interval), false);
  return true;
}

}  // namespace

bool ReportRule::IsValid() const {
  if (!active) return true;
  return report_count <= kMaxRuleValue && report_interval <= kMaxRuleValue;
}

bool ReportRule::IsLimitReached(uint32_t reports, uint32_t elapsed_ms) const {
  // Unsigned 32-bit on purpose, like the window arithmetic everywhere.
  if (static_cast<uint32_t>(elapsed_ms + 100U) > static_cast<uint32_t>(report_interval * 1000U)) {
    return false;
  }
  return reports >= report_count;
}

uint32_t ReportRule::SamplesPerWindow() const {
  if (!active || report_interval == 0) return 1;
  return (report_interval + 1) / 2;
}

std::unordered_map<int32_t, ReportRule> ReportRuleBuilder::Parse(const std::string& document,
                                                                 bool for_events) {
  std::unordered_map<int32_t, ReportRule> rules;
  rules.max_load_factor(1.0F);
  if (document.empty()) return rules;
  commons::JsonDocument root(document);
  if (!root.isObject()) {
    commons::log(commons::kLogWarning, "%s: invalid config json string (%zu bytes: %.*s)",
                 kBuilderTag, document.size(),
                 static_cast<int>(std::min(document.size(), kLoggedDocumentHead)),
                 document.c_str());
    return rules;
  }
  const char* global_name = for_events ? kEventGlobal : kCounterGlobal;
  const char* prefix = for_events ? kEventPrefix : kCounterPrefix;
  const size_t prefix_length = strlen(prefix);

  commons::JsonDocument global = root.getObject(global_name);
  if (!global.isObject()) {
    commons::log(commons::kLogDebug, "%s: no global rule found", kBuilderTag);
  } else {
    ReportRule rule;
    if (readRule(global, &rule)) {
      commons::log(commons::kLogDebug, "%s: apply global rule {active:%d, count:%u, interval:%u}",
                   kBuilderTag, 1, rule.report_count, rule.report_interval);
      rules[kGlobalRuleId] = rule;
    } else {
      commons::log(commons::kLogWarning, "%s: global not valid:%s", kBuilderTag, global_name);
    }
  }

  for (commons::JsonDocument member = root.firstChild(); member.isValid(); member = member.next()) {
    const char* name = member.key();
    if (name == nullptr || strncmp(name, prefix, prefix_length) != 0) continue;
    int32_t id = 0;
    if (!member.isObject() || !member.tryGetInt("id", id)) {
      commons::log(commons::kLogInfo, "%s: rule id not found for %s", kBuilderTag, name);
      continue;
    }
    if (id == kGlobalRuleId) continue;
    ReportRule rule;
    if (!readRule(member, &rule)) {
      commons::log(commons::kLogWarning, "%s: invalid rule found for %s", kBuilderTag, name);
      continue;
    }
    commons::log(commons::kLogDebug,
                 "%s: apply config rule {id:%d, report_interval:%u, report_count:%u}", kBuilderTag,
                 id, rule.report_interval, rule.report_count);
    rules.emplace(id, rule);  // the first member of an id wins
  }
  return rules;
}

void EventRule::SetRule(const ReportRule& rule) {
  if (!rule.IsValid()) {
    commons::log(commons::kLogError, "%s: invalid event rule found", kRuleTag);
    return;
  }
  rule_ = rule;
  history_.clear();
}

bool EventRule::Apply(const ReportEventInfo* event, int64_t now_ms) {
  if (event == nullptr) return false;
  bool admit = true;
  if (rule_.active) {
    if (rule_.report_count == 0) {
      admit = false;
    } else if (rule_.report_interval != 0 && !history_.empty()) {
      if (static_cast<uint64_t>(now_ms) < static_cast<uint64_t>(history_.back())) {
        // Only a clock running backwards gets here.
        commons::log(commons::kLogWarning, "%s: un-ordered timestamp found for event id:%d",
                     kRuleTag, event->id);
        admit = false;
      } else {
        const uint32_t elapsed =
            static_cast<uint32_t>(now_ms) - static_cast<uint32_t>(history_.front());
        admit = !rule_.IsLimitReached(static_cast<uint32_t>(history_.size()), elapsed);
      }
    }
  }
  if (!admit) {
    commons::log(commons::kLogInfo, "%s: Event not allowed report to pravik, id:%d", kRuleTag,
                 event->id);
    return false;
  }
  if (sink_ != nullptr) sink_->ReportEvent(event);
  Record(now_ms);
  return true;
}

void EventRule::Record(int64_t now_ms) {
  if (!rule_.active) return;
  if (history_.empty()) {
    history_.push_back(now_ms);
    return;
  }
  // Without a window the history is never read: one entry is enough.
  if (rule_.report_count == 1 || rule_.report_interval == 0) {
    history_.back() = now_ms;
    return;
  }
  const uint64_t window = static_cast<uint64_t>(rule_.report_interval) * 1000U;
  while (!history_.empty() &&
         static_cast<uint64_t>(now_ms) - static_cast<uint64_t>(history_.front()) > window) {
    history_.pop_front();
  }
  history_.push_back(now_ms);
}

}  // namespace rtc
}  // namespace qovix
