// The encoded-image sender and the decoder wrapper against their peers, side
// by side in one run, on a 1080p libx264 clip (30 frames, one access unit
// per frame) made by ffmpeg once per run:
//  - image_sender: every access unit through the SDK's image sender node
//    into RTP packets of at most 1350 bytes (a transport that counts them),
//    against GStreamer's rtph264pay (mtu 1350) driven through pads of ours;
//  - decoder_wrapper: the clip decoded through the decoder wrapper (NAL
//    check, metadata lookup, timing record) against the bare H.264 decoder
//    it wraps.
// Rates are frames per second; it prints our rate over the peer's:
//   ratio image_sender <value> goal >= 1.0
//   ratio decoder_wrapper <value> goal >= 0.95
#include <unistd.h>

#include <gst/gst.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "benchmark/benchmark.h"
#include "media_engine2/qovix/wrappers/video_decoder_wrapper.h"
#include "media_engine2/webrtc/common_video/h264/h264_common.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_packet_to_send.h"
#include "media_engine2/webrtc/modules/video_coding/codecs/h264/h264_decoder_impl.h"
#include "media_engine2/webrtc/modules/video_coding/include/video_codec_interface.h"
#include "sek_sdk/src/engine_adapter/video/video_node_image_sender.h"
#include "testing/gst_chain/gst_chain.h"

namespace {

using qovix::bench::GstChain;
using qovix::bench::newBuffer;

constexpr int kFrames = 30;

struct Clip {
  // Start codes included, with the decoder's padding after each unit's end.
  std::vector<std::vector<uint8_t>> units;
  std::vector<size_t> lengths;
};

const Clip& theClip() {
  static const Clip* clip = [] {
    auto* made = new Clip();
    // Of this process alone: benchmarks of other runs may make theirs at once.
    const std::string path =
        "/tmp/qovix_video_nodes_bench_1080p_" + std::to_string(getpid()) + ".h264";
    // Weighted prediction off: the decoder wrapper's bitstream check
    // refuses its tables.
    const std::string command =
        "timeout 120 ffmpeg -hide_banner -loglevel error -y -nostdin -f lavfi -i "
        "testsrc2=s=1920x1080:r=30 -frames:v " +
        std::to_string(kFrames) +
        " -pix_fmt yuv420p -c:v libx264 -preset veryfast -bf 0 -g 30 "
        "-x264-params weightp=0 -bsf:v h264_metadata=aud=insert " +
        path;
    if (system(command.c_str()) != 0) {
      std::remove(path.c_str());
      return made;
    }
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
    std::remove(path.c_str());
    for (const auto& index : webrtc::H264::FindNaluIndices(bytes.data(), bytes.size())) {
      if ((bytes[index.payload_start_offset] & 0x1F) == 9 || made->units.empty()) {
        made->units.emplace_back();
      }
      std::vector<uint8_t>& unit = made->units.back();
      unit.insert(unit.end(), bytes.begin() + index.start_offset,
                  bytes.begin() + index.payload_start_offset + index.payload_size);
    }
    for (std::vector<uint8_t>& unit : made->units) {
      made->lengths.push_back(unit.size());
      unit.resize(unit.size() +
                  webrtc::EncodedImage::GetBufferPaddingBytes(webrtc::kVideoCodecH264));
    }
    return made;
  }();
  return *clip;
}

bool isKey(const std::vector<uint8_t>& unit, size_t length) {
  for (const auto& index : webrtc::H264::FindNaluIndices(unit.data(), length)) {
    if ((unit[index.payload_start_offset] & 0x1F) == 5) return true;
  }
  return false;
}

class CountingTransport : public qovix::rtc::VideoPacketTransport {
 public:
  bool SendRtp(const uint8_t*, size_t, const webrtc::PacketOptions&) override { return true; }
  bool SendRtcp(const uint8_t*, size_t) override { return true; }
  bool sendRtpPacket(const webrtc::RtpPacketToSend& packet, const webrtc::PacketOptions&) override {
    packets += 1;
    bytes += packet.size();
    return true;
  }
  size_t packets = 0;
  size_t bytes = 0;
};

class SingleSource : public qovix::rtc::IEncodedImageSource {
 public:
  void addObserver(qovix::rtc::IEncodedImageObserver* o) override { observer = o; }
  void removeObserver(qovix::rtc::IEncodedImageObserver* o) override {
    if (observer == o) observer = nullptr;
  }
  qovix::rtc::IEncodedImageObserver* observer = nullptr;
};

int64_t g_now_ms = 1000;
int64_t benchClock() { return g_now_ms; }

void BM_ImageSender_Qovix(benchmark::State& state) {
  const Clip& clip = theClip();
  if (clip.units.size() != kFrames) state.SkipWithError("no clip (ffmpeg missing?)");
  auto source = std::make_shared<SingleSource>();
  CountingTransport transport;
  qovix::rtc::SsrcRegistry registry;
  auto node =
      std::make_shared<qovix::rtc::VideoNodeImageSender>(nullptr, source, false, &benchClock);
  node->setTransport(&transport);
  qovix::rtc::SendPipelineParams params;
  params.uid = 1;
  params.registry = &registry;
  if (node->createSendPipeline(params) != 0 || source->observer == nullptr) {
    state.SkipWithError("the image sender did not start");
  }
  std::vector<qovix::rtc::EncodedVideoImage> images;
  for (size_t i = 0; i < clip.units.size(); ++i) {
    qovix::rtc::EncodedVideoImage image;
    image.data = clip.units[i].data();
    image.length = clip.lengths[i];
    image.frameType = isKey(clip.units[i], clip.lengths[i]) ? 3 : 4;
    image.width = 1920;
    image.height = 1080;
    image.framesPerSecond = 30;
    image.codecType = 2;
    images.push_back(image);
  }
  for (auto _ : state) {
    for (const qovix::rtc::EncodedVideoImage& image : images) {
      source->observer->onEncodedImage(image);
      g_now_ms += 33;
    }
  }
  if (transport.packets < static_cast<size_t>(state.iterations()) * images.size()) {
    state.SkipWithError("the image sender sent too few packets");
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(images.size()));
}

void BM_ImageSender_GStreamer(benchmark::State& state) {
  const Clip& clip = theClip();
  if (clip.units.size() != kFrames) state.SkipWithError("no clip (ffmpeg missing?)");
  GstChain chain(
      "rtph264pay mtu=1350 aggregate-mode=zero-latency pt=127",
      gst_caps_new_simple("video/x-h264", "stream-format", G_TYPE_STRING, "byte-stream",
                          "alignment", G_TYPE_STRING, "au", "width", G_TYPE_INT, 1920, "height",
                          G_TYPE_INT, 1080, "framerate", GST_TYPE_FRACTION, 30, 1, nullptr));
  std::vector<GstBuffer*> buffers;
  for (size_t i = 0; i < clip.units.size(); ++i) {
    buffers.push_back(newBuffer(clip.units[i].data(), clip.lengths[i]));
  }
  const uint64_t before = GstChain::buffersOut();
  GstClockTime pts = 0;
  for (auto _ : state) {
    for (GstBuffer* buffer : buffers) {
      GstBuffer* pushed = gst_buffer_copy(buffer);  // shares the memory
      GST_BUFFER_PTS(pushed) = pts;
      pts += GST_SECOND / 30;
      chain.push(pushed);
    }
  }
  if (GstChain::buffersOut() - before <
      static_cast<uint64_t>(state.iterations()) * buffers.size()) {
    state.SkipWithError("rtph264pay made too few packets");
  }
  for (GstBuffer* buffer : buffers) gst_buffer_unref(buffer);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(buffers.size()));
}

