#include "media_engine2/webrtc/sdk/android/src/jni/video_encoder_wrapper.h"

#include <atomic>
#include <cstring>
#include <sstream>
#include <utility>

#include "absl/types/optional.h"
#include "media_engine2/webrtc/common_video/h264/h264_common.h"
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

constexpr char kEncoderClass[] = "io/qovix/base/internal/video/VideoEncoder";
constexpr char kSettingsClass[] = "io/qovix/base/internal/video/VideoEncoder$Settings";
constexpr char kEncodeInfoClass[] = "io/qovix/base/internal/video/VideoEncoder$EncodeInfo";
constexpr char kAllocationClass[] = "io/qovix/base/internal/video/VideoEncoder$BitrateAllocation";
constexpr char kWrapperClass[] = "io/qovix/base/internal/video/VideoEncoderWrapper";
constexpr char kStatus[] = "Lio/qovix/base/internal/video/VideoCodecStatus;";

std::atomic<jclass> g_encoder_class{nullptr};
std::atomic<jclass> g_settings_class{nullptr};
std::atomic<jclass> g_encode_info_class{nullptr};
std::atomic<jclass> g_allocation_class{nullptr};
std::atomic<jclass> g_wrapper_class{nullptr};
std::atomic<jmethodID> g_get_name{nullptr};
std::atomic<jmethodID> g_settings_ctor{nullptr};
std::atomic<jmethodID> g_create_callback{nullptr};
std::atomic<jmethodID> g_init_encode{nullptr};
std::atomic<jmethodID> g_release{nullptr};
std::atomic<jmethodID> g_encode_info_ctor{nullptr};
std::atomic<jmethodID> g_encode{nullptr};
std::atomic<jmethodID> g_set_channel{nullptr};
std::atomic<jmethodID> g_allocation_ctor{nullptr};
std::atomic<jmethodID> g_set_rates{nullptr};
std::atomic<jmethodID> g_get_scaling{nullptr};
std::atomic<jmethodID> g_scaling_on{nullptr};
std::atomic<jmethodID> g_scaling_low{nullptr};
std::atomic<jmethodID> g_scaling_high{nullptr};

jclass EncoderClass(JNIEnv* env) { return LazyGetClass(env, kEncoderClass, &g_encoder_class); }

std::string StatusSignature(const std::string& arguments) {
  return "(" + arguments + ")" + kStatus;
}

}  // namespace

void EncodedOutputBuilder::Reset(VideoCodecType codec_type) {
  codec_type_ = codec_type;
  gof_ = GofInfoVP9{};
  gof_index_ = 0;
  if (codec_type == kVideoCodecVP9) {
    // One frame per group: temporal layer 0, no up-switch, referencing the
    // previous picture.
    gof_.num_frames_in_gof = 1;
    gof_.temporal_idx[0] = 0;
    gof_.temporal_up_switch[0] = false;
    gof_.num_ref_pics[0] = 1;
    gof_.pid_diff[0][0] = 1;
  }
}

RtpFragmentationHeader EncodedOutputBuilder::BuildFragmentationHeader(const uint8_t* data,
                                                                      size_t length) {
  RtpFragmentationHeader header;
  if (codec_type_ != kVideoCodecH264) {
    header.allocate(1);
    header.fragmentationVectorSize = 1;
    header.fragmentationOffset[0] = 0;
    header.fragmentationLength[0] = static_cast<uint32_t>(length);
    return header;
  }
  h264_parser_.ParseBitstream(data, length);
  const std::vector<H264::NaluIndex> units = H264::FindNaluIndices(data, length);
  if (units.empty()) {
    RTC_LOG(LS_ERROR) << "Start code is not found!";
    std::ostringstream bytes;
    for (size_t i = 0; i < length && i < 6; ++i) bytes << (i == 0 ? "" : " ") << int{data[i]};
    RTC_LOG(LS_ERROR) << "Data:" << bytes.str();
    return header;
  }
  // The count field is 16 bits wide; a buffer cannot name more fragments.
  const size_t count = units.size() < 0xFFFF ? units.size() : 0xFFFF;
  header.allocate(count);
  header.fragmentationVectorSize = static_cast<uint16_t>(count);
  for (size_t i = 0; i < count; ++i) {
    header.fragmentationOffset[i] = static_cast<uint32_t>(units[i].payload_start_offset);
    header.fragmentationLength[i] = static_cast<uint32_t>(units[i].payload_size);
  }
  return header;
}

