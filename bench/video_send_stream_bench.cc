// The whole video send path against its codec alone: 300 frames of 640x360
// (a moving gradient, made once) go through the stream encoder, the send
// stream's internals and the RTP video sender to a transport that counts
// the packets, and through the Q264 encoder alone with the same settings.
// Rates are encoded frames per second of process CPU time, so the encoder
// queue's thread counts on both sides. The codec alone runs on a task queue
// thread like the encoder queue's, since the codec's own worker threads cost
// more CPU behind such a thread than behind a plain one: that share belongs
// to the queue, not to the send path, and is printed apart (the codec alone
// on the calling thread). The stream encoder runs on a simulated
// clock that its pre-encode hook advances 33 ms per frame, so that its rate
// control sees 30 frames per second, as the codec alone is told, while the
// frames are handed over as fast as the queue takes them; the ratio is the send stream's over
// the encoder's (goal >= 0.9). Heap allocations per frame are printed beside
// it (none are counted in sanitized builds).
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <vector>

#include "bench/allocation_counter.h"
#include "bench/ratio_reporter.h"
#include "benchmark/benchmark.h"
#include "media_engine2/qovix/video_frame_buffer/i420_buffer.h"
#include "media_engine2/webrtc/api/rtp_transport_controller_send_interface.h"
#include "media_engine2/webrtc/api/transport.h"
#include "media_engine2/webrtc/api/video_bitrate_allocation.h"
#include "media_engine2/webrtc/api/video_codecs/video_codec_factory.h"
#include "media_engine2/webrtc/media/base/codec_description.h"
#include "media_engine2/webrtc/modules/pacing/packet_router.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_packet_to_send.h"
#include "media_engine2/webrtc/modules/video_coding/codecs/h264/h264.h"
#include "media_engine2/webrtc/modules/video_coding/video_codec_initializer.h"
#include "media_engine2/webrtc/rtc_base/event.h"
#include "media_engine2/webrtc/rtc_base/ref_count.h"
#include "media_engine2/webrtc/system_wrappers/source/simulated_clock.h"
#include "media_engine2/webrtc/video/send_statistics_proxy.h"
#include "media_engine2/webrtc/video/video_send_stream.h"

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 360;
constexpr int kFrames = 300;
constexpr int kKbps = 800;
constexpr uint32_t kSsrc = 0x5151;

// The frames, shared by both sides.
const std::vector<rtc::scoped_refptr<webrtc::I420Buffer>>& sourceBuffers() {
  static const auto* buffers = [] {
    auto* made = new std::vector<rtc::scoped_refptr<webrtc::I420Buffer>>();
    for (int i = 0; i < kFrames; ++i) {
      rtc::scoped_refptr<webrtc::I420Buffer> buffer =
          webrtc::I420Buffer::CreateUnpooled(kWidth, kHeight, kWidth, kWidth / 2, kWidth / 2);
      for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
          buffer->MutableDataY()[y * buffer->StrideY() + x] =
              static_cast<uint8_t>(x / 2 + y + 3 * i);
        }
      }
      for (int y = 0; y < kHeight / 2; ++y) {
        for (int x = 0; x < kWidth / 2; ++x) {
          buffer->MutableDataU()[y * buffer->StrideU() + x] = static_cast<uint8_t>(128 + x / 8);
          buffer->MutableDataV()[y * buffer->StrideV() + x] = static_cast<uint8_t>(128 - y / 8);
        }
      }
      made->push_back(buffer);
    }
    return made;
  }();
  return *buffers;
}

class CountingTransport : public webrtc::Transport {
 public:
  bool SendRtp(const webrtc::RtpPacketToSend& packet, const webrtc::PacketOptions&) override {
    packets.fetch_add(1, std::memory_order_relaxed);
    if (packet.Marker()) frames.fetch_add(1, std::memory_order_relaxed);
    return true;
  }
  bool SendRtcp(const uint8_t*, size_t) override { return true; }
  std::atomic<int64_t> packets{0};
  std::atomic<int64_t> frames{0};
};

