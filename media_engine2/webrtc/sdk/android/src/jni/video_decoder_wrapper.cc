#include "media_engine2/webrtc/sdk/android/src/jni/video_decoder_wrapper.h"

#include <utility>
#include <vector>

#include "media_engine2/webrtc/modules/video_coding/include/video_codec_interface.h"
#include "media_engine2/webrtc/modules/video_coding/utility/vp8_header_parser.h"
#include "media_engine2/webrtc/modules/video_coding/utility/vp9_uncompressed_header_parser.h"
#include "media_engine2/webrtc/rtc_base/logging.h"
#include "media_engine2/webrtc/sdk/android/native_api/jni/class_loader.h"
#include "media_engine2/webrtc/sdk/android/native_api/jni/java_types.h"
#include "media_engine2/webrtc/sdk/android/src/jni/video_codec_jni.h"
#include "media_engine2/webrtc/sdk/android/src/jni/video_frame_jni.h"
#include "media_engine2/webrtc/sdk/android/src/jni/video_natives.h"

namespace webrtc {
namespace jni {

namespace {

constexpr char kDecoderClass[] = "io/qovix/base/internal/video/VideoDecoder";
constexpr char kSettingsClass[] = "io/qovix/base/internal/video/VideoDecoder$Settings";
constexpr char kWrapperClass[] = "io/qovix/base/internal/video/VideoDecoderWrapper";

std::atomic<jclass> g_decoder_class{nullptr};
std::atomic<jclass> g_settings_class{nullptr};
std::atomic<jclass> g_wrapper_class{nullptr};
std::atomic<jmethodID> g_get_name{nullptr};
std::atomic<jmethodID> g_settings_ctor{nullptr};
std::atomic<jmethodID> g_create_callback{nullptr};
std::atomic<jmethodID> g_init_decode{nullptr};
std::atomic<jmethodID> g_decode{nullptr};
std::atomic<jmethodID> g_release{nullptr};
std::atomic<jmethodID> g_prefers_late{nullptr};

jclass DecoderClass(JNIEnv* env) { return LazyGetClass(env, kDecoderClass, &g_decoder_class); }

}  // namespace

VideoDecoderWrapper::VideoDecoderWrapper(JNIEnv* env, jobject j_decoder)
    : j_decoder_(env, j_decoder) {
  jmethodID get_name = LazyGetMethodId(env, DecoderClass(env), "getImplementationName",
                                       "()Ljava/lang/String;", &g_get_name);
  JavaLocalRef<jstring> name(env, static_cast<jstring>(env->CallObjectMethod(j_decoder, get_name)));
  if (!ClearPendingException(env, "VideoDecoder.getImplementationName") && !name.is_null()) {
    implementation_name_ = JavaToStdString(env, name.obj());
  }
}

VideoDecoderWrapper::~VideoDecoderWrapper() {
  rtc::ScopedMutexLock lock(&frame_info_lock_);
  pending_frames_.clear();
}

int32_t VideoDecoderWrapper::InitDecode(const VideoCodec* codec_settings, int32_t number_of_cores) {
  if (codec_settings != nullptr) codec_settings_ = *codec_settings;
  number_of_cores_ = number_of_cores;
  return InitJavaDecoder(GetJniEnv());
}

int32_t VideoDecoderWrapper::InitJavaDecoder(JNIEnv* env) {
  jclass settings_class = LazyGetClass(env, kSettingsClass, &g_settings_class);
  jmethodID settings_ctor =
      LazyGetMethodId(env, settings_class, "<init>", "(III)V", &g_settings_ctor);
  jclass wrapper_class = LazyGetClass(env, kWrapperClass, &g_wrapper_class);
  jmethodID create_callback = LazyGetStaticMethodId(
      env, wrapper_class, "createDecoderCallback",
      "(J)Lio/qovix/base/internal/video/VideoDecoder$Callback;", &g_create_callback);
  jmethodID init_decode = LazyGetMethodId(env, DecoderClass(env), "initDecode",
                                          "(Lio/qovix/base/internal/video/VideoDecoder$Settings;"
                                          "Lio/qovix/base/internal/video/VideoDecoder$Callback;)"
                                          "Lio/qovix/base/internal/video/VideoCodecStatus;",
                                          &g_init_decode);
  JavaLocalRef<jobject> settings(env,
                                 env->NewObject(settings_class, settings_ctor, number_of_cores_,
                                                static_cast<jint>(codec_settings_.width),
                                                static_cast<jint>(codec_settings_.height)));
  if (ClearPendingException(env, "VideoDecoder.Settings")) return WEBRTC_VIDEO_CODEC_FAILURE;
  JavaLocalRef<jobject> callback(
      env, env->CallStaticObjectMethod(wrapper_class, create_callback,
                                       JlongFromPointer<VideoDecoderWrapper>(this)));
  if (ClearPendingException(env, "createDecoderCallback")) return WEBRTC_VIDEO_CODEC_FAILURE;
  JavaLocalRef<jobject> j_status(
      env, env->CallObjectMethod(j_decoder_.obj(), init_decode, settings.obj(), callback.obj()));
  int32_t status = WEBRTC_VIDEO_CODEC_FAILURE;
  if (!ClearPendingException(env, "VideoDecoder.initDecode")) {
    status = JavaToNativeCodecStatus(env, j_status.obj());
  }
  RTC_LOG(LS_INFO) << "initDecode: " << status;
  if (status == WEBRTC_VIDEO_CODEC_SUCCESS) initialized_ = true;
  // A re-initialised decoder parses QP again in case it stops supplying it.
  qp_parsing_enabled_.store(true);
  return status;
}

int32_t VideoDecoderWrapper::Decode(const EncodedImage& input_image, bool /*missing_frames*/,
                                    const CodecSpecificInfo* codec_specific_info,
                                    int64_t /*render_time_ms*/) {
  if (!initialized_) return WEBRTC_VIDEO_CODEC_FALLBACK_SOFTWARE;
  JNIEnv* env = GetJniEnv();
  EncodedImage image(input_image);
  image.capture_time_ms = image.rtp_timestamp / 90;

  PendingFrameInfo info;
  info.timestamp_ns = image.capture_time_ms * 1000000;
  info.rtp_timestamp = image.rtp_timestamp;
  info.ntp_time_ms = image.ntp_time_ms;
  if (qp_parsing_enabled_.load()) info.qp = FindQp(image);
  {
    rtc::ScopedMutexLock lock(&frame_info_lock_);
    if (pending_frames_.size() >= kMaxPendingFrames) {
      RTC_LOG(LS_WARNING) << "Java decoder holds " << pending_frames_.size()
                          << " frames; dropping the oldest record ("
                          << pending_frames_.front().timestamp_ns << ")";
      pending_frames_.pop_front();
    }
    pending_frames_.push_back(info);
  }

  jmethodID decode = LazyGetMethodId(env, DecoderClass(env), "decode",
                                     "(Lio/qovix/base/internal/video/EncodedImage;"
                                     "Lio/qovix/base/internal/video/VideoDecoder$DecodeInfo;"
                                     "Lio/qovix/base/internal/video/CodecSpecificInfo;)"
                                     "Lio/qovix/base/internal/video/VideoCodecStatus;",
                                     &g_decode);
  JavaLocalRef<jobject> j_image = EncodedImageToJava(env, image);
  if (j_image.is_null()) return WEBRTC_VIDEO_CODEC_FAILURE;
  JavaLocalRef<jobject> j_info = NativeToJavaCodecSpecificInfo(env, codec_specific_info);
  JavaLocalRef<jobject> j_status(
      env, env->CallObjectMethod(j_decoder_.obj(), decode, j_image.obj(), nullptr, j_info.obj()));
  if (ClearPendingException(env, "VideoDecoder.decode")) return WEBRTC_VIDEO_CODEC_FAILURE;
  return HandleJavaStatus(env, j_status.obj(), "decode");
}

int32_t VideoDecoderWrapper::RegisterDecodeCompleteCallback(Callback* callback) {
  callback_ = callback;
  return WEBRTC_VIDEO_CODEC_SUCCESS;
}

int32_t VideoDecoderWrapper::Release() {
  JNIEnv* env = GetJniEnv();
  jmethodID release =
      LazyGetMethodId(env, DecoderClass(env), "release",
                      "()Lio/qovix/base/internal/video/VideoCodecStatus;", &g_release);
  JavaLocalRef<jobject> j_status(env, env->CallObjectMethod(j_decoder_.obj(), release));
  int32_t status = WEBRTC_VIDEO_CODEC_FAILURE;
  if (!ClearPendingException(env, "VideoDecoder.release")) {
    status = JavaToNativeCodecStatus(env, j_status.obj());
  }
  RTC_LOG(LS_INFO) << "release: " << status;
  {
    rtc::ScopedMutexLock lock(&frame_info_lock_);
    pending_frames_.clear();
  }
  initialized_ = false;
  return status;
}

bool VideoDecoderWrapper::GetPrefersLateDecoding() const {
  JNIEnv* env = GetJniEnv();
  jmethodID method =
      LazyGetMethodId(env, DecoderClass(env), "getPrefersLateDecoding", "()Z", &g_prefers_late);
  const jboolean prefers = env->CallBooleanMethod(j_decoder_.obj(), method);
  if (ClearPendingException(env, "VideoDecoder.getPrefersLateDecoding")) return true;
  return prefers == JNI_TRUE;
}

const char* VideoDecoderWrapper::GetImplementationName() const {
  return implementation_name_.c_str();
}

size_t VideoDecoderWrapper::PendingFramesForTesting() {
  rtc::ScopedMutexLock lock(&frame_info_lock_);
  return pending_frames_.size();
}

void VideoDecoderWrapper::OnDecodedFrame(JNIEnv* env, jobject j_frame, jobject j_decode_time_ms,
                                         jobject j_qp, jobject j_codec_info) {
  const int64_t timestamp_ns = JavaVideoFrameTimestampNs(env, j_frame);
  PendingFrameInfo info;
  bool found = false;
  {
    rtc::ScopedMutexLock lock(&frame_info_lock_);
    // Inputs the Java decoder dropped leave records older than this output.
    while (!pending_frames_.empty()) {
      info = pending_frames_.front();
      pending_frames_.pop_front();
      if (info.timestamp_ns == timestamp_ns) {
        found = true;
        break;
      }
    }
  }
  if (!found) {
    RTC_LOG(LS_WARNING) << "Java decoder produced an unexpected frame: " << timestamp_ns;
    return;
  }
  VideoFrame frame = JavaToNativeVideoFrame(env, j_frame, info.rtp_timestamp);
  frame.set_ntp_time_ms(info.ntp_time_ms);
  frame.set_metadata(JavaToNativeCodecMetadata(env, j_codec_info));
  const absl::optional<int32_t> decode_time_ms = JavaIntegerToOptionalInt(env, j_decode_time_ms);
  absl::optional<uint8_t> decoder_qp;
  const absl::optional<int32_t> j_qp_value = JavaIntegerToOptionalInt(env, j_qp);
  if (j_qp_value) decoder_qp = static_cast<uint8_t>(*j_qp_value);
  const absl::optional<uint8_t> qp = decoder_qp ? decoder_qp : info.qp;
  // A decoder that reports QP spares the bitstream parsing.
  qp_parsing_enabled_.store(!decoder_qp.has_value());
  if (callback_ != nullptr) callback_->OnDecodedFrame(frame, decode_time_ms, qp);
}

int32_t VideoDecoderWrapper::HandleJavaStatus(JNIEnv* env, jobject j_status, const char* method) {
  const int32_t value = JavaToNativeCodecStatus(env, j_status);
  if (value >= 0) return value;
  RTC_LOG(LS_WARNING) << method << ": " << value;
  if (value == WEBRTC_VIDEO_CODEC_FALLBACK_SOFTWARE ||
      value == WEBRTC_VIDEO_CODEC_NOT_INITIALISED) {
    RTC_LOG(LS_WARNING) << "Java decoder requested software fallback.";
    return WEBRTC_VIDEO_CODEC_FALLBACK_SOFTWARE;
  }
  if (Release() == WEBRTC_VIDEO_CODEC_SUCCESS &&
      InitJavaDecoder(env) == WEBRTC_VIDEO_CODEC_SUCCESS) {
    RTC_LOG(LS_WARNING) << "Reset Java decoder.";
    return WEBRTC_VIDEO_CODEC_FAILURE;
  }
  RTC_LOG(LS_WARNING) << "Unable to reset Java decoder.";
  return WEBRTC_VIDEO_CODEC_FALLBACK_SOFTWARE;
}

absl::optional<uint8_t> VideoDecoderWrapper::FindQp(const EncodedImage& image) {
  if (image.qp_ != -1) return static_cast<uint8_t>(image.qp_);
  int qp = -1;
  bool parsed = false;
  switch (codec_settings_.codecType) {
    case kVideoCodecVP8:
      parsed = parseVp8Qp(image.buffer, image._length, &qp);
      break;
    case kVideoCodecVP9:
      parsed = parseVp9Qp(image.buffer, image._length, &qp);
      break;
    case kVideoCodecH264:
      h264_parser_.ParseBitstream(image.buffer, image._length);
      parsed = h264_parser_.GetLastSliceQp(&qp);
      break;
    default:
      break;
  }
  if (!parsed || qp < 0) return absl::nullopt;
  return static_cast<uint8_t>(qp);
}

}  // namespace jni
}  // namespace webrtc

void JNICALL Java_io_qovix_base_internal_video_VideoDecoderWrapper_nativeOnDecodedFrame(
    JNIEnv* env, jclass, jlong j_decoder, jobject j_frame, jobject j_decode_time_ms, jobject j_qp,
    jobject j_codec_info) {
  auto* decoder = webrtc::PointerFromJlong<webrtc::jni::VideoDecoderWrapper>(j_decoder);
  if (decoder == nullptr) return;
  decoder->OnDecodedFrame(env, j_frame, j_decode_time_ms, j_qp, j_codec_info);
}