int32_t EncodedOutputBuilder::FindQp(const uint8_t* data, size_t length) {
  int qp = -1;
  bool parsed = false;
  switch (codec_type_) {
    case kVideoCodecVP8:
      parsed = parseVp8Qp(data, length, &qp);
      break;
    case kVideoCodecVP9:
      parsed = parseVp9Qp(data, length, &qp);
      break;
    case kVideoCodecH264:
      parsed = h264_parser_.GetLastSliceQp(&qp);
      break;
    default:
      break;
  }
  return parsed ? qp : -1;
}

CodecSpecificInfo EncodedOutputBuilder::BuildCodecSpecificInfo(const EncodedImage& image,
                                                               const char* codec_name) {
  CodecSpecificInfo info;
  info.codecType = codec_type_;
  info.codec_name = codec_name;
  if (codec_type_ == kVideoCodecVP8) {
    CodecSpecificInfoVP8& vp8 = info.codecSpecific.VP8;
    vp8.nonReference = false;
    vp8.simulcastIdx = 0;
    vp8.temporalIdx = kNoTemporalIdx;
    vp8.layerSync = false;
    vp8.keyIdx = -1;
  } else if (codec_type_ == kVideoCodecVP9) {
    CodecSpecificInfoVP9& vp9 = info.codecSpecific.VP9;
    const bool key = image.frame_type == kVideoFrameKey;
    if (key) gof_index_ = 0;
    vp9.first_frame_in_picture = true;
    vp9.inter_pic_predicted = !key;
    vp9.flexible_mode = false;
    vp9.ss_data_available = key;
    vp9.temporal_idx = kNoTemporalIdx;
    vp9.spatial_idx = kNoTemporalIdx;
    vp9.temporal_up_switch = true;
    vp9.inter_layer_predicted = false;
    const size_t frames = gof_.num_frames_in_gof == 0 ? 1 : gof_.num_frames_in_gof;
    vp9.gof_idx = static_cast<uint8_t>(gof_index_++ % frames);
    vp9.num_spatial_layers = 1;
    vp9.end_of_picture = true;
    vp9.spatial_layer_resolution_present = key;
    if (key) {
      vp9.width[0] = static_cast<uint16_t>(image.encoded_width);
      vp9.height[0] = static_cast<uint16_t>(image.encoded_height);
      vp9.gof = gof_;
    }
  }
  return info;
}

VideoEncoderWrapper::VideoEncoderWrapper(JNIEnv* env, jobject j_encoder)
    : j_encoder_(env, j_encoder) {
  // An array class is no application class: the system finds it directly.
  JavaLocalRef<jclass> int_array(env, env->FindClass("[I"));
  ClearPendingException(env, "FindClass([I)");
  int_array_class_ = JavaGlobalRef<jclass>(env, int_array.obj());
  jmethodID get_name = LazyGetMethodId(env, EncoderClass(env), "getImplementationName",
                                       "()Ljava/lang/String;", &g_get_name);
  JavaLocalRef<jstring> name(env, static_cast<jstring>(env->CallObjectMethod(j_encoder, get_name)));
  if (!ClearPendingException(env, "VideoEncoder.getImplementationName") && !name.is_null()) {
    implementation_name_ = JavaToStdString(env, name.obj());
  }
}

VideoEncoderWrapper::~VideoEncoderWrapper() = default;

