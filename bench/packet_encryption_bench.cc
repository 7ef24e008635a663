// The media encryption filter in its default mode ("aes-128-gcm"): one
// outgoing audio packet protected and the same packet opened by a receiving
// filter (replay window included), at 200 and 1200 bytes, against bare
// BoringSSL EVP_AEAD_CTX_seal/open of the same payloads with the same
// associated data size. Goal: 0.8 or more of the bare rate, and no
// allocation per packet.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/allocation_counter.h"
#include "bench/ratio_reporter.h"
#include "benchmark/benchmark.h"
#include "platform/boringssl/boringssl.h"
#include "sek_sdk_private/src/call_engine/packet_encryption/packet_encryption.h"

#include <openssl/aead.h>

namespace {

using qovix::rtc::AudioPacketRecord;
using qovix::rtc::MediaEncryptionSettings;
using qovix::rtc::PacketEncryption;

MediaEncryptionSettings settings() {
  MediaEncryptionSettings s;
  s.mode = "aes-128-gcm";
  s.masterKey = "bench master key";
  s.appId = "app";
  s.channelName = "channel";
  s.tickMs = [] { return int64_t{1000}; };
  return s;
}

template <size_t kSize>
void BM_Filter(benchmark::State& state) {
  PacketEncryption sender(settings());
  PacketEncryption receiver(settings());
  const std::string plain(kSize, '\x11');
  AudioPacketRecord packet;
  packet.payload.reserve(PacketEncryption::kWorkBufferSize);
  uint16_t sequence = 0;
  const uint64_t allocations_before = qovix::bench::allocationCount();
  for (auto _ : state) {
    packet.uid = 0;
    packet.sequence = ++sequence;
    packet.payload.assign(plain);
    if (sender.filter(packet) != 0) {
      state.SkipWithError("seal failed");
      break;
    }
    packet.uid = 9;
    if (receiver.receive(packet) != 0 || packet.payload.size() != kSize) {
      state.SkipWithError("open failed");
      break;
    }
    benchmark::DoNotOptimize(packet.payload[0]);
  }
  state.counters["allocs_per_packet"] =
      static_cast<double>(qovix::bench::allocationCount() - allocations_before) /
      static_cast<double>(state.iterations() ? state.iterations() : 1);
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}

template <size_t kSize>
void BM_Bare(benchmark::State& state) {
  EVP_AEAD_CTX seal_ctx;
  EVP_AEAD_CTX open_ctx;
  const uint8_t key[16] = {0x5c};
  EVP_AEAD_CTX_init(&seal_ctx, EVP_aead_aes_128_gcm(), key, sizeof(key), 16, nullptr);
  EVP_AEAD_CTX_init(&open_ctx, EVP_aead_aes_128_gcm(), key, sizeof(key), 16, nullptr);
  const std::string plain(kSize, '\x11');
  std::vector<uint8_t> input(kSize + 16), sealed(kSize + 32), opened(kSize + 32);
  uint8_t nonce[12] = {1, 2, 3, 4};
  uint8_t aad[17] = {1};
  uint64_t counter = 0;
  for (auto _ : state) {
    ++counter;
    std::memcpy(nonce + 4, &counter, 8);
    std::memcpy(input.data(), plain.data(), kSize);
    size_t length = 0;
    size_t out = 0;
    if (!EVP_AEAD_CTX_seal(&seal_ctx, sealed.data(), &length, sealed.size(), nonce, sizeof(nonce),
                           input.data(), kSize, aad, sizeof(aad)) ||
        !EVP_AEAD_CTX_open(&open_ctx, opened.data(), &out, opened.size(), nonce, sizeof(nonce),
                           sealed.data(), length, aad, sizeof(aad)) ||
        out != kSize) {
      state.SkipWithError("seal or open failed");
      break;
    }
    benchmark::DoNotOptimize(opened[0]);
  }
  EVP_AEAD_CTX_cleanup(&seal_ctx);
  EVP_AEAD_CTX_cleanup(&open_ctx);
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}

BENCHMARK_TEMPLATE(BM_Filter, 200)
    ->Repetitions(qovix::bench::repetitions(5))
    ->ReportAggregatesOnly(true);
BENCHMARK_TEMPLATE(BM_Bare, 200)
    ->Repetitions(qovix::bench::repetitions(5))
    ->ReportAggregatesOnly(true);
BENCHMARK_TEMPLATE(BM_Filter, 1200)
    ->Repetitions(qovix::bench::repetitions(5))
    ->ReportAggregatesOnly(true);
BENCHMARK_TEMPLATE(BM_Bare, 1200)
    ->Repetitions(qovix::bench::repetitions(5))
    ->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  if (!qovix::bench::initializeInterleaved(argc, argv)) return 1;
  qovix::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double small = reporter.rate("BM_Bare<200>") > 0
                           ? reporter.rate("BM_Filter<200>") / reporter.rate("BM_Bare<200>")
                           : 0;
  const double large = reporter.rate("BM_Bare<1200>") > 0
                           ? reporter.rate("BM_Filter<1200>") / reporter.rate("BM_Bare<1200>")
                           : 0;
  std::printf("ratio packet_encrypt_gcm_vs_boringssl_200 %.2f goal >= 0.80\n", small);
  std::printf("ratio packet_encrypt_gcm_vs_boringssl_1200 %.2f goal >= 0.80\n", large);
  // The figure the goal is read from: the worse of the two sizes.
  std::printf("ratio packet_encrypt_gcm_vs_boringssl %.2f goal >= 0.80\n",
              small < large ? small : large);
#ifndef QOVIX_BENCH_SANITIZED
  std::printf("heap allocations counted in this run: %llu\n",
              static_cast<unsigned long long>(qovix::bench::allocationCount()));
#endif
  benchmark::Shutdown();
  return 0;
}