class NullTransportController : public webrtc::RtpTransportControllerSendInterface {
 public:
  rtc::TaskQueue* GetWorkerQueue() override { return nullptr; }
  webrtc::PacketRouter* packet_router() override { return &router_; }
  webrtc::TransportFeedbackObserver* transport_feedback_observer() override { return nullptr; }
  webrtc::RtpPacketSender* packet_sender() override { return nullptr; }
  void RegisterPacketFeedbackObserver(webrtc::PacketFeedbackObserver*) override {}
  void DeRegisterPacketFeedbackObserver(webrtc::PacketFeedbackObserver*) override {}
  void EnablePeriodicAlrProbing(bool) override {}
  webrtc::RtcpBandwidthObserver* GetBandwidthObserver() override { return nullptr; }
  void SetAllocatedBitrateWithoutFeedback(uint32_t) override {}

 private:
  webrtc::PacketRouter router_;
};

// Keeps the one stream that registers; the bench hands it the rate.
class OneStreamAllocator : public webrtc::BitrateAllocatorInterface {
 public:
  void AddObserver(webrtc::BitrateAllocatorObserver* o,
                   const webrtc::StreamAllocationConfig&) override {
    observer = o;
  }
  void RemoveObserver(webrtc::BitrateAllocatorObserver*) override {}
  webrtc::BitrateAllocatorObserver* observer = nullptr;
};

class Q264Factory : public webrtc::VideoEncoderFactory {
 public:
  std::vector<webrtc::SdpVideoFormat> GetSupportedCodecs() const override {
    return {webrtc::SdpVideoFormat("H264")};
  }
  CodecInfo QueryEncoderSupport(const webrtc::SdpVideoFormat&) const override {
    return CodecInfo();
  }
  std::unique_ptr<webrtc::VideoEncoder> CreateEncoder(const webrtc::SdpVideoFormat&) override {
    return webrtc::CreateH264SoftwareEncoder(cricket::VideoCodecDescription("H264"));
  }
};

class OneStream : public webrtc::VideoStreamFactoryInterface {
 public:
  std::vector<webrtc::VideoStream> CreateEncoderStreams(
      int width, int height, const webrtc::VideoEncoderConfig&) override {
    webrtc::VideoStream stream;
    stream.width = width;
    stream.height = height;
    stream.max_framerate = 30;
    stream.min_bitrate_bps = 50000;
    stream.target_bitrate_bps = kKbps * 1000;
    stream.max_bitrate_bps = 2 * kKbps * 1000;
    stream.max_qp = 51;
    return {stream};
  }
};

// Moves the stream encoder's clock one frame on before each frame.
class FrameClock : public rtc::VideoSinkInterface<webrtc::VideoFrame> {
 public:
  explicit FrameClock(webrtc::SimulatedClock* clock) : clock_(clock) {}
  void OnFrame(const webrtc::VideoFrame&) override { clock_->AdvanceTimeMilliseconds(33); }

 private:
  webrtc::SimulatedClock* const clock_;
};

webrtc::VideoEncoderConfig encoderConfig() {
  webrtc::VideoEncoderConfig encoder_config;
  encoder_config.codec_type = webrtc::kVideoCodecH264;
  encoder_config.video_format = webrtc::SdpVideoFormat("H264");
  encoder_config.max_bitrate_bps = 2 * kKbps * 1000;
  encoder_config.number_of_streams = 1;
  encoder_config.posted_frames_waiting_for_encode = kFrames;  // none dropped as blocked
  encoder_config.video_stream_factory = new rtc::RefCountedObject<OneStream>();
  return encoder_config;
}

void waitFor(rtc::TaskQueue* queue) {
  rtc::Event done(false, false);
  queue->Post([&done] { done.Set(); });
  done.Wait(rtc::Event::kForever);
}

