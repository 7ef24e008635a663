#include "media_engine2/webrtc/modules/audio_device/android/audio_driver_jni.h"

#include "media_engine2/webrtc/rtc_base/checks.h"
#include "media_engine2/webrtc/rtc_base/logging.h"
#include "media_engine2/webrtc/rtc_base/time_utils.h"

namespace webrtc {

AudioDriverJni::AudioDriverJni(AudioManager* audio_manager, const AudioParameters& params,
                               const char* class_name, const JNINativeMethod* natives,
                               int num_natives)
    : j_environment_(JVM::GetInstance()->environment()),
      audio_manager_(audio_manager),
      params_(params) {
  RTC_CHECK(j_environment_) << "j_environment_";
  void* env = nullptr;
  JVM::GetInstance()->jvm()->GetEnv(&env, JNI_VERSION_1_6);
  jni_ = static_cast<JNIEnv*>(env);
  RTC_LOG(LS_INFO) << "ctor";
  j_native_registration_ = j_environment_->RegisterNatives(class_name, natives, num_natives);
}

AudioDriverJni::~AudioDriverJni() {
  fine_audio_buffer_.reset();
  j_object_.reset();
  j_native_registration_.reset();
  j_environment_.reset();
}

void AudioDriverJni::CreateJavaObject(jlong native_address) {
  j_object_ = j_native_registration_->NewObject("<init>", "(J)V", native_address);
}

int AudioDriverJni::GetAudioParameters(AudioParameters& params) const {
  params.sample_rate = params_.sample_rate;
  params.channels = params_.channels;
  params.frames_per_buffer = static_cast<int32_t>(params_.sample_rate * 0.01 + 0.5);
  params.frames_per_10ms_buffer = params_.sample_rate / 100;
  return 0;
}

void AudioDriverJni::OnCacheDirectBufferAddress(JNIEnv* env, jobject byte_buffer) {
  RTC_LOG(LS_INFO) << "OnCacheDirectBufferAddress";
  void* address = env->GetDirectBufferAddress(byte_buffer);
  jlong capacity = env->GetDirectBufferCapacity(byte_buffer);
  RTC_LOG(LS_INFO) << "direct buffer capacity: " << capacity;
  rtc::ScopedMutexLock lock(&lock_);
  direct_buffer_address_ = capacity > 0 ? address : nullptr;
  direct_buffer_capacity_in_bytes_ = capacity > 0 ? static_cast<size_t>(capacity) : 0;
}

int16_t* AudioDriverJni::DirectBufferFor(size_t bytes) {
  if (direct_buffer_address_ == nullptr || bytes == 0) return nullptr;
  if (bytes > direct_buffer_capacity_in_bytes_) {
    RTC_LOG(LS_ERROR) << "direct buffer of " << direct_buffer_capacity_in_bytes_
                      << " bytes cannot hold " << bytes;
    return nullptr;
  }
  return static_cast<int16_t*>(direct_buffer_address_);
}

void AudioDriverJni::ForgetDirectBuffer() {
  rtc::ScopedMutexLock lock(&lock_);
  direct_buffer_address_ = nullptr;
  direct_buffer_capacity_in_bytes_ = 0;
}

bool AudioDriverJni::CanAttachEx(FineAudioBufferEx* ex) {
  if (!audio_device_buffer_) {
    RTC_LOG(LS_ERROR) << "audio_device_buffer_";
    return false;
  }
  if (fine_audio_buffer_ex_ != nullptr || ex == nullptr) {
    RTC_LOG(LS_ERROR) << "!fine_audio_buffer_ex_";
    return false;
  }
  return true;
}

bool AudioDriverJni::CanDetachEx() {
  if (!audio_device_buffer_) {
    RTC_LOG(LS_ERROR) << "audio_device_buffer_";
    return false;
  }
  if (fine_audio_buffer_ex_ == nullptr) {
    RTC_LOG(LS_ERROR) << "fine_audio_buffer_ex_";
    return false;
  }
  return true;
}

ScopedHistogramTimer::ScopedHistogramTimer(const char* name,
                                           std::atomic<metrics::RtcHistogram*>* slot)
    : name_(name), slot_(slot), start_ms_(rtc::ClockNowMillis()) {}

ScopedHistogramTimer::~ScopedHistogramTimer() {
  const int64_t elapsed = rtc::ClockNowMillis() - start_ms_;
  metrics::HistogramAddCounts(slot_, name_, 1, 1000, 50, static_cast<int>(elapsed));
  RTC_LOG(LS_INFO) << name_ << ": " << elapsed;
}

}  // namespace webrtc
