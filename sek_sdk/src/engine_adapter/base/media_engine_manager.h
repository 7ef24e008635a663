#ifndef SEK_SDK_SRC_ENGINE_ADAPTER_BASE_MEDIA_ENGINE_MANAGER_H_
#define SEK_SDK_SRC_ENGINE_ADAPTER_BASE_MEDIA_ENGINE_MANAGER_H_

// The glue between the SDK and the media engine: the media engine manager's
// face and stand-in (this header), the engine log bridge
// (media_engine_log_sink.h), audio and video option records in layers
// (audio_options.h, video_options.h, options_layers.h), the audio scenario
// strategies (audio_scenario_strategy.h), codec tables and the audio RTP record
// (audio_codec_tables.h, audio_rtp_record.h), the audio filter chain
// (audio_filter_composite.h), the audio-video synchroniser
// (audio_video_synchronizer.h) and the faces of the audio engine that the
// tracks drive (audio_track_engine.h, audio_pcm_input.h, audio_track_inputs.h).
// The real manager is in engine/, the audio nodes in audio/, the audio engine's
// wrappers in audio_engine/, the video pipeline in video/.
//
// The process-wide owner of the media engine's shared objects, held by the
// process globals and initialised by the service with the engine settings it
// gathers. This is the stand-in the service starts with: it keeps the engine
// type rule and runs no engine, so it has no audio state. The engine adapter
// installs the real manager through setMediaEngineManagerMaker().

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace qovix {
namespace base {
class AudioSessionStore;
}  // namespace base

namespace rtc {

// What the service hands the manager at initialisation.
struct MediaEngineConfig {
  int32_t engineType = 0;
  bool enableVideo = false;
  // The base context's audio session store; not owned.
  base::AudioSessionStore* audioSessionStore = nullptr;
  int32_t minBitrateBps = 0;
  int32_t startBitrateBps = 300000;
  int32_t maxBitrateBps = 22800000;
  bool enableAudioDevice = true;
  bool enableAudioProcessing = true;
  // "rtc.aec3.enable" of the configuration service.
  bool enableWebrtcAec3 = false;
  std::optional<int32_t> audioScenario;
  // "rtc.audio.admlayer" of the configuration service.
  std::optional<int32_t> admAudioLayer;
  // "rtc.audio.playbufsize_factor" of the configuration service.
  std::optional<float> playoutBufferSizeFactor;
};

// The media engine's audio state, present while an engine runs with audio
// processing and engine type 0.
class AudioStateHandle {
 public:
  virtual ~AudioStateHandle() = default;
  virtual void SetPlayout(bool enabled) = 0;
};

// Thread: the major worker, except the two engine type reads.
class MediaEngineManager {
 public:
  MediaEngineManager() = default;
  virtual ~MediaEngineManager() = default;
  MediaEngineManager(const MediaEngineManager&) = delete;
  MediaEngineManager& operator=(const MediaEngineManager&) = delete;

  // 0 on success, else an error; an earlier initialisation is undone first.
  virtual int initialize(const MediaEngineConfig& config);
  // Releases the engine when it is initialised.
  virtual void uninitialize();
  // The audio state, or null.
  virtual std::shared_ptr<AudioStateHandle> audioState();

  // The configured engine type, or 1 when audio processing is off; read by
  // the connection factories. 1 before initialisation.
  int32_t effectiveEngineType() const { return effective_engine_type_; }
  // The configured engine type; 1 before initialisation. Read when a
  // connection initialises.
  int32_t engineType() const { return engine_type_; }
  bool initialized() const { return initialized_; }

 protected:
  // For the real manager, which keeps the same engine type rule.
  void setEngineTypes(int32_t engine_type, int32_t effective_engine_type) {
    engine_type_ = engine_type;
    effective_engine_type_ = effective_engine_type;
  }
  void setEffectiveEngineType(int32_t type) { effective_engine_type_ = type; }
  // The earlier value.
  bool exchangeInitialized(bool initialized) { return initialized_.exchange(initialized); }

 private:
  std::atomic<int32_t> effective_engine_type_{1};
  std::atomic<int32_t> engine_type_{1};
  std::atomic<bool> initialized_{false};
};

// Makes the process's manager; an empty maker restores the stand-in.
using MediaEngineManagerMaker = std::function<std::shared_ptr<MediaEngineManager>()>;
void setMediaEngineManagerMaker(MediaEngineManagerMaker maker);
std::shared_ptr<MediaEngineManager> makeMediaEngineManager();

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_ENGINE_ADAPTER_BASE_MEDIA_ENGINE_MANAGER_H_
