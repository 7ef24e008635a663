// Routing audio packets through PeerManager::onAudioPacket to 20 remote
// peers, against handing the same packets straight to the same kind of
// peers' onAudioPacket, in one run. The program prints the routed rate as a
// fraction of the direct one (goal: 0.8 or more), from pairs of rounds on
// two calls that live across all rounds.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "benchmark/benchmark.h"
#include "sek_sdk/src/main/config/config_engine.h"
#include "sek_sdk/src/main/core/peer_manager.h"
#include "sek_sdk/src/main/core/remote_peer.h"
#include "sek_sdk_private/src/call_engine/call_context.h"

namespace {

using qovix::rtc::CallContext;
using qovix::rtc::PeerManager;
using qovix::rtc::RemoteAudioPacket;
using qovix::rtc::RemotePeer;

constexpr uint32_t kPeers = 20;
constexpr uint32_t kFirstUid = 5000;
constexpr uint32_t kWarmPackets = 4000;

// A call with 20 known remote users whose peers already exist, and a clock
// that moves one ms per packet so the duplicate filter stays small. Each
// peer has taken kWarmPackets before timing starts, so that both sides time
// the steady state: the peers' receive windows and statistics fill up over
// the first packets, and how much of that filling a run includes would
// otherwise depend on its iteration count.
struct Call {
  uint64_t now = 1000000;
  qovix::base::ParameterEngine engine;
  CallContext context{&engine, nullptr};
  std::shared_ptr<PeerManager> peers;
  std::vector<std::shared_ptr<RemotePeer>> direct;

  Call() {
    // Live profile: the receive window lets packets through, so both sides
    // do the same filtering and statistics work.
    context.getCallParameterHelper().setInt("rtc.channel_profile", 0);
    peers = std::make_shared<PeerManager>(&context, true, true, nullptr, [this] { return now; });
    context.setPeerManager(peers);
    for (uint32_t i = 0; i < kPeers; ++i) {
      context.registerUserAccount(kFirstUid + i, "user" + std::to_string(i));
      RemoteAudioPacket first = packet(i, 0);
      peers->onAudioPacket(first);
      direct.push_back(peers->findPeerByUid(kFirstUid + i));
    }
    for (uint32_t n = 0; n < kWarmPackets * kPeers; ++n) {
      RemoteAudioPacket p = packet(n % kPeers, static_cast<uint16_t>(1 + n / kPeers));
      direct[n % kPeers]->onAudioPacket(p);
    }
  }
  ~Call() { context.setPeerManager(nullptr); }

  RemoteAudioPacket packet(uint32_t index, uint16_t seq) {
    RemoteAudioPacket p;
    p.uid = kFirstUid + index;
    p.seq = seq;
    p.codec = 97;
    p.receiveMs = static_cast<int64_t>(++now);
    p.payloadLength = 60;
    return p;
  }
};

void BM_DirectPeers(benchmark::State& state) {
  Call call;
  uint32_t n = kWarmPackets * kPeers;
  int64_t taken = 0;
  for (auto _ : state) {
    RemoteAudioPacket p = call.packet(n % kPeers, static_cast<uint16_t>(1 + n / kPeers));
    taken += call.direct[n % kPeers]->onAudioPacket(p) == 0 ? 1 : 0;
    ++n;
  }
  benchmark::DoNotOptimize(taken);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DirectPeers)->Repetitions(qovix::bench::repetitions(5))->ReportAggregatesOnly(true);

void BM_RoutedPeers(benchmark::State& state) {
  Call call;
  uint32_t n = kWarmPackets * kPeers;
  int64_t taken = 0;
  for (auto _ : state) {
    RemoteAudioPacket p = call.packet(n % kPeers, static_cast<uint16_t>(1 + n / kPeers));
    taken += call.peers->onAudioPacket(p) == 0 ? 1 : 0;
    ++n;
  }
  benchmark::DoNotOptimize(taken);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RoutedPeers)->Repetitions(qovix::bench::repetitions(5))->ReportAggregatesOnly(true);

// One side's packets round after round: its own call, whose clock and
// sequence numbers run on across rounds, as the benchmarks' do across
// iterations.
class Side {
 public:
  explicit Side(bool routed) : routed_(routed) {}
  void round(uint32_t count) {
    for (uint32_t i = 0; i < count; ++i, ++n_) {
      RemoteAudioPacket p = call_.packet(n_ % kPeers, static_cast<uint16_t>(1 + n_ / kPeers));
      const int result =
          routed_ ? call_.peers->onAudioPacket(p) : call_.direct[n_ % kPeers]->onAudioPacket(p);
      taken_ += result == 0 ? 1 : 0;
    }
    benchmark::DoNotOptimize(taken_);
  }

 private:
  const bool routed_;
  Call call_;
  uint32_t n_ = kWarmPackets * kPeers;
  int64_t taken_ = 0;
};

// The line in pairs of rounds (qovix::bench::pairedRoundsRatio): both calls
// live across all rounds and each round routes kRoundPackets packets on one
// side. Separate runs of the two benchmarks above swing so far on this
// machine (the direct side's rate alone ran 0.68-1.21 million packets a
// second over six consecutive runs, and the routed side came out faster in
// four of them) that only pairs sharing their moment show the routing cost.
constexpr uint32_t kRoundPackets = 20000;
constexpr int kRounds = 61;

double pairedRoutingRatio() {
  Side direct(false);
  Side routed(true);
  return qovix::bench::pairedRoundsRatio(
      kRounds, [&] { routed.round(kRoundPackets); }, [&] { direct.round(kRoundPackets); });
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  qovix::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The benchmarks above print their rates; the line comes from pairs of
  // rounds (see pairedRoutingRatio).
  printf("ratio peer_manager_routing_vs_direct %.2f goal >= 0.8\n", pairedRoutingRatio());
  benchmark::Shutdown();
  return 0;
}
