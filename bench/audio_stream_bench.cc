// 10 ms capture frames through an audio send stream (voice channel, coding
// module, Opus encoder, RTP/RTCP module) to its transport, against bare
// opus_encode of the same frames with the same settings plus a 12-byte RTP
// header write. Ours takes each frame from the stream's spares, hands it to
// its encoder queue and waits for the queue once per 20 frames, so both
// sides are timed on the wall clock. Then the heap
// allocations of one frame after warm-up are counted. Prints:
//   ratio audio_send_stream_vs_opus <ours/bare> goal >= 0.8
//   ratio audio_send_stream_allocations <per frame> goal <= 0
#include <opus/opus.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "bench/allocation_counter.h"
#include "bench/ratio_reporter.h"
#include "benchmark/benchmark.h"
#include "media_engine2/qovix/modules/audio_coding/acm2/builtin_audio_codec_factories.h"
#include "media_engine2/webrtc/audio/audio_send_stream_impl.h"
#include "media_engine2/webrtc/audio/audio_state_impl.h"
#include "media_engine2/webrtc/modules/audio_device/include/audio_device.h"
#include "media_engine2/webrtc/modules/audio_mixer/audio_mixer_impl.h"
#include "media_engine2/webrtc/modules/audio_processing/include/audio_processing.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_packet_to_send.h"
#include "media_engine2/webrtc/rtc_base/event.h"
#include "media_engine2/webrtc/rtc_base/task_queue.h"

namespace {

constexpr int kRateHz = 16000;
constexpr size_t kFrameSamples = kRateHz / 100;
constexpr int kPayloadType = 111;
constexpr int kFlushEvery = 20;

std::vector<int16_t> speechlike(size_t frames) {
  std::vector<int16_t> pcm(frames * kFrameSamples);
  for (size_t i = 0; i < pcm.size(); ++i) {
    const double t = static_cast<double>(i) / kRateHz;
    pcm[i] = static_cast<int16_t>(6000.0 * std::sin(2 * 3.14159265 * 220.0 * t) *
                                  (0.6 + 0.4 * std::sin(2 * 3.14159265 * 3.0 * t)));
  }
  return pcm;
}

class CountingTransport : public webrtc::Transport {
 public:
  bool SendRtp(const webrtc::RtpPacketToSend& packet,
               const webrtc::PacketOptions& /*options*/) override {
    bytes += packet.size();
    return true;
  }
  bool SendRtcp(const uint8_t* /*data*/, size_t /*length*/) override { return true; }
  std::atomic<size_t> bytes{0};
};

class QueueOnlyController : public webrtc::RtpTransportControllerSendInterface {
 public:
  rtc::TaskQueue* GetWorkerQueue() override { return &queue_; }
  webrtc::PacketRouter* packet_router() override { return nullptr; }
  webrtc::TransportFeedbackObserver* transport_feedback_observer() override { return nullptr; }
  webrtc::RtpPacketSender* packet_sender() override { return nullptr; }
  void RegisterPacketFeedbackObserver(webrtc::PacketFeedbackObserver* /*observer*/) override {}
  void DeRegisterPacketFeedbackObserver(webrtc::PacketFeedbackObserver* /*observer*/) override {}
  void EnablePeriodicAlrProbing(bool /*enable*/) override {}
  webrtc::RtcpBandwidthObserver* GetBandwidthObserver() override { return nullptr; }
  void SetAllocatedBitrateWithoutFeedback(uint32_t /*bitrate_bps*/) override {}
  void flush() {
    rtc::Event done(false, false);
    queue_.Post([&done]() { done.Set(); });
    done.Wait(rtc::Event::kForever);
  }

 private:
  rtc::TaskQueue queue_{"rtp_send_controller"};
};

// One send stream with its controller, state and transport.
struct SendRig {
  SendRig() {
    webrtc::AudioState::Config state_config;
    state_config.audio_mixer = webrtc::AudioMixerImpl::Create();
    state = webrtc::AudioState::Create(state_config);
    webrtc::AudioSendStream::Config config(&transport);
    config.rtp.ssrc = 0x5555;
    config.use_pacer = false;
    config.send_codec_spec =
        webrtc::AudioSendStream::Config::SendCodecSpec(kPayloadType, {"opus", kRateHz, 1});
    config.encoder_factory = webrtc::CreateBuiltinAudioEncoderFactory();
    stream = std::make_unique<webrtc::internal::AudioSendStream>(
        config, state, nullptr, &controller, nullptr, nullptr, nullptr, absl::nullopt);
    stream->Start();
  }
  ~SendRig() { stream->Stop(); }

  // As the capture side does: the frame is one the stream is done with.
  void send(const int16_t* samples, uint32_t index) {
    std::unique_ptr<webrtc::AudioFrame> frame = stream->NewAudioFrame();
    frame->Fill(index * kFrameSamples, samples, kFrameSamples, kRateHz,
                webrtc::AudioFrame::kNormalSpeech, webrtc::AudioFrame::kVadActive, 1);
    stream->SendAudioData(std::move(frame));
  }

