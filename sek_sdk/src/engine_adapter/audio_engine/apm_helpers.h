#ifndef SEK_SDK_SRC_ENGINE_ADAPTER_AUDIO_ENGINE_APM_HELPERS_H_
#define SEK_SDK_SRC_ENGINE_ADAPTER_AUDIO_ENGINE_APM_HELPERS_H_

// Small set-up steps the audio engine and its control share: preparing a new
// device module and processing module, and switching the processing module's
// echo, gain, noise and voice-detection parts. Failures and confirmations go
// to the media engine's log (errors and info lines), where the engine's log
// bridge passes them on; a failed step never stops the caller.
//
//   initApm(apm);
//   setEcStatus(apm, true, kEcModeDesktop);
//
// Thread: the caller's (the options manager's worker); the module's own
// setters may be called from any thread.

#include <cstdint>

#include "media_engine2/webrtc/modules/audio_device/include/audio_device.h"
#include "media_engine2/webrtc/modules/audio_processing/include/audio_processing.h"

namespace qovix {
namespace rtc {

// The gain control's configuration as the options apply it.
struct AgcConfig {
  int16_t targetLevelDbfs = 0;
  int16_t compressionGainDb = 0;
  bool limiterEnabled = false;
};

// Echo control modes of setEcStatus().
constexpr int kEcModeDesktop = 0;
constexpr int kEcModeMobile = 1;

// Drift compensation off; analog level limits 0..255.
void initApm(webrtc::AudioProcessing* apm);
// Device 0 for playout and recording, speaker and microphone, stereo
// recording when available. False only when the module, the playout device
// or the recording device cannot be set up.
bool initAudioDevice(webrtc::AudioDeviceModule* adm);
// The engine's device set-up: initAudioDevice(), except that a module which
// initialises but refuses device 0 is still used, with the platform's
// default devices (and a warning), rather than costing the application its
// audio engine. False only when the module does not initialise.
bool initEngineAudioDevice(webrtc::AudioDeviceModule* adm);

AgcConfig getAgcConfig(webrtc::AudioProcessing* apm);
// Each field is tried even when an earlier one fails.
void setAgcConfig(webrtc::AudioProcessing* apm, const AgcConfig& config);
// The fixed digital mode, then on or off.
void setAgcStatus(webrtc::AudioProcessing* apm, bool enable);
// kEcModeDesktop: the desktop canceller at high suppression (also when
// switched off); any other mode the mobile echo control. Switching one on
// switches the other off first.
void setEcStatus(webrtc::AudioProcessing* apm, bool enable, int mode);
// The mobile echo control's comfort noise.
void setCngStatus(webrtc::AudioProcessing* apm, bool enable);
void setNsStatus(webrtc::AudioProcessing* apm, bool enable);
// Voice detection at its lowest likelihood, for typing detection.
void setTypingDetectionStatus(webrtc::AudioProcessing* apm, bool enable);

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_ENGINE_ADAPTER_AUDIO_ENGINE_APM_HELPERS_H_
