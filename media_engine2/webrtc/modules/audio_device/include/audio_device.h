#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_AUDIO_DEVICE_INCLUDE_AUDIO_DEVICE_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_AUDIO_DEVICE_INCLUDE_AUDIO_DEVICE_H_

// Audio devices: this face and its records (audio_device_defines.h), the module
// implementation (audio_device_impl.h) over a platform device
// (audio_device_generic.h), on Android driven on the worker "AudioDeviceWorker"
// (audio_device_generic_worker_wrapper.h), the Android device over Java's
// AudioRecord and AudioTrack (audio_device/android/), the file device for
// machines without a sound card (file_audio_device.h: a WAV as the microphone,
// a WAV or memory as the speaker) paced by block_pacer.h, and the dummy device
// (audio_device_dummy.h).
//
// The audio device module: the one object through which the engine starts,
// stops and configures audio recording and playout. Reference counted.

#include <cstdint>

#include "media_engine2/webrtc/api/audio_transport.h"
#include "media_engine2/webrtc/modules/audio_device/include/audio_device_defines.h"
#include "media_engine2/webrtc/rtc_base/ref_count.h"

// The device operations, one X(result, name, params, args, qualifier) each:
// the interfaces, their implementations and their wrappers are all written
// from these lists. `args` names the parameters as a call passes them on;
// `qualifier` is const or empty. Names outside the class are written in full
// so that the lists expand in any namespace; class-scope names (AudioLayer,
// kAdmMaxDeviceNameSize) resolve in any class derived from the interface.
//
// The module and its platform layer (audio_device_generic.h) declare the
// shared ones alike; the extra ones are the system's additions, which the
// platform layer gives refusing defaults. The module's own ones hand their
// results back through pointers, the platform layer's through references.
// clang-format off
#define QOVIX_AUDIO_DEVICE_SHARED_OPERATIONS(X)                                                    \
  X(int32_t, Terminate, (), (), )                                                                  \
  X(bool, Initialized, (), (), const)                                                              \
  X(int16_t, PlayoutDevices, (), (), )                                                             \
  X(int16_t, RecordingDevices, (), (), )                                                           \
  X(int32_t, SetPlayoutDevice, (uint16_t index), (index), )                                        \
  X(int32_t, SetPlayoutDevice, (webrtc::AudioDeviceModule::WindowsDeviceType device), (device), )  \
  X(int32_t, SetRecordingDevice, (uint16_t index), (index), )                                      \
  X(int32_t, SetRecordingDevice,                                                                   \
    (webrtc::AudioDeviceModule::WindowsDeviceType device),                                         \
    (device), )                                                                                    \
  X(int32_t, InitPlayout, (), (), )                                                                \
  X(bool, PlayoutIsInitialized, (), (), const)                                                     \
  X(int32_t, InitRecording, (), (), )                                                              \
  X(bool, RecordingIsInitialized, (), (), const)                                                   \
  X(int32_t, StartPlayout, (), (), )                                                               \
  X(int32_t, StopPlayout, (), (), )                                                                \
  X(bool, Playing, (), (), const)                                                                  \
  X(int32_t, StartRecording, (), (), )                                                             \
  X(int32_t, StopRecording, (), (), )                                                              \
  X(bool, Recording, (), (), const)                                                                \
  X(int32_t, InitSpeaker, (), (), )                                                                \
  X(bool, SpeakerIsInitialized, (), (), const)                                                     \
  X(int32_t, InitMicrophone, (), (), )                                                             \
  X(bool, MicrophoneIsInitialized, (), (), const)                                                  \
  X(int32_t, SetSpeakerVolume, (uint32_t volume), (volume), )                                      \
  X(int32_t, SetMicrophoneVolume, (uint32_t volume), (volume), )                                   \
  X(int32_t, SetSpeakerMute, (bool enable), (enable), )                                            \
  X(int32_t, SetMicrophoneMute, (bool enable), (enable), )                                         \
  X(int32_t, SetStereoPlayout, (bool enable), (enable), )                                          \
  X(int32_t, SetStereoRecording, (bool enable), (enable), )

#define QOVIX_AUDIO_DEVICE_SHARED_EXTRA_OPERATIONS(X)                                              \
  X(bool, BuiltInAECIsAvailable, (), (), const)                                                    \
  X(bool, BuiltInAGCIsAvailable, (), (), const)                                                    \
  X(bool, BuiltInNSIsAvailable, (), (), const)                                                     \
  X(int32_t, EnableBuiltInAEC, (bool enable), (enable), )                                          \
  X(int32_t, EnableBuiltInAGC, (bool enable), (enable), )                                          \
  X(int32_t, EnableBuiltInNS, (bool enable), (enable), )                                           \
  X(int32_t, EnableAudioChatMode, (bool enable), (enable), )                                       \
  X(bool, AudioChatModeIsEnabled, (), (), const)                                                   \
  X(int32_t, SetRecordParameters, (const webrtc::AudioDeviceParameters& params), (params), )       \
  X(int32_t, SetPlayoutParameters, (const webrtc::AudioDeviceParameters& params), (params), )      \
  X(int32_t, EnableEarMonitor, (bool enable), (enable), )                                          \
  X(int32_t, SetEarMonitorVolume, (float volume), (volume), )                                      \
  X(webrtc::FineAudioBufferStats, GetFineAudioBufferStats, (), (), const)

