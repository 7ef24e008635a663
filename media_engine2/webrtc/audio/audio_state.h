#ifndef MEDIA_ENGINE2_WEBRTC_AUDIO_AUDIO_STATE_H_
#define MEDIA_ENGINE2_WEBRTC_AUDIO_AUDIO_STATE_H_

// The audio streams of the media engine: the shared audio state (this header;
// its transport between device, processing, senders and mixer in
// audio_transport_impl.h), the audio send and receive streams
// (audio_send_stream.h, audio_receive_stream.h), the voice channel with its
// proxy (voice_channel.h, voice_channel_proxy.h), the audio FEC controller
// (audio_fec_controller.h), the pool of spare capture frames
// (audio_frame_pool.h), the packet loss tracker (packet_loss_tracker.h), the
// timed send transport (timed_transport.h), levels and contributing sources
// (audio_level.h, contributing_sources.h) and remix and resample
// (remix_resample.h). PCM operations are in utility/.
//
// The audio state shared by every audio stream of the engine: it holds the
// audio device module, the audio processing module and the mixer, and owns
// the AudioTransport the device calls every 10 ms. It never starts or stops
// the device when streams come and go; SetPlayout and SetRecording do.
// Reference counted; its operations run on the engine's worker thread.

#include "media_engine2/webrtc/rtc_base/ref_count.h"
#include "media_engine2/webrtc/rtc_base/scoped_ref_ptr.h"

namespace webrtc {

class AudioDeviceModule;
class AudioMixer;
class AudioProcessing;
class AudioTransport;
class SampleRateObserver;

class AudioState : public rtc::RefCountInterface {
 public:
  struct Config {
    // Members are released in reverse order: device, processing, mixer.
    rtc::scoped_refptr<AudioMixer> audio_mixer;
    rtc::scoped_refptr<AudioProcessing> audio_processing;
    rtc::scoped_refptr<AudioDeviceModule> audio_device_module;
  };

  // Level and energy of the processed capture audio.
  struct InputStats {
    int audio_level = 0;
    double total_energy = 0;
    double total_duration = 0;
  };

  static rtc::scoped_refptr<AudioState> Create(const Config& config);

  virtual AudioProcessing* audio_processing() = 0;
  virtual AudioTransport* audio_transport() = 0;
  // Starts (true) or stops playout; while stopped a null poller pulls the
  // mix every 10 ms so that receive streams keep running.
  virtual void SetPlayout(bool enabled) = 0;
  virtual void SetRecording(bool enabled) = 0;
  virtual InputStats GetAudioInputStats() const = 0;
  virtual void SetStereoChannelSwapping(bool enable) = 0;
  // Told of every block whose rate the transport changes: the capture on its
  // way to the send format, the mix on its way to the device. Null
  // withdraws one; an observer must stay alive until it is withdrawn.
  virtual void SetSampleRateObservers(SampleRateObserver* capture, SampleRateObserver* render) = 0;

 protected:
  ~AudioState() override = default;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_AUDIO_AUDIO_STATE_H_
