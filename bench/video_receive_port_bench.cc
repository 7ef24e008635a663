// A known user's received video from the end of the call manager's receive
// chain to the call's packet entry, on the same packets in one run: the
// receive port holding the user's stream (its table, the header read, the
// packet's record) against the road such a packet took before, up from the
// port through the connection's form of the record to the video stream
// manager (its parsing, routing and record) and back down to the network
// source. The old road's figure leaves out the connection's own hop (its
// checks, its handler and the observer's), so it is the old road's least.
// Both end in the same network source and a call entry that only sums.
//   ratio video_receive_port_vs_manager_road  (rate, goal >= 1.5)
//   ratio video_receive_port_allocations_per_packet  (goal <= 0)
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/allocation_counter.h"
#include "bench/ratio_reporter.h"
#include "benchmark/benchmark.h"
#include "sek_sdk/src/engine_adapter/base/media_receive_port.h"
#include "sek_sdk/src/main/core/connection_media/connection_video.h"
#include "sek_sdk/src/main/core/video/video_stream_manager.h"
#include "sek_sdk/src/utils/runtime/utilities_context.h"
#include "sek_sdk/src/utils/thread/base_worker.h"
#include "testing/video_node_fakes/fake_video_decoder_node.h"
#include "testing/video_node_fakes/video_node_fakes.h"

namespace {

using qovix::rtc::ConnectionVideoPacket;
using qovix::rtc::MediaReceivePort;
using qovix::rtc::VideoPacketRecord;

constexpr uint32_t kUid = 42;
constexpr uint32_t kSsrc = 0x5151;

// The call's entry: reads each packet as the call's parse would start.
class SummingCall : public qovix::rtc::ICallPacketReceiver {
 public:
  int deliverPacket(int media_type, const ::rtc::SharedByteBuffer& packet, int64_t,
                    const qovix::rtc::ReceivedPacketInfo* info) override {
    sum += static_cast<uint64_t>(media_type) + packet.size() + packet.cdata()[1] +
           static_cast<uint64_t>(info->frameNumber);
    return 0;
  }
  uint64_t sum = 0;
};

class SummingBuilder : public qovix::rtc::IVideoStreamBuilder {
 public:
  qovix::rtc::ICallPacketReceiver* receiver() override { return &call; }
  SummingCall call;
};

// The manager's view of the connection: one user, nothing else.
class BenchConnection : public qovix::rtc::IVideoStreamConnection {
 public:
  uint32_t localUid() override { return 1; }
  int32_t connectionId() override { return 3; }
  int32_t connectionProfile() override { return 0; }
  uint64_t callContext() override { return 0; }
  std::string userIdOf(uint32_t uid) override { return "user" + std::to_string(uid); }
  uint32_t uidOfUserAccount(const std::string&) override { return kUid; }
  void muteLocalVideo(bool) override {}
  int attachLocalTrack(qovix::rtc::ILocalVideoTrack*,
                       const qovix::rtc::LocalVideoAttachRecord&) override {
    return 0;
  }
  int detachLocalTrack(qovix::rtc::ILocalVideoTrack*, int32_t) override { return 0; }
};

// What the connection's road did with a packet that climbed: the
// connection's form becomes the manager's, which routes and delivers it.
class ManagerRoad : public qovix::rtc::IMediaReceiveListener {
 public:
  void onFirstAudioPacket(qovix::rtc::AudioPacketRecord&) override {}
  void onFirstVideoPacket(ConnectionVideoPacket& packet) override {
    manager->onVideoPacket(qovix::rtc::receivedVideoPacketOf(std::move(packet)));
  }
  qovix::rtc::VideoStreamManager* manager = nullptr;
};

// One user's track in a manager over a network source, and the port.
struct Rig {
  explicit Rig(bool hold) {
    qovix::rtc::VideoStreamManagerConfig config;
    config.connection = &connection;
    config.makeNetworkSink = [this] {
      return std::make_shared<qovix::rtc::VideoNodeNetworkSink>(&network);
    };
    config.makeNetworkSource = [this](const std::weak_ptr<qovix::rtc::IVideoStreamBuilder>&) {
      return std::make_shared<qovix::rtc::VideoNodeNetworkSource>(nullptr, builder);
    };
    config.receivePort = &port;
    manager = qovix::rtc::VideoStreamManager::create(config);
    manager->attachToMediaEngine(builder);
    road.manager = manager.get();
    for (size_t i = 0; i < packets.size(); ++i) {
      std::string rtp(12, '\0');
      rtp[0] = static_cast<char>(0x80);
      rtp[1] = 107;
      rtp[8] = static_cast<char>(kSsrc >> 24);
      rtp[9] = static_cast<char>(kSsrc >> 16);
      rtp[10] = static_cast<char>(kSsrc >> 8);
      rtp[11] = static_cast<char>(kSsrc);
      packets[i].uid = kUid;
      packets[i].sequence = static_cast<uint16_t>(i);
      packets[i].word0 = static_cast<uint32_t>(i / 4);
      packets[i].word1 = 4;
      packets[i].word2 = static_cast<uint16_t>(i % 4);
      packets[i].payload = rtp + std::string(1100, static_cast<char>(i));
    }
    // The user's first packet makes its track on the full road.
    port.filter(static_cast<const VideoPacketRecord&>(packets[0]));
    if (hold) {
      qovix::rtc::ConnectionVideoPacket record = qovix::rtc::connectionVideoPacketOf(packets[0]);
      manager->holdInReceivePort(qovix::rtc::receivedVideoPacketOf(std::move(record)));
    } else {
      port.removeAllVideo();
    }
    if (port.hasVideoStream(kUid) != hold || !manager->remoteTrack(kUid, kSsrc)) {
      fprintf(stderr, "the user's track is not where the road needs it\n");
      std::abort();
    }
  }
  ~Rig() { manager.reset(); }

