#ifndef MEDIA_ENGINE2_WEBRTC_AUDIO_AUDIO_STATE_IMPL_H_
#define MEDIA_ENGINE2_WEBRTC_AUDIO_AUDIO_STATE_IMPL_H_

// The engine's audio state: the device, processing and mixer shared by every
// audio stream, and the transport the device calls. Receive streams join the
// mixer as sources; sending streams get the captured audio, at the highest
// rate and channel count any of them asked for. The device is started and
// stopped only through SetPlayout and SetRecording.
//
// Its operations run on the engine's worker thread; SetPlayout(false) makes
// a null poller on that thread, which must have a message queue.

#include <map>
#include <memory>
#include <unordered_set>
#include <utility>

#include "media_engine2/webrtc/audio/audio_state.h"
#include "media_engine2/webrtc/audio/audio_transport_impl.h"
#include "media_engine2/webrtc/audio/null_audio_poller.h"
#include "media_engine2/webrtc/modules/audio_mixer/audio_mixer.h"

namespace webrtc {
namespace internal {

class AudioState : public webrtc::AudioState {
 public:
  explicit AudioState(const webrtc::AudioState::Config& config);
  AudioState(const AudioState&) = delete;
  AudioState& operator=(const AudioState&) = delete;

  AudioProcessing* audio_processing() override;
  AudioTransport* audio_transport() override { return &audio_transport_; }
  void SetPlayout(bool enabled) override;
  void SetRecording(bool enabled) override;
  InputStats GetAudioInputStats() const override;
  void SetStereoChannelSwapping(bool enable) override;
  void SetSampleRateObservers(SampleRateObserver* capture, SampleRateObserver* render) override;

  void AddReceivingStream(AudioMixer::Source* stream);
  void RemoveReceivingStream(AudioMixer::Source* stream);
  void AddSendingStream(AudioSender* stream, int sample_rate_hz, size_t num_channels);
  void RemoveSendingStream(AudioSender* stream);
  bool typing_noise_detected() const { return audio_transport_.typing_noise_detected(); }
  AudioTransportImpl* transport_impl() { return &audio_transport_; }
  AudioDeviceModule* audio_device_module() const { return config_.audio_device_module.get(); }
  bool has_null_audio_poller() const { return null_audio_poller_ != nullptr; }

 protected:
  ~AudioState() override;

 private:
  void UpdateAudioTransportWithSendingStreams();

  const webrtc::AudioState::Config config_;
  AudioTransportImpl audio_transport_;
  std::unique_ptr<NullAudioPoller> null_audio_poller_;
  std::unordered_set<AudioMixer::Source*> receiving_streams_;
  std::map<AudioSender*, std::pair<int, size_t>> sending_streams_;  // rate, channels
};

}  // namespace internal
}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_AUDIO_AUDIO_STATE_IMPL_H_