int32_t VideoEncoderWrapper::InitEncode(const VideoCodec* codec_settings, int32_t number_of_cores,
                                        uint32_t /*max_payload_size*/) {
  number_of_cores_ = number_of_cores;
  if (codec_settings != nullptr) codec_settings_ = *codec_settings;
  return InitJavaEncoder(GetJniEnv());
}

int32_t VideoEncoderWrapper::InitJavaEncoder(JNIEnv* env) {
  RTC_LOG(LS_INFO) << "hwenc initEncode: " << codec_settings_.width << " x "
                   << codec_settings_.height << " @ " << codec_settings_.startBitrate
                   << " kbps. Fps: " << codec_settings_.maxFramerate;
  bool automatic_resize = true;
  int32_t key_frame_interval = 0;
  switch (codec_settings_.codecType) {
    case kVideoCodecVP8:
      automatic_resize = codec_settings_.VP8()->automaticResizeOn;
      key_frame_interval = codec_settings_.VP8()->keyFrameInterval;
      break;
    case kVideoCodecVP9:
      automatic_resize = codec_settings_.VP9()->automaticResizeOn;
      key_frame_interval = codec_settings_.VP9()->keyFrameInterval;
      break;
    case kVideoCodecH264:
      key_frame_interval = codec_settings_.H264()->keyFrameInterval;
      break;
    case kVideoCodecH265:
      key_frame_interval = codec_settings_.H265()->keyFrameInterval;
      break;
    default:
      break;
  }
  {
    rtc::ScopedMutexLock lock(&output_lock_);
    output_builder_.Reset(codec_settings_.codecType);
    output_codec_type_ = codec_settings_.codecType;
  }
  jclass settings_class = LazyGetClass(env, kSettingsClass, &g_settings_class);
  jmethodID settings_ctor =
      LazyGetMethodId(env, settings_class, "<init>", "(IIIIIIZI)V", &g_settings_ctor);
  JavaLocalRef<jobject> settings(
      env, env->NewObject(settings_class, settings_ctor, number_of_cores_,
                          static_cast<jint>(codec_settings_.width),
                          static_cast<jint>(codec_settings_.height),
                          static_cast<jint>(codec_settings_.startBitrate),
                          static_cast<jint>(codec_settings_.maxFramerate),
                          static_cast<jint>(codec_settings_.numberOfSimulcastStreams),
                          static_cast<jboolean>(automatic_resize), key_frame_interval));
  if (ClearPendingException(env, "VideoEncoder.Settings")) return WEBRTC_VIDEO_CODEC_FAILURE;
  jclass wrapper_class = LazyGetClass(env, kWrapperClass, &g_wrapper_class);
  jmethodID create_callback = LazyGetStaticMethodId(
      env, wrapper_class, "createEncoderCallback",
      "(J)Lio/qovix/base/internal/video/VideoEncoder$Callback;", &g_create_callback);
  JavaLocalRef<jobject> callback(
      env, env->CallStaticObjectMethod(wrapper_class, create_callback,
                                       JlongFromPointer<VideoEncoderWrapper>(this)));
  if (ClearPendingException(env, "createEncoderCallback")) return WEBRTC_VIDEO_CODEC_FAILURE;
  static const std::string kInitSignature = StatusSignature(
      "Lio/qovix/base/internal/video/VideoEncoder$Settings;"
      "Lio/qovix/base/internal/video/VideoEncoder$Callback;");
  jmethodID init_encode =
      LazyGetMethodId(env, EncoderClass(env), "initEncode", kInitSignature.c_str(), &g_init_encode);
  JavaLocalRef<jobject> j_status(
      env, env->CallObjectMethod(j_encoder_.obj(), init_encode, settings.obj(), callback.obj()));
  int32_t status = WEBRTC_VIDEO_CODEC_FAILURE;
  if (!ClearPendingException(env, "VideoEncoder.initEncode")) {
    status = JavaToNativeCodecStatus(env, j_status.obj());
  }
  RTC_LOG(LS_INFO) << "initEncode: " << status;
  if (status == WEBRTC_VIDEO_CODEC_SUCCESS) initialized_ = true;
  return status;
}