#define QOVIX_AUDIO_DEVICE_MODULE_OWN_OPERATIONS(X)                                                \
  X(int32_t, ActiveAudioLayer, (AudioLayer* audio_layer), (audio_layer), const)                    \
  X(int32_t, RegisterAudioCallback, (webrtc::AudioTransport* audio_callback), (audio_callback), )  \
  X(int32_t, Init, (), (), )                                                                       \
  X(int32_t, PlayoutDeviceName,                                                                    \
    (uint16_t index, char name[kAdmMaxDeviceNameSize], char guid[kAdmMaxGuidSize]),                \
    (index, name, guid), )                                                                         \
  X(int32_t, RecordingDeviceName,                                                                  \
    (uint16_t index, char name[kAdmMaxDeviceNameSize], char guid[kAdmMaxGuidSize]),                \
    (index, name, guid), )                                                                         \
  X(int32_t, PlayoutIsAvailable, (bool* available), (available), )                                 \
  X(int32_t, RecordingIsAvailable, (bool* available), (available), )                               \
  X(int32_t, SpeakerVolumeIsAvailable, (bool* available), (available), )                           \
  X(int32_t, SpeakerVolume, (uint32_t* volume), (volume), const)                                   \
  X(int32_t, MaxSpeakerVolume, (uint32_t* max_volume), (max_volume), const)                        \
  X(int32_t, MinSpeakerVolume, (uint32_t* min_volume), (min_volume), const)                        \
  X(int32_t, MicrophoneVolumeIsAvailable, (bool* available), (available), )                        \
  X(int32_t, MicrophoneVolume, (uint32_t* volume), (volume), const)                                \
  X(int32_t, MaxMicrophoneVolume, (uint32_t* max_volume), (max_volume), const)                     \
  X(int32_t, MinMicrophoneVolume, (uint32_t* min_volume), (min_volume), const)                     \
  X(int32_t, SpeakerMuteIsAvailable, (bool* available), (available), )                             \
  X(int32_t, SpeakerMute, (bool* enabled), (enabled), const)                                       \
  X(int32_t, MicrophoneMuteIsAvailable, (bool* available), (available), )                          \
  X(int32_t, MicrophoneMute, (bool* enabled), (enabled), const)                                    \
  X(int32_t, StereoPlayoutIsAvailable, (bool* available), (available), const)                      \
  X(int32_t, StereoPlayout, (bool* enabled), (enabled), const)                                     \
  X(int32_t, StereoRecordingIsAvailable, (bool* available), (available), const)                    \
  X(int32_t, StereoRecording, (bool* enabled), (enabled), const)                                   \
  X(int32_t, PlayoutDelay, (uint16_t* delay_ms), (delay_ms), const)                                \
  X(int32_t, GetEarMonitorVolume, (float* volume), (volume), )                                     \
  X(int32_t, GetPlayoutAudioParameters, (webrtc::AudioParameters* params), (params), const)        \
  X(int32_t, GetRecordAudioParameters, (webrtc::AudioParameters* params), (params), const)
// clang-format on

// Every operation of the module.
#define QOVIX_AUDIO_DEVICE_MODULE_OPERATIONS(X) \
  QOVIX_AUDIO_DEVICE_SHARED_OPERATIONS(X)       \
  QOVIX_AUDIO_DEVICE_SHARED_EXTRA_OPERATIONS(X) \
  QOVIX_AUDIO_DEVICE_MODULE_OWN_OPERATIONS(X)

// Declarations made from a list entry: the interface's pure operation, a
// virtual one with a body elsewhere, an implementation's override.
#define QOVIX_AUDIO_DEVICE_DECLARE_PURE(result, name, params, args, qualifier) \
  virtual result name params qualifier = 0;
#define QOVIX_AUDIO_DEVICE_DECLARE_VIRTUAL(result, name, params, args, qualifier) \
  virtual result name params qualifier;
#define QOVIX_AUDIO_DEVICE_DECLARE_OVERRIDE(result, name, params, args, qualifier) \
  result name params qualifier override;

namespace webrtc {

class AudioDeviceModule : public rtc::RefCountInterface {
 public:
  enum AudioLayer : int32_t {
    kPlatformDefaultAudio = 0,
    kWindowsCoreAudio = 2,
    kAndroidJavaAudio = 5,
    kDummyAudio = 10,
  };
  enum WindowsDeviceType : int32_t { kDefaultCommunicationDevice = -1, kDefaultDevice = -2 };
  static constexpr int kAdmMaxDeviceNameSize = 128;
  static constexpr int kAdmMaxGuidSize = 128;

  QOVIX_AUDIO_DEVICE_MODULE_OPERATIONS(QOVIX_AUDIO_DEVICE_DECLARE_PURE)

 protected:
  ~AudioDeviceModule() override = default;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_AUDIO_DEVICE_INCLUDE_AUDIO_DEVICE_H_
