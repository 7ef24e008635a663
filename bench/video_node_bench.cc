// The video nodes' hot paths against their bare peers, side by side:
// - a raw-form filter node at 720p (frame in, private I420 copy, filter in
//   place, frame delivered) against libyuv's I420Copy of the same frames;
// - the network sink's sendRtpPacket (registry lookup, record, hand-over)
//   against the bare serialisation of the same packets into a record.
// Prints (through printRatios):
//   ratio video_raw_filter_node_720p_vs_i420copy <value> goal >= 0.8
//   ratio video_sink_send_rtp_packet_vs_serialisation <value> goal >= 0.5
#include <libyuv/planar_functions.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "benchmark/benchmark.h"
#include "media_engine2/qovix/video_frame_buffer/i420_buffer.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_header_extension_map.h"
#include "media_engine2/webrtc/rtc_base/ref_count.h"
#include "sek_sdk/src/engine_adapter/video/video_node_filter.h"
#include "sek_sdk/src/engine_adapter/video/video_node_network_sink.h"

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;

webrtc::VideoFrame makeFrame() {
  ::rtc::scoped_refptr<webrtc::I420Buffer> buffer = webrtc::I420Buffer::CreateUnpooled(
      kWidth, kHeight, kWidth, (kWidth + 1) / 2, (kWidth + 1) / 2);
  memset(buffer->MutableDataY(), 0x40, static_cast<size_t>(kWidth) * kHeight);
  memset(buffer->MutableDataU(), 0x80, static_cast<size_t>(kWidth / 2) * (kHeight / 2));
  memset(buffer->MutableDataV(), 0x80, static_cast<size_t>(kWidth / 2) * (kHeight / 2));
  webrtc::VideoFrame::Builder builder;
  builder.set_video_frame_buffer(buffer);
  return builder.build();
}

class InPlaceFilter : public qovix::rtc::IVideoFilter {
 public:
  bool adaptRawFrame(const qovix::media::base::VideoFrame& in,
                     qovix::media::base::VideoFrame& out) override {
    in.yBuffer[0] ^= 1;
    out = in;
    return true;
  }
};

class CountingSink : public webrtc::VideoFrameSink {
 public:
  void OnFrame(const webrtc::VideoFrame& frame) override { last_width = frame.width(); }
  int last_width = 0;
};

void BM_RawFilterNode720p(benchmark::State& state) {
  ::rtc::scoped_refptr<qovix::rtc::IVideoFilter> filter(
      new ::rtc::RefCountedObject<InPlaceFilter>());
  // No workers: the hooks and the frames run on this thread.
  auto node = std::make_shared<qovix::rtc::VideoNodeFilter>(nullptr, nullptr, filter);
  node->start();
  CountingSink sink;
  node->attachSink(&sink, {});
  const webrtc::VideoFrame frame = makeFrame();
  for (auto _ : state) node->OnFrame(frame);
  benchmark::DoNotOptimize(sink.last_width);
  node->detachSink(&sink);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RawFilterNode720p)
    ->Repetitions(qovix::bench::repetitions(5))
    ->ReportAggregatesOnly(true);

void BM_I420Copy720p(benchmark::State& state) {
  const webrtc::VideoFrame frame = makeFrame();
  auto source = frame.video_frame_buffer()->GetI420();
  for (auto _ : state) {
    ::rtc::scoped_refptr<webrtc::I420Buffer> copy = webrtc::I420Buffer::Create(kWidth, kHeight);
    libyuv::I420Copy(source->DataY(), source->StrideY(), source->DataU(), source->StrideU(),
                     source->DataV(), source->StrideV(), copy->MutableDataY(), copy->StrideY(),
                     copy->MutableDataU(), copy->StrideU(), copy->MutableDataV(), copy->StrideV(),
                     kWidth, kHeight);
    copy->MutableDataY()[0] ^= 1;
    benchmark::DoNotOptimize(copy->DataY());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_I420Copy720p)->Repetitions(qovix::bench::repetitions(5))->ReportAggregatesOnly(true);

class DiscardingConnection : public qovix::rtc::IVideoNetworkConnection {
 public:
  int ccType() const override { return 2; }
  bool sendsVideoPacketByPacket() const override { return true; }
  bool isConnected() const override { return true; }
  int sendVideoPacket(qovix::rtc::video_packet_t&& packet) override {
    bytes += packet.bytes().size();
    return 0;
  }
  int sendVideoFrame(std::vector<qovix::rtc::video_packet_t>&&) override { return 0; }
  int sendRtcpPacket(qovix::rtc::RtcpPacketRecord&&) override { return 0; }
  int sendVideoReportPacket(qovix::rtc::video_report_packet_t&&) override { return 0; }
  int broadcastMediaControlPacket(qovix::rtc::MediaControlRecord&&) override { return 0; }
  size_t bytes = 0;
};

std::vector<webrtc::RtpPacketToSend> makePackets() {
  webrtc::RtpHeaderExtensionMap extensions;
  std::vector<webrtc::RtpPacketToSend> packets;
  for (int i = 0; i < 16; ++i) {
    webrtc::RtpPacketToSend packet(extensions);
    packet.SetPayloadType(107);
    packet.SetSsrc(i % 2 == 0 ? 0x1111 : 0x2222);
    packet.SetSequenceNumber(static_cast<uint16_t>(i));
    packet.set_packet_index(i % 4);
    packet.set_packets_in_frame(4);
    packet.AllocatePayload(1100);
    packets.push_back(packet);
  }
  return packets;
}

void BM_SinkSendRtpPacket(benchmark::State& state) {
  DiscardingConnection connection;
  qovix::rtc::SsrcRegistry registry;
  registry.set(0x1111, {1, 0, 1, 0, 4, 0x1111});
  registry.set(0x2222, {1, 0, 2, 0, 4, 0x2222});
  auto sink = std::make_shared<qovix::rtc::VideoNodeNetworkSink>(&connection);
  sink->attachRegistry(&registry);
  const std::vector<webrtc::RtpPacketToSend> packets = makePackets();
  const webrtc::PacketOptions options;
  size_t n = 0;
  for (auto _ : state) sink->sendRtpPacket(packets[n++ % packets.size()], options);
  benchmark::DoNotOptimize(connection.bytes);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SinkSendRtpPacket)
    ->Repetitions(qovix::bench::repetitions(5))
    ->ReportAggregatesOnly(true);

void BM_BareSerialisation(benchmark::State& state) {
  DiscardingConnection connection;
  const std::vector<webrtc::RtpPacketToSend> packets = makePackets();
  size_t n = 0;
  for (auto _ : state) {
    const webrtc::RtpPacketToSend& packet = packets[n++ % packets.size()];
    qovix::rtc::video_packet_t record;
    record.payload.assign(reinterpret_cast<const char*>(packet.data()), packet.size());
    connection.sendVideoPacket(std::move(record));
  }
  benchmark::DoNotOptimize(connection.bytes);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareSerialisation)
    ->Repetitions(qovix::bench::repetitions(5))
    ->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  if (!qovix::bench::initializeInterleaved(argc, argv)) return 1;
  qovix::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  qovix::bench::printRatios(reporter, {{"video_raw_filter_node_720p_vs_i420copy",
                                        "BM_RawFilterNode720p", "BM_I420Copy720p", 0.8},
                                       {"video_sink_send_rtp_packet_vs_serialisation",
                                        "BM_SinkSendRtpPacket", "BM_BareSerialisation", 0.5}});
  benchmark::Shutdown();
  return 0;
}
