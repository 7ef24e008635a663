#ifndef MEDIA_ENGINE2_WEBRTC_AUDIO_AUDIO_STREAMS_TEST_SUPPORT_H_
#define MEDIA_ENGINE2_WEBRTC_AUDIO_AUDIO_STREAMS_TEST_SUPPORT_H_

// Stand-ins of the call's parts around the audio streams, for their tests:
// an allocator that records registrations, a transport controller that is
// only its queue, a transport that hands RTP straight to a receive stream,
// an encoder factory with Opus's in-band FEC, and the sox clip the
// end-to-end tests score.

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/qovix/modules/audio_coding/acm2/builtin_audio_codec_factories.h"
#include "media_engine2/webrtc/api/audio_transport.h"
#include "media_engine2/webrtc/api/bitrate_allocation.h"
#include "media_engine2/webrtc/api/rtp_transport_controller_send_interface.h"
#include "media_engine2/webrtc/api/transport.h"
#include "media_engine2/webrtc/audio/audio_receive_stream_impl.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_packet_received.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_packet_to_send.h"
#include "media_engine2/webrtc/rtc_base/event.h"
#include "media_engine2/webrtc/rtc_base/mutex.h"
#include "media_engine2/webrtc/rtc_base/task_queue.h"
#include "testing/audio/audio_peers.h"

namespace webrtc {
namespace test {

// Records what the streams register at the allocator.
class RecordingAllocator : public BitrateAllocatorInterface {
 public:
  void AddObserver(BitrateAllocatorObserver* observer,
                   const StreamAllocationConfig& config) override {
    rtc::ScopedMutexLock lock(&lock_);
    observer_ = observer;
    added_.push_back(config);
  }
  void RemoveObserver(BitrateAllocatorObserver* /*observer*/) override {
    rtc::ScopedMutexLock lock(&lock_);
    observer_ = nullptr;
    ++removed_;
  }
  std::vector<StreamAllocationConfig> added() {
    rtc::ScopedMutexLock lock(&lock_);
    return added_;
  }
  int removed() {
    rtc::ScopedMutexLock lock(&lock_);
    return removed_;
  }
  BitrateAllocatorObserver* observer() {
    rtc::ScopedMutexLock lock(&lock_);
    return observer_;
  }

 private:
  rtc::Mutex lock_;
  BitrateAllocatorObserver* observer_ = nullptr;
  std::vector<StreamAllocationConfig> added_;
  int removed_ = 0;
};

// The transport controller's queue, and no pacer or congestion control.
class QueueOnlyTransportController : public RtpTransportControllerSendInterface {
 public:
  rtc::TaskQueue* GetWorkerQueue() override { return &queue_; }
  PacketRouter* packet_router() override { return nullptr; }
  TransportFeedbackObserver* transport_feedback_observer() override { return nullptr; }
  RtpPacketSender* packet_sender() override { return nullptr; }
  void RegisterPacketFeedbackObserver(PacketFeedbackObserver* observer) override {
    feedback_observer = observer;
  }
  void DeRegisterPacketFeedbackObserver(PacketFeedbackObserver* observer) override {
    if (feedback_observer == observer) feedback_observer = nullptr;
  }
  void EnablePeriodicAlrProbing(bool enable) override { alr_probing = enable; }
  RtcpBandwidthObserver* GetBandwidthObserver() override { return nullptr; }
  void SetAllocatedBitrateWithoutFeedback(uint32_t /*bitrate_bps*/) override {}

  void Flush() {
    rtc::Event done(false, false);
    queue_.Post([&done]() { done.Set(); });
    done.Wait(rtc::Event::kForever);
  }

  bool alr_probing = false;
  PacketFeedbackObserver* feedback_observer = nullptr;

 private:
  rtc::TaskQueue queue_{"rtp_send_controller"};
};

// Hands every RTP packet straight to a receive stream.
class LoopbackTransport : public Transport {
 public:
  bool SendRtp(const RtpPacketToSend& packet, const PacketOptions& /*options*/) override {
    RtpPacketReceived received;
    if (!received.Parse(packet.data(), packet.size())) return false;
    ++packets;
    if (receiver != nullptr) receiver->DeliverRtp(received);
    return true;
  }
  bool SendRtcp(const uint8_t* /*data*/, size_t /*length*/) override { return true; }