class CountingSink : public webrtc::VideoDecoder::Callback {
 public:
  void OnDecodedFrame(webrtc::VideoFrame& frame, absl::optional<int32_t> decode_time_ms,
                      absl::optional<uint8_t> qp) override {
    (void)frame;
    (void)decode_time_ms;
    (void)qp;
    frames += 1;
  }
  size_t frames = 0;
};

// Decodes the whole clip once per iteration from its key frame.
void decodeClip(benchmark::State& state, webrtc::VideoDecoder* decoder) {
  const Clip& clip = theClip();
  if (clip.units.size() != kFrames) state.SkipWithError("no clip (ffmpeg missing?)");
  CountingSink sink;
  if (decoder->InitDecode(nullptr, 1) != 0 || decoder->RegisterDecodeCompleteCallback(&sink) != 0) {
    state.SkipWithError("the decoder did not start");
  }
  std::vector<uint8_t> copy;
  for (auto _ : state) {
    for (size_t i = 0; i < clip.units.size(); ++i) {
      // The decoder may write into its input's padding: a copy per frame,
      // as a receive stream hands over.
      copy = clip.units[i];
      webrtc::EncodedImage image(copy.data(), clip.lengths[i], copy.size());
      image.frame_type = i == 0 ? webrtc::kVideoFrameKey : webrtc::kVideoFrameDelta;
      image.complete_frame = true;
      webrtc::CodecSpecificInfo info;
      info.codecType = webrtc::kVideoCodecH264;
      decoder->Decode(image, false, &info, 0);
    }
  }
  if (sink.frames < static_cast<size_t>(state.iterations()) * (clip.units.size() - 1)) {
    state.SkipWithError("frames were not decoded");
  }
  decoder->Release();
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(clip.units.size()));
}

void BM_DecoderWrapper(benchmark::State& state) {
  webrtc::VideoDecoderWrapper wrapper("H264", std::make_unique<webrtc::H264DecoderImpl>());
  decodeClip(state, &wrapper);
}

void BM_BareDecoder(benchmark::State& state) {
  webrtc::H264DecoderImpl decoder;
  decodeClip(state, &decoder);
}

BENCHMARK(BM_ImageSender_Qovix)->Repetitions(qovix::bench::repetitions(5));
BENCHMARK(BM_ImageSender_GStreamer)->Repetitions(qovix::bench::repetitions(5));
BENCHMARK(BM_DecoderWrapper)
    ->Repetitions(qovix::bench::repetitions(5))
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareDecoder)->Repetitions(qovix::bench::repetitions(5))->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  gst_init(nullptr, nullptr);
  if (!qovix::bench::initializeInterleaved(argc, argv)) return 1;
  const Clip& clip = theClip();
  size_t bytes = 0;
  for (size_t length : clip.lengths) bytes += length;
  std::printf("clip: %zu access units, %zu bytes\n", clip.units.size(), bytes);
  qovix::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  qovix::bench::printRatios(
      reporter, {{"image_sender", "BM_ImageSender_Qovix", "BM_ImageSender_GStreamer", 1.0},
                 {"decoder_wrapper", "BM_DecoderWrapper", "BM_BareDecoder", 0.95}});
  benchmark::Shutdown();
  return 0;
}
