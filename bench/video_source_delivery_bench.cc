// The video network source's delivery of received RTP packets (1100-byte
// packets, as the relay hands them on) through the call entry to a receiver
// that parses each as the call does, against that parse alone on the same
// bytes, in one run. Prints the source's rate as a fraction of the bare
// parse's (goal: 0.5 or more) and the source's own heap allocations per
// packet, past those of the parse (goal: 0):
//   ratio video_source_delivery_vs_parse
//   ratio video_source_delivery_allocations_per_packet
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/allocation_counter.h"
#include "bench/ratio_reporter.h"
#include "benchmark/benchmark.h"
#include "media_engine2/webrtc/call/packet_receiver.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_packet_received.h"
#include "media_engine2/webrtc/rtc_base/shared_byte_buffer.h"
#include "sek_sdk/src/engine_adapter/base/call_packet_entry.h"
#include "sek_sdk/src/engine_adapter/video/video_node_network_source.h"

namespace {

using qovix::rtc::ReceivedPacketInfo;
using qovix::rtc::VideoNodeNetworkSource;

// 256 RTP packets of one stream, 12-byte header and 1088 payload bytes.
std::vector<std::string> makePackets() {
  std::vector<std::string> packets(256);
  for (size_t i = 0; i < packets.size(); ++i) {
    std::string& p = packets[i];
    p.assign(1100, static_cast<char>(i));
    p[0] = static_cast<char>(0x80);
    p[1] = static_cast<char>(107);
    p[2] = static_cast<char>(i >> 8);
    p[3] = static_cast<char>(i & 0xFF);
    for (int k = 4; k < 8; ++k) p[k] = 0;
    p[8] = 0x11;
    p[9] = 0x22;
    p[10] = 0x33;
    p[11] = 0x44;
  }
  return packets;
}

// Parses what it is handed as the call's delivery does first.
class ParsingReceiver : public webrtc::PacketReceiver {
 public:
  webrtc::DeliveryResult DeliverIncomingPacket(webrtc::MediaKind media, const uint8_t* packet,
                                               size_t length, int64_t packet_time_us,
                                               const webrtc::PacketSideInfo& side_info) override {
    (void)media;
    (void)packet_time_us;
    (void)side_info;
    return parse(packet, length);
  }
  webrtc::DeliveryResult parse(const uint8_t* packet, size_t length) {
    webrtc::RtpPacketReceived parsed;
    if (!parsed.Parse(rtc::SharedByteBuffer::Borrow(packet, length)))
      return webrtc::DeliveryResult::kPacketError;
    sum += parsed.SequenceNumber() + parsed.payload_size();
    return webrtc::DeliveryResult::kDelivered;
  }
  uint64_t sum = 0;
};

class EntryBuilder : public qovix::rtc::IVideoStreamBuilder {
 public:
  explicit EntryBuilder(webrtc::PacketReceiver* receiver) : entry_(receiver) {}
  qovix::rtc::ICallPacketReceiver* receiver() override { return &entry_; }

 private:
  qovix::rtc::CallPacketEntry entry_;
};

double g_source_allocs = 0;
double g_parse_allocs = 0;

void BM_ParseAlone(benchmark::State& state) {
  ParsingReceiver receiver;
  webrtc::PacketReceiver* target = &receiver;
  benchmark::DoNotOptimize(target);
  const std::vector<std::string> packets = makePackets();
  size_t i = 0;
  const uint64_t before = qovix::bench::allocationCount();
  for (auto _ : state) {
    const std::string& p = packets[i++ & 255];
    static_cast<ParsingReceiver*>(target)->parse(reinterpret_cast<const uint8_t*>(p.data()),
                                                 p.size());
    benchmark::ClobberMemory();
  }
  g_parse_allocs = static_cast<double>(qovix::bench::allocationCount() - before) /
                   static_cast<double>(state.iterations());
  benchmark::DoNotOptimize(receiver.sum);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseAlone)->Repetitions(qovix::bench::repetitions(5))->ReportAggregatesOnly(true);

void BM_SourceDelivery(benchmark::State& state) {
  ParsingReceiver receiver;
  auto builder = std::make_shared<EntryBuilder>(&receiver);
  auto source_node =
      std::make_shared<VideoNodeNetworkSource>(nullptr, builder, [] { return uint64_t{1000}; });
  VideoNodeNetworkSource& source = *source_node;
  const std::vector<std::string> packets = makePackets();
  ReceivedPacketInfo info;
  info.syncFlag = true;
  info.syncGroupName = "qovix_avsync_7";
  size_t i = 0;
  // A first key frame is noted once; every later packet is a delta one.
  source.deliverRtpPacket(packets[0], VideoNodeNetworkSource::kKeyFrame, &info);
  const uint64_t before = qovix::bench::allocationCount();
  for (auto _ : state) {
    source.deliverRtpPacket(packets[i++ & 255], VideoNodeNetworkSource::kDeltaFrame, &info);
    benchmark::ClobberMemory();
  }
  g_source_allocs = static_cast<double>(qovix::bench::allocationCount() - before) /
                    static_cast<double>(state.iterations());
  benchmark::DoNotOptimize(receiver.sum);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SourceDelivery)->Repetitions(qovix::bench::repetitions(5))->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  qovix::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  qovix::bench::printRatios(
      reporter, {{"video_source_delivery_vs_parse", "BM_SourceDelivery", "BM_ParseAlone", 0.5}});
  std::printf("ratio video_source_delivery_allocations_per_packet %.2f goal <= 0\n",
              g_source_allocs - g_parse_allocs);
  return 0;
}
