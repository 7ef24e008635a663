// Arbitrary rule documents and counter lists through the counter centre. The
// input is split at the first NUL: the text before it is the configured rule
// document; the bytes after it are counter records of 12 bytes each (id,
// value, peer, time step, flags), judged in lists of up to eight with the
// monotonic clock stepping and the space changing now and then. Every
// record that reaches the link must carry an id of the list it came from,
// and its payload must pack.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <list>
#include <set>
#include <string>

#include "sek_sdk/src/facilities/miscellaneous/config_service.h"
#include "sek_sdk/src/facilities/stats_events/reporter/report_counter_center.h"

namespace {

using namespace qovix::rtc;  // NOLINT

class FuzzConfig : public IConfigService {
 public:
  explicit FuzzConfig(std::string rules) : rules_(std::move(rules)) {}
  std::string getCdsValue(const std::string& /*key*/) override { return std::string(); }
  std::string getTdsValue(const std::string& /*plan*/, int /*group*/,
                          const std::string& /*key*/) override {
    return rules_;
  }

 private:
  std::string rules_;
};

int32_t read32(const uint8_t* p) {
  uint32_t v = 0;
  memcpy(&v, p, sizeof(v));
  return static_cast<int32_t>(v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (data == nullptr || size == 0) return 0;
  const auto* nul = static_cast<const uint8_t*>(memchr(data, 0, size));
  const size_t text_size = nul != nullptr ? static_cast<size_t>(nul - data) : size;
  FuzzConfig config(std::string(reinterpret_cast<const char*>(data), text_size));
  int64_t tick = 1000;
  ReportCounterCenter centre(&config, [&tick] { return tick; });
  std::set<int32_t> ids;
  centre.link = [&ids](std::list<CounterRecord>& list) {
    if (list.empty()) abort();
    for (const CounterRecord& record : list) {
      if (ids.count(record.id) == 0) abort();
    }
    if (ReportCounterCenter::BuildCounterPayload(list).empty()) abort();
  };
  const uint8_t* p = nul != nullptr ? nul + 1 : data + size;
  const uint8_t* end = data + size;
  uint64_t space = 1;
  int64_t lts = 1700000000000;
  while (end - p >= 12) {
    std::list<CounterRecord> list;
    ids.clear();
    for (int i = 0; i < 8 && end - p >= 12; ++i, p += 12) {
      CounterRecord record;
      record.id = read32(p) % 5000;
      record.value = read32(p + 4);
      record.peer = p[8] % 4;
      const int step = static_cast<int>(p[9]) - 128;
      tick += step * 100;
      lts += step * 50;
      record.lts = (p[10] & 1) != 0 ? 0 : lts;
      record.periodic = (p[10] >> 1) & 1;
      record.urgent = (p[10] >> 2) & 1;
      record.quiet = (p[10] >> 3) & 1;
      record.space_id = space;
      if ((p[11] & 0x0F) == 0) ++space;
      if (p[11] == 0xFF) centre.eraseSpace(space);
      ids.insert(record.id);
      list.push_back(record);
    }
    centre.ReportCounters(list);
  }
  return 0;
}
