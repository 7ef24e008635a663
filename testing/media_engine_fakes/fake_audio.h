#ifndef TESTING_MEDIA_ENGINE_FAKES_FAKE_AUDIO_H_
#define TESTING_MEDIA_ENGINE_FAKES_FAKE_AUDIO_H_

// Recording fakes of the audio-side interfaces: the audio transport the
// device drives, the mixer's output-rate calculator, the codec factories
// and the shared audio state. They journal their calls and answer from
// public fields:
//
//   FakeAudioTransport transport;
//   transport.play_sample = 100;  // NeedMorePlayData fills with 100
//   device.Start(&transport);
//   ... wait for transport.Count("NeedMorePlayData") ...

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "media_engine2/webrtc/api/audio_codec_factory.h"
#include "media_engine2/webrtc/api/audio_transport.h"
#include "media_engine2/webrtc/api/output_rate_calculator.h"
#include "media_engine2/webrtc/audio/audio_state.h"
#include "media_engine2/webrtc/rtc_base/ref_count.h"
#include "media_engine2/webrtc/rtc_base/scoped_ref_ptr.h"
#include "testing/media_engine_fakes/fake_journal.h"

namespace qovix {
namespace testing {

// Keeps the last captured block; answers playout requests with
// `play_sample` in every sample. Capture and playout may come from the
// device's two threads.
class FakeAudioTransport : public webrtc::AudioTransport, public FakeJournal {
 public:
  int32_t RecordedDataIsAvailable(const void* samples, size_t samples_per_channel,
                                  size_t bytes_per_sample, size_t channels, uint32_t sample_rate,
                                  uint32_t total_delay_ms, int32_t clock_drift,
                                  uint32_t current_mic_level, bool key_pressed,
                                  uint32_t& new_mic_level) override;
  int32_t NeedMorePlayData(size_t samples_per_channel, size_t bytes_per_sample, size_t channels,
                           uint32_t sample_rate, void* audio_samples, size_t& samples_out,
                           int64_t* elapsed_time_ms, int64_t* ntp_time_ms) override;
  void PullRenderData(int bits_per_sample, int sample_rate, size_t number_of_channels,
                      size_t number_of_frames, void* audio_data, int64_t* elapsed_time_ms,
                      int64_t* ntp_time_ms) override;
  int SendChannelCount() const override { return send_channels; }
  int SendSampleRate() const override { return send_sample_rate; }

  std::vector<int16_t> LastCaptured() const;

  int send_channels = 1;
  int send_sample_rate = 48000;
  int16_t play_sample = 0;
  // When set, RecordedDataIsAvailable recommends this analog level.
  int32_t recommended_mic_level = -1;

 private:
  mutable std::mutex mutex_;
  std::vector<int16_t> last_captured_;
};

// Answers `rate` and keeps the preferred rates it was asked about.
class FakeOutputRateCalculator : public webrtc::OutputRateCalculator, public FakeJournal {
 public:
  int CalculateOutputRate(const std::vector<int>& preferred_sample_rates) override {
    Record("CalculateOutputRate", preferred_sample_rates.size());
    last_preferred_rates = preferred_sample_rates;
    return rate;
  }
  int rate = 48000;
  std::vector<int> last_preferred_rates;
};

// Factories that list `specs` and make nothing (Make* journal the request
// and answer null); made through rtc::RefCountedObject:
//   auto factory = rtc::scoped_refptr<FakeAudioEncoderFactory>(
//       new rtc::RefCountedObject<FakeAudioEncoderFactory>());
class FakeAudioEncoderFactory : public webrtc::AudioEncoderFactory, public FakeJournal {
 public:
  std::vector<webrtc::AudioCodecSpec> GetSupportedEncoders() override { return specs; }
  absl::optional<webrtc::AudioCodecInfoRecord> QueryAudioEncoder(
      const webrtc::AudioCodecFormat& format) override;
  std::unique_ptr<webrtc::AudioEncoder> MakeAudioEncoder(
      int payload_type, const webrtc::AudioCodecFormat& format,
      absl::optional<webrtc::AudioCodecPairId> codec_pair_id) override;

  std::vector<webrtc::AudioCodecSpec> specs;
};

class FakeAudioDecoderFactory : public webrtc::AudioDecoderFactory, public FakeJournal {
 public:
  std::vector<webrtc::AudioCodecSpec> GetSupportedDecoders() override { return specs; }
  bool IsSupportedDecoder(const webrtc::AudioCodecFormat& format) override;
  std::unique_ptr<webrtc::AudioDecoder> MakeAudioDecoder(
      const webrtc::AudioCodecFormat& format,
      absl::optional<webrtc::AudioCodecPairId> codec_pair_id) override;

  std::vector<webrtc::AudioCodecSpec> specs;
};

// An audio state without device, processing or mixer; it journals the
// switches and answers `input_stats`. Made through rtc::RefCountedObject.
class FakeAudioState : public webrtc::AudioState, public FakeJournal {
 public:
  webrtc::AudioProcessing* audio_processing() override { return nullptr; }
  webrtc::AudioTransport* audio_transport() override { return &transport; }
  void SetPlayout(bool enabled) override { Record("SetPlayout", enabled); }
  void SetRecording(bool enabled) override { Record("SetRecording", enabled); }
  InputStats GetAudioInputStats() const override { return input_stats; }
  void SetStereoChannelSwapping(bool enable) override {
    Record("SetStereoChannelSwapping", enable);
  }
  void SetSampleRateObservers(webrtc::SampleRateObserver* capture,
                              webrtc::SampleRateObserver* render) override {
    capture_rate_observer = capture;
    render_rate_observer = render;
  }

  FakeAudioTransport transport;
  InputStats input_stats;
  webrtc::SampleRateObserver* capture_rate_observer = nullptr;
  webrtc::SampleRateObserver* render_rate_observer = nullptr;
};

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_MEDIA_ENGINE_FAKES_FAKE_AUDIO_H_
