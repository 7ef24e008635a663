#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_AUDIO_DEVICE_ANDROID_AUDIO_RECORD_JNI_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_AUDIO_DEVICE_ANDROID_AUDIO_RECORD_JNI_H_

// Records through io.qovix.base.internal.voiceengine.WebRtcAudioRecord: the
// Java thread fills the cached direct buffer with 10 ms of PCM and calls
// nativeDataIsRecorded, which hands the block to the AudioDeviceBuffer, or to
// the ear monitor while it is on.
//
// Thread: control calls on the device worker; nativeDataIsRecorded on the
// Java recording thread, under the driver lock.

#include "media_engine2/webrtc/modules/audio_device/android/audio_driver_jni.h"

namespace webrtc {

class AudioRecordJni : public AudioDriverJni {
 public:
  explicit AudioRecordJni(AudioManager* audio_manager);
  ~AudioRecordJni();

  int32_t Init();
  int32_t Terminate();
  int32_t InitRecording();
  bool RecordingIsInitialized() const { return initialized(); }
  int32_t StartRecording();
  int32_t StopRecording();
  bool Recording() const { return active(); }
  void AttachAudioBuffer(std::shared_ptr<AudioDeviceBuffer> audio_buffer);
  int32_t AttachFineAudioBufferEx(FineAudioBufferEx* ex);
  int32_t DetachFineAudioBufferEx(FineAudioBufferEx* ex);
  int32_t SetRecordParameters(const AudioDeviceParameters* params);
  int32_t EnableBuiltInAEC(bool enable);
  int32_t EnableBuiltInNS(bool enable);
  int32_t GetRecordAudioParameters(AudioParameters& params) const {
    return GetAudioParameters(params);
  }

 private:
  static void JNICALL CacheDirectBufferAddress(JNIEnv* env, jobject obj, jobject byte_buffer,
                                               jlong native_audio_record);
  static void JNICALL DataIsRecorded(JNIEnv* env, jobject obj, jint length,
                                     jlong native_audio_record);
  void OnDataIsRecorded();

  jmethodID init_recording_ = nullptr;
  jmethodID start_recording_ = nullptr;
  jmethodID stop_recording_ = nullptr;
  jmethodID enable_built_in_aec_ = nullptr;
  jmethodID enable_built_in_ns_ = nullptr;
  jmethodID set_audio_source_ = nullptr;
  absl::optional<int> audio_source_;
  int total_delay_in_milliseconds_ = 0;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_AUDIO_DEVICE_ANDROID_AUDIO_RECORD_JNI_H_
