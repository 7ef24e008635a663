// The RTP video stream receiver against GStreamer's rtph264depay on the same
// packets: 3 s of 640x360 H.264 (openh264enc and rtph264pay, made once per
// run, packets of at most 1200 bytes) go through our receiver (depacketizer, parameter-set tracker,
// packet buffer, reference finder) to complete frames, and through rtph264depay to whole access
// units. Rates are frames per second; the ratio is ours over GStreamer's
// (goal >= 1.0).
#include <unistd.h>

#include <gst/gst.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "benchmark/benchmark.h"
#include "media_engine2/webrtc/api/transport.h"
#include "media_engine2/webrtc/api/video_codecs/video_codec.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/receive_statistics.h"
#include "media_engine2/webrtc/modules/video_coding/frame_object.h"
#include "media_engine2/webrtc/system_wrappers/source/simulated_clock.h"
#include "media_engine2/webrtc/video/rtp_video_stream_receiver.h"
#include "testing/gst_chain/gst_chain.h"

namespace {

using qovix::bench::GstChain;
using qovix::bench::newBuffer;

constexpr uint32_t kSsrc = 0x1234;
constexpr int kFrames = 90;

struct Stream {
  int frames = 0;
  uint32_t duration_ticks = 0;
  std::vector<std::vector<uint8_t>> rtp;
};

const Stream& theStream() {
  static const Stream* stream = [] {
    auto* made = new Stream();
    // GStreamer's own packets, each behind a 16-bit length (rtpstreampay).
    // Of this process alone: benchmarks of other runs may make theirs at once.
    const std::string path =
        "/tmp/qovix_video_receiver_bench_360p_" + std::to_string(getpid()) + ".rtp";
    const std::string command =
        "timeout 120 gst-launch-1.0 -q videotestsrc num-buffers=" + std::to_string(kFrames) +
        " ! video/x-raw,width=640,height=360,framerate=30/1 ! openh264enc ! "
        "rtph264pay pt=96 mtu=1200 config-interval=-1 ! rtpstreampay ! filesink location=" +
        path + " > /dev/null 2>&1";
    if (system(command.c_str()) != 0) {
      std::remove(path.c_str());
      return made;
    }
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    std::remove(path.c_str());
    std::set<uint32_t> timestamps;
    for (size_t at = 0; at + 2 <= file.size();) {
      const size_t length = (size_t{file[at]} << 8) | file[at + 1];
      at += 2;
      if (length < 12 || at + length > file.size()) break;
      made->rtp.emplace_back(file.begin() + at, file.begin() + at + length);
      timestamps.insert((uint32_t{file[at + 4]} << 24) | (uint32_t{file[at + 5]} << 16) |
                        (uint32_t{file[at + 6]} << 8) | file[at + 7]);
      at += length;
    }
    made->frames = static_cast<int>(timestamps.size());
    made->duration_ticks = 3000 * static_cast<uint32_t>(made->frames);
    return made;
  }();
  return *stream;
}

// Receives the complete frames and, as the decode path does, lets the
// receiver forget what precedes each.
class FrameSink : public webrtc::Transport,
                  public webrtc::NackSender,
                  public webrtc::KeyFrameRequestSender,
                  public webrtc::OnCompleteFrameCallback {
 public:
  bool SendRtp(const webrtc::RtpPacketToSend&, const webrtc::PacketOptions&) override {
    return true;
  }
  bool SendRtcp(const uint8_t*, size_t) override { return true; }
  void SendNack(const std::vector<uint16_t>&) override {}
  void RequestKeyFrame() override {}
  void OnCompleteFrame(std::unique_ptr<webrtc::EncodedFrame> frame) override {
    ++frames;
    last_picture_id = frame->id.picture_id;
  }
  int64_t frames = 0;
  int64_t last_picture_id = -1;
};

void BM_Receive_Qovix(benchmark::State& state) {
  const Stream& stream = theStream();
  if (stream.rtp.empty()) state.SkipWithError("no stream (GStreamer missing?)");
  webrtc::SimulatedClock clock(1000000);
  FrameSink sink;
  webrtc::VideoReceiveStream::Config config(&sink);
  config.rtp.remote_ssrc = kSsrc;
  config.rtp.local_ssrc = 1;
  std::unique_ptr<webrtc::ReceiveStatistics> statistics = webrtc::ReceiveStatistics::Create(&clock);
  webrtc::RtpVideoStreamReceiver receiver(&clock, &sink, nullptr, nullptr, &config,
                                          statistics.get(), nullptr, nullptr, &sink, &sink, &sink);
  webrtc::VideoCodec codec;
  codec.codecType = webrtc::kVideoCodecH264;
  codec.plType = 96;
  receiver.AddReceiveCodec(codec, {});
  receiver.StartReceiving();
  std::vector<webrtc::RtpPacketReceived> packets(stream.rtp.size());
  for (size_t i = 0; i < stream.rtp.size(); ++i) {
    packets[i].Parse(stream.rtp[i].data(), stream.rtp[i].size());
  }
  const uint16_t seq_step = static_cast<uint16_t>(packets.size());
  int64_t cleared_picture_id = -1;
  for (auto _ : state) {
    // Each pass continues the stream where the last one ended: the packets
    // are renumbered in place after their pass (the receiver keeps copies
    // of what it needs) rather than copied one by one.
    for (webrtc::RtpPacketReceived& packet : packets) {
      receiver.OnRtpPacket(packet);
      if (sink.last_picture_id > cleared_picture_id) {
        cleared_picture_id = sink.last_picture_id;
        receiver.FrameDecoded(cleared_picture_id);
      }
    }
    for (webrtc::RtpPacketReceived& packet : packets) {
      packet.SetSequenceNumber(static_cast<uint16_t>(packet.SequenceNumber() + seq_step));
      packet.SetTimestamp(packet.Timestamp() + stream.duration_ticks);
    }
    clock.AdvanceTimeMilliseconds(3000);
  }
  if (sink.frames < static_cast<int64_t>(state.iterations()) * stream.frames) {
    state.SkipWithError("not every frame came out complete");
  }
  state.SetItemsProcessed(state.iterations() * stream.frames);
}

void BM_Receive_GStreamer(benchmark::State& state) {
  const Stream& stream = theStream();
  if (stream.rtp.empty()) state.SkipWithError("no stream (GStreamer missing?)");
  GstChain chain(
      "rtph264depay ! capsfilter caps=\"video/x-h264,stream-format=byte-stream,alignment=au\"",
      gst_caps_new_simple("application/x-rtp", "media", G_TYPE_STRING, "video", "clock-rate",
                          G_TYPE_INT, 90000, "encoding-name", G_TYPE_STRING, "H264", "payload",
                          G_TYPE_INT, 96, nullptr));
  std::vector<GstBuffer*> buffers;
  for (const auto& packet : stream.rtp) buffers.push_back(newBuffer(packet.data(), packet.size()));
  const uint64_t before = GstChain::buffersOut();
  for (auto _ : state) {
    for (GstBuffer* buffer : buffers) chain.push(gst_buffer_copy(buffer));
  }
  if (GstChain::buffersOut() - before < static_cast<uint64_t>(state.iterations())) {
    state.SkipWithError("rtph264depay made nothing");
  }
  for (GstBuffer* buffer : buffers) gst_buffer_unref(buffer);
  state.SetItemsProcessed(state.iterations() * stream.frames);
}

BENCHMARK(BM_Receive_Qovix)->Repetitions(qovix::bench::repetitions(5));
BENCHMARK(BM_Receive_GStreamer)->Repetitions(qovix::bench::repetitions(5));

}  // namespace

int main(int argc, char** argv) {
  gst_init(nullptr, nullptr);
  if (!qovix::bench::initializeInterleaved(argc, argv)) return 1;
  const Stream& stream = theStream();
  std::printf("stream: %d frames, %zu packets\n", stream.frames, stream.rtp.size());
  qovix::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double ours = reporter.rate("BM_Receive_Qovix");
  const double peer = reporter.rate("BM_Receive_GStreamer");
  if (ours > 0 && peer > 0) {
    std::printf("ratio video_receiver_vs_gst_depay %.2f goal >= 1.0\n", ours / peer);
  }
  benchmark::Shutdown();
  return 0;
}
