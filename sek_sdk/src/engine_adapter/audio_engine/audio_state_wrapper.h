#ifndef SEK_SDK_SRC_ENGINE_ADAPTER_AUDIO_ENGINE_AUDIO_STATE_WRAPPER_H_
#define SEK_SDK_SRC_ENGINE_ADAPTER_AUDIO_ENGINE_AUDIO_STATE_WRAPPER_H_

// The audio engine's wrappers around the media engine: the core (this header),
// the device module wrapper with its counted callback registrations
// (audio_device_module_wrapper.h), the transport wrapper between device and
// engine (audio_transport_wrapper.h), the named frame processors
// (audio_frame_processor.h), the options manager that applies the scenario's
// and the application's layered options (audio_options_manager.h) through the
// engine control (audio_engine_control.h, apm_helpers.h), the routing observer
// lists (audio_observer_list.h) and audio dumps (audio_dump.h).
//
// The audio engine's core: from the pieces the audio engine built
// (AudioEnginePipeline) it creates the media engine's audio state and wires
// the wrappers around it: the transport wrapper becomes the device's audio
// callback and pulls from the engine's audio transport, plays through the
// playback mixer and drives the device and processing module; the transmit
// mixer sends into the engine's audio transport, which plays the remote
// streams through the pipeline's receive mixer and reports its resampling
// into the pipeline's statistics. Towards the tracks it is
// their AudioState; the media engine's own audio-state operations are
// forwarded. Destruction undoes the wiring before anything is released.
//
//   AudioEnginePipeline pipeline = ...;   // built by the audio engine
//   auto core = AudioStateWrapper::create(pipeline, makeAudioState);
//   core->SetRecording(true);
//
// Thread: created and destroyed on the thread that creates or releases the
// audio engine; the forwarded operations run on the caller's thread and the
// wrapper adds no lock of its own.

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "media_engine2/qovix/modules/audio_device/audio_device_buffer.h"
#include "media_engine2/qovix/modules/audio_device/fine_audio_buffer.h"
#include "media_engine2/webrtc/api/audio_codec_factory.h"
#include "media_engine2/webrtc/audio/audio_state.h"
#include "media_engine2/webrtc/audio/audio_transport_impl.h"
#include "media_engine2/webrtc/modules/audio_mixer/audio_mixer.h"
#include "media_engine2/webrtc/modules/audio_processing/include/audio_processing.h"
#include "media_engine2/webrtc/rtc_base/scoped_ref_ptr.h"
#include "sek_sdk/src/engine_adapter/audio_engine/audio_device_module_wrapper.h"
#include "sek_sdk/src/engine_adapter/audio_engine/audio_frame_processor.h"
#include "sek_sdk/src/engine_adapter/audio_engine/audio_transport_wrapper.h"
#include "sek_sdk/src/engine_adapter/base/audio_track_engine.h"
#include "sek_sdk/src/facilities/tools/audio_tools.h"

namespace qovix {
namespace rtc {

// Where the transmit mixer delivers its mixed frames as recorded audio.
class EngineRenderHook;

class ITransmitTransportSlot {
 public:
  // Null: the mixer delivers nothing.
  virtual void setTransport(webrtc::AudioTransport* transport) = 0;

 protected:
  virtual ~ITransmitTransportSlot() = default;
};

// What an audio engine core is built from; any member but the device module
// and the transport wrapper may be empty.
struct AudioEnginePipeline {
  ::rtc::scoped_refptr<AudioDeviceModuleWrapper> audioDeviceModule;
  ::rtc::scoped_refptr<util::ResampleStatistic> recordStatistic;
  ::rtc::scoped_refptr<util::ResampleStatistic> playoutStatistic;
  std::shared_ptr<AudioTransportWrapper> transportWrapper;
  // Mixes the remote streams for the engine's audio transport, which
  // processes the mix as the echo canceller's far end before it plays.
  ::rtc::scoped_refptr<webrtc::AudioMixer> receiveMixer;
  // The same mixer ("rx_mixer") as the tracks and connections add sources.
  std::shared_ptr<IPlaybackMixer> rxMixer;
  // "pcm_source_playback_mixer": the local tracks' PCM played on the
  // device, itself a source of the receive mixer.
  std::shared_ptr<IAudioSourceMixer> pcmSourcePlaybackMixer;
  std::shared_ptr<AudioFrameProcessor> prePlayProcessor;
  std::shared_ptr<IPlaybackMixer> playbackMixer;
  std::shared_ptr<IAudioSourceMixer> earMonitorMixer;
  // The transmit mixer in both of its faces (the same object).
  std::shared_ptr<ITransmitTransportSlot> txMixerTransport;
  std::shared_ptr<ITransmitMixer> txMixer;
  std::shared_ptr<AudioFrameProcessor> preApmProcessor;
  std::shared_ptr<AudioFrameProcessor> preSendProcessor;
  ::rtc::scoped_refptr<webrtc::AudioProcessing> audioProcessing;
  std::shared_ptr<IEchoCancellerControl> echoControl;
  // The engine's audio transport as the tracks drive it (null until the
  // engine has one).
  std::shared_ptr<IAudioTransportControl> transportControl;
  ::rtc::scoped_refptr<webrtc::AudioEncoderFactory> encoderFactory;
  ::rtc::scoped_refptr<webrtc::AudioDecoderFactory> decoderFactory;
  // A second device buffer that the engine's transport feeds directly, and
  // the fine buffer through which its playout is pulled in any length.
  std::shared_ptr<webrtc::AudioDeviceBuffer> extraDeviceBuffer;
  std::shared_ptr<webrtc::FineAudioBuffer> fineBuffer;
};

// Makes the media engine's audio state over the receive mixer, the
// processing module and the device module.
using AudioStateMaker = std::function<::rtc::scoped_refptr<webrtc::AudioState>(
    const ::rtc::scoped_refptr<webrtc::AudioMixer>& mixer,
    const ::rtc::scoped_refptr<webrtc::AudioProcessing>& processing,
    const ::rtc::scoped_refptr<webrtc::AudioDeviceModule>& device)>;

// Records each rate change the engine's audio transport reports under a
// fixed name ("at_record", "at_playout") in a resample statistic. Called on
// the device's audio threads; the statistic keeps a bounded list.
class ResampleNameAdapter : public webrtc::SampleRateObserver {
 public:
  ResampleNameAdapter(std::string name, ::rtc::scoped_refptr<util::ResampleStatistic> statistic)
      : name_(std::move(name)), statistic_(std::move(statistic)) {}
  void OnSampleRateMismatch(int from_rate_hz, int to_rate_hz) override {
    if (statistic_ != nullptr) statistic_->add(name_, from_rate_hz, to_rate_hz);
  }