int32_t VideoEncoderWrapper::RegisterEncodeCompleteCallback(Callback* callback) {
  callback_ = callback;
  return WEBRTC_VIDEO_CODEC_SUCCESS;
}

int32_t VideoEncoderWrapper::Release() {
  JNIEnv* env = GetJniEnv();
  jmethodID release =
      LazyGetMethodId(env, EncoderClass(env), "release", StatusSignature("").c_str(), &g_release);
  JavaLocalRef<jobject> j_status(env, env->CallObjectMethod(j_encoder_.obj(), release));
  int32_t status = WEBRTC_VIDEO_CODEC_FAILURE;
  if (!ClearPendingException(env, "VideoEncoder.release")) {
    status = JavaToNativeCodecStatus(env, j_status.obj());
  }
  RTC_LOG(LS_INFO) << "release: " << status;
  {
    rtc::ScopedMutexLock lock(&pending_lock_);
    pending_frames_.clear();
  }
  initialized_ = false;
  return status;
}

int32_t VideoEncoderWrapper::Encode(const VideoFrame& frame,
                                    const CodecSpecificInfo* /*codec_specific_info*/,
                                    const std::vector<FrameType>* frame_types) {
  if (!initialized_) return WEBRTC_VIDEO_CODEC_FALLBACK_SOFTWARE;
  JNIEnv* env = GetJniEnv();
  const std::vector<FrameType> no_types;
  JavaLocalRef<jobjectArray> j_types =
      FrameTypesToJavaArray(env, frame_types != nullptr ? *frame_types : no_types);
  if (j_types.is_null()) return WEBRTC_VIDEO_CODEC_FAILURE;
  jclass info_class = LazyGetClass(env, kEncodeInfoClass, &g_encode_info_class);
  jmethodID info_ctor = LazyGetMethodId(env, info_class, "<init>",
                                        "([Lio/qovix/base/internal/video/EncodedImage$FrameType;)V",
                                        &g_encode_info_ctor);
  JavaLocalRef<jobject> j_info(env, env->NewObject(info_class, info_ctor, j_types.obj()));
  if (ClearPendingException(env, "VideoEncoder.EncodeInfo")) return WEBRTC_VIDEO_CODEC_FAILURE;
  {
    rtc::ScopedMutexLock lock(&pending_lock_);
    if (pending_frames_.size() >= kMaxPendingFrames) {
      RTC_LOG(LS_WARNING) << "Java encoder holds " << pending_frames_.size()
                          << " frames; dropping the oldest record ("
                          << pending_frames_.front().capture_time_ns << ")";
      pending_frames_.pop_front();
    }
    pending_frames_.push_back({frame.timestamp_us() * 1000, frame.timestamp()});
  }
  JavaLocalRef<jobject> j_frame = NativeToJavaVideoFrame(env, frame);
  if (j_frame.is_null()) return WEBRTC_VIDEO_CODEC_FAILURE;
  JavaLocalRef<jobject> j_metadata = NativeToJavaCodecMetadata(env, frame.metadata());
  static const std::string kEncodeSignature = StatusSignature(
      "Lio/qovix/base/VideoFrame;"
      "Lio/qovix/base/internal/video/VideoEncoder$EncodeInfo;"
      "Lio/qovix/base/internal/video/CodecSpecificInfo;");
  jmethodID encode =
      LazyGetMethodId(env, EncoderClass(env), "encode", kEncodeSignature.c_str(), &g_encode);
  JavaLocalRef<jobject> j_status(env, env->CallObjectMethod(j_encoder_.obj(), encode, j_frame.obj(),
                                                            j_info.obj(), j_metadata.obj()));
  const bool failed = ClearPendingException(env, "VideoEncoder.encode");
  ReleaseJavaVideoFrame(env, j_frame.obj());
  if (failed) return WEBRTC_VIDEO_CODEC_FAILURE;
  return HandleJavaStatus(env, j_status.obj(), "encode");
}