  qovix::testing::RecordingDecoderNodeMaker decoders;
  std::shared_ptr<SummingBuilder> builder = std::make_shared<SummingBuilder>();
  BenchConnection connection;
  qovix::testing::FakeVideoConnection network;
  ManagerRoad road;
  MediaReceivePort port{&road};
  std::shared_ptr<qovix::rtc::VideoStreamManager> manager;
  std::vector<VideoPacketRecord> packets{256};
};

double g_port_allocs = 0;
double g_road_allocs = 0;

// On the major worker, as the call manager's chain runs: the manager's
// work is a call on it, which then runs in place.
void run(benchmark::State& state, bool hold, double* allocations) {
  std::shared_ptr<qovix::commons::BaseWorker> major = qovix::commons::majorWorker();
  major->syncCall(QOVIX_FROM_HERE, [&] {
    Rig rig(hold);
    // The chain's sink, as the call manager calls it.
    qovix::rtc::IPacketFilter<const VideoPacketRecord>* sink = &rig.port;
    benchmark::DoNotOptimize(sink);
    size_t i = 0;
    const uint64_t before = qovix::bench::allocationCount();
    for (auto _ : state) {
      sink->filter(rig.packets[i++ & 255]);
      benchmark::ClobberMemory();
    }
    *allocations = static_cast<double>(qovix::bench::allocationCount() - before) /
                   static_cast<double>(state.iterations());
    benchmark::DoNotOptimize(rig.builder->call.sum);
    return 0;
  });
  state.SetItemsProcessed(state.iterations());
}

void BM_ReceivePort(benchmark::State& state) { run(state, true, &g_port_allocs); }
BENCHMARK(BM_ReceivePort)->Repetitions(qovix::bench::repetitions(5))->ReportAggregatesOnly(true);

void BM_ManagerRoad(benchmark::State& state) { run(state, false, &g_road_allocs); }
BENCHMARK(BM_ManagerRoad)->Repetitions(qovix::bench::repetitions(5))->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  qovix::commons::initUtilities();
  benchmark::Initialize(&argc, argv);
  qovix::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double port = reporter.rate("BM_ReceivePort");
  const double road = reporter.rate("BM_ManagerRoad");
  if (port > 0 && road > 0) {
    printf("ns a packet: port %.1f, manager road %.1f\n", 1e9 / port, 1e9 / road);
    printf("ratio video_receive_port_vs_manager_road %.2f goal >= 1.5\n", port / road);
  }
  printf("ratio video_receive_port_allocations_per_packet %.2f goal <= 0\n", g_port_allocs);
  printf("manager road allocations per packet: %.2f\n", g_road_allocs);
  benchmark::Shutdown();
  qovix::commons::uninitUtilities();
  return 0;
}
