// The audio send path: RTPSender::SendOutgoingData of 20 ms Opus-sized frames
// straight to a counting transport (no pacer), against GStreamer's
// rtpopuspay payloading the same frames, driven in this process through
// appsrc and appsink (one frame pushed, one RTP buffer pulled).
//
// Rates are frames per second; the ratio compares the medians of five
// interleaved runs.
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include "bench/ratio_reporter.h"
#include "benchmark/benchmark.h"
#include "media_engine2/webrtc/api/transport.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_packet_to_send.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_sender.h"
#include "media_engine2/webrtc/system_wrappers/source/simulated_clock.h"

namespace {

constexpr size_t kFrameBytes = 160;  // about 64 kbps Opus in 20 ms
constexpr int kFrames = 64;
constexpr uint32_t kTicksPerFrame = 960;

std::vector<std::vector<uint8_t>> opusSizedFrames() {
  std::mt19937 random(11);
  std::vector<std::vector<uint8_t>> frames(kFrames, std::vector<uint8_t>(kFrameBytes));
  for (auto& frame : frames) {
    for (uint8_t& byte : frame) byte = static_cast<uint8_t>(random());
    frame[0] = 0xFC;  // TOC: CELT fullband 20 ms, one frame
  }
  return frames;
}

class CountingTransport : public webrtc::Transport {
 public:
  bool SendRtp(const webrtc::RtpPacketToSend& packet, const webrtc::PacketOptions&) override {
    bytes += packet.size();
    return true;
  }
  bool SendRtcp(const uint8_t*, size_t) override { return true; }
  size_t bytes = 0;
};

void BM_RtpSenderSendAudio(benchmark::State& state) {
  const auto frames = opusSizedFrames();
  webrtc::SimulatedClock clock(1000000000);
  CountingTransport transport;
  webrtc::RTPSender::Configuration config;
  config.audio = true;
  config.clock = &clock;
  config.outgoing_transport = &transport;
  webrtc::RTPSender sender(config);
  sender.SetSsrc(0x51);
  sender.RegisterPayload("opus", 111, 48000, 2, 0);
  uint32_t timestamp = 0;
  size_t i = 0;
  for (auto _ : state) {
    const auto& frame = frames[i++ % frames.size()];
    if (!sender.SendOutgoingData(webrtc::kAudioFrameSpeech, 111, timestamp, -1, frame.data(),
                                 frame.size(), nullptr, nullptr, nullptr, 0)) {
      state.SkipWithError("send failed");
      break;
    }
    timestamp += kTicksPerFrame;
    clock.AdvanceTimeMilliseconds(20);
  }
  benchmark::DoNotOptimize(transport.bytes);
  state.SetItemsProcessed(state.iterations());
}

void BM_GstRtpOpusPay(benchmark::State& state) {
  const auto frames = opusSizedFrames();
  GstElement* pipeline = gst_parse_launch(
      "appsrc name=src format=time is-live=false "
      "caps=audio/x-opus,channel-mapping-family=0,channels=2,rate=48000 ! "
      "rtpopuspay pt=111 ! appsink name=sink sync=false",
      nullptr);
  if (pipeline == nullptr) {
    state.SkipWithError("no rtpopuspay pipeline");
    return;
  }
  GstElement* src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
  GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  GstClockTime pts = 0;
  size_t i = 0;
  size_t bytes = 0;
  for (auto _ : state) {
    const auto& frame = frames[i++ % frames.size()];
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, frame.size(), nullptr);
    gst_buffer_fill(buffer, 0, frame.data(), frame.size());
    GST_BUFFER_PTS(buffer) = pts;
    GST_BUFFER_DURATION(buffer) = 20 * GST_MSECOND;
    pts += 20 * GST_MSECOND;
    gst_app_src_push_buffer(GST_APP_SRC(src), buffer);
    GstSample* sample = gst_app_sink_pull_sample(GST_APP_SINK(sink));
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

}  // namespace

int main(int argc, char** argv) {
  gst_init(nullptr, nullptr);
  benchmark::RegisterBenchmark("rtp_sender_send_audio", BM_RtpSenderSendAudio)
      ->Repetitions(qovix::bench::repetitions(5));
  benchmark::RegisterBenchmark("gst_rtpopuspay", BM_GstRtpOpusPay)
      ->Repetitions(qovix::bench::repetitions(5));
  if (!qovix::bench::initializeInterleaved(argc, argv)) return 1;
  qovix::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double gst = reporter.rate("gst_rtpopuspay");
  std::printf("ratio rtp_sender_SendAudio_vs_gstreamer %.2f goal >= 1.0\n",
              gst > 0 ? reporter.rate("rtp_sender_send_audio") / gst : 0.0);
  benchmark::Shutdown();
  return 0;
}