  internal::AudioReceiveStream* receiver = nullptr;
  std::atomic<int> packets{0};
};

// Plays `frames` 10 ms frames of a mono tone at `rate_hz` into the device
// side of an audio state, calling `flush` after each capture so that the
// packets reach the receive side, and pulls the played frames back: what
// went in and what came out, appended to `input` and `output`.
inline void RunToneThroughDevice(AudioTransport* device_side, int rate_hz, int frames,
                                 double frequency_hz, const std::function<void()>& flush,
                                 std::vector<int16_t>* input, std::vector<int16_t>* output) {
  constexpr double kPi = 3.14159265358979323846;
  const size_t samples = static_cast<size_t>(rate_hz / 100);
  for (int frame = 0; frame < frames; ++frame) {
    std::vector<int16_t> capture(samples);
    for (size_t i = 0; i < samples; ++i) {
      const double t = static_cast<double>(static_cast<size_t>(frame) * samples + i) / rate_hz;
      capture[i] = static_cast<int16_t>(6000.0 * std::sin(2 * kPi * frequency_hz * t));
    }
    input->insert(input->end(), capture.begin(), capture.end());
    uint32_t new_volume = 0;
    ASSERT_EQ(0, device_side->RecordedDataIsAvailable(capture.data(), samples, 2, 1, rate_hz, 0, 0,
                                                      0, false, new_volume));
    flush();
    std::vector<int16_t> played(samples);
    size_t samples_out = 0;
    int64_t elapsed_ms = 0;
    int64_t ntp_ms = 0;
    ASSERT_EQ(0, device_side->NeedMorePlayData(samples, 2, 1, rate_hz, played.data(), samples_out,
                                               &elapsed_ms, &ntp_ms));
    output->insert(output->end(), played.begin(), played.begin() + samples_out);
  }
}

// The built-in encoders, with Opus's in-band FEC switched on and told of
// the loss when `fec` is set.
class FecEncoderFactory : public AudioEncoderFactory {
 public:
  FecEncoderFactory(bool fec, float loss) : fec_(fec), loss_(loss) {}
  std::vector<AudioCodecSpec> GetSupportedEncoders() override {
    return builtin_->GetSupportedEncoders();
  }
  absl::optional<AudioCodecInfoRecord> QueryAudioEncoder(const AudioCodecFormat& format) override {
    return builtin_->QueryAudioEncoder(format);
  }
  std::unique_ptr<AudioEncoder> MakeAudioEncoder(
      int payload_type, const AudioCodecFormat& format,
      absl::optional<AudioCodecPairId> codec_pair_id) override {
    std::unique_ptr<AudioEncoder> encoder =
        builtin_->MakeAudioEncoder(payload_type, format, codec_pair_id);
    if (encoder != nullptr && fec_) {
      EXPECT_TRUE(encoder->SetFec(true));
      encoder->OnUplinkPacketLoss(loss_);
    }
    return encoder;
  }

 private:
  const rtc::scoped_refptr<AudioEncoderFactory> builtin_ = CreateBuiltinAudioEncoderFactory();
  const bool fec_;
  const float loss_;
};

// A 2.5 s sox clip, mono at `rate`, made in `dir`: a sweep with a tremolo,
// so that the level and the spectrum both move. The same samples every run
// (sox dithers with a fresh seed unless told to repeat).
inline std::vector<int16_t> SoxClip(const std::string& dir, int rate) {
  const std::string path = dir + "/clip_" + std::to_string(rate) + ".raw";
  std::vector<std::string> argv = {"sox", "-R", "-n"};
  for (const std::string& option : ::qovix::testing::rawPcmFormat(rate, 1)) {
    argv.push_back(option);
  }
  argv.push_back(path);
  for (const char* effect :
       {"synth", "2.5", "sine", "200-2400", "tremolo", "4", "40", "vol", "0.5"}) {
    argv.push_back(effect);
  }
  std::vector<int16_t> clip;
  EXPECT_TRUE(::qovix::testing::runAudioPeer(argv));
  EXPECT_TRUE(::qovix::testing::readRawPcm(path, &clip));
  return clip;
}

}  // namespace test
}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_AUDIO_AUDIO_STREAMS_TEST_SUPPORT_H_
