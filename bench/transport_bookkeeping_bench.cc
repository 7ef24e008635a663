// The transport's sent-packet bookkeeping against the same bookkeeping on a
// std::map, side by side in one run: 100,000 packets sent, acknowledged in
// ranges of 16 with 1 % lost, each loss found by the loss detector's packet
// threshold, entries expired as they age. Both sides recycle the same packet
// objects, so the difference is the containers and their walks.
// Prints "ratio sent_packet_map <v> goal >= 2".
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <vector>

#include "bench/ratio_reporter.h"
#include "benchmark/benchmark.h"
#include "qovix_universal_transport/zorvat/core/frames.h"
#include "qovix_universal_transport/zorvat/core/loss_detector.h"
#include "qovix_universal_transport/zorvat/core/rtt_stats.h"
#include "qovix_universal_transport/zorvat/core/sent_packet_map.h"
#include "qovix_universal_transport/zorvat/core/transport_packet.h"

namespace {

using namespace qovix::zorvat;  // NOLINT(build/namespaces): a benchmark's own file

constexpr uint32_t kPackets = 100000;
constexpr uint32_t kAckRange = 16;

// Packets handed back by acknowledgements and losses, reused for new sends.
struct PacketPool {
  std::unique_ptr<TransportPacket> take(uint32_t pn) {
    std::unique_ptr<TransportPacket> packet;
    if (free.empty()) {
      packet = std::make_unique<TransportPacket>(PacketNumber(pn), 1400, nullptr);
    } else {
      packet = std::move(free.back());
      free.pop_back();
      *packet = TransportPacket(PacketNumber(pn), 1400, nullptr);
    }
    packet->AddControlFrame(ControlFrame(ControlFrame::kWindowUpdate, 1, 3, 1000));
    return packet;
  }
  std::vector<std::unique_ptr<TransportPacket>> free;
};

// Whether packet `pn` of a run is dropped (1 %).
bool dropped(uint32_t pn) { return pn % 100 == 37; }

void BM_SentPacketMap(benchmark::State& state) {
  PacketPool pool;
  for (auto _ : state) {
    SentPacketMap sent(0, nullptr);
    auto detector = CreateLossDetector(false);
    RttStats rtt;
    std::vector<SentPacketRecord> records;
    int64_t now = 0;
    for (uint32_t pn = 0; pn < kPackets; ++pn) {
      sent.AddSentPacket(pool.take(pn), now);
      if (pn % kAckRange != kAckRange - 1) continue;
      ++now;
      for (uint32_t a = pn + 1 - kAckRange; a <= pn; ++a) {
        if (!dropped(a)) sent.OnPacketAcked(PacketNumber(a), now, a == pn ? 0 : -1, now);
      }
      for (PacketNumber lost : detector->DetectLosses(sent, now, rtt, PacketNumber(pn), 3000)) {
        sent.MarkLost(lost);
      }
      if (sent.TakeAckedPackets(&records)) {
        for (auto& r : records) pool.free.push_back(std::move(r.packet));
      }
      if (sent.TakeLostPackets(&records)) {
        for (auto& r : records) pool.free.push_back(std::move(r.packet));
      }
      sent.RemoveObsolete(now);
    }
    benchmark::DoNotOptimize(sent.bytes_in_flight());
  }
  state.SetItemsProcessed(state.iterations() * kPackets);
}

struct PlainEntry {
  int32_t state;
  int64_t sent_time;
  std::unique_ptr<TransportPacket> packet;
};

void BM_StdMap(benchmark::State& state) {
  PacketPool pool;
  for (auto _ : state) {
    std::map<uint64_t, PlainEntry> sent;
    uint32_t bytes_in_flight = 0;
    uint64_t largest_observed = 0;
    uint64_t first_outstanding = 0;
    int64_t now = 0;
    for (uint32_t pn = 0; pn < kPackets; ++pn) {
      auto packet = pool.take(pn);
      bytes_in_flight += packet->packet_size();
      sent.emplace(pn, PlainEntry{kSentOutstanding, now, std::move(packet)});
      if (pn % kAckRange != kAckRange - 1) continue;
      ++now;
      for (uint32_t a = pn + 1 - kAckRange; a <= pn; ++a) {
        if (dropped(a)) continue;
        auto it = sent.find(a);
        if (it == sent.end() || it->second.state != kSentOutstanding) continue;
        it->second.state = kSentAcked;
        bytes_in_flight -= it->second.packet->packet_size();
        pool.free.push_back(std::move(it->second.packet));
        largest_observed = std::max<uint64_t>(largest_observed, a);
      }
      // Packet threshold 1 over the outstanding entries, oldest first,
      // from the first one still outstanding.
      for (auto it = sent.lower_bound(first_outstanding); it != sent.end(); ++it) {
        const uint64_t n = it->first;
        PlainEntry& e = it->second;
        if (e.state != kSentOutstanding) {
          if (n == first_outstanding) ++first_outstanding;
          continue;
        }
        if (largest_observed <= n + 1) break;
        e.state = kSentLost;
        bytes_in_flight -= e.packet->packet_size();
        pool.free.push_back(std::move(e.packet));
        if (n == first_outstanding) ++first_outstanding;
      }
      while (!sent.empty() && now - sent.begin()->second.sent_time > 3000) {
        sent.erase(sent.begin());
      }
    }
    benchmark::DoNotOptimize(bytes_in_flight);
  }
  state.SetItemsProcessed(state.iterations() * kPackets);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("sent_packet_map", BM_SentPacketMap)
      ->Repetitions(qovix::bench::repetitions(5));
  benchmark::RegisterBenchmark("sent_packet_std_map", BM_StdMap)
      ->Repetitions(qovix::bench::repetitions(5));
  if (!qovix::bench::initializeInterleaved(argc, argv)) return 1;
  qovix::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double peer = reporter.rate("sent_packet_std_map");
  std::printf("ratio sent_packet_map %.2f goal >= 2\n",
              peer > 0 ? reporter.rate("sent_packet_map") / peer : 0.0);
  benchmark::Shutdown();
  return 0;
}
