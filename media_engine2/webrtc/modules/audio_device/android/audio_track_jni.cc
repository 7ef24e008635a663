#include "media_engine2/webrtc/modules/audio_device/android/audio_track_jni.h"

#include "media_engine2/webrtc/modules/audio_device/android/java_calls.h"
#include "media_engine2/webrtc/rtc_base/logging.h"

namespace webrtc {

namespace {
constexpr char kTrackClass[] = "io/qovix/base/internal/voiceengine/WebRtcAudioTrack";

const JNINativeMethod* TrackNatives(void* cache, void* data) {
  static const JNINativeMethod kNatives[] = {
      {const_cast<char*>("nativeCacheDirectBufferAddress"),
       const_cast<char*>("(Ljava/nio/ByteBuffer;J)V"), cache},
      {const_cast<char*>("nativeGetPlayoutData"), const_cast<char*>("(IJ)V"), data},
  };
  return kNatives;
}
}  // namespace

AudioTrackJni::AudioTrackJni(AudioManager* audio_manager)
    : AudioDriverJni(audio_manager, audio_manager->GetPlayoutAudioParameters(), kTrackClass,
                     TrackNatives(reinterpret_cast<void*>(&AudioTrackJni::CacheDirectBufferAddress),
                                  reinterpret_cast<void*>(&AudioTrackJni::GetPlayoutData)),
                     2) {
  CreateJavaObject(reinterpret_cast<jlong>(this));
  init_playout_ = j_native_registration_->GetMethodId("initPlayout", "(IIF)Z");
  start_playout_ = j_native_registration_->GetMethodId("startPlayout", "()Z");
  stop_playout_ = j_native_registration_->GetMethodId("stopPlayout", "()Z");
  set_stream_volume_ = j_native_registration_->GetMethodId("setStreamVolume", "(I)Z");
  get_stream_max_volume_ = j_native_registration_->GetMethodId("getStreamMaxVolume", "()I");
  get_stream_volume_ = j_native_registration_->GetMethodId("getStreamVolume", "()I");
}

AudioTrackJni::~AudioTrackJni() {
  RTC_LOG(LS_INFO) << "dtor";
  Terminate();
}

int32_t AudioTrackJni::Init() {
  RTC_LOG(LS_INFO) << "Init";
  return 0;
}

int32_t AudioTrackJni::Terminate() {
  RTC_LOG(LS_INFO) << "Terminate";
  StopPlayout();
  return 0;
}

int32_t AudioTrackJni::InitPlayout() {
  RTC_LOG(LS_INFO) << "InitPlayout";
  const int rate = EffectiveSampleRate();
  const int channels = EffectiveChannels();
  {
    rtc::ScopedMutexLock lock(&lock_);
    buffer_channels_ = channels > 0 ? static_cast<size_t>(channels) : 0;
  }
  const double factor = buffer_size_factor_ ? *buffer_size_factor_ : 1.0;
  if (!jni_calls::CallBoolean(jni_, j_object_->object(), init_playout_, "initPlayout", rate,
                              channels, factor)) {
    ForgetDirectBuffer();
    RTC_LOG(LS_ERROR) << "InitPlayout failed";
    return -1;
  }
  rtc::ScopedMutexLock lock(&lock_);
  if (audio_device_buffer_) {
    audio_device_buffer_->SetPlayoutSampleRate(rate);
    audio_device_buffer_->SetPlayoutChannels(channels);
    if (fine_audio_buffer_) {
      fine_audio_buffer_ = std::make_unique<FineAudioBuffer>(audio_device_buffer_);
    }
    if (fine_audio_buffer_ex_ != nullptr) {
      fine_audio_buffer_ex_->SetPlayoutFineAudioBuffer(fine_audio_buffer_.get(), rate, channels);
    }
  }
  initialized_ = true;
  return 0;
}

int32_t AudioTrackJni::StartPlayout() {
  RTC_LOG(LS_INFO) << "StartPlayout";
  if (!initialized_) return 0;
  if (!jni_calls::CallBoolean(jni_, j_object_->object(), start_playout_, "startPlayout")) {
    RTC_LOG(LS_ERROR) << "StartPlayout failed";
    return -1;
  }
  active_ = true;
  return 0;
}

int32_t AudioTrackJni::StopPlayout() {
  RTC_LOG(LS_INFO) << "StopPlayout";
  if (!initialized_ || !active_) return 0;
  if (!jni_calls::CallBoolean(jni_, j_object_->object(), stop_playout_, "stopPlayout")) {
    RTC_LOG(LS_ERROR) << "StopPlayout failed";
    return -1;
  }
  initialized_ = false;
  active_ = false;
  ForgetDirectBuffer();
  return 0;
}

int AudioTrackJni::SpeakerVolumeIsAvailable(bool& available) {
  available = true;
  return 0;
}

int AudioTrackJni::SetSpeakerVolume(uint32_t volume) {
  RTC_LOG(LS_INFO) << "SetSpeakerVolume(" << volume << ")";
  return jni_calls::CallBoolean(jni_, j_object_->object(), set_stream_volume_, "setStreamVolume",
                                static_cast<jint>(volume))
             ? 0
             : -1;
}

int AudioTrackJni::SpeakerVolume(uint32_t& volume) const {
  volume = static_cast<uint32_t>(
      jni_calls::CallInt(jni_, j_object_->object(), get_stream_volume_, "getStreamVolume", 0));
  RTC_LOG(LS_INFO) << "SpeakerVolume: " << volume;
  return 0;
}

int AudioTrackJni::MaxSpeakerVolume(uint32_t& max_volume) const {
  max_volume = static_cast<uint32_t>(jni_calls::CallInt(
      jni_, j_object_->object(), get_stream_max_volume_, "getStreamMaxVolume", 0));
  return 0;
}

int AudioTrackJni::MinSpeakerVolume(uint32_t& min_volume) const {
  min_volume = 0;
  return 0;
}

void AudioTrackJni::AttachAudioBuffer(std::shared_ptr<AudioDeviceBuffer> audio_buffer) {
  RTC_LOG(LS_INFO) << "AttachAudioBuffer";
  rtc::ScopedMutexLock lock(&lock_);
  audio_device_buffer_ = std::move(audio_buffer);
  if (!audio_device_buffer_) return;
  const int rate = EffectiveSampleRate();
  const int channels = EffectiveChannels();
  RTC_LOG(LS_INFO) << "SetPlayoutSampleRate(" << rate << ")";
  audio_device_buffer_->SetPlayoutSampleRate(rate);
  RTC_LOG(LS_INFO) << "SetPlayoutChannels(" << channels << ")";
  audio_device_buffer_->SetPlayoutChannels(channels);
}

int32_t AudioTrackJni::AttachFineAudioBufferEx(FineAudioBufferEx* ex) {
  RTC_LOG(LS_INFO) << "AttachFineAudioBufferEx " << ex;
  rtc::ScopedMutexLock lock(&lock_);
  if (!CanAttachEx(ex)) return -1;
  fine_audio_buffer_ = std::make_unique<FineAudioBuffer>(audio_device_buffer_);
  ex->SetPlayoutFineAudioBuffer(fine_audio_buffer_.get(), EffectiveSampleRate(),
                                EffectiveChannels());
  fine_audio_buffer_ex_ = ex;
  return 0;
}

int32_t AudioTrackJni::DetachFineAudioBufferEx(FineAudioBufferEx* ex) {
  RTC_LOG(LS_INFO) << "DetachFineAudioBufferEx " << ex;
  rtc::ScopedMutexLock lock(&lock_);
  if (!CanDetachEx()) return -1;
  fine_audio_buffer_ex_->ClearPlayoutFineAudioBuffer();
  fine_audio_buffer_ex_ = nullptr;
  fine_audio_buffer_.reset();
  return 0;
}

int32_t AudioTrackJni::SetPlayoutParameters(const AudioDeviceParameters* params) {
  RTC_LOG(LS_INFO) << "SetPlayoutParameters";
  if (params == nullptr) {
    RTC_LOG(LS_ERROR) << "params";
    return -1;
  }
  if (params->sample_rate) rate_override_ = *params->sample_rate;
  if (params->channels) channels_override_ = *params->channels;
  if (params->third) buffer_size_factor_ = params->BufferSizeFactor();
  return 0;
}

void JNICALL AudioTrackJni::CacheDirectBufferAddress(JNIEnv* env, jobject, jobject byte_buffer,
                                                     jlong native_audio_track) {
  auto* self = reinterpret_cast<AudioTrackJni*>(native_audio_track);
  self->OnCacheDirectBufferAddress(env, byte_buffer);
  rtc::ScopedMutexLock lock(&self->lock_);
  self->frames_per_buffer_ = self->buffer_channels_ > 0 ? self->direct_buffer_capacity_in_bytes_ /
                                                              (2 * self->buffer_channels_)
                                                        : 0;
  RTC_LOG(LS_INFO) << "frames_per_buffer: " << self->frames_per_buffer_;
}

void JNICALL AudioTrackJni::GetPlayoutData(JNIEnv*, jobject, jint, jlong native_audio_track) {
  reinterpret_cast<AudioTrackJni*>(native_audio_track)->OnGetPlayoutData();
}

void AudioTrackJni::OnGetPlayoutData() {
  rtc::ScopedMutexLock lock(&lock_);
  if (!audio_device_buffer_) {
    RTC_LOG(LS_ERROR) << "AttachAudioBuffer has not been called";
    return;
  }
  const size_t samples = frames_per_buffer_ * buffer_channels_;
  int16_t* data = DirectBufferFor(samples * sizeof(int16_t));
  if (data == nullptr) return;
  if (fine_audio_buffer_ex_ != nullptr) {
    fine_audio_buffer_ex_->GetPlayoutData(data, samples, 0);
    return;
  }
  if (audio_device_buffer_->RequestPlayoutData(frames_per_buffer_) > 0) {
    // Never more than the Java buffer holds.
    audio_device_buffer_->CopyPlayoutData(data, direct_buffer_capacity_in_bytes_);
  } else {
    RTC_LOG(LS_ERROR) << "AudioDeviceBuffer::RequestPlayoutData failed";
  }
}

}  // namespace webrtc
