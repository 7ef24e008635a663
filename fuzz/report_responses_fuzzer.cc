// Arbitrary bytes as acknowledgement datagrams reaching a report service
// that has reports pending and cached resends in flight. An acknowledgement
// may remove at most one pending report and one cache record; nothing else
// changes, and a datagram that does not read cleanly changes nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "sek_sdk/src/facilities/pravik/report_service.h"

namespace {

using namespace qovix::rtc;  // NOLINT

class Links : public IReportLinkSender {
 public:
  size_t send(const std::string& packet, int32_t, uint32_t, uint32_t, uint32_t) override {
    return packet.size();
  }
  void onAck(const std::string&, uint32_t) override {}
};

class Cache : public IReportCacheStore {
 public:
  ReportCacheMap copy() override { return records; }
  size_t size() override { return records.size(); }
  void put(const ReportCacheRecord& record) override {
    records[static_cast<int64_t>(record.key)] = record;
  }
  bool erase(int64_t key) override { return records.erase(key) != 0; }
  ReportCacheMap records;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Links links;
  Cache cache;
  for (int i = 0; i < 4; ++i) {
    ReportCacheRecord record;
    record.payload = "cached" + std::to_string(i);
    record.key = ReportCacheRecord::keyOf(record.payload);
    record.sendTime = 1700000000000ULL;
    cache.put(record);
  }
  ReportService::Env env;
  env.wallMs = [] { return uint64_t{1700000000000ULL}; };
  env.monotonicMs = [] { return uint64_t{1000}; };
  env.networkType = [](int* type) {
    *type = 2;
    return true;
  };
  ReportService service(env, &links, &cache);
  const uint8_t payload[] = {8, 3, 18, 1, 0};
  for (int i = 0; i < 4; ++i) service.SendReport(payload, sizeof(payload), 10, 1, 5, nullptr);

  const ReportService::Counters before = service.counters();
  const size_t cached = cache.records.size();
  const uint64_t rx = service.OnResponse("fuzz", data, size);
  const ReportService::Counters after = service.counters();
  if (after.pending > before.pending || before.pending - after.pending > 1) abort();
  if (cached - cache.records.size() > 1 || cache.records.size() > cached) abort();
  if (rx == 0 && (after.pending != before.pending || cache.records.size() != cached)) abort();
  if (rx != 0 && (size < 20 || rx > size + 28)) abort();
  return 0;
}