int32_t VideoEncoderWrapper::SetChannelParameters(uint32_t packet_loss, int64_t rtt_ms) {
  JNIEnv* env = GetJniEnv();
  jmethodID method = LazyGetMethodId(env, EncoderClass(env), "setChannelParameters",
                                     StatusSignature("SJ").c_str(), &g_set_channel);
  JavaLocalRef<jobject> j_status(
      env, env->CallObjectMethod(j_encoder_.obj(), method, static_cast<jshort>(packet_loss),
                                 static_cast<jlong>(rtt_ms)));
  if (ClearPendingException(env, "VideoEncoder.setChannelParameters")) {
    return WEBRTC_VIDEO_CODEC_FAILURE;
  }
  return HandleJavaStatus(env, j_status.obj(), "setChannelParameters");
}

JavaLocalRef<jobject> VideoEncoderWrapper::NativeToJavaBitrateAllocation(
    JNIEnv* env, const VideoBitrateAllocation& allocation) {
  JavaLocalRef<jobjectArray> outer(
      env, env->NewObjectArray(kMaxSpatialLayers, int_array_class_.obj(), nullptr));
  if (ClearPendingException(env, "BitrateAllocation array") || outer.is_null()) {
    return JavaLocalRef<jobject>();
  }
  for (size_t spatial = 0; spatial < kMaxSpatialLayers; ++spatial) {
    jint rates[kMaxTemporalStreams];
    for (size_t temporal = 0; temporal < kMaxTemporalStreams; ++temporal) {
      rates[temporal] = static_cast<jint>(allocation.LayerBitrate(spatial, temporal));
    }
    JavaLocalRef<jintArray> inner(env, env->NewIntArray(kMaxTemporalStreams));
    if (ClearPendingException(env, "BitrateAllocation row") || inner.is_null()) {
      return JavaLocalRef<jobject>();
    }
    env->SetIntArrayRegion(inner.obj(), 0, kMaxTemporalStreams, rates);
    env->SetObjectArrayElement(outer.obj(), static_cast<jsize>(spatial), inner.obj());
  }
  jclass clazz = LazyGetClass(env, kAllocationClass, &g_allocation_class);
  jmethodID ctor = LazyGetMethodId(env, clazz, "<init>", "([[I)V", &g_allocation_ctor);
  JavaLocalRef<jobject> j_allocation(env, env->NewObject(clazz, ctor, outer.obj()));
  if (ClearPendingException(env, "VideoEncoder.BitrateAllocation")) return JavaLocalRef<jobject>();
  return j_allocation;
}

int32_t VideoEncoderWrapper::SetRateAllocation(const VideoBitrateAllocation& allocation,
                                               uint32_t framerate) {
  JNIEnv* env = GetJniEnv();
  JavaLocalRef<jobject> j_allocation = NativeToJavaBitrateAllocation(env, allocation);
  if (j_allocation.is_null()) return WEBRTC_VIDEO_CODEC_FAILURE;
  static const std::string kSignature =
      StatusSignature("Lio/qovix/base/internal/video/VideoEncoder$BitrateAllocation;I");
  jmethodID method = LazyGetMethodId(env, EncoderClass(env), "setRateAllocation",
                                     kSignature.c_str(), &g_set_rates);
  JavaLocalRef<jobject> j_status(env,
                                 env->CallObjectMethod(j_encoder_.obj(), method, j_allocation.obj(),
                                                       static_cast<jint>(framerate)));
  if (ClearPendingException(env, "VideoEncoder.setRateAllocation")) {
    return WEBRTC_VIDEO_CODEC_FAILURE;
  }
  return HandleJavaStatus(env, j_status.obj(), "setRateAllocation");
}

