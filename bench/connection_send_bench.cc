// A connection's send path against a bare asyncCall of the same record to
// the major worker, side by side: sendAudioFrame (copied into the task) and
// sendVideoPacket (moved into the task), each to a call manager that counts
// what it gets. A round sends a batch and waits until the call manager has
// all of it, so both sides measure posting and running alike.
//
// Prints `ratio connection_send_audio_frame` and
// `ratio connection_send_video_packet` (connection rate over bare rate, goal
// 0.8 or more), the allocations per packet of each side and the wake-ups per
// packet (posts that found the worker's loop asleep and had to wake it).
//
// The ratios come from paired rounds, not from the table's medians: a round
// of either side costs about 130 ns a packet in some stretches of a run and
// about 450 ns in others, the stretches lasting from one repetition to a few
// (the frame's payload is allocated on the sending thread and freed on the
// worker's: with a payload in the short-string buffer the slow stretches
// went, and pinning the two threads did not steady them). Seven repetitions a side taken at random
// moments put the two medians in different stretches in some starts, and the audio line read 0.3 in
// one and 3.3 in another. A pair runs a round of each side back to back (which goes first
// alternates), so both meet the same stretch; the line is the bare side's total time over the
// connection's.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/allocation_counter.h"
#include "bench/ratio_reporter.h"
#include "sek_sdk/src/main/base_context/base_context.h"
#include "sek_sdk/src/main/core/rtc_connection.h"
#include "sek_sdk/src/utils/runtime/utilities_context.h"
#include "sek_sdk/src/utils/thread/base_worker.h"
#include "sek_sdk/src/utils/thread/queue_wake_ups.h"
#include "sek_sdk_private/src/call_engine/call_context.h"
#include "sek_sdk_private/src/call_types/call_manager_interface.h"

namespace {

using qovix::rtc::AudioFrameRecord;
using qovix::rtc::ConnectionVideoPacket;

constexpr int kBatch = 500;
// Pairs of rounds behind each ratio line.
constexpr int kPairs = 1000;
constexpr size_t kVideoPayload = 1100;

}  // namespace

namespace qovix {
namespace rtc {
namespace {

// Counts the audio frames and video packets it is handed; ignores the rest.
class CountingCallManager : public ICallManager {
 public:
  void sendAudioFrame(const AudioFrameRecord& frame) override {
    bytes.fetch_add(frame.payload.size(), std::memory_order_relaxed);
    count.fetch_add(1, std::memory_order_release);
  }
  void sendVideoPacket(const ConnectionVideoPacket& packet) override {
    bytes.fetch_add(packet.payload.size(), std::memory_order_relaxed);
    count.fetch_add(1, std::memory_order_release);
  }
  void waitFor(uint64_t total) {
    while (count.load(std::memory_order_acquire) < total) std::this_thread::yield();
  }
  std::atomic<uint64_t> count{0};
  std::atomic<uint64_t> bytes{0};

  int emitJoinChannel(const JoinParams&) override { return 0; }
  int emitLeaveChannel() override { return 0; }
  int startEchoTest() override { return 0; }
  int stopEchoTest() override { return 0; }
  void setConnectionState(int32_t, int32_t) override {}
  void setConnectionFailed(int32_t) override {}
  int32_t getConnectionState() const override { return 0; }
  void onJoinSuccess(uint32_t) override {}
  void onLinkStateChanged(int32_t, int32_t) override {}
  void markConnectionActivity() override {}
  bool checkConnectionTimeout() override { return false; }
  void updateMinLinkValue() override {}
  int requestClientRoleChange() override { return 0; }
  void renewToken(const std::string&) override {}
  bool isLocalAudioOff() override { return false; }
  bool isLocalVideoOff() override { return false; }
  void enterUnifiedMode() override {}
  void leaveUnifiedMode() override {}
  void sendAudioPacket(const ConnectionAudioPacket&) override {}
  void sendMessageType101(const RtcpPacketRecord&) override {}
  void sendMessageType100(const MediaControlRecord&) override {}
  void sendVideoReportPacket(uint16_t, uint32_t, const std::string&) override {}
  int sendStreamMessage(uint16_t, uint32_t, const std::string&) override { return 0; }
  int sendPeerPacket(const std::string&) override { return 0; }
  void requestRetransmission(uint32_t, uint32_t, const std::vector<uint16_t>&) override {}
  bool onAudioPackets(AudioPacketList&) override { return false; }
  void onVideoPacket(const VideoPacketRecord&) override {}
  void onPeerPacket(const PeerPacketRecord&, int32_t) override {}
  void onPeerPacketTimed(const PeerPacketRecord&, int32_t) override {}
  void onDataStreamMessage(const DataStreamMessage&) override {}
  void onDataStreamSync(const DataStreamMessage&) override {}
  void onVideoRtcpFeedback(uint32_t, int32_t, const std::string&) override {}
  CallStatsLogger* getCallStatsLogger() override { return nullptr; }
};

}  // namespace
}  // namespace rtc
}  // namespace qovix

