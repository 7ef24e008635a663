#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_AUDIO_DEVICE_ANDROID_AUDIO_TRACK_JNI_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_AUDIO_DEVICE_ANDROID_AUDIO_TRACK_JNI_H_

// Plays through io.qovix.base.internal.voiceengine.WebRtcAudioTrack: the
// Java thread calls nativeGetPlayoutData for each buffer, which fills the
// cached direct buffer from the AudioDeviceBuffer, or from the ear monitor
// while it is on.
//
// Thread: control calls on the device worker; nativeGetPlayoutData on the
// Java playout thread, under the driver lock.

#include "media_engine2/webrtc/modules/audio_device/android/audio_driver_jni.h"

namespace webrtc {

class AudioTrackJni : public AudioDriverJni {
 public:
  explicit AudioTrackJni(AudioManager* audio_manager);
  ~AudioTrackJni();

  int32_t Init();
  int32_t Terminate();
  int32_t InitPlayout();
  bool PlayoutIsInitialized() const { return initialized(); }
  int32_t StartPlayout();
  int32_t StopPlayout();
  bool Playing() const { return active(); }
  int SpeakerVolumeIsAvailable(bool& available);
  int SetSpeakerVolume(uint32_t volume);
  int SpeakerVolume(uint32_t& volume) const;
  int MaxSpeakerVolume(uint32_t& max_volume) const;
  int MinSpeakerVolume(uint32_t& min_volume) const;
  void AttachAudioBuffer(std::shared_ptr<AudioDeviceBuffer> audio_buffer);
  int32_t AttachFineAudioBufferEx(FineAudioBufferEx* ex);
  int32_t DetachFineAudioBufferEx(FineAudioBufferEx* ex);
  int32_t SetPlayoutParameters(const AudioDeviceParameters* params);
  int32_t GetPlayoutAudioParameters(AudioParameters& params) const {
    return GetAudioParameters(params);
  }

 private:
  static void JNICALL CacheDirectBufferAddress(JNIEnv* env, jobject obj, jobject byte_buffer,
                                               jlong native_audio_track);
  static void JNICALL GetPlayoutData(JNIEnv* env, jobject obj, jint length,
                                     jlong native_audio_track);
  void OnGetPlayoutData();

  jmethodID init_playout_ = nullptr;
  jmethodID start_playout_ = nullptr;
  jmethodID stop_playout_ = nullptr;
  jmethodID set_stream_volume_ = nullptr;
  jmethodID get_stream_max_volume_ = nullptr;
  jmethodID get_stream_volume_ = nullptr;
  absl::optional<float> buffer_size_factor_;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_AUDIO_DEVICE_ANDROID_AUDIO_TRACK_JNI_H_
