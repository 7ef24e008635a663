#include "media_engine2/webrtc/sdk/android/src/jni/mediacodec_video_encoder.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "libyuv/convert_from.h"
#include "libyuv/video_common.h"
#include "media_engine2/webrtc/api/video_codecs/h264_profile_level_id.h"
#include "media_engine2/webrtc/media/base/codec_description.h"
#include "media_engine2/webrtc/media/engine/video_encoder_factories.h"
#include "media_engine2/webrtc/rtc_base/checks.h"
#include "media_engine2/webrtc/rtc_base/logging.h"
#include "media_engine2/webrtc/rtc_base/time_utils.h"
#include "media_engine2/webrtc/sdk/android/native_api/jni/class_loader.h"
#include "media_engine2/webrtc/sdk/android/native_api/jni/java_types.h"
#include "media_engine2/webrtc/sdk/android/native_api/jni/jvm.h"
#include "media_engine2/webrtc/sdk/android/src/jni/mediacodec_common.h"
#include "media_engine2/webrtc/sdk/android/src/jni/mediacodec_encoder_internal.h"
#include "media_engine2/webrtc/sdk/android/src/jni/video_codec_jni.h"
#include "media_engine2/webrtc/sdk/android/src/jni/video_frame_jni.h"
#include "media_engine2/webrtc/system_wrappers/source/field_trial.h"

