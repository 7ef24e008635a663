// CPU per acknowledged packet of the BBR sender (type 2, behind the pacing
// wrapper as the connection runs it) against Cubic on the same steady flow:
// every step sends one 1200-byte packet and acknowledges the one sent 30
// steps before, with the peer's receive time, one event per acknowledgement.
// Also counts BBR's heap allocations per acknowledgement once warm, and
// times the parts of BBR's step whose keeping is ours on the same flow
// alone (the delivery-rate sampler with its per-packet records, the loss
// statistic with its 10 s of records, the pacing wrapper over Cubic, the
// RTT sample both sides take; BBR without the wrapper), so that the rest is
// the model's own work.
// Prints "ratio bbr_ack_cost_vs_cubic <v> goal <= 3.0" (BBR's time over
// Cubic's), "ratio bbr_allocations_per_ack <v> goal <= 0.00" and one line
// of the parts in ns per step.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "bench/allocation_counter.h"
#include "bench/ratio_reporter.h"
#include "benchmark/benchmark.h"
#include "qovix_universal_transport/zorvat/core/cc_algorithm/bandwidth_sampler.h"
#include "qovix_universal_transport/zorvat/core/cc_algorithm/bbr_sender.h"
#include "qovix_universal_transport/zorvat/core/cc_algorithm/loss_rate_statistic.h"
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

// Times the flow through `sender` once it is past STARTUP's first rounds;
// `reading` is a value of the sender's that the timed loop must not drop.
template <typename Reading>
void timeFlow(benchmark::State& state, SendAlgorithm* sender, RttStats* rtt, Reading reading) {
  Flow flow;
  flow.run(sender, rtt, kSteps);
  for (auto _ : state) {
    flow.run(sender, rtt, kSteps);
    benchmark::DoNotOptimize(reading());
  }
  state.SetItemsProcessed(state.iterations() * kSteps);
}

void BM_Bbr(benchmark::State& state) {
  RttStats rtt;
  CountingRandom random;
  ConnectionStats stats;
  std::unique_ptr<SendAlgorithm> bbr = makeBbr(&rtt, &random, &stats);
  timeFlow(state, bbr.get(), &rtt, [&bbr] { return bbr->PacingRate(); });
}

// BBR alone, without the pacing wrapper the connection puts around it: the
// wrapper's cost over BBR is bbr_per_ack less this.
void BM_BbrUnwrapped(benchmark::State& state) {
  RttStats rtt;
  CountingRandom random;
  ConnectionStats stats;
  BbrSender bbr(1000, &rtt, nullptr, 20, kMaxCongestionWindowPackets, &random, &stats);
  timeFlow(state, &bbr, &rtt, [&bbr] { return bbr.PacingRate(); });
}

void BM_Cubic(benchmark::State& state) {
  qovix::testing::ManualTransportServices clock;
  RttStats rtt;
  TcpCubicSenderBytes cubic(&clock, &rtt, false, 20, kMaxCongestionWindowPackets, nullptr);
  timeFlow(state, &cubic, &rtt, [&cubic] { return cubic.GetCongestionWindow(); });
}

// The flow's packets through one part alone: `send` (now, number, bytes
// in flight) for every packet, `ack` (now, acknowledged number) for the one
// sent kLag steps before, with the flow's RTT sample in between for the
// RTT statistics.
template <typename Send, typename Ack>
void BM_Part(benchmark::State& state, Send send, Ack ack) {
  uint32_t pn = 0;
  uint32_t in_flight = 0;
  auto run = [&](uint32_t steps) {
    for (uint32_t i = 0; i < steps; ++i) {
      ++pn;
      const int64_t now = 1000 + pn / 4;
      send(now, pn, in_flight);
      in_flight += kPacket;
      if (pn <= kLag) continue;
      ack(now, pn - kLag, in_flight);
      in_flight -= kPacket;
    }
  };
  run(kSteps);
  for (auto _ : state) run(kSteps);
  state.SetItemsProcessed(state.iterations() * kSteps);
}