int64_t g_ntp_ms = 1000000;
// Allocations per frame of each side's last run, for the summary.
double g_stream_allocations_per_frame = 0;
double g_encoder_allocations_per_frame = 0;

void BM_SendStream(benchmark::State& state) {
  const auto& buffers = sourceBuffers();
  int64_t frames_sent = 0;
  uint64_t allocations = 0;
  for (auto _ : state) {
    rtc::TaskQueue worker("bench_worker");
    NullTransportController controller;
    OneStreamAllocator allocator;
    Q264Factory factory;
    CountingTransport transport;
    webrtc::VideoSendStream::Config config(&transport);
    config.rtp.ssrcs = {kSsrc};
    config.rtp.payload_name = "H264";
    config.rtp.payload_type = 96;
    config.rtp.max_packet_size = 1200;
    config.rtp.use_pacer = false;
    config.encoder_settings.encoder_factory = &factory;
    webrtc::VideoEncoderConfig encoder_config = encoderConfig();
    webrtc::SimulatedClock clock(1000000000);
    FrameClock frame_clock(&clock);
    webrtc::SendStatisticsProxy encoder_stats(
        &clock, config, webrtc::VideoEncoderConfig::ContentType::kRealtimeVideo);
    auto stream_encoder = std::make_unique<webrtc::VideoStreamEncoder>(
        1, &encoder_stats, config.encoder_settings, &frame_clock,
        std::make_unique<webrtc::OveruseFrameDetector>(&encoder_stats, &clock), &clock);
    webrtc::internal::VideoSendStream stream(
        1, nullptr, &worker, &controller, &allocator, nullptr, std::move(config),
        std::move(encoder_config), std::map<uint32_t, webrtc::RtpState>(),
        std::map<uint32_t, webrtc::RtpPayloadState>(), nullptr, std::move(stream_encoder));
    stream.Start();
    worker.Post([&allocator] { allocator.observer->OnBitrateUpdated(kKbps * 1000, 0, 20, 0); });
    waitFor(&worker);
    webrtc::VideoStreamEncoder* encoder = stream.video_stream_encoder();
    const uint64_t allocations_before = qovix::bench::allocationCount();
    for (int i = 0; i < kFrames; ++i) {
      webrtc::VideoFrame frame(buffers[i], webrtc::kVideoRotation_0, 0);
      g_ntp_ms += 33;
      frame.set_ntp_time_ms(g_ntp_ms);
      encoder->OnFrame(frame);
    }
    waitFor(encoder->encoder_queue());
    allocations += qovix::bench::allocationCount() - allocations_before;
    frames_sent += transport.frames.load();
    std::map<uint32_t, webrtc::RtpState> rtp_states;
    std::map<uint32_t, webrtc::RtpPayloadState> payload_states;
    stream.StopAndCollectRtpStates(&rtp_states, &payload_states);
  }
  if (frames_sent == 0) state.SkipWithError("nothing sent");
  g_stream_allocations_per_frame =
      frames_sent > 0 ? static_cast<double>(allocations) / frames_sent : 0;
  state.counters["allocs_per_frame"] = g_stream_allocations_per_frame;
  state.SetItemsProcessed(frames_sent);
}

class CountingEncodeCallback : public webrtc::VideoEncoder::Callback {
 public:
  Result OnEncodedFrame(const webrtc::EncodedImage& image, const webrtc::CodecSpecificInfo*,
                        const webrtc::RtpFragmentationHeader*) override {
    ++frames;
    bytes += image._length;
    return Result(Result::OK);
  }
  int64_t frames = 0;
  size_t bytes = 0;
};

