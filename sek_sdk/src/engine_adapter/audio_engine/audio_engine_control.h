#ifndef SEK_SDK_SRC_ENGINE_ADAPTER_AUDIO_ENGINE_AUDIO_ENGINE_CONTROL_H_
#define SEK_SDK_SRC_ENGINE_ADAPTER_AUDIO_ENGINE_AUDIO_ENGINE_CONTROL_H_

// The one place through which the audio options and scenarios change the
// running audio engine: it holds the engine core and turns each setting
// into calls on the core's device module, processing module and transport
// wrapper. Single settings read the current value first and change it only
// when it differs. Until a core
// with its device module, processing module and transport wrapper is set,
// every operation is a silent no-op.
//
//   AudioEngineControl control;
//   control.resetAudioState(core);
//   control.startRecording();
//
// Thread: no lock of its own; called from the options manager's worker.

#include <cstdint>
#include <map>
#include <optional>

#include "media_engine2/webrtc/modules/audio_processing/include/audio_processing.h"
#include "media_engine2/webrtc/rtc_base/scoped_ref_ptr.h"
#include "sek_sdk/src/engine_adapter/audio_engine/apm_helpers.h"
#include "sek_sdk/src/engine_adapter/audio_engine/audio_state_wrapper.h"
#include "sek_sdk/src/utils/errors/error_code.h"

namespace qovix {
namespace rtc {

// The processing module's extra switches by id: 6 and 7 the desktop echo
// canceller's extended filter and delay-agnostic mode, 9 transient
// suppression, 11 software-only noise suppression.
using ExtraOptions = std::map<int32_t, bool>;

class AudioEngineControl {
 public:
  static constexpr int kOk = 0;

  AudioEngineControl() = default;
  // Switches the core's playout off before releasing it.
  virtual ~AudioEngineControl();
  AudioEngineControl(const AudioEngineControl&) = delete;
  AudioEngineControl& operator=(const AudioEngineControl&) = delete;

  // Null releases the held core (-1, logged).
  int resetAudioState(const ::rtc::scoped_refptr<AudioStateWrapper>& core);
  bool isReady() const;

  // True when the device was started or stopped by this call.
  bool startRecording();
  bool stopRecording();
  bool startPlayout();
  bool stopPlayout();
  int getAudioChatMode(bool* enabled);
  // The media engine's names of these device settings.
  // NOLINTBEGIN(readability-identifier-naming)
  void EnableAudioChatMode(bool enable);
  // Recording from `source`; the platform echo canceller wants 16 kHz.
  void SetAudioSource(int32_t source, bool use_platform_echo_canceller);
  void SetPlayoutParameters(float buffer_size_factor);
  // NOLINTEND(readability-identifier-naming)

  // Echo control: the platform canceller takes over on the mobile path when
  // it accepts; with the full canceller it is always switched off.
  void setEchoControl(bool enable, bool full_canceller, bool comfort_noise);
  // `enable` turns false when the platform gain control takes over.
  void setGainControl(bool* enable);
  void setNoiseSuppression(bool enable, bool software_only);
  void setTypingDetection(bool on);
  // Needs only a core (read right after resetAudioState succeeded).
  AgcConfig readGainControlConfig() const;
  void writeGainControlConfig(const AgcConfig& config);
  // The transport wrapper adjusts the analog level while the gain control is
  // on in its adaptive analog mode.
  void updateAnalogLevelControl();
  void setExtraOptions(const ExtraOptions& options);
  // None when not ready.
  std::optional<webrtc::ApmConfig> getProcessingConfig() const;
  void applyProcessingConfig(const webrtc::ApmConfig& config);

  // One processing setting each, written only when different. Values out of
  // the module's range are refused with an error line.
  void setAudioRouting(int32_t routing);
  void resetEchoCanceller();
  void setDelayOffset(int32_t ms);
  void setEchoSuppressionLevel(int32_t level);   // 0..2
  void setEchoDelayType(int32_t type);           // 0..2
  void setEchoNlpAggressiveness(int32_t value);  // 0..4
  void enableEchoCanceller(bool on);
  void setNoiseSuppressionLevel(int32_t level);
  void enableNoiseSuppressor(bool on);
  void setGainControlMode(int32_t mode);
  void setGainControlCompressionGain(int32_t db);
  void setGainControlTargetLevel(int32_t dbfs);
  void enableGainControl(bool on);
  void enableMusicDetector(bool on);
  void enableHighPassFilter(bool on);
  void enableHowlingControl(bool on);
  void enableToneRemover(bool on);
  void enablePitchSmoother(bool on);

  void setPublishing(bool published);
  void setTransportRouting(int32_t routing);
  // 0..100; the wrapper is written only when the volume differs.
  void setPlayoutVolume(int volume);
  // To the transmit mixer, when the core has one.
  void setAudioScenario(int scenario);

 private:
  webrtc::AudioProcessing* apm() const { return core_->processingModule(); }
  webrtc::AudioDeviceModule* adm() const { return core_->audioDeviceModule(); }

  ::rtc::scoped_refptr<AudioStateWrapper> core_;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_ENGINE_ADAPTER_AUDIO_ENGINE_AUDIO_ENGINE_CONTROL_H_
