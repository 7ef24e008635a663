// Received video packets through the call manager's video receive path
// (acceptance, unified-mode flag check, the receive chain of hub and sink)
// against a direct call of the same sink on the same packets, in one run.
// Prints the path's rate as a fraction of the direct call's (goal: 0.5 or
// more) and the allocations per packet of both (goal: 0 for the path):
//   ratio video_receive_chain_vs_direct_sink
//   ratio video_receive_chain_allocations_per_packet
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "bench/allocation_counter.h"
#include "bench/ratio_reporter.h"
#include "benchmark/benchmark.h"
#include "sek_sdk/src/main/config/config_engine.h"
#include "sek_sdk_private/src/call_engine/call_context.h"
#include "sek_sdk_private/src/call_engine/call_manager.h"

namespace {

using qovix::rtc::CallContext;
using qovix::rtc::CallManager;
using qovix::rtc::IPacketFilter;
using qovix::rtc::VideoPacketRecord;

// A sink that reads the packet as a decoder's entry would.
class SummingSink : public IPacketFilter<const VideoPacketRecord> {
 public:
  int filter(const VideoPacketRecord& packet) override {
    sum += packet.payload.size() + packet.sequence;
    return 0;
  }
  uint64_t sum = 0;
};

// A hub that passes everything on.
class PassingHub : public IPacketFilter<const VideoPacketRecord> {
 public:
  int filter(const VideoPacketRecord& packet) override { return packet.uid == 0 ? 1 : 0; }
};

std::vector<VideoPacketRecord> makePackets() {
  std::vector<VideoPacketRecord> packets(256);
  for (size_t i = 0; i < packets.size(); ++i) {
    packets[i].uid = 7;
    packets[i].sequence = static_cast<uint16_t>(i);
    packets[i].payload.assign(1100, static_cast<char>(i));
  }
  return packets;
}

double g_direct_allocs = 0;
double g_chain_allocs = 0;

void BM_DirectSink(benchmark::State& state) {
  SummingSink sink;
  // Called through its interface, as the connection's sink is.
  IPacketFilter<const VideoPacketRecord>* target = &sink;
  benchmark::DoNotOptimize(target);
  std::vector<VideoPacketRecord> packets = makePackets();
  size_t i = 0;
  uint64_t before = qovix::bench::allocationCount();
  for (auto _ : state) {
    target->filter(packets[i++ & 255]);
    benchmark::ClobberMemory();
  }
  g_direct_allocs = static_cast<double>(qovix::bench::allocationCount() - before) /
                    static_cast<double>(state.iterations());
  benchmark::DoNotOptimize(sink.sum);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DirectSink)->Repetitions(qovix::bench::repetitions(5))->ReportAggregatesOnly(true);

void BM_VideoReceiveChain(benchmark::State& state) {
  qovix::base::ParameterEngine engine;
  qovix::rtc::CallServices services;
  services.createTimer = [](const std::function<void()>&, uint64_t,
                            bool) -> qovix::commons::IoTimerPtr { return nullptr; };
  CallContext context(&engine, nullptr, services);
  SummingSink sink;
  PassingHub hub;
  qovix::rtc::MediaReceivers receivers;
  receivers.hubVideo = &hub;
  receivers.videoSink = &sink;
  context.setMediaReceivers(receivers);
  qovix::rtc::JoinParams params;
  params.key = "bench";
  params.channelName = "bench";
  params.uid = 1;
  context.joinChannel(params);
  auto* manager = static_cast<CallManager*>(context.getCallManager());
  std::vector<VideoPacketRecord> packets = makePackets();
  size_t i = 0;
  uint64_t before = qovix::bench::allocationCount();
  for (auto _ : state) {
    manager->onVideoPacket(packets[i++ & 255]);
    benchmark::ClobberMemory();
  }
  g_chain_allocs = static_cast<double>(qovix::bench::allocationCount() - before) /
                   static_cast<double>(state.iterations());
  benchmark::DoNotOptimize(sink.sum);
  state.SetItemsProcessed(state.iterations());
  context.leaveChannel();
}
BENCHMARK(BM_VideoReceiveChain)
    ->Repetitions(qovix::bench::repetitions(5))
    ->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  qovix::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double chain = reporter.rate("BM_VideoReceiveChain");
  const double direct = reporter.rate("BM_DirectSink");
  if (chain > 0 && direct > 0)
    printf("ratio video_receive_chain_vs_direct_sink %.2f goal >= 0.5\n", chain / direct);
  printf("ratio video_receive_chain_allocations_per_packet %.2f goal <= 0\n", g_chain_allocs);
  printf("direct sink allocations per packet: %.2f\n", g_direct_allocs);
  benchmark::Shutdown();
  return 0;
}
