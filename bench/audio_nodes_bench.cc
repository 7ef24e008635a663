// The audio network nodes on 20 ms Opus RTP packets: our sink turns each into
// a connection record and our source rebuilds the RTP packet for the call,
// against GStreamer's rtpopusdepay ! rtpopuspay (appsrc to appsink, one
// packet pushed, one pulled) on the same packets. Then the heap allocations
// of one 10 ms push plus pull through the PCM source node after warm-up.
// Prints:
//   ratio audio_network_nodes <ours/gst> goal >= 1.0
//   ratio pcm_node_allocations <per chunk> goal <= 0
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/allocation_counter.h"
#include "bench/ratio_reporter.h"
#include "benchmark/benchmark.h"
#include "sek_sdk/src/engine_adapter/audio/audio_network_nodes.h"
#include "sek_sdk/src/engine_adapter/audio/audio_pcm_source_node.h"
#include "sek_sdk/src/engine_adapter/base/audio_rtp_record.h"

namespace {

using qovix::rtc::AudioRtpRecord;

// 50 packets of Opus-like sizes (20 ms at 48 kHz).
const std::vector<std::string>& testPackets() {
  static const std::vector<std::string> kPackets = [] {
    std::vector<std::string> result;
    for (uint32_t i = 0; i < 50; ++i) {
      AudioRtpRecord header;
      header.headerLength = 12;
      header.version = 2;
      header.payloadType = 122;
      header.sequenceNumber = static_cast<uint16_t>(i);
      header.timestamp = 960 * i;
      header.ssrc = 0x1234;
      // A valid Opus TOC byte (SILK-only, 20 ms, mono, one frame).
      std::string payload(60 + (i * 37) % 90, static_cast<char>(i));
      payload[0] = 0x08;
      result.push_back(AudioRtpRecord::build(header, payload).packet);
    }
    return result;
  }();
  return kPackets;
}

class LoopConnection : public qovix::rtc::IAudioNetworkConnection {
 public:
  int ccType() const override { return 2; }
  bool isConnected() const override { return true; }
  int sendAudioPacket(qovix::rtc::OutgoingAudioPacket&& packet) override {
    last = std::move(packet);
    return 0;
  }
  int sendRtcp(std::string&&) override { return 0; }
  qovix::rtc::OutgoingAudioPacket last;
};

class CountingCall : public qovix::rtc::ICallPacketReceiver {
 public:
  int deliverPacket(int, const ::rtc::SharedByteBuffer& packet, int64_t,
                    const qovix::rtc::ReceivedPacketInfo*) override {
    bytes += packet.size();
    return 0;
  }
  uint64_t bytes = 0;
};

void BM_AudioNetworkNodes(benchmark::State& state) {
  const auto& packets = testPackets();
  auto connection = std::make_shared<LoopConnection>();
  auto call = std::make_shared<CountingCall>();
  qovix::rtc::AudioNetworkSinkNode sink(connection);
  qovix::rtc::AudioNetworkSourceNode source(nullptr, call);
  qovix::rtc::IncomingAudioPacket in;
  in.uid = 7;
  size_t i = 0;
  for (auto _ : state) {
    const std::string& bytes = packets[i++ % packets.size()];
    sink.SendRtp(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    in.sequenceNumber = connection->last.sequenceNumber;
    in.payload.swap(connection->last.payload);
    in.payloadLength = static_cast<uint16_t>(in.payload.size());
    in.timestamp = connection->last.timestamp;
    in.payloadType = connection->last.kind;
    source.deliverPacket(in, 0x1234);
  }
  benchmark::DoNotOptimize(call->bytes);
  state.SetItemsProcessed(state.iterations());
}

void BM_GstOpusDepayPay(benchmark::State& state) {
  const auto& packets = testPackets();
  GstElement* pipeline = gst_parse_launch(
      "appsrc name=src format=time is-live=false "
      "caps=application/x-rtp,media=audio,clock-rate=48000,encoding-name=OPUS,payload=122 ! "
      "rtpopusdepay ! rtpopuspay pt=122 ! appsink name=sink sync=false",
      nullptr);
  if (pipeline == nullptr) {
    state.SkipWithError("no rtpopusdepay ! rtpopuspay pipeline");
    return;
  }
  GstElement* src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
  GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  GstClockTime pts = 0;
  size_t i = 0;
  uint64_t bytes = 0;
  for (auto _ : state) {
    std::string packet = packets[i % packets.size()];
    // The depayloader drops a sequence number it has seen as an old packet,
    // so the cycled packets get running sequence numbers and timestamps.
    const uint16_t sequence = static_cast<uint16_t>(i);
    const uint32_t timestamp = static_cast<uint32_t>(960 * i);
    ++i;
    packet[2] = static_cast<char>(sequence >> 8);
    packet[3] = static_cast<char>(sequence & 0xff);
    for (int b = 0; b < 4; ++b) packet[4 + b] = static_cast<char>(timestamp >> (24 - 8 * b));
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, packet.size(), nullptr);
    gst_buffer_fill(buffer, 0, packet.data(), packet.size());
    GST_BUFFER_PTS(buffer) = pts;
    GST_BUFFER_DURATION(buffer) = 20 * GST_MSECOND;
    pts += 20 * GST_MSECOND;
    gst_app_src_push_buffer(GST_APP_SRC(src), buffer);
    // Bounded, so a pipeline that keeps a packet back cannot hang the run.
    GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), GST_SECOND);
    if (sample == nullptr) {
      state.SkipWithError("no RTP buffer came out");
      break;
    }
    bytes += gst_buffer_get_size(gst_sample_get_buffer(sample));
    gst_sample_unref(sample);
  }
  benchmark::DoNotOptimize(bytes);
  state.SetItemsProcessed(state.iterations());
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(src);
  gst_object_unref(sink);
  gst_object_unref(pipeline);
}

