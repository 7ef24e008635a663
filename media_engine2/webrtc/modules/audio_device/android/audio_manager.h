#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_AUDIO_DEVICE_ANDROID_AUDIO_MANAGER_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_AUDIO_DEVICE_ANDROID_AUDIO_MANAGER_H_

// Wraps io.qovix.base.internal.voiceengine.WebRtcAudioManager: the audio
// parameters and hardware effect flags Java reports (from its constructor,
// through nativeCacheAudioParameters), the delay estimate of the audio layer,
// and the communication and chat modes.
//
// Thread: created, used and destroyed on the device worker
// ("AudioDeviceWorker"); the native runs on that thread too, inside the
// Java constructor.

#include <jni.h>

#include <memory>

#include "media_engine2/webrtc/modules/audio_device/include/audio_device_defines.h"
#include "media_engine2/webrtc/modules/utility/source/jvm_android.h"

namespace webrtc {

class AudioManager {
 public:
  // The layer whose delay estimate is 150 ms (Android Java audio).
  static constexpr int kAndroidJavaAudio = 5;

  AudioManager();
  ~AudioManager();
  AudioManager(const AudioManager&) = delete;
  AudioManager& operator=(const AudioManager&) = delete;

  void SetActiveAudioLayer(int audio_layer);
  // False when Java refuses, or when the reported parameters are unusable.
  bool Init();
  bool Close();
  bool CommunicationModeEnabled();
  bool HardwareAecSupported() const { return hardware_aec_; }
  bool HardwareAgcSupported() const { return hardware_agc_; }
  bool HardwareNsSupported() const { return hardware_ns_; }
  bool StereoPlayoutSupported() const { return playout_parameters_.channels == 2; }
  bool StereoRecordSupported() const { return record_parameters_.channels == 2; }
  int DelayEstimateInMilliseconds() const { return delay_estimate_ms_; }
  int EnableChatMode(bool enable);
  bool ChatModeEnabled();
  // Zero records until Java reported (an error is logged then).
  const AudioParameters& GetPlayoutAudioParameters() const;
  const AudioParameters& GetRecordAudioParameters() const;
  bool initialized() const { return initialized_; }

  // Parameters a device can run with: 1 to 48000 Hz, one or two channels.
  static bool IsUsable(const AudioParameters& parameters);

 private:
  static void JNICALL CacheAudioParameters(JNIEnv* env, jobject obj, jint sample_rate,
                                           jint output_channels, jint input_channels,
                                           jboolean hardware_aec, jboolean hardware_agc,
                                           jboolean hardware_ns, jboolean low_latency_output,
                                           jboolean low_latency_input, jboolean pro_audio,
                                           jboolean a_audio, jint output_buffer_size,
                                           jint input_buffer_size, jlong native_audio_manager);
  void OnCacheAudioParameters(int sample_rate, int output_channels, int input_channels,
                              bool hardware_aec, bool hardware_agc, bool hardware_ns,
                              bool low_latency_output, bool low_latency_input, bool pro_audio,
                              bool a_audio, int output_buffer_size, int input_buffer_size);

  AttachCurrentThreadIfNeeded attach_thread_if_needed_;
  std::unique_ptr<JNIEnvironment> j_environment_;
  std::unique_ptr<NativeRegistration> j_native_registration_;
  JNIEnv* jni_ = nullptr;
  std::unique_ptr<GlobalRef> j_audio_manager_;
  jmethodID init_ = nullptr;
  jmethodID dispose_ = nullptr;
  jmethodID is_communication_mode_enabled_ = nullptr;
  jmethodID is_device_blacklisted_ = nullptr;
  jmethodID enable_chat_mode_ = nullptr;
  jmethodID get_chat_mode_ = nullptr;
  int audio_layer_ = 0;
  bool initialized_ = false;
  bool hardware_aec_ = false;
  bool hardware_agc_ = false;
  bool hardware_ns_ = false;
  bool low_latency_playout_ = false;
  bool low_latency_record_ = false;
  bool pro_audio_ = false;
  bool a_audio_ = false;
  int delay_estimate_ms_ = 0;
  AudioParameters playout_parameters_;
  AudioParameters record_parameters_;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_AUDIO_DEVICE_ANDROID_AUDIO_MANAGER_H_
