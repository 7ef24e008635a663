#ifndef SEK_SDK_SRC_ENGINE_ADAPTER_AUDIO_ENGINE_AUDIO_ENGINE_CONTROL_H_
#define SEK_SDK_SRC_ENGINE_ADAPTER_AUDIO_ENGINE_AUDIO_ENGINE_CONTROL_H_

// The one place through which the audio options and scenarios change the
// running audio engine: it holds the engine core and turns each setting
// into calls on the core's device module and transport wrapper. Until a core
// with its device module, processing module and transport wrapper is set,
// every operation is a silent no-op.
//
//   AudioEngineControl control;
//   control.resetAudioState(core);
//   control.startRecording();
//
// Threads: no lock of its own; called from the options manager's worker.

#include <cstdint>

#include "media_engine2/webrtc/rtc_base/scoped_ref_ptr.h"
#include "sek_sdk/src/engine_adapter/audio_engine/audio_state_wrapper.h"

namespace qovix {
namespace rtc {

class AudioEngineControl {
 public:
  static constexpr int kOk = 0;
  static constexpr int kRefused = -1;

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

  void setPublishing(bool published);
  void setTransportRouting(int32_t routing);
  // 0..100; the wrapper is written only when the volume differs.
  void setPlayoutVolume(int volume);

 private:
  ::rtc::scoped_refptr<AudioStateWrapper> core_;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_ENGINE_ADAPTER_AUDIO_ENGINE_AUDIO_ENGINE_CONTROL_H_