ScalingSettings VideoEncoderWrapper::GetScalingSettings() const {
  JNIEnv* env = GetJniEnv();
  jmethodID get_scaling = LazyGetMethodId(
      env, EncoderClass(env), "getScalingSettings",
      "()Lio/qovix/base/internal/video/VideoEncoder$ScalingSettings;", &g_get_scaling);
  JavaLocalRef<jobject> j_settings(env, env->CallObjectMethod(j_encoder_.obj(), get_scaling));
  if (ClearPendingException(env, "VideoEncoder.getScalingSettings") || j_settings.is_null()) {
    return ScalingSettings();
  }
  jclass wrapper_class = LazyGetClass(env, kWrapperClass, &g_wrapper_class);
  constexpr char kScalingArg[] = "(Lio/qovix/base/internal/video/VideoEncoder$ScalingSettings;)";
  jmethodID on_method =
      LazyGetStaticMethodId(env, wrapper_class, "getScalingSettingsOn",
                            (std::string(kScalingArg) + "Z").c_str(), &g_scaling_on);
  const jboolean on = env->CallStaticBooleanMethod(wrapper_class, on_method, j_settings.obj());
  if (ClearPendingException(env, "getScalingSettingsOn") || on != JNI_TRUE) {
    return ScalingSettings();
  }
  const std::string integer_signature = std::string(kScalingArg) + "Ljava/lang/Integer;";
  jmethodID low_method = LazyGetStaticMethodId(env, wrapper_class, "getScalingSettingsLow",
                                               integer_signature.c_str(), &g_scaling_low);
  jmethodID high_method = LazyGetStaticMethodId(env, wrapper_class, "getScalingSettingsHigh",
                                                integer_signature.c_str(), &g_scaling_high);
  JavaLocalRef<jobject> j_low(
      env, env->CallStaticObjectMethod(wrapper_class, low_method, j_settings.obj()));
  if (ClearPendingException(env, "getScalingSettingsLow")) return ScalingSettings();
  JavaLocalRef<jobject> j_high(
      env, env->CallStaticObjectMethod(wrapper_class, high_method, j_settings.obj()));
  if (ClearPendingException(env, "getScalingSettingsHigh")) return ScalingSettings();
  const absl::optional<int32_t> low = JavaIntegerToOptionalInt(env, j_low.obj());
  const absl::optional<int32_t> high = JavaIntegerToOptionalInt(env, j_high.obj());
  if (low && high) return ScalingSettings(*low, *high);
  switch (codec_settings_.codecType) {
    case kVideoCodecVP8:
      return ScalingSettings(low.value_or(29), high.value_or(95));
    case kVideoCodecVP9:
      return ScalingSettings(96, 185);
    case kVideoCodecH264:
      return ScalingSettings(low.value_or(24), high.value_or(37));
    default:
      return ScalingSettings();
  }
}

const char* VideoEncoderWrapper::GetImplementationName() const {
  return implementation_name_.c_str();
}

size_t VideoEncoderWrapper::PendingFramesForTesting() {
  rtc::ScopedMutexLock lock(&pending_lock_);
  return pending_frames_.size();
}

