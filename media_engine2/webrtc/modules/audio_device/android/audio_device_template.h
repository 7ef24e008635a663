#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_AUDIO_DEVICE_ANDROID_AUDIO_DEVICE_TEMPLATE_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_AUDIO_DEVICE_ANDROID_AUDIO_DEVICE_TEMPLATE_H_

// The Android audio device: the audio manager, the playout and recording
// drivers over Java, and the ear monitor; each device operation goes to the
// part that owns it. Operations Android does not serve are refused with -1
// and an error line.
//
// Thread: created, driven and destroyed on the device worker
// ("AudioDeviceWorker"); the worker wrapper calls the simple queries on its
// callers' threads.

#include <memory>

#include "media_engine2/qovix/modules/audio_device/fine_audio_buffer_ex.h"
#include "media_engine2/webrtc/modules/audio_device/android/audio_manager.h"
#include "media_engine2/webrtc/modules/audio_device/android/audio_record_jni.h"
#include "media_engine2/webrtc/modules/audio_device/android/audio_track_jni.h"
#include "media_engine2/webrtc/modules/audio_device/audio_device_generic.h"

namespace webrtc {

class AudioDeviceTemplate : public AudioDeviceGeneric {
 public:
  AudioDeviceTemplate(AudioDeviceModule::AudioLayer audio_layer,
                      std::shared_ptr<AudioManager> audio_manager);
  ~AudioDeviceTemplate() override;

  QOVIX_AUDIO_DEVICE_GENERIC_OPERATIONS(QOVIX_AUDIO_DEVICE_DECLARE_OVERRIDE)

 private:
  const AudioDeviceModule::AudioLayer audio_layer_;
  std::unique_ptr<FineAudioBufferEx> ear_monitor_;
  std::shared_ptr<AudioManager> audio_manager_;
  std::unique_ptr<AudioTrackJni> output_;
  std::unique_ptr<AudioRecordJni> input_;
  bool initialized_ = false;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_AUDIO_DEVICE_ANDROID_AUDIO_DEVICE_TEMPLATE_H_
