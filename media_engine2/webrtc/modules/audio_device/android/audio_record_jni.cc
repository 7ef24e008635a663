#include "media_engine2/webrtc/modules/audio_device/android/audio_record_jni.h"

#include "media_engine2/webrtc/modules/audio_device/android/java_calls.h"
#include "media_engine2/webrtc/rtc_base/logging.h"

namespace webrtc {

namespace {
constexpr char kRecordClass[] = "io/qovix/base/internal/voiceengine/WebRtcAudioRecord";

const JNINativeMethod* RecordNatives(void* cache, void* data) {
  static const JNINativeMethod kNatives[] = {
      {const_cast<char*>("nativeCacheDirectBufferAddress"),
       const_cast<char*>("(Ljava/nio/ByteBuffer;J)V"), cache},
      {const_cast<char*>("nativeDataIsRecorded"), const_cast<char*>("(IJ)V"), data},
  };
  return kNatives;
}
}  // namespace

AudioRecordJni::AudioRecordJni(AudioManager* audio_manager)
    : AudioDriverJni(
          audio_manager, audio_manager->GetRecordAudioParameters(), kRecordClass,
          RecordNatives(reinterpret_cast<void*>(&AudioRecordJni::CacheDirectBufferAddress),
                        reinterpret_cast<void*>(&AudioRecordJni::DataIsRecorded)),
          2) {
  CreateJavaObject(reinterpret_cast<jlong>(this));
  init_recording_ = j_native_registration_->GetMethodId("initRecording", "(II)I");
  start_recording_ = j_native_registration_->GetMethodId("startRecording", "()Z");
  stop_recording_ = j_native_registration_->GetMethodId("stopRecording", "()Z");
  enable_built_in_aec_ = j_native_registration_->GetMethodId("enableBuiltInAEC", "(Z)Z");
  enable_built_in_ns_ = j_native_registration_->GetMethodId("enableBuiltInNS", "(Z)Z");
  set_audio_source_ = j_native_registration_->GetStaticMethodId("setAudioSource", "(I)I");
}

AudioRecordJni::~AudioRecordJni() {
  RTC_LOG(LS_INFO) << "dtor";
  Terminate();
}

int32_t AudioRecordJni::Init() {
  RTC_LOG(LS_INFO) << "Init";
  return 0;
}

int32_t AudioRecordJni::Terminate() {
  RTC_LOG(LS_INFO) << "Terminate";
  StopRecording();
  return 0;
}

int32_t AudioRecordJni::InitRecording() {
  RTC_LOG(LS_INFO) << "InitRecording";
  static std::atomic<metrics::RtcHistogram*> slot{nullptr};
  ScopedHistogramTimer timer("WebRTC.Audio.InitRecordingDurationMs", &slot);
  const int rate = EffectiveSampleRate();
  const int channels = EffectiveChannels();
  jint frames = jni_calls::CallInt(jni_, j_object_->object(), init_recording_, "initRecording", -1,
                                   rate, channels);
  if (frames < 0) {
    ForgetDirectBuffer();
    RTC_LOG(LS_ERROR) << "InitRecording failed";
    return -1;
  }
  RTC_LOG(LS_INFO) << "frames_per_buffer: " << frames;
  rtc::ScopedMutexLock lock(&lock_);
  frames_per_buffer_ = static_cast<size_t>(frames);
  buffer_channels_ = channels > 0 ? static_cast<size_t>(channels) : 0;
  const size_t bytes_per_frame = channels > 0 ? 2 * static_cast<size_t>(channels) : 0;
  // The Java side must hand over exactly 10 ms per buffer.
  if (direct_buffer_capacity_in_bytes_ != frames_per_buffer_ * bytes_per_frame ||
      frames_per_buffer_ != static_cast<size_t>(rate / 100) || frames_per_buffer_ == 0) {
    RTC_LOG(LS_ERROR) << "InitRecording failed: direct buffer of "
                      << direct_buffer_capacity_in_bytes_ << " bytes for " << frames_per_buffer_
                      << " frames of " << bytes_per_frame << " bytes at " << rate << " Hz";
    direct_buffer_address_ = nullptr;
    direct_buffer_capacity_in_bytes_ = 0;
    return -1;
  }
  if (audio_device_buffer_) {
    audio_device_buffer_->SetRecordingSampleRate(rate);
    audio_device_buffer_->SetRecordingChannels(channels);
    if (fine_audio_buffer_) {
      fine_audio_buffer_ = std::make_unique<FineAudioBuffer>(audio_device_buffer_);
    }
    if (fine_audio_buffer_ex_ != nullptr) {
      fine_audio_buffer_ex_->SetRecordFineAudioBuffer(fine_audio_buffer_.get(), rate, channels);
    }
  }
  initialized_ = true;
  return 0;
}

int32_t AudioRecordJni::StartRecording() {
  RTC_LOG(LS_INFO) << "StartRecording";
  if (!initialized_) return 0;
  bool started = false;
  {
    static std::atomic<metrics::RtcHistogram*> slot{nullptr};
    ScopedHistogramTimer timer("WebRTC.Audio.StartRecordingDurationMs", &slot);
    started = jni_calls::CallBoolean(jni_, j_object_->object(), start_recording_, "startRecording");
  }
  if (!started) {
    RTC_LOG(LS_ERROR) << "StartRecording failed";
    return -1;
  }
  active_ = true;
  return 0;
}

int32_t AudioRecordJni::StopRecording() {
  RTC_LOG(LS_INFO) << "StopRecording";
  if (!initialized_) return 0;
  if (active_ &&
      !jni_calls::CallBoolean(jni_, j_object_->object(), stop_recording_, "stopRecording")) {
    RTC_LOG(LS_ERROR) << "StopRecording failed";
    return -1;
  }
  initialized_ = false;
  active_ = false;
  ForgetDirectBuffer();
  return 0;
}

void AudioRecordJni::AttachAudioBuffer(std::shared_ptr<AudioDeviceBuffer> audio_buffer) {
  RTC_LOG(LS_INFO) << "AttachAudioBuffer";
  rtc::ScopedMutexLock lock(&lock_);
  audio_device_buffer_ = std::move(audio_buffer);
  if (!audio_device_buffer_) return;
  const int rate = EffectiveSampleRate();
  const int channels = EffectiveChannels();
  RTC_LOG(LS_INFO) << "SetRecordingSampleRate(" << rate << ")";
  audio_device_buffer_->SetRecordingSampleRate(rate);
  RTC_LOG(LS_INFO) << "SetRecordingChannels(" << channels << ")";
  audio_device_buffer_->SetRecordingChannels(channels);
  total_delay_in_milliseconds_ = audio_manager_->DelayEstimateInMilliseconds();
  RTC_LOG(LS_INFO) << "total_delay_in_milliseconds: " << total_delay_in_milliseconds_;
}

int32_t AudioRecordJni::AttachFineAudioBufferEx(FineAudioBufferEx* ex) {
  RTC_LOG(LS_INFO) << "AttachFineAudioBufferEx " << ex;
  rtc::ScopedMutexLock lock(&lock_);
  if (!CanAttachEx(ex)) return -1;
  fine_audio_buffer_ = std::make_unique<FineAudioBuffer>(audio_device_buffer_);
  const int rate = EffectiveSampleRate();
  const int channels = EffectiveChannels();
  ex->SetRecordFineAudioBuffer(fine_audio_buffer_.get(), rate, channels);
  RTC_LOG(LS_INFO) << "AttachFineAudioBufferEx"
                   << "sample_rate_hz: " << rate << ", channels: " << channels;
  fine_audio_buffer_ex_ = ex;
  return 0;
}

int32_t AudioRecordJni::DetachFineAudioBufferEx(FineAudioBufferEx* ex) {
  RTC_LOG(LS_INFO) << "DetachFineAudioBufferEx " << ex;
  rtc::ScopedMutexLock lock(&lock_);
  if (!CanDetachEx()) return -1;
  fine_audio_buffer_ex_->ClearRecordFineAudioBuffer();
  fine_audio_buffer_ex_ = nullptr;
  fine_audio_buffer_.reset();
  return 0;
}

int32_t AudioRecordJni::SetRecordParameters(const AudioDeviceParameters* params) {
  RTC_LOG(LS_INFO) << "SetRecordParameters";
  if (params == nullptr) {
    RTC_LOG(LS_ERROR) << "params";
    return -1;
  }
  if (params->sample_rate) rate_override_ = *params->sample_rate;
  if (params->channels) channels_override_ = *params->channels;
  if (!params->third) return 0;
  audio_source_ = *params->third;
  jclass clazz = jni_->GetObjectClass(j_object_->object());
  jint result = jni_calls::CallStaticInt(jni_, clazz, set_audio_source_, "setAudioSource", -1,
                                         static_cast<jint>(*audio_source_));
  jni_->DeleteLocalRef(clazz);
  return result;
}

int32_t AudioRecordJni::EnableBuiltInAEC(bool enable) {
  RTC_LOG(LS_INFO) << "EnableBuiltInAEC(" << enable << ")";
  return jni_calls::CallBoolean(jni_, j_object_->object(), enable_built_in_aec_, "enableBuiltInAEC",
                                static_cast<jboolean>(enable))
             ? 0
             : -1;
}

int32_t AudioRecordJni::EnableBuiltInNS(bool enable) {
  RTC_LOG(LS_INFO) << "EnableBuiltInNS(" << enable << ")";
  return jni_calls::CallBoolean(jni_, j_object_->object(), enable_built_in_ns_, "enableBuiltInNS",
                                static_cast<jboolean>(enable))
             ? 0
             : -1;
}

void JNICALL AudioRecordJni::CacheDirectBufferAddress(JNIEnv* env, jobject, jobject byte_buffer,
                                                      jlong native_audio_record) {
  reinterpret_cast<AudioRecordJni*>(native_audio_record)
      ->OnCacheDirectBufferAddress(env, byte_buffer);
}

void JNICALL AudioRecordJni::DataIsRecorded(JNIEnv*, jobject, jint, jlong native_audio_record) {
  reinterpret_cast<AudioRecordJni*>(native_audio_record)->OnDataIsRecorded();
}

void AudioRecordJni::OnDataIsRecorded() {
  rtc::ScopedMutexLock lock(&lock_);
  if (!audio_device_buffer_) {
    RTC_LOG(LS_ERROR) << "AttachAudioBuffer has not been called";
    return;
  }
  const size_t samples = frames_per_buffer_ * buffer_channels_;
  const int16_t* data = DirectBufferFor(samples * sizeof(int16_t));
  if (data == nullptr) return;
  if (fine_audio_buffer_ex_ != nullptr) {
    fine_audio_buffer_ex_->DeliverRecordedData(data, samples, total_delay_in_milliseconds_);
    return;
  }
  audio_device_buffer_->SetRecordedSamples(data, frames_per_buffer_);
  audio_device_buffer_->SetDelayEstimates(total_delay_in_milliseconds_, 0);
  if (audio_device_buffer_->DeliverRecordedData() == -1) {
    RTC_LOG(LS_INFO) << "AudioDeviceBuffer::DeliverRecordedData failed";
  }
}

}  // namespace webrtc