void VideoEncoderWrapper::OnEncodedFrame(JNIEnv* env, jobject j_buffer, int32_t encoded_width,
                                         int32_t encoded_height, int64_t capture_time_ns,
                                         int32_t frame_type, int32_t rotation, bool complete_frame,
                                         jobject j_qp, jobject j_codec_info) {
  // One copy out of the Java buffer; nothing later touches the Java memory.
  std::vector<uint8_t> copy;
  if (j_buffer != nullptr) {
    const auto* data = static_cast<const uint8_t*>(env->GetDirectBufferAddress(j_buffer));
    const jlong capacity = env->GetDirectBufferCapacity(j_buffer);
    if (data != nullptr && capacity > 0) copy.assign(data, data + capacity);
  }
  const absl::optional<int32_t> java_qp = JavaIntegerToOptionalInt(env, j_qp);
  std::vector<uint8_t> metadata = JavaToNativeCodecMetadata(env, j_codec_info);

  PendingFrameInfo info;
  {
    rtc::ScopedMutexLock lock(&pending_lock_);
    // Inputs the Java encoder dropped leave older records behind.
    while (!pending_frames_.empty() && pending_frames_.front().capture_time_ns < capture_time_ns) {
      pending_frames_.pop_front();
    }
    if (pending_frames_.empty() || pending_frames_.front().capture_time_ns != capture_time_ns) {
      RTC_LOG(LS_WARNING) << "Java encoder produced an unexpected frame with timestamp: "
                          << capture_time_ns;
      return;
    }
    info = pending_frames_.front();
    pending_frames_.pop_front();
  }

  EncodedImage image(copy.data(), copy.size(), copy.size());
  image.encoded_width = static_cast<uint32_t>(encoded_width);
  image.encoded_height = static_cast<uint32_t>(encoded_height);
  image.rtp_timestamp = info.rtp_timestamp;
  image.capture_time_ms = capture_time_ns / 1000000;
  image.frame_type = static_cast<FrameType>(frame_type);
  image.rotation = static_cast<VideoRotation>(rotation);
  image.complete_frame = complete_frame;
  RtpFragmentationHeader header;
  CodecSpecificInfo codec_info;
  {
    rtc::ScopedMutexLock lock(&output_lock_);
    header = output_builder_.BuildFragmentationHeader(copy.data(), copy.size());
    image.qp_ = java_qp ? *java_qp : output_builder_.FindQp(copy.data(), copy.size());
    codec_info = output_builder_.BuildCodecSpecificInfo(image, implementation_name_.c_str());
  }
  codec_info.metadata = std::move(metadata);
  if (callback_ != nullptr) callback_->OnEncodedFrame(image, &codec_info, &header);
}

int32_t VideoEncoderWrapper::HandleJavaStatus(JNIEnv* env, jobject j_status, const char* method) {
  const int32_t value = JavaToNativeCodecStatus(env, j_status);
  if (value >= 0) return value;
  RTC_LOG(LS_WARNING) << method << ": " << value;
  if (value == WEBRTC_VIDEO_CODEC_FALLBACK_SOFTWARE ||
      value == WEBRTC_VIDEO_CODEC_NOT_INITIALISED) {
    RTC_LOG(LS_WARNING) << "Java encoder requested software fallback.";
    return WEBRTC_VIDEO_CODEC_FALLBACK_SOFTWARE;
  }
  if (Release() == WEBRTC_VIDEO_CODEC_SUCCESS &&
      InitJavaEncoder(env) == WEBRTC_VIDEO_CODEC_SUCCESS) {
    RTC_LOG(LS_WARNING) << "Reset Java encoder.";
    return WEBRTC_VIDEO_CODEC_FAILURE;
  }
  RTC_LOG(LS_WARNING) << "Unable to reset Java encoder.";
  return WEBRTC_VIDEO_CODEC_FALLBACK_SOFTWARE;
}

}  // namespace jni
}  // namespace webrtc

void JNICALL Java_io_qovix_base_internal_video_VideoEncoderWrapper_nativeOnEncodedFrame(
    JNIEnv* env, jclass, jlong j_encoder, jobject j_buffer, jint encoded_width, jint encoded_height,
    jlong capture_time_ns, jint frame_type, jint rotation, jboolean complete_frame, jobject j_qp,
    jobject j_codec_info) {
  auto* encoder = webrtc::PointerFromJlong<webrtc::jni::VideoEncoderWrapper>(j_encoder);
  if (encoder == nullptr) return;
  encoder->OnEncodedFrame(env, j_buffer, encoded_width, encoded_height, capture_time_ns, frame_type,
                          rotation, complete_frame == JNI_TRUE, j_qp, j_codec_info);
}