namespace webrtc {
namespace jni {

namespace {

constexpr char kTag[] = "MediaCodecVideoEncoder";
constexpr char kCodecTypeClass[] =
    "io/qovix/base/internal/video/MediaCodecVideoEncoder$VideoCodecType";
constexpr int kMaxConsecutiveFullQueueDrops = 60;
constexpr int64_t kFrameDiffThresholdMs = 350;
constexpr int kMinKeyFrameInterval = 6;
constexpr uint32_t kMaxFramerateFps = 30;
constexpr uint32_t kMaxRateAllocationFps = 60;
constexpr char kCustomQpThresholdsTrial[] = "WebRTC-CustomQPThresholds";

// MediaCodec colour formats of the input buffers.
constexpr int kColorFormatYuv420Planar = 19;
constexpr int kColorFormatYuv420SemiPlanar = 21;
constexpr int kColorFormatQcomSemiPlanar = 0x7FA30C00;
constexpr int kColorFormatQcomSemiPlanar32m = 0x7FA30C04;

std::atomic<jclass> g_codec_type_class{nullptr};

}  // namespace

MediaCodecVideoEncoder::MediaCodecVideoEncoder(JNIEnv* env, const SdpVideoFormat& format,
                                               bool has_egl_context)
    : format_(format), has_egl_context_(has_egl_context) {
  jclass clazz = MediaCodecEncoderClass(env);
  static std::atomic<jmethodID> ctor{nullptr};
  JavaLocalRef<jobject> j_encoder(
      env, env->NewObject(clazz, LazyGetMethodId(env, clazz, "<init>", "()V", &ctor)));
  CHECK_EXCEPTION(env);
  j_media_codec_video_encoder_ = JavaGlobalRef<jobject>(env, j_encoder.obj());
}

MediaCodecVideoEncoder::~MediaCodecVideoEncoder() {
  // The codec is given back here too: an owner that forgets Release() would
  // otherwise leak a hardware codec.
  Release();
  if (weak_factory_) weak_factory_->Invalidate();
  weak_factory_.reset();
  for (JavaGlobalRef<jobject>& buffer : input_buffers_) buffer.Reset();
  input_buffers_.clear();
  encode_task_.reset();
  AttachThreadToJvm();
  j_media_codec_video_encoder_.Reset();
}

VideoCodecType MediaCodecVideoEncoder::codec_type() const {
  return CodecTypeFromName(format_.name);
}

int32_t MediaCodecVideoEncoder::InitEncode(const VideoCodec* codec_settings,
                                           int32_t /*number_of_cores*/,
                                           uint32_t /*max_payload_size*/) {
  if (codec_settings == nullptr) {
    RTC_LOG_TAG(LS_ERROR, kTag) << "NULL VideoCodec instance";
    return WEBRTC_VIDEO_CODEC_BAD_PARAMETER;
  }
  const VideoCodecType type = codec_type();
  RTC_CHECK(codec_settings->codecType == type)
      << "Unsupported codec " << codec_settings->codecType << " for " << type;
  if (sw_fallback_required_) return WEBRTC_VIDEO_CODEC_SUCCESS;
  codec_mode_ = codec_settings->mode;
  if (type == kVideoCodecVP9) {
    scale_ = codec_settings->VP9().automaticResizeOn;
  } else if (type == kVideoCodecVP8) {
    scale_ = codec_settings->VP8().automaticResizeOn;
  } else {
    scale_ = true;
  }
  RTC_LOG_TAG(LS_INFO, kTag) << "InitEncode request: " << codec_settings->width << " x "
                             << codec_settings->height;
  RTC_LOG_TAG(LS_INFO, kTag) << "Encoder automatic resize " << (scale_ ? "enabled" : "disabled");
  if (codec_settings->numberOfSimulcastStreams > 1) {
    RTC_LOG_TAG(LS_INFO, kTag) << "Number of simulcast layers requested: "
                               << static_cast<int>(codec_settings->numberOfSimulcastStreams)
                               << ". Requesting software fallback.";
    return WEBRTC_VIDEO_CODEC_FALLBACK_SOFTWARE;
  }
  profile_ = 1;
  if (type == kVideoCodecH264) {
    const absl::optional<H264::ProfileLevelId> profile =
        H264::ParseSdpProfileLevelId(format_.parameters);
    // An unreadable profile-level-id asks for what every codec encodes.
    profile_ = profile ? static_cast<int32_t>(profile->profile) : 0;
    RTC_LOG_TAG(LS_INFO, kTag) << "H.264 profile: " << profile_;
  }
  return InitEncodeInternal(codec_settings->width, codec_settings->height,
                            static_cast<int>(codec_settings->startBitrate),
                            static_cast<int>(codec_settings->maxFramerate),
                            codec_settings->expect_encode_from_texture && has_egl_context_);
}

int32_t MediaCodecVideoEncoder::InitEncodeInternal(int width, int height, int kbps, int fps,
                                                   bool use_surface) {
  if (sw_fallback_required_) return WEBRTC_VIDEO_CODEC_SUCCESS;
  RTC_CHECK(!use_surface || has_egl_context_) << "EGL context not set.";
  JNIEnv* env = AttachThreadToJvm();
  ScopedJniLocalFrame local_frame(env);
  const VideoCodecType type = codec_type();
  RTC_LOG_TAG(LS_INFO, kTag) << "InitEncodeInternal Type: " << type << ", " << width << " x "
                             << height << ". Bitrate: " << kbps << " kbps. Fps: " << fps
                             << ". Profile: " << profile_ << ".";
  if (kbps == 0) kbps = static_cast<int>(last_set_bitrate_kbps_);
  if (fps == 0) fps = static_cast<int>(kMaxFramerateFps);
  width_ = width;
  height_ = height;
  last_set_bitrate_kbps_ = static_cast<uint32_t>(kbps);
  last_set_fps_ = std::min(static_cast<uint32_t>(fps), kMaxFramerateFps);
  yuv_size_ = width_ * height_ * 3 / 2;

  current_timestamp_us_ = 0;
  frames_received_ = 0;
  frames_encoded_ = 0;
  frames_dropped_media_encoder_ = 0;
  consecutive_full_queue_frame_drops_ = 0;
  stat_start_time_ms_ = rtc::ClockNowMillis();
  current_frames_ = 0;
  current_bytes_ = 0;
  current_acc_qp_ = 0;
  current_encoding_time_ms_ = 0;
  last_input_timestamp_ms_ = -1;
  last_output_timestamp_ms_ = -1;
  output_timestamp_ = 0;
  output_render_time_ms_ = 0;
  input_frame_infos_.clear();
  drop_next_input_frame_ = false;
  use_surface_ = use_surface;
  gof_ = GofInfoVP9();
  gof_.num_frames_in_gof = 1;
  gof_.temporal_idx[0] = 0;
  gof_.temporal_up_switch[0] = false;
  gof_.num_ref_pics[0] = 1;
  gof_.pid_diff[0][0] = 1;
  gof_idx_ = 0;
  last_frame_received_ms_ = -1;
  frames_received_since_last_key_ = kMinKeyFrameInterval;

  jclass type_class = LazyGetClass(env, kCodecTypeClass, &g_codec_type_class);
  static std::atomic<jmethodID> from_index{nullptr};
  JavaLocalRef<jobject> j_type(
      env,
      MediaCodecTypeOf(env, type_class,
                       "(I)Lio/qovix/base/internal/video/MediaCodecVideoEncoder$VideoCodecType;",
                       &from_index, static_cast<int>(type)));
  CHECK_EXCEPTION(env);
  const jboolean configured = env->CallBooleanMethod(
      j_media_codec_video_encoder_.obj(),
      QOVIX_ENCODER_METHOD(init_encode, "initEncode",
                           "(Lio/qovix/base/internal/video/MediaCodecVideoEncoder$VideoCodecType;"
                           "IIIIIZ)Z"),
      j_type.obj(), profile_, width, height, kbps, fps, static_cast<jboolean>(use_surface));
  if (CheckMediaCodecException(env)) {
    RTC_LOG_TAG(LS_ERROR, kTag) << "Exception in init encode.";
    ProcessHWError(false);
    return WEBRTC_VIDEO_CODEC_FAILURE;
  }
  if (!configured) {
    RTC_LOG_TAG(LS_ERROR, kTag) << "Failed to configure encoder.";
    ProcessHWError(false);
    return WEBRTC_VIDEO_CODEC_FAILURE;
  }

  if (!use_surface) {
    JavaLocalRef<jobjectArray> j_inputs(
        env, static_cast<jobjectArray>(env->CallObjectMethod(
                 j_media_codec_video_encoder_.obj(),
                 QOVIX_ENCODER_METHOD(get_inputs, "getInputBuffers", "()[Ljava/nio/ByteBuffer;"))));
    if (CheckMediaCodecException(env)) {
      RTC_LOG_TAG(LS_ERROR, kTag) << "Exception in get input buffers.";
      ProcessHWError(false);
      return WEBRTC_VIDEO_CODEC_FAILURE;
    }
    if (j_inputs.is_null()) {
      ProcessHWError(false);
      return WEBRTC_VIDEO_CODEC_FAILURE;
    }
    const jint color_format =
        env->CallIntMethod(j_media_codec_video_encoder_.obj(),
                           QOVIX_ENCODER_METHOD(get_color, "getColorFormat", "()I"));
    CHECK_EXCEPTION(env);
    switch (color_format) {
      case kColorFormatYuv420Planar:
        encoder_fourcc_ = libyuv::FOURCC_YU12;
        break;
      case kColorFormatYuv420SemiPlanar:
      case kColorFormatQcomSemiPlanar:
      case kColorFormatQcomSemiPlanar32m:
        encoder_fourcc_ = libyuv::FOURCC_NV12;
        break;
      default:
        RTC_LOG_TAG(LS_ERROR, kTag) << "Wrong color format.";
        ProcessHWError(false);
        return WEBRTC_VIDEO_CODEC_FAILURE;
    }
    RTC_CHECK(input_buffers_.empty()) << "Unexpected double InitEncode without Release";
    const jsize count = env->GetArrayLength(j_inputs.obj());
    for (jsize i = 0; i < count; ++i) {
      JavaLocalRef<jobject> element(env, env->GetObjectArrayElement(j_inputs.obj(), i));
      CHECK_EXCEPTION(env) << "Error during JavaToNativeVector";
      input_buffers_.emplace_back(env, element.obj());
    }
    for (const JavaGlobalRef<jobject>& buffer : input_buffers_) {
      const jlong capacity = env->GetDirectBufferCapacity(buffer.obj());
      if (CheckMediaCodecException(env)) {
        RTC_LOG_TAG(LS_ERROR, kTag) << "Exception in get direct buffer capacity.";
        ProcessHWError(false);
        return WEBRTC_VIDEO_CODEC_FAILURE;
      }
      // A codec whose buffers cannot take one picture is a failed
      // configuration, not a reason to end the process.
      if (capacity < yuv_size_) {
        RTC_LOG_TAG(LS_ERROR, kTag) << "Insufficient capacity: " << capacity << " < " << yuv_size_;
        ProcessHWError(false);
        return WEBRTC_VIDEO_CODEC_FAILURE;
      }
    }
  }

  inited_ = true;
  if (weak_factory_) weak_factory_->Invalidate();
  weak_factory_.reset(new WeakFlagOwner());
  encode_task_.reset(new OutputPollTask(weak_factory_->GetReference(), this));
  return WEBRTC_VIDEO_CODEC_SUCCESS;
}

int32_t MediaCodecVideoEncoder::RegisterEncodeCompleteCallback(Callback* callback) {
  JNIEnv* env = AttachThreadToJvm();
  ScopedJniLocalFrame local_frame(env);
  callback_ = callback;
  return WEBRTC_VIDEO_CODEC_SUCCESS;
}

int32_t MediaCodecVideoEncoder::Release() {
  if (!inited_) return WEBRTC_VIDEO_CODEC_SUCCESS;
  JNIEnv* env = AttachThreadToJvm();
  RTC_LOG_TAG(LS_INFO, kTag) << "EncoderRelease: Frames received: " << frames_received_
                             << ". Encoded: " << frames_encoded_
                             << ". Dropped: " << frames_dropped_media_encoder_;
  encode_task_.reset();
  if (weak_factory_) weak_factory_->Invalidate();
  weak_factory_.reset();
  ScopedJniLocalFrame local_frame(env);
  for (JavaGlobalRef<jobject>& buffer : input_buffers_) buffer.Reset();
  input_buffers_.clear();
  env->CallVoidMethod(j_media_codec_video_encoder_.obj(),
                      QOVIX_ENCODER_METHOD(release, "release", "()V"));
  if (CheckMediaCodecException(env)) {
    RTC_LOG_TAG(LS_ERROR, kTag) << "Exception in release.";
    ProcessHWError(false);
    return WEBRTC_VIDEO_CODEC_FAILURE;
  }
  inited_ = false;
  use_surface_ = false;
  RTC_LOG_TAG(LS_INFO, kTag) << "EncoderRelease done.";
  return WEBRTC_VIDEO_CODEC_SUCCESS;
}

bool MediaCodecVideoEncoder::ResetEncoder() {
  RTC_LOG_TAG(LS_ERROR, kTag) << "Reset";
  if (Release() != WEBRTC_VIDEO_CODEC_SUCCESS) {
    RTC_LOG_TAG(LS_ERROR, kTag) << "Releasing codec failed during reset.";
    return false;
  }
  if (InitEncodeInternal(width_, height_, 0, 0, false) != WEBRTC_VIDEO_CODEC_SUCCESS) {
    RTC_LOG_TAG(LS_ERROR, kTag) << "Initializing encoder failed during reset.";
    return false;
  }
  return true;
}

bool MediaCodecVideoEncoder::ProcessHWError(bool reset_if_fallback_unavailable) {
  RTC_LOG_TAG(LS_ERROR, kTag) << "ProcessHWError";
  const std::vector<SdpVideoFormat> software = InternalEncoderFactory().GetSupportedCodecs();
  for (const SdpVideoFormat& candidate : software) {
    if (cricket::IsSameCodec(candidate.name, candidate.parameters, format_.name,
                             format_.parameters)) {
      RTC_LOG_TAG(LS_ERROR, kTag) << "Fallback to SW encoder.";
      sw_fallback_required_ = true;
      return false;
    }
  }
  if (reset_if_fallback_unavailable) {
    RTC_LOG_TAG(LS_ERROR, kTag) << "Reset encoder.";
    return ResetEncoder();
  }
  return false;
}

int32_t MediaCodecVideoEncoder::ProcessHWErrorOnEncode() {
  ProcessHWError(true);
  return sw_fallback_required_ ? WEBRTC_VIDEO_CODEC_FALLBACK_SOFTWARE : WEBRTC_VIDEO_CODEC_FAILURE;
}

void MediaCodecVideoEncoder::PostPollTask(uint32_t delay_ms) {
  rtc::TaskQueue* queue = rtc::TaskQueue::Current();
  if (queue == nullptr || !encode_task_) return;
  queue->PostDelayed(std::unique_ptr<rtc::PostedTask>(encode_task_.release()), delay_ms);
}

int32_t MediaCodecVideoEncoder::Encode(const VideoFrame& frame,
                                       const CodecSpecificInfo* /*codec_specific_info*/,
                                       const std::vector<FrameType>* frame_types) {
  if (sw_fallback_required_) return WEBRTC_VIDEO_CODEC_FALLBACK_SOFTWARE;
  JNIEnv* env = AttachThreadToJvm();
  ScopedJniLocalFrame local_frame(env);
  const int64_t frame_input_time_ms = rtc::ClockNowMillis();
  if (!inited_) return WEBRTC_VIDEO_CODEC_NOT_INITIALISED;

  bool send_key_frame = false;
  if (codec_mode_ == kRealtimeVideo) {
    ++frames_received_since_last_key_;
    const int64_t now_ms = rtc::ClockNowMillis();
    if (last_frame_received_ms_ != -1 && now_ms - last_frame_received_ms_ > kFrameDiffThresholdMs) {
      // A long gap (the sender stalled): a key frame lets receivers recover,
      // unless one was just forced.
      if (frames_received_since_last_key_ > kMinKeyFrameInterval) {
        RTC_LOG_TAG(LS_INFO, kTag) << "Send key, frame diff: " << now_ms - last_frame_received_ms_;
        send_key_frame = true;
      }
      frames_received_since_last_key_ = 0;
    }
    last_frame_received_ms_ = now_ms;
  }

  frames_received_++;
  if (!DeliverPendingOutputs(env)) {
    if (!ProcessHWError(true)) {
      return sw_fallback_required_ ? WEBRTC_VIDEO_CODEC_FALLBACK_SOFTWARE
                                   : WEBRTC_VIDEO_CODEC_FAILURE;
    }
  }
  if (frames_encoded_ < 10) {
    RTC_LOG_TAG(LS_INFO, kTag) << "Encoder frame in # " << (frames_received_ - 1)
                               << ". TS: " << current_timestamp_us_ / 1000
                               << ". Q: " << input_frame_infos_.size() << ". Fps: " << last_set_fps_
                               << ". Kbps: " << last_set_bitrate_kbps_;
  }
  if (drop_next_input_frame_) {
    RTC_LOG_TAG(LS_WARNING, kTag) << "Encoder drop frame - failed callback.";
    drop_next_input_frame_ = false;
    current_timestamp_us_ += 1000000 / last_set_fps_;
    frames_dropped_media_encoder_++;
    return WEBRTC_VIDEO_CODEC_SUCCESS;
  }
  RTC_CHECK(frame_types != nullptr && frame_types->size() == 1) << "Unexpected stream count";

  if (input_frame_infos_.size() >= kMaxFramesInFlight) {
    RTC_LOG_TAG(LS_INFO, kTag) << "Already " << input_frame_infos_.size()
                               << " frames in the queue, dropping"
                               << ". TS: " << current_timestamp_us_ / 1000
                               << ". Fps: " << last_set_fps_
                               << ". Consecutive drops: " << consecutive_full_queue_frame_drops_;
    current_timestamp_us_ += 1000000 / last_set_fps_;
    consecutive_full_queue_frame_drops_++;
    if (consecutive_full_queue_frame_drops_ >= kMaxConsecutiveFullQueueDrops) {
      RTC_LOG_TAG(LS_ERROR, kTag) << "Encoder got stuck.";
      return ProcessHWErrorOnEncode();
    }
    frames_dropped_media_encoder_++;
    return WEBRTC_VIDEO_CODEC_SUCCESS;
  }
  consecutive_full_queue_frame_drops_ = 0;

  const VideoFrame input_frame(frame.video_frame_buffer(), frame.timestamp(),
                               frame.render_time_ms(), frame.rotation());
  if (!ReconfigureForFrame(input_frame)) {
    RTC_LOG_TAG(LS_ERROR, kTag) << "Failed to reconfigure encoder.";
    return WEBRTC_VIDEO_CODEC_FAILURE;
  }
  const bool key_frame = (*frame_types)[0] != kVideoFrameDelta || send_key_frame;

  int index = -1;
  if (!use_surface_) {
    index = env->CallIntMethod(j_media_codec_video_encoder_.obj(),
                               QOVIX_ENCODER_METHOD(dequeue_input, "dequeueInputBuffer", "()I"));
    if (CheckMediaCodecException(env)) {
      RTC_LOG_TAG(LS_ERROR, kTag) << "Exception in dequeu input buffer.";
      return ProcessHWErrorOnEncode();
    }
    if (index == -1) {
      RTC_LOG_TAG(LS_WARNING, kTag) << "Encoder drop frame - no input buffers available";
      if (frames_received_ > 1) {
        current_timestamp_us_ += 1000000 / last_set_fps_;
        frames_dropped_media_encoder_++;
      } else {
        // The codec is still making its buffers; this frame does not count.
        frames_received_ = 0;
      }
      return WEBRTC_VIDEO_CODEC_SUCCESS;
    }
    if (index < 0) return ProcessHWErrorOnEncode();
  }

  bool encoded;
  if (input_frame.video_frame_buffer()->type() != VideoFrameBuffer::Type::kNative) {
    encoded = EncodeBuffer(env, key_frame, input_frame, index);
  } else {
    JavaLocalRef<jobject> j_frame = NativeToJavaVideoFrame(env, frame);
    encoded = !j_frame.is_null() && EncodeFrame(env, key_frame, j_frame.obj(), index);
    if (!j_frame.is_null()) ReleaseJavaVideoFrame(env, j_frame.obj());
  }
  if (!encoded) {
    RTC_LOG_TAG(LS_ERROR, kTag) << "Failed encode frame with timestamp: "
                                << input_frame.timestamp();
    return ProcessHWErrorOnEncode();
  }

  input_frame_infos_.push_back({frame_input_time_ms, input_frame.timestamp(),
                                input_frame.render_time_ms(),
                                static_cast<int32_t>(input_frame.rotation())});
  last_input_timestamp_ms_ = current_timestamp_us_ / 1000;
  current_timestamp_us_ += 1000000 / last_set_fps_;

  PostPollTask(kMediaCodecPollMs);
  if (!DeliverPendingOutputs(env)) return ProcessHWErrorOnEncode();
  return WEBRTC_VIDEO_CODEC_SUCCESS;
}

bool MediaCodecVideoEncoder::ReconfigureForFrame(const VideoFrame& frame) {
  JNIEnv* env = AttachThreadToJvm();
  // Without an EGL context there is no input surface to draw a texture on: such a
  // frame is read back by Java and goes through the input byte buffers instead.
  const bool is_texture = has_egl_context_ && IsTextureBuffer(env, frame);
  const bool reconfigure_due_to_format = is_texture != use_surface_;
  const bool reconfigure_due_to_size = frame.width() != width_ || frame.height() != height_;
  if (reconfigure_due_to_format) {
    RTC_LOG_TAG(LS_INFO, kTag) << "Reconfigure encoder due to format change. "
                               << (use_surface_ ? "Reconfiguring to encode from byte buffer."
                                                : "Reconfiguring to encode from texture.");
    ReportStatistics(true);
  }
  if (reconfigure_due_to_size) {
    RTC_LOG_TAG(LS_WARNING, kTag) << "Reconfigure encoder due to frame resolution change from "
                                  << width_ << " x " << height_ << " to " << frame.width() << " x "
                                  << frame.height();
    ReportStatistics(true);
    width_ = frame.width();
    height_ = frame.height();
  }
  if (!reconfigure_due_to_format && !reconfigure_due_to_size) return true;
  Release();
  return InitEncodeInternal(width_, height_, 0, 0, is_texture) == WEBRTC_VIDEO_CODEC_SUCCESS;
}

bool MediaCodecVideoEncoder::IsTextureBuffer(JNIEnv* env, const VideoFrame& frame) {
  rtc::scoped_refptr<VideoFrameBuffer> buffer = frame.video_frame_buffer();
  if (buffer->type() != VideoFrameBuffer::Type::kNative) return false;
  auto* wrapped = static_cast<WrappedJavaBuffer*>(buffer.get());
  jclass clazz = MediaCodecEncoderClass(env);
  static std::atomic<jmethodID> is_texture{nullptr};
  const jboolean result = env->CallStaticBooleanMethod(
      clazz,
      LazyGetStaticMethodId(env, clazz, "isTextureBuffer", "(Lio/qovix/base/VideoFrame$Buffer;)Z",
                            &is_texture),
      wrapped->JavaBuffer());
  CHECK_EXCEPTION(env);
  return result == JNI_TRUE;
}

bool MediaCodecVideoEncoder::EncodeBuffer(JNIEnv* env, bool key_frame, const VideoFrame& frame,
                                          int input_buffer_index) {
  RTC_CHECK(!use_surface_);
  rtc::scoped_refptr<I420BufferInterface> i420 = frame.video_frame_buffer()->ToI420();
  if (!i420) {
    RTC_LOG_TAG(LS_ERROR, kTag) << "Frame without I420 pixels";
    return false;
  }
  if (!FillInputBuffer(env, input_buffer_index, i420->DataY(), i420->StrideY(), i420->DataU(),
                       i420->StrideU(), i420->DataV(), i420->StrideV())) {
    return false;
  }
  const jboolean encoded =
      env->CallBooleanMethod(j_media_codec_video_encoder_.obj(),
                             QOVIX_ENCODER_METHOD(encode_buffer, "encodeBuffer", "(ZIIJ)Z"),
                             static_cast<jboolean>(key_frame), input_buffer_index, yuv_size_,
                             static_cast<jlong>(current_timestamp_us_));
  if (CheckMediaCodecException(env)) {
    RTC_LOG_TAG(LS_ERROR, kTag) << "Exception in encode buffer.";
    ProcessHWError(true);
    return false;
  }
  return encoded == JNI_TRUE;
}

bool MediaCodecVideoEncoder::EncodeFrame(JNIEnv* env, bool key_frame, jobject j_frame,
                                         int input_buffer_index) {
  const jboolean encoded = env->CallBooleanMethod(
      j_media_codec_video_encoder_.obj(),
      QOVIX_ENCODER_METHOD(encode_frame, "encodeFrame", "(JZLio/qovix/base/VideoFrame;IJ)Z"),
      JlongFromPointer(this), static_cast<jboolean>(key_frame), j_frame, input_buffer_index,
      static_cast<jlong>(current_timestamp_us_));
  if (CheckMediaCodecException(env)) {
    RTC_LOG_TAG(LS_ERROR, kTag) << "Exception in encode frame.";
    ProcessHWError(true);
    return false;
  }
  return encoded == JNI_TRUE;
}

bool MediaCodecVideoEncoder::FillInputBuffer(JNIEnv* env, int input_index, const uint8_t* buffer_y,
                                             int stride_y, const uint8_t* buffer_u, int stride_u,
                                             const uint8_t* buffer_v, int stride_v) {
  // Java names the buffer: an index the codec never listed is refused.
  if (input_index < 0 || static_cast<size_t>(input_index) >= input_buffers_.size()) {
    RTC_LOG_TAG(LS_ERROR, kTag) << "No input buffer " << input_index;
    return false;
  }
  jobject j_input = input_buffers_[static_cast<size_t>(input_index)].obj();
  auto* yuv_buffer = static_cast<uint8_t*>(env->GetDirectBufferAddress(j_input));
  const jlong capacity = env->GetDirectBufferCapacity(j_input);
  if (CheckMediaCodecException(env)) {
    RTC_LOG_TAG(LS_ERROR, kTag) << "Exception in get direct buffer address.";
    ProcessHWError(true);
    return false;
  }
  if (yuv_buffer == nullptr || capacity < yuv_size_) {
    RTC_LOG_TAG(LS_ERROR, kTag) << "Indirect buffer?? or capacity " << capacity << " below "
                                << yuv_size_;
    return false;
  }
  if (buffer_y == nullptr || buffer_u == nullptr || buffer_v == nullptr ||
      libyuv::ConvertFromI420(buffer_y, stride_y, buffer_u, stride_u, buffer_v, stride_v,
                              yuv_buffer, width_, width_, height_, encoder_fourcc_) != 0) {
    RTC_LOG_TAG(LS_ERROR, kTag) << "ConvertFromI420 failed";
    return false;
  }
  return true;
}

int32_t MediaCodecVideoEncoder::SetRateAllocation(const VideoBitrateAllocation& allocation,
                                                  uint32_t frame_rate) {
  const uint32_t new_bit_rate = allocation.Sum() / 1000;
  if (sw_fallback_required_) return WEBRTC_VIDEO_CODEC_SUCCESS;
  frame_rate = std::min(frame_rate, kMaxRateAllocationFps);
  if (new_bit_rate == last_set_bitrate_kbps_ && frame_rate == last_set_fps_) {
    return WEBRTC_VIDEO_CODEC_SUCCESS;
  }
  JNIEnv* env = AttachThreadToJvm();
  ScopedJniLocalFrame local_frame(env);
  if (allocation.Sum() >= 1000) last_set_bitrate_kbps_ = new_bit_rate;
  if (frame_rate > 0) last_set_fps_ = frame_rate;
  const jboolean accepted = env->CallBooleanMethod(
      j_media_codec_video_encoder_.obj(), QOVIX_ENCODER_METHOD(set_rates, "setRates", "(II)Z"),
      static_cast<jint>(last_set_bitrate_kbps_), static_cast<jint>(last_set_fps_));
  if (CheckMediaCodecException(env) || !accepted) {
    ProcessHWError(true);
    return sw_fallback_required_ ? WEBRTC_VIDEO_CODEC_SUCCESS : WEBRTC_VIDEO_CODEC_FAILURE;
  }
  return WEBRTC_VIDEO_CODEC_SUCCESS;
}

ScalingSettings MediaCodecVideoEncoder::GetScalingSettings() const {
  if (!scale_) return ScalingSettings();
  const VideoCodecType type = codec_type();
  if (field_trial::IsEnabled(kCustomQpThresholdsTrial)) {
    const std::string value = FindFieldTrial(kCustomQpThresholdsTrial);
    RTC_LOG_TAG(LS_INFO, kTag) << "QP custom thresholds: " << value << " for codec " << type;
    unsigned low_vp8 = 0;
    unsigned high_vp8 = 0;
    unsigned low_h264 = 0;
    unsigned high_h264 = 0;
    if (sscanf(value.c_str(), "Enabled-%u,%u,%u,%u", &low_vp8, &high_vp8, &low_h264, &high_h264) ==
        4) {
      // Thresholds that cannot order themselves are ignored (with a line)
      // rather than ending the process: the defaults below still scale.
      const bool sane = high_vp8 > low_vp8 && low_vp8 > 0 && high_h264 > low_h264 && low_h264 > 0;
      if (!sane) {
        RTC_LOG_TAG(LS_ERROR, kTag) << "Ignoring custom QP thresholds " << value;
      } else if (type == kVideoCodecH264) {
        return ScalingSettings(static_cast<int32_t>(low_h264), static_cast<int32_t>(high_h264));
      } else if (type == kVideoCodecVP8) {
        return ScalingSettings(static_cast<int32_t>(low_vp8), static_cast<int32_t>(high_vp8));
      }
    }
  }
  switch (type) {
    case kVideoCodecH264:
      return ScalingSettings(24, 37);
    case kVideoCodecVP9:
      return ScalingSettings(96, 185);
    case kVideoCodecVP8:
      return ScalingSettings(29, 95);
    default:
      return ScalingSettings();
  }
}

}  // namespace jni
}  // namespace webrtc

