#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_AUDIO_DEVICE_ANDROID_AUDIO_DRIVER_JNI_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_AUDIO_DEVICE_ANDROID_AUDIO_DRIVER_JNI_H_

// What the recording and playout drivers over Java share: the thread's JVM
// attachment and environment, the natives registered on the driver's Java
// class, the Java peer, the device's audio parameters with the caller's
// overrides, the direct buffer Java exchanges audio through, and the
// attachment to the AudioDeviceBuffer and to the ear monitor.
//
// Thread: control calls on the device worker; the natives on the Java audio
// thread of the driver. The driver lock guards the buffer attachment, the
// fine buffers and the cached direct buffer, and is held for each block.

#include <jni.h>

#include <atomic>
#include <memory>

#include "absl/types/optional.h"
#include "media_engine2/qovix/modules/audio_device/audio_device_buffer.h"
#include "media_engine2/qovix/modules/audio_device/fine_audio_buffer.h"
#include "media_engine2/qovix/modules/audio_device/fine_audio_buffer_ex.h"
#include "media_engine2/webrtc/modules/audio_device/android/audio_manager.h"
#include "media_engine2/webrtc/modules/audio_device/include/audio_device_defines.h"
#include "media_engine2/webrtc/modules/utility/source/jvm_android.h"
#include "media_engine2/webrtc/rtc_base/mutex.h"
#include "media_engine2/webrtc/system_wrappers/source/metrics.h"

namespace webrtc {

class AudioDriverJni {
 public:
  AudioDriverJni(const AudioDriverJni&) = delete;
  AudioDriverJni& operator=(const AudioDriverJni&) = delete;

  bool initialized() const { return initialized_; }
  bool active() const { return active_; }
  int EffectiveSampleRate() const { return rate_override_ ? *rate_override_ : params_.sample_rate; }
  int EffectiveChannels() const {
    return channels_override_ ? *channels_override_ : params_.channels;
  }
  // The device's rate and channels, not the overrides.
  int GetAudioParameters(AudioParameters& params) const;

 protected:
  AudioDriverJni(AudioManager* audio_manager, const AudioParameters& params, const char* class_name,
                 const JNINativeMethod* natives, int num_natives);
  ~AudioDriverJni();

  // Creates the Java peer with this driver's address.
  void CreateJavaObject(jlong native_address);
  // The natives' shared handling of nativeCacheDirectBufferAddress.
  void OnCacheDirectBufferAddress(JNIEnv* env, jobject byte_buffer);
  // Under the driver lock: the cached buffer when it holds `bytes`, else
  // null (logged).
  int16_t* DirectBufferFor(size_t bytes);
  void ForgetDirectBuffer();
  // Checks the ear-monitor attachment, under the driver lock.
  bool CanAttachEx(FineAudioBufferEx* ex);
  bool CanDetachEx();

  AttachCurrentThreadIfNeeded attach_thread_if_needed_;
  std::unique_ptr<JNIEnvironment> j_environment_;
  JNIEnv* jni_ = nullptr;
  std::unique_ptr<NativeRegistration> j_native_registration_;
  std::unique_ptr<GlobalRef> j_object_;
  AudioManager* const audio_manager_;
  const AudioParameters params_;
  absl::optional<int> rate_override_;
  absl::optional<int> channels_override_;
  rtc::Mutex lock_;
  void* direct_buffer_address_ = nullptr;
  size_t direct_buffer_capacity_in_bytes_ = 0;
  size_t frames_per_buffer_ = 0;
  // The channels of one buffer, fixed when the direction is initialised.
  size_t buffer_channels_ = 0;
  // Atomic: the wrapper's direct queries read them on the caller's thread.
  std::atomic<bool> initialized_{false};
  std::atomic<bool> active_{false};
  std::shared_ptr<AudioDeviceBuffer> audio_device_buffer_;
  std::unique_ptr<FineAudioBuffer> fine_audio_buffer_;
  FineAudioBufferEx* fine_audio_buffer_ex_ = nullptr;
};

// Adds `elapsed` since construction to the counts histogram `name` at
// destruction, and logs it.
class ScopedHistogramTimer {
 public:
  ScopedHistogramTimer(const char* name, std::atomic<metrics::RtcHistogram*>* slot);
  ~ScopedHistogramTimer();
  ScopedHistogramTimer(const ScopedHistogramTimer&) = delete;
  ScopedHistogramTimer& operator=(const ScopedHistogramTimer&) = delete;

 private:
  const char* const name_;
  std::atomic<metrics::RtcHistogram*>* const slot_;
  const int64_t start_ms_;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_AUDIO_DEVICE_ANDROID_AUDIO_DRIVER_JNI_H_