 private:
  const std::string name_;
  const ::rtc::scoped_refptr<util::ResampleStatistic> statistic_;
};

class AudioStateWrapper : public AudioState {
 public:
  // Null when the pipeline lacks its device module or transport wrapper.
  static ::rtc::scoped_refptr<AudioStateWrapper> create(const AudioEnginePipeline& pipeline,
                                                        const AudioStateMaker& make_state);

  void AddRef() const override;
  int Release() const override;

  // The tracks' view.
  IEchoCancellerControl* audioProcessing() override { return pipeline_.echoControl.get(); }
  IAudioTransportControl* audioTransport() override { return pipeline_.transportControl.get(); }
  webrtc::AudioDeviceModule* audioDeviceModule() override {
    return pipeline_.audioDeviceModule.get();
  }
  IAudioTransportWrapper* transportWrapper() override { return pipeline_.transportWrapper.get(); }
  IAudioSourceMixer* localPlaybackMixer() override { return pipeline_.playbackMixer.get(); }
  IAudioSourceMixer* earMonitorMixer() override { return pipeline_.earMonitorMixer.get(); }
  ITransmitMixer* transmitMixer() override { return pipeline_.txMixer.get(); }
  IAudioFrameProcessor* recordedFrameProcessor() override {
    return pipeline_.preApmProcessor.get();
  }
  IAudioFrameProcessor* captureProcessor() override { return pipeline_.preSendProcessor.get(); }
  IAudioSourceMixer* pcmSourcePlaybackMixer() override {
    return pipeline_.pcmSourcePlaybackMixer.get();
  }

  // The media engine's audio-state operations, forwarded; without an audio
  // state each logs "[audio] no audio_state!" and does nothing (the input
  // statistics then answer level -1).
  // NOLINTBEGIN(readability-identifier-naming)
  webrtc::AudioProcessing* engineAudioProcessing();
  webrtc::AudioTransport* engineAudioTransport();
  void SetPlayout(bool enabled);
  void SetRecording(bool enabled);
  webrtc::AudioState::InputStats GetAudioInputStats() const;
  void SetStereoChannelSwapping(bool enable);
  // NOLINTEND(readability-identifier-naming)
  ::rtc::scoped_refptr<webrtc::AudioState> engineAudioState() const { return audio_state_; }
  // The pipeline's parts, as the engine control reaches them.
  webrtc::AudioProcessing* processingModule() const { return pipeline_.audioProcessing.get(); }
  AudioTransportWrapper* transportWrapperOf() const { return pipeline_.transportWrapper.get(); }
  std::shared_ptr<IPlaybackMixer> rxMixer() const { return pipeline_.rxMixer; }
  AudioFrameProcessor* preApmProcessorOf() const { return pipeline_.preApmProcessor.get(); }
  AudioFrameProcessor* preSendProcessorOf() const { return pipeline_.preSendProcessor.get(); }
  // The pulled playout of a core made with a device buffer; null otherwise.
  std::shared_ptr<webrtc::FineAudioBuffer> playoutFineBuffer() const {
    return pipeline_.fineBuffer;
  }
  ::rtc::scoped_refptr<webrtc::AudioEncoderFactory> encoderFactory() const {
    return pipeline_.encoderFactory;
  }
  ::rtc::scoped_refptr<webrtc::AudioDecoderFactory> decoderFactory() const {
    return pipeline_.decoderFactory;
  }

 protected:
  AudioStateWrapper(const AudioEnginePipeline& pipeline,
                    ::rtc::scoped_refptr<webrtc::AudioState> audio_state);
  ~AudioStateWrapper() override;

 private:
  AudioEnginePipeline pipeline_;
  ::rtc::scoped_refptr<webrtc::AudioState> audio_state_;
  // Handed to the engine's transport while the core lives.
  std::unique_ptr<EngineRenderHook> render_hook_;
  std::unique_ptr<ResampleNameAdapter> record_reporter_;
  std::unique_ptr<ResampleNameAdapter> playout_reporter_;
  mutable std::atomic<int> references_{0};
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_ENGINE_ADAPTER_AUDIO_ENGINE_AUDIO_STATE_WRAPPER_H_
