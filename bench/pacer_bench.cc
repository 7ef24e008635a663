// Packets through the pacer: InsertPacket plus a Process step (fake clock,
// a budget that never runs out, a packet sender that only counts) with 1, 10
// and 100 streams, side by side with a bare std::priority_queue pushing and
// popping the same descriptors in the same batches (goal: the pacer at 0.25
// of its rate or more). And the round-robin queue alone, one push and one
// pop at a time, with 1,000 and 10,000 packets queued: the time per
// operation at 10,000 should stay within twice that at 1,000.
#include <cstdint>
#include <cstdio>
#include <queue>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "benchmark/benchmark.h"
#include "media_engine2/webrtc/modules/pacing/paced_sender.h"
#include "media_engine2/webrtc/modules/pacing/round_robin_packet_queue.h"
#include "media_engine2/webrtc/system_wrappers/source/simulated_clock.h"

namespace {

using webrtc::RtpPacketSender;

constexpr int kBatch = 64;
constexpr size_t kPacketBytes = 1200;

class CountingSender : public webrtc::PacedSender::PacketSender {
 public:
  bool TimeToSendPacket(uint32_t, uint16_t, int64_t, bool,
                        const webrtc::PacedPacketInfo&) override {
    ++packets;
    return true;
  }
  size_t TimeToSendPadding(size_t, const webrtc::PacedPacketInfo&) override { return 0; }
  uint64_t packets = 0;
};

RtpPacketSender::Priority priorityOf(uint64_t n) {
  return n % 8 == 0 ? RtpPacketSender::kHighPriority : RtpPacketSender::kLowPriority;
}

void BM_Pacer(benchmark::State& state, int streams) {
  webrtc::SimulatedClock clock(1000000);
  CountingSender sender;
  webrtc::PacedSender pacer(&clock, &sender, nullptr);
  pacer.SetPacingRates(4000000000u, 0);
  uint64_t n = 0;
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i, ++n) {
      pacer.InsertPacket(priorityOf(n), static_cast<uint32_t>(1 + n % streams),
                         static_cast<uint16_t>(n), clock.TimeInMilliseconds(), kPacketBytes, false);
    }
    clock.AdvanceTimeMilliseconds(5);
    pacer.Process();
  }
  if (sender.packets != n) state.SkipWithError("the pacer held packets back");
  state.SetItemsProcessed(static_cast<int64_t>(n));
}

// The same descriptors, in the same order, through a plain heap.
using Descriptor = webrtc::RoundRobinPacketQueue::Packet;

void BM_PriorityQueue(benchmark::State& state, int streams) {
  std::priority_queue<Descriptor> queue;
  uint64_t n = 0;
  uint64_t sum = 0;
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i, ++n) {
      queue.push(Descriptor(priorityOf(n), static_cast<uint32_t>(1 + n % streams),
                            static_cast<uint16_t>(n), 0, 0, kPacketBytes, false, n));
    }
    while (!queue.empty()) {
      sum += queue.top().sequence_number;
      queue.pop();
    }
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(static_cast<int64_t>(n));
}

void BM_Queue(benchmark::State& state, int queued) {
  webrtc::RoundRobinPacketQueue queue(0);
  uint64_t n = 0;
  auto push = [&] {
    queue.Push(webrtc::RoundRobinPacketQueue::Packet(
        priorityOf(n), static_cast<uint32_t>(1 + n % 10), static_cast<uint16_t>(n), 0, 0,
        kPacketBytes, false, n));
    ++n;
  };
  for (int i = 0; i < queued; ++i) push();
  for (auto _ : state) {
    push();
    const webrtc::RoundRobinPacketQueue::Packet packet = queue.BeginPop();
    queue.FinalizePop(packet);
  }
  state.SetItemsProcessed(state.iterations());
}

const int kStreams[] = {1, 10, 100};
const int kQueued[] = {1000, 10000};

}  // namespace

int main(int argc, char** argv) {
  for (int streams : kStreams) {
    benchmark::RegisterBenchmark(("BM_Pacer_" + std::to_string(streams)).c_str(), BM_Pacer, streams)
        ->Repetitions(qovix::bench::repetitions(5))
        ->ReportAggregatesOnly(true);
    benchmark::RegisterBenchmark(("BM_PriorityQueue_" + std::to_string(streams)).c_str(),
                                 BM_PriorityQueue, streams)
        ->Repetitions(qovix::bench::repetitions(5))
        ->ReportAggregatesOnly(true);
  }
  for (int queued : kQueued) {
    benchmark::RegisterBenchmark(("BM_Queue_" + std::to_string(queued)).c_str(), BM_Queue, queued)
        ->Repetitions(qovix::bench::repetitions(5))
        ->ReportAggregatesOnly(true);
  }
  if (!qovix::bench::initializeInterleaved(argc, argv)) return 1;
  qovix::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (int streams : kStreams) {
    const std::string suffix = std::to_string(streams);
    const double pacer = reporter.rate("BM_Pacer_" + suffix);
    const double peer = reporter.rate("BM_PriorityQueue_" + suffix);
    if (pacer > 0 && peer > 0) {
      printf("ratio pacer_vs_priority_queue_%d_streams %.3f goal >= 0.25\n", streams, pacer / peer);
    }
  }
  const double at_1000 = reporter.rate("BM_Queue_1000");
  const double at_10000 = reporter.rate("BM_Queue_10000");
  if (at_1000 > 0 && at_10000 > 0) {
    // Time per operation is the inverse of the rate.
    printf("ratio queue_time_10000_vs_1000 %.3f goal <= 2\n", at_1000 / at_10000);
  }
  benchmark::Shutdown();
  return 0;
}
