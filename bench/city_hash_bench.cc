// CityHash64WithSeed side by side with abseil's copy of the same function
// (libabsl from Debian), on the sizes the SDK hashes: 22-byte transport
// addresses up to large report payloads.
#include <absl/hash/internal/city.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "bench/ratio_reporter.h"
#include "benchmark/benchmark.h"
#include "sek_sdk/src/utils/file/city_hash.h"

namespace {

std::vector<uint8_t> data(int64_t size) {
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 31 + 7);
  return bytes;
}

void BM_CityHash_Qovix(benchmark::State& state) {
  const std::vector<uint8_t> bytes = data(state.range(0));
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        qovix::commons::CityHash64WithSeed(bytes.data(), static_cast<uint32_t>(bytes.size()), 17));
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_CityHash_Abseil(benchmark::State& state) {
  const std::vector<uint8_t> bytes = data(state.range(0));
  for (auto _ : state) {
    benchmark::DoNotOptimize(absl::hash_internal::CityHash64WithSeed(
        reinterpret_cast<const char*>(bytes.data()), bytes.size(), 17));
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

constexpr int64_t kSizes[] = {22, 1024, 16384};

}  // namespace

int main(int argc, char** argv) {
  for (int64_t size : kSizes) {
    benchmark::RegisterBenchmark(("city_qovix/" + std::to_string(size)).c_str(), BM_CityHash_Qovix)
        ->Arg(size)
        ->Repetitions(qovix::bench::repetitions(5));
    benchmark::RegisterBenchmark(("city_abseil/" + std::to_string(size)).c_str(),
                                 BM_CityHash_Abseil)
        ->Arg(size)
        ->Repetitions(qovix::bench::repetitions(5));
  }
  if (!qovix::bench::initializeInterleaved(argc, argv)) return 1;
  qovix::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (int64_t size : kSizes) {
    const std::string n = std::to_string(size);
    const double abseil = reporter.rate("city_abseil/" + n);
    std::printf("ratio city_hash_%s_vs_abseil %.2f goal >= 0.80\n", n.c_str(),
                abseil > 0 ? reporter.rate("city_qovix/" + n) / abseil : 0.0);
  }
  benchmark::Shutdown();
  return 0;
}