namespace {

using qovix::rtc::CountingCallManager;

struct Setup {
  Setup() {
    qovix::commons::initUtilities();
    worker = qovix::commons::utilitiesContext()->threadPool->majorWorker();
    qovix::base::QovixServiceConfigEx config;
    config.appId = "bench";
    base_context = std::make_unique<qovix::base::BaseContext>(nullptr, config, nullptr);
    qovix::rtc::ConnectionServices services;
    services.unregisterConnection = [](qovix::rtc::conn_id_t) {};
    connection = std::make_unique<qovix::rtc::RtcConnectionImpl>(base_context.get(), 1, 1,
                                                                 std::move(services));
    connection->initializeEx(qovix::base::QovixServiceConfiguration(),
                             qovix::rtc::RtcConnectionConfigurationEx());
    worker->syncCall(QOVIX_FROM_HERE, [this] {
      qovix::rtc::CallContext* call = connection->getCallContext();
      call->setCallManager(&manager);
      call->setCallState(qovix::rtc::CallState::kCall);
      return 0;
    });
    connection->setConnectionState(3);
  }

  std::shared_ptr<qovix::commons::BaseWorker> worker;
  std::unique_ptr<qovix::base::BaseContext> base_context;
  CountingCallManager manager;
  std::unique_ptr<qovix::rtc::RtcConnectionImpl> connection;
};

Setup& setup() {
  static Setup* instance = new Setup();
  return *instance;
}

// Allocations and wake-ups per packet of the last run of each benchmark.
std::atomic<double> g_allocations[4];
std::atomic<double> g_wake_ups[4];

AudioFrameRecord audioFrame() {
  AudioFrameRecord frame;
  // Longer than the short-string buffer: each copy allocates, as a real
  // frame's does.
  frame.payload.assign(40, 'a');
  frame.payloadType = 9;
  return frame;
}

ConnectionVideoPacket videoPacket() {
  ConnectionVideoPacket packet;
  packet.payload.assign(kVideoPayload, 'v');
  packet.codec = 2;
  return packet;
}

template <typename Send>
void run(benchmark::State& state, int slot, Send send) {
  Setup& s = setup();
  uint64_t sent = s.manager.count.load();
  uint64_t allocations = 0;
  uint64_t packets = 0;
  const uint64_t wake_ups = qovix::commons::queueWakeUps();
  for (auto _ : state) {
    uint64_t before = qovix::bench::allocationCount();
    for (int i = 0; i < kBatch; ++i) send(s);
    sent += kBatch;
    s.manager.waitFor(sent);
    allocations += qovix::bench::allocationCount() - before;
    packets += kBatch;
  }
  state.SetItemsProcessed(static_cast<int64_t>(packets));
  g_allocations[slot].store(packets ? static_cast<double>(allocations) / packets : 0);
  g_wake_ups[slot].store(
      packets ? static_cast<double>(qovix::commons::queueWakeUps() - wake_ups) / packets : 0);
}

void BM_ConnectionSendAudioFrame(benchmark::State& state) {
  const AudioFrameRecord frame = audioFrame();
  run(state, 0, [&](Setup& s) { s.connection->sendAudioFrame(frame); });
}

void BM_BareAsyncCallAudioFrame(benchmark::State& state) {
  const AudioFrameRecord frame = audioFrame();
  run(state, 1, [&](Setup& s) {
    s.worker->asyncCall(QOVIX_FROM_HERE,
                        [&s, record = frame] { s.manager.sendAudioFrame(record); });
  });
}

void BM_ConnectionSendVideoPacket(benchmark::State& state) {
  run(state, 2, [](Setup& s) { s.connection->sendVideoPacket(videoPacket()); });
}

void BM_BareAsyncCallVideoPacket(benchmark::State& state) {
  run(state, 3, [](Setup& s) {
    s.worker->asyncCall(QOVIX_FROM_HERE,
                        [&s, record = videoPacket()] { s.manager.sendVideoPacket(record); });
  });
}

// The bare side's total wall time over the connection side's for `pairs`
// pairs of rounds (qovix::bench::pairedRoundsTotalRatio): a round's work
// runs on the worker while this thread waits for the call manager.
template <typename Ours, typename Peer>
double pairedRatio(int pairs, Ours ours, Peer peer) {
  Setup& s = setup();
  uint64_t sent = s.manager.count.load();
  auto round_of = [&](auto& send) {
    return [&] {
      for (int i = 0; i < kBatch; ++i) send(s);
      sent += kBatch;
      s.manager.waitFor(sent);
    };
  };
  return qovix::bench::pairedRoundsTotalRatio(pairs, round_of(ours), round_of(peer),
                                              CLOCK_MONOTONIC);
}

BENCHMARK(BM_ConnectionSendAudioFrame)->Repetitions(qovix::bench::repetitions(7))->UseRealTime();
BENCHMARK(BM_BareAsyncCallAudioFrame)->Repetitions(qovix::bench::repetitions(7))->UseRealTime();
BENCHMARK(BM_ConnectionSendVideoPacket)->Repetitions(qovix::bench::repetitions(7))->UseRealTime();
BENCHMARK(BM_BareAsyncCallVideoPacket)->Repetitions(qovix::bench::repetitions(7))->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (!qovix::bench::initializeInterleaved(argc, argv)) return 1;
  qovix::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  // Each line's sides must have run in the table (a filter may leave them
  // out); the pairs then run after it.
  auto ratio = [&](const char* name, const char* ours, const char* peer, auto send_ours,
                   auto send_peer) {
    if (reporter.rate(ours) <= 0 || reporter.rate(peer) <= 0) return;
    std::printf("ratio %s %.2f goal >= 0.8\n", name, pairedRatio(kPairs, send_ours, send_peer));
  };
  const AudioFrameRecord frame = audioFrame();
  ratio(
      "connection_send_audio_frame", "BM_ConnectionSendAudioFrame", "BM_BareAsyncCallAudioFrame",
      [&frame](Setup& s) { s.connection->sendAudioFrame(frame); },
      [&frame](Setup& s) {
        s.worker->asyncCall(QOVIX_FROM_HERE,
                            [&s, record = frame] { s.manager.sendAudioFrame(record); });
      });
  ratio(
      "connection_send_video_packet", "BM_ConnectionSendVideoPacket", "BM_BareAsyncCallVideoPacket",
      [](Setup& s) { s.connection->sendVideoPacket(videoPacket()); },
      [](Setup& s) {
        s.worker->asyncCall(QOVIX_FROM_HERE,
                            [&s, record = videoPacket()] { s.manager.sendVideoPacket(record); });
      });
  std::printf(
      "allocations per packet: connection audio %.2f, bare audio %.2f, connection video %.2f, "
      "bare video %.2f\n",
      g_allocations[0].load(), g_allocations[1].load(), g_allocations[2].load(),
      g_allocations[3].load());
  std::printf(
      "wake-ups per packet: connection audio %.4f, bare audio %.4f, connection video %.4f, "
      "bare video %.4f\n",
      g_wake_ups[0].load(), g_wake_ups[1].load(), g_wake_ups[2].load(), g_wake_ups[3].load());
  return 0;
}