void BM_Sampler(benchmark::State& state) {
  BandwidthSampler sampler(nullptr, 10);
  int64_t total = 0;
  BM_Part(
      state,
      [&](int64_t now, uint32_t pn, uint32_t in_flight) {
        sampler.OnPacketSent(now, PacketNumber(pn), kPacket, in_flight, true);
      },
      [&](int64_t now, uint32_t pn, uint32_t) {
        total += sampler.OnPacketAcknowledged(now, now - 10, PacketNumber(pn))
                     .bandwidth.ToBitsPerSecond();
      });
  benchmark::DoNotOptimize(total);
}

void BM_LossStatistic(benchmark::State& state) {
  LossRateStatistic loss;
  const LostPacketVector no_losses;
  AckedPacketVector acked(1);
  int periods = 0;
  BM_Part(
      state,
      [&](int64_t now, uint32_t pn, uint32_t in_flight) {
        loss.OnPacketSent(now, in_flight, PacketNumber(pn), kPacket, true);
      },
      [&](int64_t now, uint32_t pn, uint32_t in_flight) {
        acked[0] = AckedPacket{PacketNumber(pn), kPacket, now - 10, 0};
        periods += loss.OnCongestionEvent(true, in_flight, now, acked, no_losses) ? 1 : 0;
      });
  benchmark::DoNotOptimize(periods);
}

void BM_PacedCubic(benchmark::State& state) {
  qovix::testing::ManualTransportServices clock;
  RttStats rtt;
  PacingSender paced(std::make_unique<TcpCubicSenderBytes>(&clock, &rtt, false, 20,
                                                           kMaxCongestionWindowPackets, nullptr),
                     TimeDelta::FromMilliseconds(1), 10);
  timeFlow(state, &paced, &rtt, [] { return 0; });
}

void BM_RttSample(benchmark::State& state) {
  RttStats rtt;
  BM_Part(
      state, [](int64_t, uint32_t, uint32_t) {},
      [&](int64_t now, uint32_t, uint32_t) { rtt.AddRttSample(kLag / 4 + 20, 0, now); });
  benchmark::DoNotOptimize(rtt.smoothed_rtt());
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
  benchmark::RegisterBenchmark("part_bbr_unwrapped", BM_BbrUnwrapped)
      ->Repetitions(qovix::bench::repetitions(3));
  benchmark::RegisterBenchmark("part_sampler", BM_Sampler)
      ->Repetitions(qovix::bench::repetitions(3));
  benchmark::RegisterBenchmark("part_loss_statistic", BM_LossStatistic)
      ->Repetitions(qovix::bench::repetitions(3));
  benchmark::RegisterBenchmark("part_paced_cubic", BM_PacedCubic)
      ->Repetitions(qovix::bench::repetitions(3));
  benchmark::RegisterBenchmark("part_rtt_sample", BM_RttSample)
      ->Repetitions(qovix::bench::repetitions(3));
  if (!qovix::bench::initializeInterleaved(argc, argv)) return 1;
  qovix::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double bbr = reporter.rate("bbr_per_ack");
  // Rates are items per second: BBR's time over Cubic's is the inverse.
  std::printf("ratio bbr_ack_cost_vs_cubic %.2f goal <= 3.0\n",
              bbr > 0 ? reporter.rate("cubic_per_ack") / bbr : 0.0);
  std::printf("ratio bbr_allocations_per_ack %.2f goal <= 0.00\n", bbrAllocationsPerAck());
  // ns per step from a rate of steps per second; 0 when it did not run.
  auto ns = [&](const char* name) {
    const double rate = reporter.rate(name);
    return rate > 0 ? 1e9 / rate : 0.0;
  };
  const double parts = ns("part_sampler") + ns("part_loss_statistic") +
                       (ns("part_paced_cubic") - ns("cubic_per_ack")) + ns("part_rtt_sample");
  std::printf(
      "parts of bbr_per_ack (ns per step): all %.1f, sampler %.1f, loss statistic %.1f, "
      "pacing wrapper %.1f (over BBR %.1f), RTT sample %.1f, the rest %.1f; cubic_per_ack %.1f\n",
      ns("bbr_per_ack"), ns("part_sampler"), ns("part_loss_statistic"),
      ns("part_paced_cubic") - ns("cubic_per_ack"), ns("bbr_per_ack") - ns("part_bbr_unwrapped"),
      ns("part_rtt_sample"), ns("bbr_per_ack") - parts, ns("cubic_per_ack"));
  benchmark::Shutdown();
  return 0;
}
