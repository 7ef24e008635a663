#ifndef SEK_SDK_SRC_ENGINE_ADAPTER_ENGINE_AUDIO_ENGINE_H_
#define SEK_SDK_SRC_ENGINE_ADAPTER_ENGINE_AUDIO_ENGINE_H_

// The process's audio engine: it builds the audio pipeline (device module,
// transport wrapper, named mixers and frame processors, transmit mixer,
// processing module, codec factories) and the engine core over it.
//
// - WebrtcAudioEngine: the full engine with audio processing, the options
//   manager that applies the audio scenario and options to the core, and a
//   core shared by every local user that asks for the process-wide one.
// - BasicAudioEngine: no processing, no device, no options and no core; it
//   only keeps device-less parts that callers may still query.
//
//   AudioEngineParts parts = AudioEngineParts::production();
//   auto engine = std::make_unique<WebrtcAudioEngine>(parts);
//   if (engine->init(config) == 0) core = engine->engineCore();
//
// Thread: created, initialised and destroyed on the major worker; the
// options manager and the pipeline's parts may then be used from any thread
// that holds the references the engine hands out.

#include <cstdint>
#include <functional>
#include <memory>

#include "media_engine2/webrtc/modules/audio_device/include/audio_device.h"
#include "media_engine2/webrtc/modules/audio_processing/include/audio_processing.h"
#include "media_engine2/webrtc/rtc_base/scoped_ref_ptr.h"
#include "sek_sdk/src/engine_adapter/audio_engine/audio_device_module_wrapper.h"
#include "sek_sdk/src/engine_adapter/audio_engine/audio_frame_processor.h"
#include "sek_sdk/src/engine_adapter/audio_engine/audio_options_manager.h"
#include "sek_sdk/src/engine_adapter/audio_engine/audio_state_wrapper.h"
#include "sek_sdk/src/engine_adapter/audio_engine/audio_transport_wrapper.h"
#include "sek_sdk/src/engine_adapter/base/audio_options.h"
#include "sek_sdk/src/engine_adapter/base/audio_track_engine.h"
#include "sek_sdk/src/engine_adapter/engine/engine_mixer.h"
#include "sek_sdk/src/utils/sync/thread_annotations.h"

namespace qovix {
namespace rtc {

class StatsCollector;

// The audio part of the engine settings.
struct AudioEngineConfig {
  bool enableAudioDevice = true;
  // False: the basic engine, and no device either.
  bool enableAudioProcessing = true;
  // "rtc.aec3.enable": no AEC3 here; the processing module's desktop echo
  // canceller stands in (on, with extended filter and delay-agnostic mode)
  // and the request is logged once.
  bool enableWebrtcAec3 = false;
  int32_t reserved = 0;
  // Raised to at least 1.0 before it reaches the device.
  float playoutBufferSizeFactor = 1.0f;
  // The application's settings (layer 4) and the configuration service's
  // values (layer 2) of the options manager.
  AudioOptions applicationOptions;
  AudioOptions configurationOptions;
};

// How the pipeline's engine objects are made; tests replace them.
struct AudioEngineParts {
  // A device module for an audio layer (null when none can be built).
  std::function<::rtc::scoped_refptr<AudioDeviceModuleWrapper>(
      webrtc::AudioDeviceModule::AudioLayer layer)>
      makeDevice;
  // Prepares a new device module for use; false drops it.
  std::function<bool(AudioDeviceModuleWrapper* device)> initDevice;
  // The processing module; `aec3` is the configured wish.
  std::function<::rtc::scoped_refptr<webrtc::AudioProcessing>(bool aec3)> makeProcessing;
  // The media engine's audio state over the processing and device modules.
  AudioStateMaker makeAudioState;
  // The worker of the transmit mixer ("AudioSender"); null: no transmit
  // mixer.
  std::function<std::shared_ptr<commons::BaseWorker>()> txMixerWorker;

