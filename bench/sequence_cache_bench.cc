// SequenceCache put + find with 300 entries against the same eviction rule
// built from absl::flat_hash_map and a std::deque of keys, in one run. Each
// iteration stores the next sequence number (evicting the oldest once full)
// and looks up one stored 150 numbers back. The program prints the cache's
// rate as a fraction of the peer's (goal: 0.8 or more).
#include <cstdint>
#include <cstdio>
#include <deque>

#include "absl/container/flat_hash_map.h"
#include "bench/ratio_reporter.h"
#include "benchmark/benchmark.h"
#include "sek_sdk_private/src/call_engine/resend_cache/sequence_cache.h"

namespace {

constexpr size_t kCapacity = 300;

// What a sent-packet cache keeps besides the payload.
struct Record {
  uint64_t sendTime = 0;
  uint32_t timestamp = 0;
  uint8_t mark = 0;
};

// The peer: a flat hash map plus the keys in insertion order.
class FlatHashCache {
 public:
  void put(uint16_t key, const Record& record) {
    auto found = map_.find(key);
    if (found != map_.end()) {
      found->second = record;
      return;
    }
    if (map_.size() >= kCapacity) {
      map_.erase(order_.front());
      order_.pop_front();
    }
    map_.emplace(key, record);
    order_.push_back(key);
  }
  const Record* find(uint16_t key) const {
    auto found = map_.find(key);
    return found == map_.end() ? nullptr : &found->second;
  }

 private:
  absl::flat_hash_map<uint16_t, Record> map_;
  std::deque<uint16_t> order_;
};

template <typename Cache>
void runPutFind(benchmark::State& state, Cache& cache) {
  uint16_t seq = 0;
  uint64_t sum = 0;
  for (auto _ : state) {
    Record record;
    record.sendTime = seq;
    record.timestamp = seq * 960u;
    record.mark = 1;
    cache.put(seq, record);
    const Record* found = cache.find(static_cast<uint16_t>(seq - 150));
    if (found != nullptr) sum += found->timestamp;
    ++seq;
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations());
}

void BM_FlatHashMapDeque(benchmark::State& state) {
  FlatHashCache cache;
  runPutFind(state, cache);
}
BENCHMARK(BM_FlatHashMapDeque)
    ->Repetitions(qovix::bench::repetitions(5))
    ->ReportAggregatesOnly(true);

void BM_SequenceCache(benchmark::State& state) {
  qovix::rtc::SequenceCache<Record> cache(kCapacity);
  runPutFind(state, cache);
}
BENCHMARK(BM_SequenceCache)->Repetitions(qovix::bench::repetitions(5))->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  qovix::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double cache = reporter.rate("BM_SequenceCache");
  const double peer = reporter.rate("BM_FlatHashMapDeque");
  if (cache > 0 && peer > 0) {
    printf("ratio sequence_cache_vs_flat_hash_map_deque %.2f goal >= 0.8\n", cache / peer);
  }
  benchmark::Shutdown();
  return 0;
}
