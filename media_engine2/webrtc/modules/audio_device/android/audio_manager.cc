#include "media_engine2/webrtc/modules/audio_device/android/audio_manager.h"

#include "media_engine2/webrtc/modules/audio_device/android/java_calls.h"
#include "media_engine2/webrtc/rtc_base/checks.h"
#include "media_engine2/webrtc/rtc_base/logging.h"

namespace webrtc {

namespace {
constexpr char kManagerClass[] = "io/qovix/base/internal/voiceengine/WebRtcAudioManager";
constexpr int kLowLatencyModeDelayEstimateMs = 50;
constexpr int kHighLatencyModeDelayEstimateMs = 150;
constexpr int kMaxSampleRate = 48000;

JNIEnv* CurrentJni() {
  void* env = nullptr;
  JVM::GetInstance()->jvm()->GetEnv(&env, JNI_VERSION_1_6);
  return static_cast<JNIEnv*>(env);
}
}  // namespace

AudioManager::AudioManager() : j_environment_(JVM::GetInstance()->environment()) {
  RTC_CHECK(j_environment_) << "j_environment_";
  jni_ = CurrentJni();
  RTC_LOG(LS_INFO) << "ctor";
  static const JNINativeMethod kNatives[] = {
      {const_cast<char*>("nativeCacheAudioParameters"), const_cast<char*>("(IIIZZZZZZZIIJ)V"),
       reinterpret_cast<void*>(&AudioManager::CacheAudioParameters)},
  };
  j_native_registration_ = j_environment_->RegisterNatives(kManagerClass, kNatives, 1);
  RTC_LOG(LS_INFO) << "JavaAudioManager::ctor";
  j_audio_manager_ =
      j_native_registration_->NewObject("<init>", "(J)V", reinterpret_cast<jlong>(this));
  init_ = j_native_registration_->GetMethodId("init", "()Z");
  dispose_ = j_native_registration_->GetMethodId("dispose", "()V");
  is_communication_mode_enabled_ =
      j_native_registration_->GetMethodId("isCommunicationModeEnabled", "()Z");
  is_device_blacklisted_ =
      j_native_registration_->GetMethodId("isDeviceBlacklistedForOpenSLESUsage", "()Z");
  enable_chat_mode_ = j_native_registration_->GetMethodId("enableChatMode", "(Z)Z");
  get_chat_mode_ = j_native_registration_->GetMethodId("getChatMode", "()Z");
}

AudioManager::~AudioManager() {
  RTC_LOG(LS_INFO) << "dtor";
  Close();
  RTC_LOG(LS_INFO) << "JavaAudioManager::~dtor";
  j_audio_manager_.reset();
  j_native_registration_.reset();
  j_environment_.reset();
}

void AudioManager::SetActiveAudioLayer(int audio_layer) {
  RTC_LOG(LS_INFO) << "SetActiveAudioLayer: " << audio_layer;
  audio_layer_ = audio_layer;
  delay_estimate_ms_ = audio_layer == kAndroidJavaAudio ? kHighLatencyModeDelayEstimateMs
                                                        : kLowLatencyModeDelayEstimateMs;
  RTC_LOG(LS_INFO) << "delay_estimate_in_milliseconds: " << delay_estimate_ms_;
}

bool AudioManager::IsUsable(const AudioParameters& parameters) {
  return parameters.sample_rate > 0 && parameters.sample_rate <= kMaxSampleRate &&
         (parameters.channels == 1 || parameters.channels == 2);
}

bool AudioManager::Init() {
  RTC_LOG(LS_INFO) << "Init";
  if (!IsUsable(playout_parameters_) || !IsUsable(record_parameters_)) {
    RTC_LOG(LS_ERROR) << "Init() failed: unusable audio parameters (sample_rate: "
                      << playout_parameters_.sample_rate
                      << ", output_channels: " << playout_parameters_.channels
                      << ", input_channels: " << record_parameters_.channels << ")";
    return false;
  }
  if (!jni_calls::CallBoolean(jni_, j_audio_manager_->object(), init_, "init")) {
    RTC_LOG(LS_ERROR) << "Init() failed";
    return false;
  }
  initialized_ = true;
  return true;
}

bool AudioManager::Close() {
  RTC_LOG(LS_INFO) << "Close";
  if (!initialized_) return true;
  jni_calls::CallVoid(jni_, j_audio_manager_->object(), dispose_, "dispose");
  initialized_ = false;
  return true;
}

bool AudioManager::CommunicationModeEnabled() {
  return jni_calls::CallBoolean(jni_, j_audio_manager_->object(), is_communication_mode_enabled_,
                                "isCommunicationModeEnabled");
}

int AudioManager::EnableChatMode(bool enable) {
  return jni_calls::CallBoolean(jni_, j_audio_manager_->object(), enable_chat_mode_,
                                "enableChatMode", static_cast<jboolean>(enable))
             ? 0
             : -1;
}

bool AudioManager::ChatModeEnabled() {
  return jni_calls::CallBoolean(jni_, j_audio_manager_->object(), get_chat_mode_, "getChatMode");
}

const AudioParameters& AudioManager::GetPlayoutAudioParameters() const {
  if (!playout_parameters_.is_valid()) RTC_LOG(LS_ERROR) << "playout_parameters_.is_valid()";
  return playout_parameters_;
}

const AudioParameters& AudioManager::GetRecordAudioParameters() const {
  if (!record_parameters_.is_valid()) RTC_LOG(LS_ERROR) << "record_parameters_.is_valid()";
  return record_parameters_;
}

void JNICALL AudioManager::CacheAudioParameters(
    JNIEnv*, jobject, jint sample_rate, jint output_channels, jint input_channels,
    jboolean hardware_aec, jboolean hardware_agc, jboolean hardware_ns, jboolean low_latency_output,
    jboolean low_latency_input, jboolean pro_audio, jboolean a_audio, jint output_buffer_size,
    jint input_buffer_size, jlong native_audio_manager) {
  reinterpret_cast<AudioManager*>(native_audio_manager)
      ->OnCacheAudioParameters(sample_rate, output_channels, input_channels, hardware_aec,
                               hardware_agc, hardware_ns, low_latency_output, low_latency_input,
                               pro_audio, a_audio, output_buffer_size, input_buffer_size);
}

void AudioManager::OnCacheAudioParameters(int sample_rate, int output_channels, int input_channels,
                                          bool hardware_aec, bool hardware_agc, bool hardware_ns,
                                          bool low_latency_output, bool low_latency_input,
                                          bool pro_audio, bool a_audio, int output_buffer_size,
                                          int input_buffer_size) {
  RTC_LOG(LS_INFO) << "OnCacheAudioParameters: "
                   << "hardware_aec: " << hardware_aec << ", hardware_agc: " << hardware_agc
                   << ", hardware_ns: " << hardware_ns
                   << ", low_latency_output: " << low_latency_output
                   << ", low_latency_input: " << low_latency_input << ", pro_audio: " << pro_audio
                   << ", a_audio: " << a_audio << ", sample_rate: " << sample_rate
                   << ", output_channels: " << output_channels
                   << ", input_channels: " << input_channels
                   << ", output_buffer_size: " << output_buffer_size
                   << ", input_buffer_size: " << input_buffer_size;
  hardware_aec_ = hardware_aec;
  hardware_agc_ = hardware_agc;
  hardware_ns_ = hardware_ns;
  low_latency_playout_ = low_latency_output;
  low_latency_record_ = low_latency_input;
  pro_audio_ = pro_audio;
  a_audio_ = a_audio;
  playout_parameters_ = {sample_rate, output_channels, output_buffer_size, sample_rate / 100};
  record_parameters_ = {sample_rate, input_channels, input_buffer_size, sample_rate / 100};
}

}  // namespace webrtc
