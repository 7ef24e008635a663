#include <cstdint>
#include <vector>

#include "benchmark/benchmark.h"
#include "sek_sdk/src/utils/file/city_hash.h"

namespace {

// Report packets are hashed with a seed; transport addresses are 22 bytes.
void BM_CityHash64WithSeed(benchmark::State& state) {
  std::vector<uint8_t> data(static_cast<size_t>(state.range(0)));
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 31 + 7);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        qovix::commons::CityHash64WithSeed(data.data(), static_cast<uint32_t>(data.size()), 17));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_CityHash64WithSeed)->Arg(22)->Arg(64)->Arg(1024)->Arg(16384);

}  // namespace

BENCHMARK_MAIN();