  // The real engine objects.
  static AudioEngineParts production();
};

// Fills an empty pipeline with the parts an engine core is built from; -1
// (and nothing kept) when it ends up without a device module.
int buildAudioEnginePipeline(const AudioEngineParts& parts, bool with_device, int audio_layer,
                             bool enable_aec3, AudioEnginePipeline* pipeline);

// The audio engine as the manager owns it.
class IAudioEngine {
 public:
  virtual ~IAudioEngine() = default;
  // 0 on success, -1 on failure.
  virtual int init(AudioEngineConfig& config) = 0;
  virtual std::shared_ptr<IAudioOptionsManager> optionsManager() = 0;
  virtual ::rtc::scoped_refptr<AudioStateWrapper> engineCore() = 0;
  virtual ::rtc::scoped_refptr<AudioDeviceModuleWrapper> deviceModule() = 0;
  virtual std::shared_ptr<AudioTransportWrapper> audioTransport() = 0;
  virtual std::shared_ptr<AudioFrameProcessor> preApmProcessor() = 0;
  virtual std::shared_ptr<AudioFrameProcessor> preSendProcessor() = 0;
  virtual std::shared_ptr<IPlaybackMixer> playbackMixer() = 0;
  virtual std::shared_ptr<IPlaybackMixer> rxMixer() = 0;
  virtual ::rtc::scoped_refptr<webrtc::AudioDecoderFactory> decoderFactory() = 0;
  // Which of the two engines this is.
  virtual bool full() const = 0;
};

// Thread: the major worker; owned by the manager there.
class WebrtcAudioEngine : public IAudioEngine {
 public:
  explicit WebrtcAudioEngine(AudioEngineParts parts);
  ~WebrtcAudioEngine() override;

  int init(AudioEngineConfig& config) override;
  std::shared_ptr<IAudioOptionsManager> optionsManager() override { return options_; }
  ::rtc::scoped_refptr<AudioStateWrapper> engineCore() override { return core_; }
  ::rtc::scoped_refptr<AudioDeviceModuleWrapper> deviceModule() override;
  std::shared_ptr<AudioTransportWrapper> audioTransport() override;
  std::shared_ptr<AudioFrameProcessor> preApmProcessor() override;
  std::shared_ptr<AudioFrameProcessor> preSendProcessor() override;
  std::shared_ptr<IPlaybackMixer> playbackMixer() override;
  std::shared_ptr<IPlaybackMixer> rxMixer() override;
  ::rtc::scoped_refptr<webrtc::AudioDecoderFactory> decoderFactory() override {
    return decoder_factory_;
  }
  bool full() const override { return true; }

  // The device parameters the last init handed on (for the engine's
  // accounting and tests).
  float playoutBufferSizeFactor() const { return playout_factor_; }

 private:
  const AudioEngineParts parts_;
  ::rtc::scoped_refptr<webrtc::AudioDecoderFactory> decoder_factory_;
  ::rtc::scoped_refptr<AudioStateWrapper> core_;
  std::shared_ptr<AudioOptionsManager> options_;
  // The pipeline's own references, kept for the accessors.
  AudioEnginePipeline pipeline_;
  std::shared_ptr<IPlaybackMixer> rx_mixer_;
  float playout_factor_ = 1.0f;
  // The collector the audio transport is registered with; it leaves the same
  // one.
  std::shared_ptr<StatsCollector> stats_collector_;
};

// Thread: the major worker; owned by the manager there.
class BasicAudioEngine : public IAudioEngine {
 public:
  BasicAudioEngine() = default;
  ~BasicAudioEngine() override;

  // Cannot fail; the configuration is not read.
  int init(AudioEngineConfig& config) override;
  std::shared_ptr<IAudioOptionsManager> optionsManager() override { return nullptr; }
  ::rtc::scoped_refptr<AudioStateWrapper> engineCore() override { return nullptr; }
  ::rtc::scoped_refptr<AudioDeviceModuleWrapper> deviceModule() override { return device_; }
  std::shared_ptr<AudioTransportWrapper> audioTransport() override { return transport_; }
  std::shared_ptr<AudioFrameProcessor> preApmProcessor() override { return pre_apm_; }
  std::shared_ptr<AudioFrameProcessor> preSendProcessor() override { return pre_send_; }
  std::shared_ptr<IPlaybackMixer> playbackMixer() override { return playback_mixer_; }
  std::shared_ptr<IPlaybackMixer> rxMixer() override { return rx_mixer_; }
  // Kept but not handed out.
  ::rtc::scoped_refptr<webrtc::AudioDecoderFactory> decoderFactory() override { return nullptr; }
  bool full() const override { return false; }

 private:
  ::rtc::scoped_refptr<AudioDeviceModuleWrapper> device_;
  std::shared_ptr<AudioTransportWrapper> transport_;
  std::shared_ptr<AudioFrameProcessor> pre_apm_;
  std::shared_ptr<AudioFrameProcessor> pre_send_;
  std::shared_ptr<IPlaybackMixer> playback_mixer_;
  std::shared_ptr<IPlaybackMixer> rx_mixer_;
  ::rtc::scoped_refptr<webrtc::AudioDecoderFactory> decoder_factory_;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_ENGINE_ADAPTER_ENGINE_AUDIO_ENGINE_H_
