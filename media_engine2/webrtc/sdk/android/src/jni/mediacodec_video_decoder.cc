#include "media_engine2/webrtc/sdk/android/src/jni/mediacodec_video_decoder.h"

#include <string>

#include "media_engine2/webrtc/modules/video_coding/include/video_codec_interface.h"
#include "media_engine2/webrtc/modules/video_coding/utility/vp8_header_parser.h"
#include "media_engine2/webrtc/rtc_base/checks.h"
#include "media_engine2/webrtc/rtc_base/location.h"
#include "media_engine2/webrtc/rtc_base/logging.h"
#include "media_engine2/webrtc/rtc_base/time_utils.h"
#include "media_engine2/webrtc/sdk/android/native_api/jni/class_loader.h"
#include "media_engine2/webrtc/sdk/android/native_api/jni/java_types.h"
#include "media_engine2/webrtc/sdk/android/native_api/jni/jvm.h"
#include "media_engine2/webrtc/sdk/android/src/jni/mediacodec_common.h"
#include "media_engine2/webrtc/sdk/android/src/jni/video_frame_jni.h"

namespace webrtc {
namespace jni {

namespace {

constexpr char kTag[] = "MediaCodecVideoDecoder";
constexpr char kDecoderClass[] = "io/qovix/base/internal/video/MediaCodecVideoDecoder";
constexpr char kCodecTypeClass[] =
    "io/qovix/base/internal/video/MediaCodecVideoDecoder$VideoCodecType";
constexpr char kOutputClass[] =
    "io/qovix/base/internal/video/MediaCodecVideoDecoder$DecodedOutputBuffer";
constexpr char kTextureOutputClass[] =
    "io/qovix/base/internal/video/MediaCodecVideoDecoder$DecodedTextureBuffer";
constexpr int kMediaCodecPollMs = 10;
constexpr int kMaxPendingDrainMs = 1000;
constexpr int kStatisticsIntervalMs = 3000;

std::atomic<jclass> g_decoder_class{nullptr};
std::atomic<jclass> g_codec_type_class{nullptr};
std::atomic<jclass> g_output_class{nullptr};
std::atomic<jclass> g_texture_output_class{nullptr};

#define QOVIX_DECODER_METHOD(cell, name, signature)                                       \
  [env]() {                                                                               \
    static std::atomic<jmethodID> cell{nullptr};                                          \
    return LazyGetMethodId(env, LazyGetClass(env, kDecoderClass, &g_decoder_class), name, \
                           signature, &cell);                                             \
  }()
#define QOVIX_OUTPUT_METHOD(name, signature)                                                       \
  [env]() {                                                                                        \
    static std::atomic<jmethodID> cell{nullptr};                                                   \
    return LazyGetMethodId(env, LazyGetClass(env, kOutputClass, &g_output_class), name, signature, \
                           &cell);                                                                 \
  }()

#define QOVIX_TEXTURE_OUTPUT_METHOD(name, signature)                                             \
  [env]() {                                                                                      \
    static std::atomic<jmethodID> cell{nullptr};                                                 \
    return LazyGetMethodId(env, LazyGetClass(env, kTextureOutputClass, &g_texture_output_class), \
                           name, signature, &cell);                                              \
  }()

int CallIntGetter(JNIEnv* env, jobject obj, jmethodID method) {
  const jint value = env->CallIntMethod(obj, method);
  CHECK_EXCEPTION(env);
  return value;
}

int64_t CallLongGetter(JNIEnv* env, jobject obj, jmethodID method) {
  const jlong value = env->CallLongMethod(obj, method);
  CHECK_EXCEPTION(env);
  return value;
}

}  // namespace

MediaCodecVideoDecoder::MediaCodecVideoDecoder(JNIEnv* env, VideoCodecType codec_type,
                                               bool use_surface)
    : codec_type_(codec_type), use_surface_(use_surface), codec_thread_(rtc::Thread::Create()) {
  jclass clazz = LazyGetClass(env, kDecoderClass, &g_decoder_class);
  static std::atomic<jmethodID> ctor{nullptr};
  JavaLocalRef<jobject> j_decoder(
      env, env->NewObject(clazz, LazyGetMethodId(env, clazz, "<init>", "()V", &ctor)));
  CHECK_EXCEPTION(env);
  j_media_codec_video_decoder_ = JavaGlobalRef<jobject>(env, j_decoder.obj());
  codec_thread_->SetName("MediaCodecVideoDecoder", nullptr);
  RTC_CHECK(codec_thread_->Start()) << "Failed to start MediaCodecVideoDecoder";
  RTC_LOG_TAG(LS_INFO, kTag) << "MediaCodecVideoDecoder ctor. Use surface: " << use_surface;
  codec_ = VideoCodec();
  if (rtc::Thread* current = rtc::Thread::Current()) current->SetAllowBlockingCalls(true);
}

MediaCodecVideoDecoder::~MediaCodecVideoDecoder() {
  // Nothing may call back once the object goes.
  Release();
  JNIEnv* env = AttachThreadToJvm();
  for (JavaGlobalRef<jobject>& buffer : input_buffers_) buffer.Reset();
  input_buffers_.clear();
  j_media_codec_video_decoder_.Reset();
  (void)env;
  // A thread that ends attached would hold up the VM's exit.
  codec_thread_->Invoke<void>(RTC_FROM_HERE, [] { DetachThreadFromJvm(); });
  codec_thread_->Stop();
}

void MediaCodecVideoDecoder::CheckOnCodecThread() const {
  RTC_CHECK(codec_thread_->IsCurrent()) << "Running on wrong thread!";
}

int32_t MediaCodecVideoDecoder::InitDecode(const VideoCodec* inst, int32_t /*number_of_cores*/) {
  RTC_LOG_TAG(LS_INFO, kTag) << "InitDecode.";
  if (inst == nullptr) {
    RTC_LOG_TAG(LS_ERROR, kTag) << "NULL VideoCodec instance";
    return WEBRTC_VIDEO_CODEC_BAD_PARAMETER;
  }
  RTC_CHECK(inst->codecType == codec_type_)
      << "Unsupported codec " << inst->codecType << " for " << codec_type_;
  if (sw_fallback_required_) {
    RTC_LOG_TAG(LS_ERROR, kTag) << "InitDecode() - fallback to SW decoder";
    return WEBRTC_VIDEO_CODEC_SUCCESS;
  }
  if (inst != &codec_) codec_ = *inst;
  if (codec_.maxFramerate == 0) codec_.maxFramerate = 30;
  return codec_thread_->Invoke<int32_t>(RTC_FROM_HERE,
                                        [this] { return InitDecodeOnCodecThread(); });
}

void MediaCodecVideoDecoder::ResetCounters() {
  key_frame_required_ = true;
  frames_received_ = 0;
  frames_decoded_ = 0;
  frame_log_limit_ = 10;
  start_time_ms_ = rtc::ClockNowMillis();
  current_frames_ = 0;
  current_bytes_ = 0;
  current_decoding_time_ms_ = 0;
  current_delay_time_ms_ = 0;
  pending_frame_qps_.clear();
}

int32_t MediaCodecVideoDecoder::InitDecodeOnCodecThread() {
  CheckOnCodecThread();
  JNIEnv* env = AttachThreadToJvm();
  ScopedJniLocalFrame local_frame(env);
  RTC_LOG_TAG(LS_INFO, kTag) << "InitDecodeOnCodecThread Type: " << codec_type_ << ". "
                             << codec_.width << " x " << codec_.height
                             << ". Fps: " << codec_.maxFramerate;
  const int32_t release = DecoderReleaseOnCodecThread();
  if (release < 0) {
    RTC_LOG_TAG(LS_ERROR, kTag) << "Release failure: " << release << " - fallback to SW codec";
    sw_fallback_required_ = true;
    return WEBRTC_VIDEO_CODEC_FAILURE;
  }
  ResetCounters();

  jclass type_class = LazyGetClass(env, kCodecTypeClass, &g_codec_type_class);
  static std::atomic<jmethodID> from_index{nullptr};
  JavaLocalRef<jobject> j_type(
      env,
      MediaCodecTypeOf(env, type_class,
                       "(I)Lio/qovix/base/internal/video/MediaCodecVideoDecoder$VideoCodecType;",
                       &from_index, static_cast<int>(codec_type_)));
  CHECK_EXCEPTION(env);
  const jboolean success = env->CallBooleanMethod(
      j_media_codec_video_decoder_.obj(),
      QOVIX_DECODER_METHOD(init_decode, "initDecode",
                           "(Lio/qovix/base/internal/video/MediaCodecVideoDecoder$VideoCodecType;"
                           "II)Z"),
      j_type.obj(), static_cast<jint>(codec_.width), static_cast<jint>(codec_.height));
  if (CheckMediaCodecException(env) || !success) {
    RTC_LOG_TAG(LS_ERROR, kTag) << "Codec initialization error - fallback to SW codec.";
    sw_fallback_required_ = true;
    return WEBRTC_VIDEO_CODEC_FAILURE;
  }
  inited_ = true;
  switch (codec_type_) {
    case kVideoCodecVP8:
    case kVideoCodecVP9:
      max_pending_frames_ = 1;
      break;
    case kVideoCodecH264:
      max_pending_frames_ = 4;
      break;
    default:
      max_pending_frames_ = 0;
  }
  RTC_LOG_TAG(LS_INFO, kTag) << "Maximum amount of pending frames: " << max_pending_frames_;

  JavaLocalRef<jobjectArray> j_inputs(
      env, static_cast<jobjectArray>(env->CallObjectMethod(
               j_media_codec_video_decoder_.obj(),
               QOVIX_DECODER_METHOD(get_inputs, "getInputBuffers", "()[Ljava/nio/ByteBuffer;"))));
  CHECK_EXCEPTION(env) << "Error during JavaToNativeVector";
  input_buffers_.clear();
  if (!j_inputs.is_null()) {
    const jsize count = env->GetArrayLength(j_inputs.obj());
    for (jsize i = 0; i < count; ++i) {
      JavaLocalRef<jobject> element(env, env->GetObjectArrayElement(j_inputs.obj(), i));
      CHECK_EXCEPTION(env) << "Error during JavaToNativeVector";
      input_buffers_.emplace_back(env, element.obj());
    }
  }
  codec_thread_->PostDelayed(RTC_FROM_HERE, kMediaCodecPollMs, this);
  return WEBRTC_VIDEO_CODEC_SUCCESS;
}

int32_t MediaCodecVideoDecoder::ResetDecodeOnCodecThread() {
  CheckOnCodecThread();
  JNIEnv* env = AttachThreadToJvm();
  ScopedJniLocalFrame local_frame(env);
  RTC_LOG_TAG(LS_INFO, kTag) << "ResetDecodeOnCodecThread Type: " << codec_type_ << ". "
                             << codec_.width << " x " << codec_.height;
  RTC_LOG_TAG(LS_INFO, kTag) << "  Frames received: " << frames_received_
                             << ". Frames decoded: " << frames_decoded_;
  inited_ = false;
  codec_thread_->Clear(this);
  ResetCounters();
  env->CallVoidMethod(j_media_codec_video_decoder_.obj(),
                      QOVIX_DECODER_METHOD(reset, "reset", "(II)V"),
                      static_cast<jint>(codec_.width), static_cast<jint>(codec_.height));
  if (CheckMediaCodecException(env)) {
    RTC_LOG_TAG(LS_ERROR, kTag) << "Soft reset error - fallback to SW codec.";
    sw_fallback_required_ = true;
    return WEBRTC_VIDEO_CODEC_FAILURE;
  }
  inited_ = true;
  codec_thread_->PostDelayed(RTC_FROM_HERE, kMediaCodecPollMs, this);
  return WEBRTC_VIDEO_CODEC_SUCCESS;
}

int32_t MediaCodecVideoDecoder::Release() {
  RTC_LOG_TAG(LS_INFO, kTag) << "DecoderRelease request";
  return codec_thread_->Invoke<int32_t>(RTC_FROM_HERE,
                                        [this] { return DecoderReleaseOnCodecThread(); });
}

int32_t MediaCodecVideoDecoder::DecoderReleaseOnCodecThread() {
  if (!inited_) return WEBRTC_VIDEO_CODEC_SUCCESS;
  CheckOnCodecThread();
  JNIEnv* env = AttachThreadToJvm();
  RTC_LOG_TAG(LS_INFO, kTag) << "DecoderReleaseOnCodecThread: Frames received: " << frames_received_
                             << ". Frames decoded: " << frames_decoded_;
  ScopedJniLocalFrame local_frame(env);
  for (JavaGlobalRef<jobject>& buffer : input_buffers_) buffer.Reset();
  input_buffers_.clear();
  env->CallVoidMethod(j_media_codec_video_decoder_.obj(),
                      QOVIX_DECODER_METHOD(release, "release", "()V"));
  inited_ = false;
  codec_thread_->Clear(this);
  if (CheckMediaCodecException(env)) {
    RTC_LOG_TAG(LS_ERROR, kTag) << "Decoder release exception";
    return WEBRTC_VIDEO_CODEC_FAILURE;
  }
  RTC_LOG_TAG(LS_INFO, kTag) << "DecoderReleaseOnCodecThread done";
  return WEBRTC_VIDEO_CODEC_SUCCESS;
}

int32_t MediaCodecVideoDecoder::ProcessHWError() {
  CheckOnCodecThread();
  if (DecoderReleaseOnCodecThread() < 0) {
    RTC_LOG_TAG(LS_ERROR, kTag) << "ProcessHWError: Release failure";
  }
  if (codec_type_ == kVideoCodecH264) {
    // A fresh H.264 codec goes on from the next key frame.
    const int32_t status = InitDecodeOnCodecThread();
    RTC_LOG_TAG(LS_ERROR, kTag) << "Reset H.264 codec done. Status: " << status;
    return status == WEBRTC_VIDEO_CODEC_SUCCESS ? WEBRTC_VIDEO_CODEC_FAILURE
                                                : WEBRTC_VIDEO_CODEC_FALLBACK_SOFTWARE;
  }
  sw_fallback_required_ = true;
  RTC_LOG_TAG(LS_ERROR, kTag) << "Return WEBRTC_VIDEO_CODEC_FALLBACK_SOFTWARE";
  return WEBRTC_VIDEO_CODEC_FALLBACK_SOFTWARE;
}

int32_t MediaCodecVideoDecoder::Decode(const EncodedImage& input_image, bool /*missing_frames*/,
                                       const CodecSpecificInfo* /*codec_specific_info*/,
                                       int64_t /*render_time_ms*/) {
  if (sw_fallback_required_) {
    RTC_LOG_TAG(LS_ERROR, kTag) << "Decode() - fallback to SW codec";
    return WEBRTC_VIDEO_CODEC_FALLBACK_SOFTWARE;
  }
  if (callback_ == nullptr) {
    RTC_LOG_TAG(LS_ERROR, kTag) << "Decode() - callback_ is NULL";
    return WEBRTC_VIDEO_CODEC_NOT_INITIALISED;
  }
  if (input_image.buffer == nullptr && input_image._length > 0) {
    RTC_LOG_TAG(LS_ERROR, kTag) << "Decode() - inputImage is incorrect";
    return WEBRTC_VIDEO_CODEC_BAD_PARAMETER;
  }
  if (!inited_) {
    RTC_LOG_TAG(LS_ERROR, kTag) << "Decode() - decoder is not initialized";
    return WEBRTC_VIDEO_CODEC_NOT_INITIALISED;
  }
  if (input_image.encoded_width != 0 && input_image.encoded_height != 0 &&
      (input_image.encoded_width != codec_.width || input_image.encoded_height != codec_.height)) {
    RTC_LOG_TAG(LS_WARNING, kTag) << "Input resolution changed from " << codec_.width << " x "
                                  << codec_.height << " to " << input_image.encoded_width << " x "
                                  << input_image.encoded_height;
    codec_.width = static_cast<uint16_t>(input_image.encoded_width);
    codec_.height = static_cast<uint16_t>(input_image.encoded_height);
    int32_t status;
    if (use_surface_ && (codec_type_ == kVideoCodecVP8 || codec_type_ == kVideoCodecH264)) {
      status = codec_thread_->Invoke<int32_t>(RTC_FROM_HERE,
                                              [this] { return ResetDecodeOnCodecThread(); });
    } else {
      status = InitDecode(&codec_, 1);
    }
    if (status < 0) {
      RTC_LOG_TAG(LS_ERROR, kTag) << "InitDecode failure: " << status << " - fallback to SW codec";
      sw_fallback_required_ = true;
      return WEBRTC_VIDEO_CODEC_FALLBACK_SOFTWARE;
    }
  }
  if (key_frame_required_) {
    if (input_image.frame_type != kVideoFrameKey) {
      RTC_LOG_TAG(LS_ERROR, kTag) << "Decode() - key frame is required";
      return WEBRTC_VIDEO_CODEC_FAILURE;
    }
    if (!input_image.complete_frame) {
      RTC_LOG_TAG(LS_ERROR, kTag) << "Decode() - complete frame is required";
      return WEBRTC_VIDEO_CODEC_FAILURE;
    }
    key_frame_required_ = false;
  }
  if (input_image._length == 0) return WEBRTC_VIDEO_CODEC_FAILURE;
  return codec_thread_->Invoke<int32_t>(RTC_FROM_HERE, [this, input_image] {
    return DecodeImageOnCodecThread(AttachThreadToJvm(), input_image);
  });
}

int32_t MediaCodecVideoDecoder::DecodeImageOnCodecThread(JNIEnv* env, const EncodedImage& image) {
  CheckOnCodecThread();
  ScopedJniLocalFrame local_frame(env);
  if (codec_type_ == kVideoCodecH264 && frames_received_ > frames_decoded_ + max_pending_frames_) {
    RTC_LOG_TAG(LS_WARNING, kTag) << "Decoder is too far behind. Try to drain. Received: "
                                  << frames_received_ << ". Decoded: " << frames_decoded_;
    RaiseFrameLogLimit();
  }
  const int64_t drain_start = rtc::ClockNowMillis();
  while (frames_received_ > frames_decoded_ + max_pending_frames_ &&
         rtc::ClockNowMillis() - drain_start < kMaxPendingDrainMs) {
    if (!DeliverPendingOutputs(env, kMediaCodecPollMs)) {
      RTC_LOG_TAG(LS_ERROR, kTag) << "DeliverPendingOutputs error. Frames received: "
                                  << frames_received_ << ". Frames decoded: " << frames_decoded_;
      return ProcessHWError();
    }
  }
  if (frames_received_ > frames_decoded_ + max_pending_frames_) {
    RTC_LOG_TAG(LS_ERROR, kTag) << "Output buffer dequeue timeout. Frames received: "
                                << frames_received_ << ". Frames decoded: " << frames_decoded_;
    return ProcessHWError();
  }

  jmethodID dequeue_input = QOVIX_DECODER_METHOD(dequeue_input, "dequeueInputBuffer", "()I");
  int index = env->CallIntMethod(j_media_codec_video_decoder_.obj(), dequeue_input);
  if (CheckMediaCodecException(env) || index < 0) {
    RTC_LOG_TAG(LS_ERROR, kTag) << "dequeueInputBuffer error: " << index
                                << ". Retry DeliverPendingOutputs.";
    RaiseFrameLogLimit();
    if (!DeliverPendingOutputs(env, kMediaCodecPollMs)) {
      RTC_LOG_TAG(LS_ERROR, kTag) << "DeliverPendingOutputs error. Frames received: "
                                  << frames_received_ << ". Frames decoded: " << frames_decoded_;
      return ProcessHWError();
    }
    index = env->CallIntMethod(j_media_codec_video_decoder_.obj(), dequeue_input);
    if (CheckMediaCodecException(env) || index < 0) {
      RTC_LOG_TAG(LS_ERROR, kTag) << "dequeueInputBuffer critical error: " << index;
      return ProcessHWError();
    }
  }

  // An index the codec never listed is a codec failure, not a crash.
  if (static_cast<size_t>(index) >= input_buffers_.size()) {
    RTC_LOG_TAG(LS_ERROR, kTag) << "dequeueInputBuffer critical error: " << index;
    return ProcessHWError();
  }
  jobject j_input = input_buffers_[static_cast<size_t>(index)].obj();
  auto* buffer = static_cast<uint8_t*>(env->GetDirectBufferAddress(j_input));
  const jlong capacity = env->GetDirectBufferCapacity(j_input);
  if (CheckMediaCodecException(env) || buffer == nullptr || capacity < 0 ||
      static_cast<uint64_t>(capacity) < image._length) {
    RTC_LOG_TAG(LS_ERROR, kTag) << "Input frame size " << image._length
                                << " is bigger than buffer size " << capacity;
    return ProcessHWError();
  }
  const int64_t presentation_us =
      static_cast<int64_t>(frames_received_) * 1000000 / codec_.maxFramerate;
  memcpy(buffer, image.buffer, image._length);
  if (frames_decoded_ < frame_log_limit_) {
    RTC_LOG_TAG(LS_INFO, kTag) << "Decoder frame in # " << frames_received_
                               << ". Type: " << image.frame_type << ". Buffer # " << index
                               << ". TS: " << presentation_us / 1000 << ". Size: " << image._length;
  }
  frames_received_++;
  current_bytes_ += static_cast<int32_t>(image._length);

  absl::optional<uint8_t> qp;
  if (codec_type_ == kVideoCodecH264) {
    h264_bitstream_parser_.ParseBitstream(image.buffer, image._length);
    int value = 0;
    if (h264_bitstream_parser_.GetLastSliceQp(&value)) qp = static_cast<uint8_t>(value);
  } else if (codec_type_ == kVideoCodecVP8) {
    int value = 0;
    if (parseVp8Qp(image.buffer, image._length, &value)) qp = static_cast<uint8_t>(value);
  }
  pending_frame_qps_.push_back(qp);

  const jboolean queued = env->CallBooleanMethod(
      j_media_codec_video_decoder_.obj(),
      QOVIX_DECODER_METHOD(queue_input, "queueInputBuffer", "(IIJJJ)Z"), index,
      static_cast<jint>(image._length), static_cast<jlong>(presentation_us),
      static_cast<jlong>(image.rtp_timestamp), static_cast<jlong>(image.ntp_time_ms));
  if (CheckMediaCodecException(env) || !queued) {
    RTC_LOG_TAG(LS_ERROR, kTag) << "queueInputBuffer error";
    return ProcessHWError();
  }
  if (!DeliverPendingOutputs(env, 0)) {
    RTC_LOG_TAG(LS_ERROR, kTag) << "DeliverPendingOutputs error";
    return ProcessHWError();
  }
  return WEBRTC_VIDEO_CODEC_SUCCESS;
}

bool MediaCodecVideoDecoder::CopyByteBufferOutput(JNIEnv* env, jobject j_output, int color_format,
                                                  int width, int height,
                                                  rtc::scoped_refptr<VideoFrameBuffer>* out) {
  jobject decoder = j_media_codec_video_decoder_.obj();
  const int stride = CallIntGetter(env, decoder, QOVIX_DECODER_METHOD(st, "getStride", "()I"));
  const int slice_height =
      CallIntGetter(env, decoder, QOVIX_DECODER_METHOD(sh, "getSliceHeight", "()I"));
  const int index = CallIntGetter(env, j_output, QOVIX_OUTPUT_METHOD("getIndex", "()I"));
  const int offset = CallIntGetter(env, j_output, QOVIX_OUTPUT_METHOD("getOffset", "()I"));
  const int size = CallIntGetter(env, j_output, QOVIX_OUTPUT_METHOD("getSize", "()I"));
  if (static_cast<int64_t>(size) < static_cast<int64_t>(width) * height * 3 / 2) {
    RTC_LOG_TAG(LS_ERROR, kTag) << "Insufficient output buffer size: " << size;
    return false;
  }
  JavaLocalRef<jobjectArray> j_outputs(
      env, static_cast<jobjectArray>(env->CallObjectMethod(
               decoder,
               QOVIX_DECODER_METHOD(get_outputs, "getOutputBuffers", "()[Ljava/nio/ByteBuffer;"))));
  CHECK_EXCEPTION(env);
  if (j_outputs.is_null() || index < 0 || index >= env->GetArrayLength(j_outputs.obj())) {
    RTC_LOG_TAG(LS_ERROR, kTag) << "Output buffer index " << index << " out of range";
    return false;
  }
  JavaLocalRef<jobject> j_buffer(env, env->GetObjectArrayElement(j_outputs.obj(), index));
  const auto* base = static_cast<const uint8_t*>(env->GetDirectBufferAddress(j_buffer.obj()));
  const jlong capacity = env->GetDirectBufferCapacity(j_buffer.obj());
  if (CheckMediaCodecException(env) || base == nullptr) return false;
  // The codec's geometry is checked against the buffer before a byte is read.
  DecodedPictureLayout layout;
  if (!ComputeDecodedPictureLayout(color_format, width, height, stride, slice_height, offset, size,
                                   capacity, &layout)) {
    RTC_LOG_TAG(LS_ERROR, kTag) << "Output picture " << width << " x " << height << " stride "
                                << stride << " slice height " << slice_height << " at " << offset
                                << " does not fit buffer of " << capacity;
    return false;
  }
  const uint8_t* picture = base + offset;
  rtc::scoped_refptr<I420Buffer> frame = decoded_frame_pool_.CreateBuffer(width, height);
  if (!frame) {
    RTC_LOG_TAG(LS_ERROR, kTag) << "No frame buffer for " << width << " x " << height;
    return false;
  }
  CopyDecodedPicture(color_format, layout, picture, width, height, frame->MutableDataY(),
                     frame->StrideY(), frame->MutableDataU(), frame->StrideU(),
                     frame->MutableDataV(), frame->StrideV());
  env->CallVoidMethod(
      decoder, QOVIX_DECODER_METHOD(return_output, "returnDecodedOutputBuffer", "(I)V"), index);
  if (CheckMediaCodecException(env)) {
    RTC_LOG_TAG(LS_ERROR, kTag) << "returnDecodedOutputBuffer error";
    return false;
  }
  *out = frame;
  return true;
}

bool MediaCodecVideoDecoder::DeliverPendingOutputs(JNIEnv* env, int dequeue_timeout_ms) {
  CheckOnCodecThread();
  if (frames_received_ <= frames_decoded_) return true;
  jobject decoder = j_media_codec_video_decoder_.obj();
  JavaLocalRef<jobject> j_output(
      env, use_surface_
               ? env->CallObjectMethod(decoder,
                                       QOVIX_DECODER_METHOD(dequeue_texture, "dequeueTextureBuffer",
                                                            "(I)Lio/qovix/base/internal/video/"
                                                            "MediaCodecVideoDecoder$"
                                                            "DecodedTextureBuffer;"),
                                       static_cast<jint>(dequeue_timeout_ms))
               : env->CallObjectMethod(decoder,
                                       QOVIX_DECODER_METHOD(dequeue_output, "dequeueOutputBuffer",
                                                            "(I)Lio/qovix/base/internal/video/"
                                                            "MediaCodecVideoDecoder$"
                                                            "DecodedOutputBuffer;"),
                                       static_cast<jint>(dequeue_timeout_ms)));
  if (CheckMediaCodecException(env)) {
    RTC_LOG_TAG(LS_ERROR, kTag) << "dequeueOutputBuffer() error";
    return false;
  }
  if (j_output.is_null()) return true;

  const int color_format =
      CallIntGetter(env, decoder, QOVIX_DECODER_METHOD(cf, "getColorFormat", "()I"));
  const int width = CallIntGetter(env, decoder, QOVIX_DECODER_METHOD(w, "getWidth", "()I"));
  const int height = CallIntGetter(env, decoder, QOVIX_DECODER_METHOD(h, "getHeight", "()I"));
  int64_t presentation_ms = 0;
  int64_t timestamp = 0;
  int64_t ntp_ms = 0;
  int64_t decode_time_ms = 0;
  int64_t frame_delay_ms = 0;
  rtc::scoped_refptr<VideoFrameBuffer> frame_buffer;
  if (use_surface_) {
    jobject out = j_output.obj();
    presentation_ms =
        CallLongGetter(env, out, QOVIX_TEXTURE_OUTPUT_METHOD("getPresentationTimestampMs", "()J"));
    timestamp = CallLongGetter(env, out, QOVIX_TEXTURE_OUTPUT_METHOD("getTimeStampMs", "()J"));
    ntp_ms = CallLongGetter(env, out, QOVIX_TEXTURE_OUTPUT_METHOD("getNtpTimestampMs", "()J"));
    decode_time_ms =
        CallLongGetter(env, out, QOVIX_TEXTURE_OUTPUT_METHOD("getDecodeTimeMs", "()J"));
    JavaLocalRef<jobject> j_buffer(
        env, env->CallObjectMethod(
                 out, QOVIX_TEXTURE_OUTPUT_METHOD("getVideoFrameBuffer",
                                                  "()Lio/qovix/base/VideoFrame$Buffer;")));
    CHECK_EXCEPTION(env);
    if (!j_buffer.is_null()) {
      frame_delay_ms =
          CallLongGetter(env, out, QOVIX_TEXTURE_OUTPUT_METHOD("getFrameDelayMs", "()J"));
      // The Java side retained the buffer for us: take that reference over.
      frame_buffer = WrappedJavaBuffer::FromOwnedJavaBuffer(env, j_buffer.obj());
    } else {
      // The codec dropped this picture; its QP waits for the next one.
      RaiseFrameLogLimit();
    }
  } else {
    presentation_ms = CallLongGetter(env, j_output.obj(),
                                     QOVIX_OUTPUT_METHOD("getPresentationTimestampMs", "()J"));
    timestamp = CallLongGetter(env, j_output.obj(), QOVIX_OUTPUT_METHOD("getTimestampMs", "()J"));
    ntp_ms = CallLongGetter(env, j_output.obj(), QOVIX_OUTPUT_METHOD("getNtpTimestampMs", "()J"));
    decode_time_ms =
        CallLongGetter(env, j_output.obj(), QOVIX_OUTPUT_METHOD("getDecodeTimeMs", "()J"));
    if (!CopyByteBufferOutput(env, j_output.obj(), color_format, width, height, &frame_buffer)) {
      return false;
    }
  }

  if (frames_decoded_ < frame_log_limit_) {
    RTC_LOG_TAG(LS_INFO, kTag) << "Decoder frame out # " << frames_decoded_ << ". " << width
                               << " x " << height << ". Color: " << color_format
                               << ". TS: " << presentation_ms << ". DecTime: " << decode_time_ms
                               << ". DelayTime: " << frame_delay_ms;
  }
  frames_decoded_++;
  current_frames_++;
  current_decoding_time_ms_ += static_cast<int32_t>(decode_time_ms);
  current_delay_time_ms_ += static_cast<int32_t>(frame_delay_ms);
  const int32_t elapsed = static_cast<int32_t>(rtc::ClockNowMillis() - start_time_ms_);
  if (elapsed >= kStatisticsIntervalMs && current_frames_ > 0) {
    RTC_LOG_TAG(LS_INFO, kTag) << "Frames decoded: " << frames_decoded_
                               << ". Received: " << frames_received_
                               << ". Bitrate: " << (current_bytes_ * 8 / elapsed) << " kbps"
                               << ". Fps: " << ((current_frames_ * 1000 + elapsed / 2) / elapsed)
                               << ". DecTime: " << (current_decoding_time_ms_ / current_frames_)
                               << ". DelayTime: " << (current_delay_time_ms_ / current_frames_)
                               << " for last " << elapsed << " ms.";
    start_time_ms_ = rtc::ClockNowMillis();
    current_frames_ = 0;
    current_bytes_ = 0;
    current_decoding_time_ms_ = 0;
    current_delay_time_ms_ = 0;
  }

  if (!frame_buffer) return true;
  VideoFrame frame(frame_buffer, kVideoRotation_0, 0);
  frame.set_timestamp(static_cast<uint32_t>(timestamp));
  frame.set_ntp_time_ms(ntp_ms);
  absl::optional<uint8_t> qp;
  if (!pending_frame_qps_.empty()) {
    qp = pending_frame_qps_.front();
    pending_frame_qps_.pop_front();
  }
  if (callback_ != nullptr) {
    callback_->OnDecodedFrame(frame, static_cast<int32_t>(decode_time_ms), qp);
  }
  return true;
}

int32_t MediaCodecVideoDecoder::RegisterDecodeCompleteCallback(Callback* callback) {
  callback_ = callback;
  return WEBRTC_VIDEO_CODEC_SUCCESS;
}

void MediaCodecVideoDecoder::OnMessage(rtc::Message* msg) {
  JNIEnv* env = AttachThreadToJvm();
  ScopedJniLocalFrame local_frame(env);
  if (!inited_) return;
  RTC_CHECK(!msg->message_id) << "Unexpected message!";
  RTC_CHECK(!msg->pdata) << "Unexpected message!";
  CheckOnCodecThread();
  if (!DeliverPendingOutputs(env, 0)) {
    RTC_LOG_TAG(LS_ERROR, kTag) << "OnMessage: DeliverPendingOutputs error";
    ProcessHWError();
    return;
  }
  codec_thread_->PostDelayed(RTC_FROM_HERE, kMediaCodecPollMs, this);
}

}  // namespace jni
}  // namespace webrtc

QOVIX_JNI_EXPORT jlong JNICALL
Java_io_qovix_base_internal_video_MediaCodecVideoDecoder_nativeCreateDecoder(JNIEnv* env, jclass,
                                                                             jstring codec_name,
                                                                             jboolean use_surface) {
  webrtc::ScopedJniLocalFrame local_frame(env);
  const std::string name = webrtc::JavaToStdString(env, codec_name);
  auto* decoder = new webrtc::jni::MediaCodecVideoDecoder(env, webrtc::CodecTypeFromName(name),
                                                          use_surface == JNI_TRUE);
  return webrtc::JlongFromPointer<webrtc::VideoDecoder>(decoder);
}
