#include "sek_sdk/src/facilities/stats_events/dispatch/counter_reporter_pravik.h"

#include <memory>
#include <utility>

#include "sek_sdk/src/facilities/pravik/report/proto/report_counter.pb-c.h"
#include "sek_sdk/src/facilities/pravik/report/report_cache_record.h"
#include "sek_sdk/src/facilities/pravik/report_service.h"
#include "sek_sdk/src/facilities/stats_events/reporter/report_event_info.h"
#include "sek_sdk/src/utils/log/logger.h"

namespace qovix {
namespace rtc {
namespace {

constexpr int32_t kCounterEnvelopeId = 1;
constexpr int32_t kCounterTagErrorCode = 6;
constexpr int32_t kCounterPriority = 10;
constexpr int32_t kCounterRetries = 2;

}  // namespace

std::string buildCounterPayload(const std::vector<ReportCounter>& counters) {
  if (counters.empty()) {
    commons::log(commons::kLogWarning, "[RCRA]: counter list to report is empty");
    return std::string();
  }
  std::vector<Io__Qovix__Pb__Counter__CounterItem> items(counters.size());
  std::vector<Io__Qovix__Pb__Counter__CounterItem*> pointers(counters.size());
  for (size_t i = 0; i < counters.size(); ++i) {
    io__qovix__pb__counter__counter_item__init(&items[i]);
    items[i].lts = counters[i].lts;
    items[i].id = counters[i].id;
    items[i].value = counters[i].value;
    items[i].tagerrorcode = kCounterTagErrorCode;
    pointers[i] = &items[i];
  }
  Io__Qovix__Pb__Counter__Counter message;
  io__qovix__pb__counter__counter__init(&message);
  message.n_items = pointers.size();
  message.items = pointers.data();
  std::string packed(io__qovix__pb__counter__counter__get_packed_size(&message), '\0');
  io__qovix__pb__counter__counter__pack(&message, reinterpret_cast<uint8_t*>(&packed[0]));
  return packEnvelope(kCounterEnvelopeId, packed);
}

CounterReporterPravik::CounterReporterPravik(IReportService* service,
                                             std::array<Converter, 5> converters)
    : service_(service), converters_(std::move(converters)) {
  state_.max_load_factor(1.0f);
}

void CounterReporterPravik::OnStats(const StatsBundle& snapshot) {
  std::vector<ReportCounter> counters;
  for (const Converter& convert : converters_) {
    if (convert) convert(snapshot, &state_, &counters);
  }
  if (counters.empty() || service_ == nullptr) return;
  const std::string payload = buildCounterPayload(counters);
  if (payload.empty()) return;
  const uint64_t routing = counters.front().routing;
  const uint32_t words[2] = {static_cast<uint32_t>(routing >> 32), static_cast<uint32_t>(routing)};
  service_->SendReport(reinterpret_cast<const uint8_t*>(payload.data()),
                       static_cast<uint32_t>(payload.size()), kCounterPriority, kReportKindCounter,
                       kCounterRetries, words);
}

}  // namespace rtc
}  // namespace qovix
