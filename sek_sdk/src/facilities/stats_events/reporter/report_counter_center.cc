#include "sek_sdk/src/facilities/stats_events/reporter/report_counter_center.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <utility>

#include "sek_sdk/src/facilities/miscellaneous/config_service.h"
#include "sek_sdk/src/facilities/pravik/report/proto/report_counter.pb-c.h"
#include "sek_sdk/src/facilities/stats_events/reporter/report_event_info.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/system/clock.h"

namespace qovix {
namespace rtc {
namespace {

constexpr char kTag[] = "[RCC]";
constexpr char kRulePlan[] = "tag.event_counter_report_rule";
constexpr char kRuleKey[] = "rtc.report_config";
constexpr int32_t kCounterEnvelopeId = 1;
constexpr int32_t kTagErrorCode = 6;
constexpr int32_t kUnsupportedLevel = 100;

void writeRule(std::string* out, int32_t id, int32_t count, int32_t interval) {
  if (id == kGlobalRuleId) {
    *out += "\"data.report.counter.all\" :{\"id\" :-1";
  } else {
    *out += "\"data.report.counter." + std::to_string(id) + "\" :{\"id\" :" + std::to_string(id);
  }
  *out += ",\"report_count\":" + std::to_string(count) +
          ",\"report_interval\":" + std::to_string(interval) + ",\"type\" : \"counter\"}";
}

int32_t saturate(int64_t value) {
  return static_cast<int32_t>(
      std::max<int64_t>(std::numeric_limits<int32_t>::min(), std::min<int64_t>(value, INT32_MAX)));
}

}  // namespace

void ReportCounterCenter::CounterState::reset() {
  last_reported = -1;
  sent_times.clear();
  newest_sent_lts = 0;
  sample_count = 0;
  sum = 0;
  max = 0;
  mean = 0;
  last = 0;
}

void ReportCounterCenter::CounterSlot::takeRule(const ReportRule& new_rule) {
  rule = new_rule;
  for (auto& state : states) state.second.reset();
}

std::string ReportCounterCenter::DefaultRulesJson() {
  std::string text = "{";
  for (int32_t id : dataStreamCounterIds()) {
    writeRule(&text, id, 1, 0);
    text += ",";
  }
  for (int32_t id : shortIntervalCounterIds()) {
    writeRule(&text, id, 1, 2);
    text += ",";
  }
  writeRule(&text, kGlobalRuleId, 1, 6);
  text += "}";
  return text;
}

ReportCounterCenter::ReportCounterCenter(IConfigService* config, std::function<int64_t()> tick_ms)
    : config_(config), tick_ms_(std::move(tick_ms)), default_rules_json_(DefaultRulesJson()) {
  spaces_.max_load_factor(1.0f);
  if (config_ == nullptr) {
    commons::log(commons::kLogInfo,
                 "%s: config service not set, it would apply default report rule", kTag);
    return;
  }
  LoadConfigRules();
  observer_id_ = config_->registerObserver([this] { LoadConfigRules(); });
}

ReportCounterCenter::~ReportCounterCenter() {
  if (config_ != nullptr && observer_id_ != 0) config_->unregisterObserver(observer_id_);
}

int64_t ReportCounterCenter::tick() const {
  return tick_ms_ ? tick_ms_() : static_cast<int64_t>(commons::tickMs());
}

int32_t ReportCounterCenter::ToRealCounterId(int32_t id) {
  if (id < 200 || id > 234) return id;
  return 200 + (id - 200) % 7;
}

void ReportCounterCenter::LoadConfigRules() {
  if (config_ == nullptr) return;
  std::string text = config_->getTdsValue(kRulePlan, 0, kRuleKey);
  if (text.empty()) return;
  config_rules_json_ = std::move(text);
  for (auto& space : spaces_) ApplyRules(space.first);
}

void ReportCounterCenter::ApplyRules(uint64_t space_id) {
  auto space = spaces_.find(space_id);
  if (space == spaces_.end()) {
    commons::log(commons::kLogWarning, "%s: space id not found:%lld", kTag,
                 static_cast<long long>(space_id));
    return;
  }
  std::unordered_map<int32_t, ReportRule> configured =
      ReportRuleBuilder::Parse(config_rules_json_, false);
  std::unordered_map<int32_t, ReportRule> defaults =
      ReportRuleBuilder::Parse(default_rules_json_, false);
  const bool is_default = configured.empty();
  if (is_default) configured = defaults;
  const ReportRule all = defaults[kGlobalRuleId];
  configured.emplace(kGlobalRuleId, all);
  SlotMap& slots = space->second;
  slots.clear();
  ReportRule global = configured[kGlobalRuleId];
  global.is_default = is_default;
  ApplyRule(kGlobalRuleId, global, &slots);
  for (auto& entry : configured) {
    if (entry.first == kGlobalRuleId) continue;
    ReportRule rule = entry.second;
    rule.is_default = is_default;
    ApplyRule(entry.first, rule, &slots);
  }
}

void ReportCounterCenter::ApplyRule(int32_t id, const ReportRule& rule, SlotMap* slots) {
  if (!rule.IsValid()) {
    commons::log(commons::kLogInfo, "%s: invalid config rule, count:%d, interval:%d", kTag,
                 static_cast<int>(rule.report_count), static_cast<int>(rule.report_interval));
    return;
  }
  if (id == kGlobalRuleId) {
    all_rule_ = rule;
    slots->clear();
    for (const auto& row : primaryCounterTable()) (*slots)[row.first].takeRule(rule);
    for (const auto& row : secondaryCounterTable()) (*slots)[row.first].takeRule(rule);
    return;
  }
  (*slots)[id].takeRule(rule);
}

ReportCounterCenter::CounterSlot& ReportCounterCenter::GetCounterSlot(int32_t id, SlotMap& slots) {
  const int32_t real_id = ToRealCounterId(id);
  if (real_id != id && commons::shouldLog(commons::kLogDebug)) {
    commons::log(commons::kLogDebug, "%s: convert data stream counter id:%d to real-id:%d", kTag,
                 id, real_id);
  }
  CounterSlot& slot = slots[real_id];
  if (slot.rule.active || !all_rule_.active) return slot;
  slot.takeRule(all_rule_);
  if (id >= 3000 && id < 4000 && all_rule_.is_default) slot.takeRule(ReportRule(true, 1, 0, false));
  return slot;
}

CounterInfo ReportCounterCenter::ResolveInfo(CounterSlot& slot, int32_t real_id) {
  if (slot.info_resolved) return slot.info;
  slot.info_resolved = true;
  if (const CounterInfo* info = findCounterInfo(real_id)) {
    slot.info = *info;
  } else if (real_id > 3000 && real_id < 4000 && findCounterInfo(3000) != nullptr) {
    slot.info = *findCounterInfo(3000);
  } else {
    slot.info.report_level = kUnsupportedLevel;
    slot.info.aggregation = static_cast<int32_t>(CounterAggregation::kLast);
    commons::log(commons::kLogInfo, "%s: Counter ID not supported:%d", kTag, real_id);
  }
  return slot.info;
}

ReportCounterCenter::CounterState& ReportCounterCenter::Accumulate(CounterSlot& slot,
                                                                   const CounterRecord& record) {
  slot.current_peer = record.peer;
  CounterState& state = slot.states[record.peer];
  if (state.sample_count >= slot.rule.SamplesPerWindow()) {
    state.sample_count = 0;
    state.sum = 0;
    state.max = 0;
    state.mean = 0;
    state.last = 0;
  }
  state.record = record;
  const int64_t v = record.value;
  state.last = v;
  // -1 marks a sum that holds no value yet.
  state.sum = v + (state.sum == -1 ? 0 : state.sum);
  state.max = std::max(state.max, v);
  // Signed 64-bit: samples of -1 average to -1, and large values do not wrap.
  state.mean = (state.mean * static_cast<int64_t>(state.sample_count) + v) /
               (static_cast<int64_t>(state.sample_count) + 1);
  state.sample_count += 1;
  return state;
}

bool ReportCounterCenter::PassesRateRule(const CounterSlot& slot, const CounterState& state,
                                         int64_t now) {
  const ReportRule& rule = slot.rule;
  if (rule.active) {
    if (rule.report_count == 0) return false;
    if (rule.report_interval == 0) return true;
  }
  if (state.sent_times.empty()) return true;
  if (static_cast<uint64_t>(state.record.lts) < static_cast<uint64_t>(state.newest_sent_lts)) {
    commons::log(commons::kLogInfo, "%s: unordered timestamp found for id:%d", kTag,
                 state.record.id);
    return false;
  }
  // The window runs on the monotonic clock, so a wall-clock step back does
  // not hold a counter back.
  const int64_t elapsed = std::max<int64_t>(0, now - state.sent_times.front());
  const bool limited = rule.IsLimitReached(
      static_cast<uint32_t>(state.sent_times.size()),
      static_cast<uint32_t>(std::min<int64_t>(elapsed, std::numeric_limits<uint32_t>::max())));
  if (!limited) return true;
  if (rule.is_default) return state.record.periodic != 0 || state.record.urgent != 0;
  return false;
}

int32_t ReportCounterCenter::ReportValue(CounterSlot& slot, const CounterState& state) {
  const CounterInfo info = ResolveInfo(slot, ToRealCounterId(state.record.id));
  switch (static_cast<CounterAggregation>(info.aggregation)) {
    case CounterAggregation::kLast:
      return saturate(state.last);
    case CounterAggregation::kMax:
      return saturate(state.max);
    case CounterAggregation::kSum:
      return saturate(state.sum);
    default:
      return saturate(state.mean);
  }
}

bool ReportCounterCenter::IsReportable(CounterSlot& slot, const CounterState& state) {
  const int32_t id = state.record.id;
  const CounterInfo info = ResolveInfo(slot, ToRealCounterId(id));
  if (info.report_level == 0) return true;
  if (info.report_level == kUnsupportedLevel) {
    commons::log(commons::kLogInfo, "%s: get report value failed for counter:%d", kTag, id);
    return false;
  }
  if (static_cast<uint32_t>(id) <= 199 && info.report_level > kCounterReportLevel) return false;
  if (state.record.forced()) return true;
  if (state.sent_times.empty()) return true;
  if (info.report_level > 10) return false;
  return ReportValue(slot, state) != state.last_reported;
}

void ReportCounterCenter::RecordSend(CounterState& state, int64_t lts, int64_t now, int32_t value,
                                     const ReportRule& rule) {
  if (lts == 0) {
    commons::log(commons::kLogInfo, "%s: invalid send timestamp found, it should not be 0", kTag);
    return;
  }
  state.last_reported = value;
  state.sample_count = 0;
  state.sum = 0;
  state.max = 0;
  state.mean = 0;
  state.last = 0;
  state.newest_sent_lts = lts;
  if (state.sent_times.empty()) {
    state.sent_times.push_back(now);
    return;
  }
  if (rule.report_count == 1) {
    state.sent_times.back() = now;
    return;
  }
  const int64_t window_ms = static_cast<int64_t>(rule.report_interval) * 1000;
  auto keep = state.sent_times.begin();
  while (keep != state.sent_times.end() && *keep + window_ms < now) ++keep;
  state.sent_times.erase(state.sent_times.begin(), keep);
  state.sent_times.push_back(now);
}

bool ReportCounterCenter::Accept(CounterSlot& slot, CounterRecord& record, int64_t now) {
  CounterState& state = Accumulate(slot, record);
  if (slot.rule.active && !PassesRateRule(slot, state, now)) return false;
  if (!IsReportable(slot, state)) return false;
  record.value = ReportValue(slot, state);
  RecordSend(state, record.lts, now, record.value, slot.rule);
  return true;
}

void ReportCounterCenter::ReportCounters(std::list<CounterRecord> list) {
  ReportCountersInPlace(&list, nullptr);
}

void ReportCounterCenter::ReportCountersInPlace(std::list<CounterRecord>* list,
                                                std::list<CounterRecord>* held_back) {
  if (list->empty()) return;
  const uint64_t space_id = list->front().space_id;
  auto space = spaces_.find(space_id);
  if (space == spaces_.end()) {
    commons::log(commons::kLogInfo, "%s: Create counter rule for space id:%lld", kTag,
                 static_cast<long long>(space_id));
    spaces_[space_id].max_load_factor(1.0f);
    ApplyRules(space_id);
    space = spaces_.find(space_id);
  }
  // Judging a list changes no space, so the space's slots stay put.
  SlotMap& slots = space->second;
  const int64_t now = tick();
  for (auto it = list->begin(); it != list->end();) {
    CounterSlot& slot = GetCounterSlot(it->id, slots);
    if (Accept(slot, *it, now)) {
      ++it;
    } else if (held_back != nullptr) {
      auto next = std::next(it);
      held_back->splice(held_back->end(), *list, it);
      it = next;
    } else {
      it = list->erase(it);
    }
  }
  if (list->empty()) return;
  if (!link) {
    commons::log(commons::kLogInfo, "%s: link not set", kTag);
    return;
  }
  link(*list);
}

void ReportCounterCenter::eraseSpace(uint64_t space_id) { spaces_.erase(space_id); }

std::vector<uint64_t> ReportCounterCenter::spaceIds() const {
  std::vector<uint64_t> ids;
  ids.reserve(spaces_.size());
  for (const auto& space : spaces_) ids.push_back(space.first);
  return ids;
}

const ReportRule* ReportCounterCenter::ruleOf(uint64_t space_id, int32_t id) const {
  auto space = spaces_.find(space_id);
  if (space == spaces_.end()) return nullptr;
  auto slot = space->second.find(ToRealCounterId(id));
  return slot != space->second.end() ? &slot->second.rule : nullptr;
}

std::string ReportCounterCenter::BuildCounterPayload(const std::list<CounterRecord>& list) {
  if (list.empty()) commons::log(commons::kLogInfo, "%s: counter list to report is empty", kTag);
  // Most lists are short: their items stay on the stack.
  constexpr size_t kOnStack = 32;
  Io__Qovix__Pb__Counter__CounterItem stack_items[kOnStack];
  Io__Qovix__Pb__Counter__CounterItem* stack_pointers[kOnStack];
  std::vector<Io__Qovix__Pb__Counter__CounterItem> heap_items;
  std::vector<Io__Qovix__Pb__Counter__CounterItem*> heap_pointers;
  Io__Qovix__Pb__Counter__CounterItem* items = stack_items;
  Io__Qovix__Pb__Counter__CounterItem** pointers = stack_pointers;
  if (list.size() > kOnStack) {
    heap_items.resize(list.size());
    heap_pointers.resize(list.size());
    items = heap_items.data();
    pointers = heap_pointers.data();
  }
  size_t i = 0;
  for (const CounterRecord& record : list) {
    io__qovix__pb__counter__counter_item__init(&items[i]);
    items[i].lts = record.lts;
    items[i].id = record.id;
    items[i].value = record.value;
    items[i].tagerrorcode = kTagErrorCode;
    pointers[i] = &items[i];
    ++i;
  }
  Io__Qovix__Pb__Counter__Counter message;
  io__qovix__pb__counter__counter__init(&message);
  if (!list.empty()) {
    message.peer = static_cast<int64_t>(list.front().peer);
    // Packing only reads the text; the message's field is not const.
    message.sid = const_cast<char*>(list.front().sid.c_str());
  }
  message.n_items = i;
  message.items = pointers;
  std::string packed(io__qovix__pb__counter__counter__get_packed_size(&message), '\0');
  if (!packed.empty()) {
    io__qovix__pb__counter__counter__pack(&message, reinterpret_cast<uint8_t*>(&packed[0]));
  }
  return packEnvelope(kCounterEnvelopeId, packed);
}

}  // namespace rtc
}  // namespace qovix