// Heap allocations of one 10 ms push and one pull at 48 kHz stereo, after
// the start-up reserve and the spare chunks have been built up.
double pcmNodeAllocationsPerChunk() {
  constexpr int kChunks = 2000;
  qovix::rtc::AudioPcmSourceNode node;
  std::vector<int16_t> samples(960, 1000);
  std::unique_ptr<webrtc::AudioFrame> frame(new webrtc::AudioFrame());
  for (int i = 0; i < 40; ++i) node.pushFrame(samples.data(), 0, 480, 4, 2, 48000);
  for (int i = 0; i < 200; ++i) {
    node.pushFrame(samples.data(), 0, 480, 4, 2, 48000);
    node.getAudioFrameWithInfo(48000, frame.get());
  }
  const uint64_t before = qovix::bench::allocationCount();
  for (int i = 0; i < kChunks; ++i) {
    node.pushFrame(samples.data(), 0, 480, 4, 2, 48000);
    node.getAudioFrameWithInfo(48000, frame.get());
  }
  return static_cast<double>(qovix::bench::allocationCount() - before) / kChunks;
}

}  // namespace

int main(int argc, char** argv) {
  gst_init(nullptr, nullptr);
  benchmark::RegisterBenchmark("audio_network_nodes", BM_AudioNetworkNodes)
      ->Repetitions(qovix::bench::repetitions(5));
  benchmark::RegisterBenchmark("gst_rtpopusdepay_pay", BM_GstOpusDepayPay)
      ->Repetitions(qovix::bench::repetitions(5));
  if (!qovix::bench::initializeInterleaved(argc, argv)) return 1;
  qovix::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double gst = reporter.rate("gst_rtpopusdepay_pay");
  std::printf("ratio audio_network_nodes %.2f goal >= 1.0\n",
              gst > 0 ? reporter.rate("audio_network_nodes") / gst : 0.0);
  std::printf("ratio pcm_node_allocations %.2f goal <= 0\n", pcmNodeAllocationsPerChunk());
  benchmark::Shutdown();
  return 0;
}