// The codec alone, on the calling thread or on a task queue's thread.
void q264Encoder(benchmark::State& state, bool on_task_queue) {
  const auto& buffers = sourceBuffers();
  int64_t frames_encoded = 0;
  uint64_t allocations = 0;
  for (auto _ : state) {
    std::unique_ptr<webrtc::VideoEncoder> encoder =
        webrtc::CreateH264SoftwareEncoder(cricket::VideoCodecDescription("H264"));
    // The settings the stream encoder gives the codec.
    const webrtc::VideoEncoderConfig config = encoderConfig();
    webrtc::VideoCodec codec;
    std::unique_ptr<webrtc::VideoBitrateAllocator> rate_allocator;
    webrtc::VideoCodecInitializer::SetupCodec(
        config, config.video_stream_factory->CreateEncoderStreams(kWidth, kHeight, config), &codec,
        &rate_allocator);
    codec.startBitrate = kKbps;
    encoder->InitEncode(&codec, 1, 1200);
    CountingEncodeCallback callback;
    encoder->RegisterEncodeCompleteCallback(&callback);
    webrtc::VideoBitrateAllocation allocation;
    allocation.SetLayerBitrate(0, 0, kKbps * 1000);
    encoder->SetRateAllocation(allocation, 30);
    const uint64_t allocations_before = qovix::bench::allocationCount();
    auto encode_all = [&buffers, &encoder] {
      for (int i = 0; i < kFrames; ++i) {
        webrtc::VideoFrame frame(buffers[i], webrtc::kVideoRotation_0, 0);
        frame.set_timestamp(static_cast<uint32_t>(3000 * i));
        encoder->Encode(frame, nullptr, nullptr);
      }
    };
    if (on_task_queue) {
      rtc::TaskQueue queue("EncoderQueue");
      queue.Post(encode_all);
      waitFor(&queue);
    } else {
      encode_all();
    }
    allocations += qovix::bench::allocationCount() - allocations_before;
    frames_encoded += callback.frames;
    benchmark::DoNotOptimize(callback.bytes);
    encoder->Release();
  }
  if (frames_encoded == 0) state.SkipWithError("nothing encoded");
  g_encoder_allocations_per_frame =
      frames_encoded > 0 ? static_cast<double>(allocations) / frames_encoded : 0;
  state.counters["allocs_per_frame"] = g_encoder_allocations_per_frame;
  state.SetItemsProcessed(frames_encoded);
}

void BM_Q264Encoder(benchmark::State& state) { q264Encoder(state, false); }
void BM_Q264EncoderOnQueue(benchmark::State& state) { q264Encoder(state, true); }

}  // namespace

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("video_send_stream_360p", BM_SendStream)
      ->Iterations(1)
      ->Repetitions(qovix::bench::repetitions(3))
      ->MeasureProcessCPUTime();
  benchmark::RegisterBenchmark("q264_encoder_360p", BM_Q264Encoder)
      ->Iterations(1)
      ->Repetitions(qovix::bench::repetitions(3))
      ->MeasureProcessCPUTime();
  benchmark::RegisterBenchmark("q264_encoder_queue_360p", BM_Q264EncoderOnQueue)
      ->Iterations(1)
      ->Repetitions(qovix::bench::repetitions(3))
      ->MeasureProcessCPUTime();
  if (!qovix::bench::initializeInterleaved(argc, argv)) return 1;
  sourceBuffers();
  qovix::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double ours = reporter.rate("video_send_stream_360p");
  const double peer = reporter.rate("q264_encoder_queue_360p");
  const double plain = reporter.rate("q264_encoder_360p");
  if (ours > 0 && peer > 0 && plain > 0) {
    std::printf("ratio video_send_stream_vs_encoder %.2f goal >= 0.9\n", ours / peer);
    std::printf("send stream over the codec on the calling thread: %.2f\n", ours / plain);
    std::printf("allocations per frame: send stream %.1f, encoder alone %.1f\n",
                g_stream_allocations_per_frame, g_encoder_allocations_per_frame);
  }
  benchmark::Shutdown();
  return 0;
}
