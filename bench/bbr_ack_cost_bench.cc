// CPU per acknowledged packet of the BBR sender (type 2, behind the pacing
// wrapper as the connection runs it) against Cubic on the same steady flow:
// every step sends one 1200-byte packet and acknowledges the one sent 30
// steps before, with the peer's receive time, one event per acknowledgement.
// Also counts BBR's heap allocations per acknowledgement once warm.
// Prints "ratio bbr_ack_cost_vs_cubic <v> goal <= 3.0" (BBR's time over
// Cubic's) and "ratio bbr_allocations_per_ack <v> goal <= 0.00".
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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
#include "testing/transport/send_algorithm_script.h"

namespace {

using namespace qovix::zorvat;  // NOLINT(build/namespaces): a benchmark's own file

constexpr uint32_t kSteps = 20000;
constexpr uint32_t kLag = 30;
constexpr uint32_t kPacket = 1200;

using qovix::testing::CountingRandom;

// One steady flow through a sender that lives across benchmark iterations,
// so that only the per-packet work is timed; the clock moves 1 ms every 4
// steps.
struct Flow {
  void run(SendAlgorithm* sender, RttStats* rtt, uint32_t steps) {
    const LostPacketVector no_losses;
    for (uint32_t i = 0; i < steps; ++i) {
      ++pn;
      const int64_t now = 1000 + pn / 4;
      sender->OnPacketSent(now, in_flight, PacketNumber(pn), kPacket, true);
      in_flight += kPacket;
      if (pn <= kLag) continue;
      rtt->AddRttSample(kLag / 4 + 20, 0, now);
      acked[0] = AckedPacket{PacketNumber(pn - kLag), kPacket, now - 10, 0};
      sender->OnCongestionEvent(true, in_flight, now, acked, no_losses);
      in_flight -= kPacket;
    }
  }
  uint32_t pn = 0;
  uint32_t in_flight = 0;
  AckedPacketVector acked = AckedPacketVector(1);
};

std::unique_ptr<SendAlgorithm> makeBbr(RttStats* rtt, RandomGenerator* random,
                                       ConnectionStats* stats) {
  return std::make_unique<PacingSender>(
      std::make_unique<BbrSender>(1000, rtt, nullptr, 20, kMaxCongestionWindowPackets, random,
                                  stats),
      TimeDelta::FromMilliseconds(1), 10);
}

void BM_Bbr(benchmark::State& state) {
  RttStats rtt;
  CountingRandom random;
  ConnectionStats stats;
  std::unique_ptr<SendAlgorithm> bbr = makeBbr(&rtt, &random, &stats);
  Flow flow;
  flow.run(bbr.get(), &rtt, kSteps);  // past STARTUP's first rounds
  for (auto _ : state) {
    flow.run(bbr.get(), &rtt, kSteps);
    benchmark::DoNotOptimize(bbr->PacingRate());
  }
  state.SetItemsProcessed(state.iterations() * kSteps);
}

void BM_Cubic(benchmark::State& state) {
  qovix::testing::ManualTransportServices clock;
  RttStats rtt;
  TcpCubicSenderBytes cubic(&clock, &rtt, false, 20, kMaxCongestionWindowPackets, nullptr);
  Flow flow;
  flow.run(&cubic, &rtt, kSteps);
  for (auto _ : state) {
    flow.run(&cubic, &rtt, kSteps);
    benchmark::DoNotOptimize(cubic.GetCongestionWindow());
  }
  state.SetItemsProcessed(state.iterations() * kSteps);
}

// Allocations per acknowledgement of a warm BBR sender.
double bbrAllocationsPerAck() {
  RttStats rtt;
  CountingRandom random;
  ConnectionStats stats;
  std::unique_ptr<SendAlgorithm> bbr = makeBbr(&rtt, &random, &stats);
  Flow flow;
  flow.run(bbr.get(), &rtt, 4 * kSteps);
  const uint64_t before = qovix::bench::allocationCount();
  flow.run(bbr.get(), &rtt, 4 * kSteps);
  return static_cast<double>(qovix::bench::allocationCount() - before) / (4 * kSteps);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("bbr_per_ack", BM_Bbr)->Repetitions(qovix::bench::repetitions(5));
  benchmark::RegisterBenchmark("cubic_per_ack", BM_Cubic)
      ->Repetitions(qovix::bench::repetitions(5));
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
