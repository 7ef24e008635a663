// CPU per acknowledged packet of the BBR sender (type 2, behind the pacing
// wrapper as the connection runs it) against Cubic on the same steady flow:
// every step sends one 1200-byte packet and acknowledges the one sent 30
// steps before, with the peer's receive time, one event per acknowledgement.
// Also counts BBR's heap allocations per acknowledgement once warm.
// Prints "ratio bbr_ack_cost_vs_cubic <v> goal <= 3.0" (BBR's time over
// Cubic's) and "ratio bbr_allocations_per_ack <v> goal <= 0.00".
#include <cstdint>
#include <cstdio>
#include <memory>

#include "bench/allocation_counter.h"
#include "bench/ratio_reporter.h"
#include "benchmark/benchmark.h"
#include "qovix_universal_transport/zorvat/core/cc_algorithm/bbr_sender.h"
#include "qovix_universal_transport/zorvat/core/cc_algorithm/pacing_sender.h"
#include "qovix_universal_transport/zorvat/core/cc_algorithm/tcp_cubic_sender_bytes.h"
#include "qovix_universal_transport/zorvat/core/connection_stats.h"
#include "qovix_universal_transport/zorvat/core/rtt_stats.h"
#include "qovix_universal_transport/zorvat/core/security/key_exchange.h"
#include "testing/transport/manual_transport_services.h"

namespace {

using namespace qovix::zorvat;  // NOLINT(build/namespaces): a benchmark's own file

constexpr uint32_t kSteps = 20000;
constexpr uint32_t kLag = 30;
constexpr uint32_t kPacket = 1200;

class CountingRandom : public RandomGenerator {
 public:
  void RandBytes(void* data, size_t length) override {
    auto* bytes = static_cast<uint8_t*>(data);
    for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(state_++ * 151 + 7);
  }

 private:
  uint32_t state_ = 0;
};

// One steady flow through `sender`; the clock moves 1 ms every 4 steps.
void runFlow(SendAlgorithm* sender, RttStats* rtt, uint32_t steps, AckedPacketVector* acked) {
  const LostPacketVector no_losses;
  uint32_t in_flight = 0;
  for (uint32_t pn = 1; pn <= steps; ++pn) {
    const int64_t now = 1000 + pn / 4;
    sender->OnPacketSent(now, in_flight, PacketNumber(pn), kPacket, true);
    in_flight += kPacket;
    if (pn <= kLag) continue;
    rtt->AddRttSample(kLag / 4 + 20, 0, now);
    (*acked)[0] = AckedPacket{PacketNumber(pn - kLag), kPacket, now - 10, 0};
    sender->OnCongestionEvent(true, in_flight, now, *acked, no_losses);
    in_flight -= kPacket;
  }
}

std::unique_ptr<SendAlgorithm> makeBbr(RttStats* rtt, RandomGenerator* random,
                                       ConnectionStats* stats) {
  return std::make_unique<PacingSender>(
      std::make_unique<BbrSender>(1000, rtt, nullptr, 20, kMaxCongestionWindowPackets, random,
                                  stats),
      TimeDelta::FromMilliseconds(1), 10);
}

void BM_Bbr(benchmark::State& state) {
  AckedPacketVector acked(1);
  for (auto _ : state) {
    RttStats rtt;
    CountingRandom random;
    ConnectionStats stats;
    std::unique_ptr<SendAlgorithm> bbr = makeBbr(&rtt, &random, &stats);
    runFlow(bbr.get(), &rtt, kSteps, &acked);
    benchmark::DoNotOptimize(bbr->PacingRate());
  }
  state.SetItemsProcessed(state.iterations() * (kSteps - kLag));
}

void BM_Cubic(benchmark::State& state) {
  AckedPacketVector acked(1);
  for (auto _ : state) {
    qovix::testing::ManualTransportServices clock;
    RttStats rtt;
    TcpCubicSenderBytes cubic(&clock, &rtt, false, 20, kMaxCongestionWindowPackets, nullptr);
    runFlow(&cubic, &rtt, kSteps, &acked);
    benchmark::DoNotOptimize(cubic.GetCongestionWindow());
  }
  state.SetItemsProcessed(state.iterations() * (kSteps - kLag));
}

// Allocations per acknowledgement of a warm BBR sender: the difference
// between a long and a short flow, so that set-up costs cancel.
double bbrAllocationsPerAck() {
  AckedPacketVector acked(1);
  auto count = [&acked](uint32_t steps) {
    RttStats rtt;
    CountingRandom random;
    ConnectionStats stats;
    std::unique_ptr<SendAlgorithm> bbr = makeBbr(&rtt, &random, &stats);
    const uint64_t before = qovix::bench::allocationCount();
    runFlow(bbr.get(), &rtt, steps, &acked);
    return qovix::bench::allocationCount() - before;
  };
  const uint64_t short_run = count(2 * kSteps);
  const uint64_t long_run = count(4 * kSteps);
  return long_run > short_run ? static_cast<double>(long_run - short_run) / (2 * kSteps) : 0.0;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("bbr_per_ack", BM_Bbr)->Repetitions(5);
  benchmark::RegisterBenchmark("cubic_per_ack", BM_Cubic)->Repetitions(5);
  if (!qovix::bench::initializeInterleaved(argc, argv)) return 1;
  qovix::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double bbr = reporter.rate("bbr_per_ack");
  // Rates are items per second: BBR's time over Cubic's is the inverse.
  std::printf("ratio bbr_ack_cost_vs_cubic %.2f goal <= 3.0\n",
              bbr > 0 ? reporter.rate("cubic_per_ack") / bbr : 0.0);
  std::printf("ratio bbr_allocations_per_ack %.2f goal <= 0.00\n", bbrAllocationsPerAck());
  benchmark::Shutdown();
  return 0;
}
