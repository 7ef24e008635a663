// Acknowledgement handling of the report service while its report cache
// holds 10,000 records: each acknowledgement names a cached report that was
// resent and removes that one record in place. The peer is a bare std::map
// erase of the same keys; the ratio is the service's time per
// acknowledgement over the map's, goal at most 5.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "sek_sdk/src/facilities/pravik/report_service.h"

namespace {

using qovix::rtc::IReportCacheStore;
using qovix::rtc::IReportLinkSender;
using qovix::rtc::ReportCacheMap;
using qovix::rtc::ReportCacheRecord;
using qovix::rtc::ReportService;

constexpr int kRecords = 10000;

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

std::string ackOf(uint32_t sequence) {
  std::string datagram(20, '\0');
  datagram[0] = 20;
  datagram[2] = 4;
  for (int i = 0; i < 4; ++i) datagram[4 + i] = static_cast<char>(sequence >> (8 * i));
  return datagram;
}

void BM_ServiceAckWithCache(benchmark::State& state) {
  std::vector<std::string> acks;
  for (uint32_t s = 1; s <= kRecords; ++s) acks.push_back(ackOf(s));
  for (auto _ : state) {
    state.PauseTiming();
    Links links;
    Cache cache;
    ReportService::Env env;
    env.wallMs = [] { return uint64_t{1700000000000}; };
    env.monotonicMs = [] { return uint64_t{1000}; };
    // On 2G every report waits in the cache for its acknowledgement.
    env.networkType = [](int* type) {
      *type = qovix::rtc::kReportNetwork2G;
      return true;
    };
    auto service = std::make_unique<ReportService>(env, &links, &cache);
    for (int i = 0; i < kRecords; ++i) {
      const std::string payload = "report-" + std::to_string(i);
      service->SendReport(reinterpret_cast<const uint8_t*>(payload.data()),
                          static_cast<uint32_t>(payload.size()), 10, 1, 5, nullptr);
    }
    state.ResumeTiming();
    for (const std::string& ack : acks) {
      service->OnResponse("bench", reinterpret_cast<const uint8_t*>(ack.data()), ack.size());
    }
    state.PauseTiming();
    if (!cache.records.empty()) state.SkipWithError("acknowledgements left cached records");
    service.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_ServiceAckWithCache)->Unit(benchmark::kMillisecond);

void BM_MapErase(benchmark::State& state) {
  std::vector<int64_t> keys;
  ReportCacheMap full;
  for (int i = 0; i < kRecords; ++i) {
    ReportCacheRecord record;
    record.payload = "report-" + std::to_string(i);
    record.key = ReportCacheRecord::keyOf(record.payload);
    keys.push_back(static_cast<int64_t>(record.key));
    full[static_cast<int64_t>(record.key)] = record;
  }
  for (auto _ : state) {
    state.PauseTiming();
    ReportCacheMap records = full;
    state.ResumeTiming();
    for (int64_t key : keys) records.erase(key);
    benchmark::DoNotOptimize(records.size());
    state.PauseTiming();
    records.clear();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_MapErase)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (!qovix::bench::initializeInterleaved(argc, argv)) return 1;
  qovix::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double ours = reporter.rate("BM_ServiceAckWithCache");
  const double peer = reporter.rate("BM_MapErase");
  if (ours > 0 && peer > 0) {
    std::printf("ratio report_ack_with_cache %.2f goal <= 5.00\n", peer / ours);
  }
  return 0;
}