QOVIX_JNI_EXPORT jlong JNICALL
Java_io_qovix_base_internal_video_MediaCodecVideoEncoder_nativeCreateEncoder(
    JNIEnv* env, jclass, jobject j_codec_info, jboolean has_egl_context) {
  webrtc::ScopedJniLocalFrame local_frame(env);
  const webrtc::SdpVideoFormat format = webrtc::jni::JavaToNativeVideoFormat(env, j_codec_info);
  auto* encoder = new webrtc::jni::MediaCodecVideoEncoder(env, format, has_egl_context == JNI_TRUE);
  return webrtc::JlongFromPointer<webrtc::VideoEncoder>(encoder);
}

QOVIX_JNI_EXPORT jboolean JNICALL
Java_io_qovix_base_internal_video_MediaCodecVideoEncoder_nativeFillInputBuffer(
    JNIEnv* env, jclass, jlong native_encoder, jint input_buffer, jobject j_buffer_y, jint stride_y,
    jobject j_buffer_u, jint stride_u, jobject j_buffer_v, jint stride_v) {
  auto* encoder = static_cast<webrtc::jni::MediaCodecVideoEncoder*>(
      webrtc::PointerFromJlong<webrtc::VideoEncoder>(native_encoder));
  // Java's planes are read for the configured size: each must hold its
  // rows at its stride, or nothing is read.
  const int64_t width = encoder->width();
  const int64_t height = encoder->height();
  auto plane = [env](jobject j_plane, int64_t stride, int64_t row, int64_t rows) {
    if (j_plane == nullptr || stride < row || rows <= 0)
      return static_cast<const uint8_t*>(nullptr);
    const jlong capacity = env->GetDirectBufferCapacity(j_plane);
    if (capacity < stride * (rows - 1) + row) return static_cast<const uint8_t*>(nullptr);
    return static_cast<const uint8_t*>(env->GetDirectBufferAddress(j_plane));
  };
  const uint8_t* y = plane(j_buffer_y, stride_y, width, height);
  const uint8_t* u = plane(j_buffer_u, stride_u, (width + 1) / 2, (height + 1) / 2);
  const uint8_t* v = plane(j_buffer_v, stride_v, (width + 1) / 2, (height + 1) / 2);
  return encoder->FillInputBuffer(env, input_buffer, y, stride_y, u, stride_u, v, stride_v)
             ? JNI_TRUE
             : JNI_FALSE;
}
