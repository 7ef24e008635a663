// Arbitrary rule documents through the rule parser, and arbitrary event
// streams through an event rule. The input is split at the first NUL: the
// text before it is a rule document; the bytes after it drive a rule (its
// count and interval from the first bytes, then a stream of time steps,
// some of them backwards). Whatever the parser returns must be a rule an
// event rule accepts, and the history must stay ordered and bounded.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sek_sdk/src/facilities/stats_events/reporter/report_event_info.h"
#include "sek_sdk/src/facilities/stats_events/reporter/report_rules.h"

namespace {

using namespace qovix::rtc;  // NOLINT

struct FuzzEvent : ReportEventInfo {
  std::string convert() const override { return std::string(); }
};

void checkParse(const std::string& document) {
  for (bool for_events : {true, false}) {
    for (const auto& entry : ReportRuleBuilder::Parse(document, for_events)) {
      const ReportRule& rule = entry.second;
      if (entry.first < kGlobalRuleId || !rule.active || !rule.IsValid()) abort();
      EventRule event_rule;
      event_rule.SetRule(rule);
      if (!(event_rule.rule() == rule)) abort();
    }
  }
}

void checkStream(const uint8_t* data, size_t size) {
  if (size < 4) return;
  const uint32_t count = (static_cast<uint32_t>(data[0]) << 8 | data[1]) % 10003U;
  const uint32_t interval = (static_cast<uint32_t>(data[2]) << 8 | data[3]) % 10003U;
  EventRule rule;
  rule.SetRule(ReportRule(data[0] & 1U, count, interval, false));
  int64_t now = 0;
  for (size_t i = 4; i + 1 < size; i += 2) {
    const int16_t step = static_cast<int16_t>(data[i] << 8 | data[i + 1]);
    now += step * 16;
    FuzzEvent event;
    event.id = 3;
    event.lts = now;
    const size_t before = rule.history().size();
    const bool admitted = rule.Apply(&event, now);
    const auto& history = rule.history();
    if (!admitted && history.size() != before) abort();
    for (size_t j = 1; j < history.size(); ++j) {
      if (history[j] < history[j - 1]) abort();
    }
    if (rule.rule().report_count == 1 && history.size() > 1) abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const void* nul = memchr(data, 0, size);
  const size_t text_size = nul != nullptr ? static_cast<const uint8_t*>(nul) - data : size;
  checkParse(std::string(reinterpret_cast<const char*>(data), text_size));
  if (nul != nullptr) checkStream(data + text_size + 1, size - text_size - 1);
  return 0;
}
