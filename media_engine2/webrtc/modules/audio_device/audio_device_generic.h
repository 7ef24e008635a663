#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_AUDIO_DEVICE_AUDIO_DEVICE_GENERIC_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_AUDIO_DEVICE_AUDIO_DEVICE_GENERIC_H_

// The platform layer under the audio device module. The system's additions
// (built-in effects, chat mode, parameters, ear monitor) have defaults that
// refuse with "Not supported on this platform".

#include <cstdint>
#include <memory>

#include "media_engine2/qovix/modules/audio_device/audio_device_buffer.h"
#include "media_engine2/webrtc/modules/audio_device/include/audio_device.h"

// The platform layer's own operations (the shared ones are in
// include/audio_device.h), listed as the module's are.
// clang-format off
#define QOVIX_AUDIO_DEVICE_GENERIC_OWN_OPERATIONS(X)                                               \
  X(int32_t, ActiveAudioLayer, (AudioDeviceModule::AudioLayer& audio_layer), (audio_layer), const) \
  X(InitStatus, Init, (), (), )                                                                    \
  X(int32_t, PlayoutDeviceName, (uint16_t index, char* name, char* guid), (index, name, guid), )   \
  X(int32_t, RecordingDeviceName, (uint16_t index, char* name, char* guid), (index, name, guid), ) \
  X(int32_t, PlayoutIsAvailable, (bool& available), (available), )                                 \
  X(int32_t, RecordingIsAvailable, (bool& available), (available), )                               \
  X(int32_t, SpeakerVolumeIsAvailable, (bool& available), (available), )                           \
  X(int32_t, SpeakerVolume, (uint32_t& volume), (volume), const)                                   \
  X(int32_t, MaxSpeakerVolume, (uint32_t& max_volume), (max_volume), const)                        \
  X(int32_t, MinSpeakerVolume, (uint32_t& min_volume), (min_volume), const)                        \
  X(int32_t, MicrophoneVolumeIsAvailable, (bool& available), (available), )                        \
  X(int32_t, MicrophoneVolume, (uint32_t& volume), (volume), const)                                \
  X(int32_t, MaxMicrophoneVolume, (uint32_t& max_volume), (max_volume), const)                     \
  X(int32_t, MinMicrophoneVolume, (uint32_t& min_volume), (min_volume), const)                     \
  X(int32_t, SpeakerMuteIsAvailable, (bool& available), (available), )                             \
  X(int32_t, SpeakerMute, (bool& enabled), (enabled), const)                                       \
  X(int32_t, MicrophoneMuteIsAvailable, (bool& available), (available), )                          \
  X(int32_t, MicrophoneMute, (bool& enabled), (enabled), const)                                    \
  X(int32_t, StereoPlayoutIsAvailable, (bool& available), (available), )                           \
  X(int32_t, StereoPlayout, (bool& enabled), (enabled), const)                                     \
  X(int32_t, StereoRecordingIsAvailable, (bool& available), (available), )                         \
  X(int32_t, StereoRecording, (bool& enabled), (enabled), const)                                   \
  X(int32_t, PlayoutDelay, (uint16_t& delay_ms), (delay_ms), const)                                \
  X(void, AttachAudioBuffer, (std::shared_ptr<AudioDeviceBuffer> audio_buffer), (audio_buffer), )

#define QOVIX_AUDIO_DEVICE_GENERIC_OWN_EXTRA_OPERATIONS(X)                                         \
  X(int32_t, GetEarMonitorVolume, (float& volume), (volume), )                                     \
  X(int32_t, SetMaxBufferRecordFramesInEarMonitor, (int32_t frames), (frames), )                   \
  X(int32_t, GetPlayoutAudioParameters, (AudioParameters& params), (params), const)                \
  X(int32_t, GetRecordAudioParameters, (AudioParameters& params), (params), const)
// clang-format on

// The operations every platform implements, then the system's additions
// with their refusing defaults.
#define QOVIX_AUDIO_DEVICE_GENERIC_BASIC_OPERATIONS(X) \
  QOVIX_AUDIO_DEVICE_SHARED_OPERATIONS(X)              \
  QOVIX_AUDIO_DEVICE_GENERIC_OWN_OPERATIONS(X)
#define QOVIX_AUDIO_DEVICE_GENERIC_EXTRA_OPERATIONS(X) \
  QOVIX_AUDIO_DEVICE_SHARED_EXTRA_OPERATIONS(X)        \
  QOVIX_AUDIO_DEVICE_GENERIC_OWN_EXTRA_OPERATIONS(X)

// Every operation of the platform layer.
#define QOVIX_AUDIO_DEVICE_GENERIC_OPERATIONS(X) \
  QOVIX_AUDIO_DEVICE_GENERIC_BASIC_OPERATIONS(X) \
  QOVIX_AUDIO_DEVICE_GENERIC_EXTRA_OPERATIONS(X)

namespace webrtc {

class AudioDeviceGeneric {
 public:
  QOVIX_AUDIO_DEVICE_GENERIC_BASIC_OPERATIONS(QOVIX_AUDIO_DEVICE_DECLARE_PURE)
  QOVIX_AUDIO_DEVICE_GENERIC_EXTRA_OPERATIONS(QOVIX_AUDIO_DEVICE_DECLARE_VIRTUAL)

  virtual ~AudioDeviceGeneric() = default;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_AUDIO_DEVICE_AUDIO_DEVICE_GENERIC_H_