  QueueOnlyController controller;
  CountingTransport transport;
  rtc::scoped_refptr<webrtc::AudioState> state;
  std::unique_ptr<webrtc::internal::AudioSendStream> stream;
};

void BM_AudioSendStream(benchmark::State& state) {
  const std::vector<int16_t> pcm = speechlike(200);
  SendRig rig;
  uint32_t index = 0;
  for (auto _ : state) {
    rig.send(&pcm[(index % 200) * kFrameSamples], index);
    if (++index % kFlushEvery == 0) rig.controller.flush();
  }
  rig.controller.flush();
  state.SetItemsProcessed(state.iterations());
}

// The encoder settings of our stream: the factory's encoder for the format.
struct BareOpus {
  BareOpus() {
    auto encoder = webrtc::CreateBuiltinAudioEncoderFactory()->MakeAudioEncoder(
        kPayloadType, {"opus", kRateHz, 1}, absl::nullopt);
    blocks = encoder->MaxBlocksPerPacket();
    int error = 0;
    opus = opus_encoder_create(kRateHz, 1, OPUS_APPLICATION_VOIP, &error);
    opus_encoder_ctl(opus, OPUS_SET_BITRATE(encoder->TargetBitrate()));
    opus_encoder_ctl(opus, OPUS_SET_COMPLEXITY(10));
    pending.reserve(blocks * kFrameSamples);
  }
  ~BareOpus() { opus_encoder_destroy(opus); }

  // Collects 10 ms blocks; a full packet is encoded behind an RTP header.
  void add(const int16_t* samples, uint32_t index) {
    pending.insert(pending.end(), samples, samples + kFrameSamples);
    if (pending.size() < blocks * kFrameSamples) return;
    uint8_t* out = packet;
    out[0] = 0x80;
    out[1] = kPayloadType;
    out[2] = static_cast<uint8_t>(sequence >> 8);
    out[3] = static_cast<uint8_t>(sequence);
    ++sequence;
    const uint32_t timestamp = index * kFrameSamples;
    for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<uint8_t>(timestamp >> (24 - 8 * i));
    for (int i = 0; i < 4; ++i) out[8 + i] = static_cast<uint8_t>(0x5555u >> (24 - 8 * i));
    const int bytes = opus_encode(opus, pending.data(), static_cast<int>(pending.size()), out + 12,
                                  static_cast<int>(sizeof(packet) - 12));
    benchmark::DoNotOptimize(bytes);
    pending.clear();
  }

  OpusEncoder* opus = nullptr;
  size_t blocks = 1;
  std::vector<int16_t> pending;
  uint16_t sequence = 0;
  uint8_t packet[1500] = {};
};

void BM_BareOpus(benchmark::State& state) {
  const std::vector<int16_t> pcm = speechlike(200);
  BareOpus bare;
  uint32_t index = 0;
  for (auto _ : state) {
    bare.add(&pcm[(index % 200) * kFrameSamples], index);
    ++index;
  }
  state.SetItemsProcessed(state.iterations());
}

// Heap allocations per frame once the stream is warm.
double allocationsPerFrame() {
  const std::vector<int16_t> pcm = speechlike(200);
  SendRig rig;
  // Warmed up the way it is measured, so that the queues have grown to
  // what the measured pattern needs.
  for (uint32_t i = 0; i < 200; ++i) {
    rig.send(&pcm[i * kFrameSamples], i);
    if ((i + 1) % kFlushEvery == 0) rig.controller.flush();
  }
  rig.controller.flush();
  constexpr uint32_t kFrames = 400;
  const uint64_t before = qovix::bench::allocationCount();
  for (uint32_t i = 0; i < kFrames; ++i) {
    rig.send(&pcm[(i % 200) * kFrameSamples], 200 + i);
    if ((i + 1) % kFlushEvery == 0) rig.controller.flush();
  }
  rig.controller.flush();
  // The flushes' own tasks (one each, the last included) are not the
  // stream's.
  const uint64_t flush_allocations = kFrames / kFlushEvery + 1;
  return static_cast<double>(qovix::bench::allocationCount() - before - flush_allocations) /
         kFrames;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("audio_send_stream", BM_AudioSendStream)
      ->Repetitions(qovix::bench::repetitions(5))
      ->UseRealTime();
  benchmark::RegisterBenchmark("bare_opus_encode", BM_BareOpus)
      ->Repetitions(qovix::bench::repetitions(5))
      ->UseRealTime();
  if (!qovix::bench::initializeInterleaved(argc, argv)) return 1;
  qovix::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double bare = reporter.rate("bare_opus_encode");
  std::printf("ratio audio_send_stream_vs_opus %.2f goal >= 0.8\n",
              bare > 0 ? reporter.rate("audio_send_stream") / bare : 0.0);
  std::printf("ratio audio_send_stream_allocations %.2f goal <= 0\n", allocationsPerFrame());
  benchmark::Shutdown();
  return 0;
}
