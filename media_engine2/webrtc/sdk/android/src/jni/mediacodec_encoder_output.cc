// The output side of the MediaCodec encoder: finished buffers are matched
// with their input records, described and handed to the callback in place,
// then given back to the codec; and the statistics window.

#include <algorithm>
#include <climits>
#include <cstdio>
#include <string>

#include "media_engine2/webrtc/api/video/encoded_image.h"
#include "media_engine2/webrtc/common_video/h264/h264_common.h"
#include "media_engine2/webrtc/modules/video_coding/utility/vp8_header_parser.h"
#include "media_engine2/webrtc/modules/video_coding/utility/vp9_uncompressed_header_parser.h"
#include "media_engine2/webrtc/rtc_base/checks.h"
#include "media_engine2/webrtc/rtc_base/logging.h"
#include "media_engine2/webrtc/rtc_base/time_utils.h"
#include "media_engine2/webrtc/sdk/android/native_api/jni/java_types.h"
#include "media_engine2/webrtc/sdk/android/native_api/jni/jvm.h"
#include "media_engine2/webrtc/sdk/android/src/jni/mediacodec_common.h"
#include "media_engine2/webrtc/sdk/android/src/jni/mediacodec_encoder_internal.h"

namespace webrtc {
namespace jni {

namespace {

constexpr char kTag[] = "MediaCodecVideoEncoder";
constexpr char kEncoderClass[] = "io/qovix/base/internal/video/MediaCodecVideoEncoder";
constexpr char kOutputInfoClass[] =
    "io/qovix/base/internal/video/MediaCodecVideoEncoder$OutputBufferInfo";
constexpr int32_t kStatisticsIntervalMs = 3000;

std::atomic<jclass> g_encoder_class{nullptr};
std::atomic<jclass> g_output_info_class{nullptr};

#define QOVIX_OUTPUT_INFO_METHOD(name, signature)                                                \
  [env]() {                                                                                      \
    static std::atomic<jmethodID> cell{nullptr};                                                 \
    return LazyGetMethodId(env, LazyGetClass(env, kOutputInfoClass, &g_output_info_class), name, \
                           signature, &cell);                                                    \
  }()

std::string FirstBytes(const uint8_t* payload, size_t size) {
  std::string text;
  for (size_t i = 0; i < 6 && i < size; ++i) {
    char hex[8];
    snprintf(hex, sizeof(hex), "%s%d", i == 0 ? "" : " ", payload[i]);
    text += hex;
  }
  return text;
}

}  // namespace

jclass MediaCodecEncoderClass(JNIEnv* env) {
  return LazyGetClass(env, kEncoderClass, &g_encoder_class);
}

bool MediaCodecVideoEncoder::DeliverPendingOutputs(JNIEnv* env) {
  while (true) {
    JavaLocalRef<jobject> j_output(
        env,
        env->CallObjectMethod(j_media_codec_video_encoder_.obj(),
                              QOVIX_ENCODER_METHOD(dequeue_output, "dequeueOutputBuffer",
                                                   "()Lio/qovix/base/internal/video/"
                                                   "MediaCodecVideoEncoder$OutputBufferInfo;")));
    if (CheckMediaCodecException(env)) {
      RTC_LOG_TAG(LS_ERROR, kTag) << "Exception in set dequeue output buffer.";
      ProcessHWError(true);
      return false;
    }
    if (j_output.is_null()) return true;

    const jint index =
        env->CallIntMethod(j_output.obj(), QOVIX_OUTPUT_INFO_METHOD("getIndex", "()I"));
    CHECK_EXCEPTION(env);
    if (index == -1) {
      ProcessHWError(true);
      return false;
    }
    JavaLocalRef<jobject> j_buffer(
        env, env->CallObjectMethod(
                 j_output.obj(), QOVIX_OUTPUT_INFO_METHOD("getBuffer", "()Ljava/nio/ByteBuffer;")));
    CHECK_EXCEPTION(env);
    const bool key_frame =
        env->CallBooleanMethod(j_output.obj(), QOVIX_OUTPUT_INFO_METHOD("isKeyFrame", "()Z")) ==
        JNI_TRUE;
    CHECK_EXCEPTION(env);
    const jlong presentation_us = env->CallLongMethod(
        j_output.obj(), QOVIX_OUTPUT_INFO_METHOD("getPresentationTimestampUs", "()J"));
    CHECK_EXCEPTION(env);
    last_output_timestamp_ms_ = presentation_us / 1000;

    int64_t encode_start_ms = 0;
    if (!input_frame_infos_.empty()) {
      const InputFrameInfo& info = input_frame_infos_.front();
      output_timestamp_ = info.frame_timestamp;
      output_render_time_ms_ = info.frame_render_time_ms;
      output_rotation_ = info.rotation;
      encode_start_ms = info.encode_start_time;
      input_frame_infos_.pop_front();
    }

    uint8_t* payload = j_buffer.is_null()
                           ? nullptr
                           : static_cast<uint8_t*>(env->GetDirectBufferAddress(j_buffer.obj()));
    const jlong capacity = j_buffer.is_null() ? -1 : env->GetDirectBufferCapacity(j_buffer.obj());
    if (CheckMediaCodecException(env)) {
      RTC_LOG_TAG(LS_ERROR, kTag) << "Exception in get direct buffer address.";
      ProcessHWError(true);
      return false;
    }
    // The bytes are read in place: a buffer Java cannot vouch for (not
    // direct, no size, or larger than an image can say) is a codec failure.
    if (payload == nullptr || capacity <= 0 || capacity > INT32_MAX) {
      RTC_LOG_TAG(LS_ERROR, kTag) << "Output buffer " << index << " unusable: capacity "
                                  << capacity;
      ProcessHWError(true);
      return false;
    }
    const size_t payload_size = static_cast<size_t>(capacity);

    if (callback_ != nullptr) {
      EncodedImage image(payload, payload_size, payload_size);
      image.encoded_width = static_cast<uint32_t>(width_);
      image.encoded_height = static_cast<uint32_t>(height_);
      image.rtp_timestamp = output_timestamp_;
      image.capture_time_ms = output_render_time_ms_;
      image.rotation = static_cast<VideoRotation>(output_rotation_);
      image.content_type_ = codec_mode_ == kScreensharing ? VideoContentType::SCREENSHARE
                                                          : VideoContentType::UNSPECIFIED;
      image.timing_flags = 0xFF;
      image.frame_type = key_frame ? kVideoFrameKey : kVideoFrameDelta;
      image.complete_frame = true;

      CodecSpecificInfo info;
      const VideoCodecType type = codec_type();
      info.codecType = type;
      if (type == kVideoCodecVP8) {
        info.codecSpecific.VP8.nonReference = false;
        info.codecSpecific.VP8.simulcastIdx = 0;
        info.codecSpecific.VP8.temporalIdx = kNoTemporalIdx;
        info.codecSpecific.VP8.layerSync = false;
        info.codecSpecific.VP8.keyIdx = -1;
      } else if (type == kVideoCodecVP9) {
        CodecSpecificInfoVP9& vp9 = info.codecSpecific.VP9;
        if (key_frame) gof_idx_ = 0;
        vp9.first_frame_in_picture = true;
        vp9.inter_pic_predicted = !key_frame;
        vp9.flexible_mode = false;
        vp9.ss_data_available = key_frame;
        vp9.temporal_idx = kNoTemporalIdx;
        vp9.spatial_idx = kNoTemporalIdx;  // no spatial index either
        vp9.temporal_up_switch = true;
        vp9.inter_layer_predicted = false;
        vp9.gof_idx = static_cast<uint8_t>(gof_idx_++ % gof_.num_frames_in_gof);
        vp9.num_spatial_layers = 1;
        vp9.end_of_picture = true;
        vp9.spatial_layer_resolution_present = false;
        if (key_frame) {
          vp9.spatial_layer_resolution_present = true;
          vp9.width[0] = static_cast<uint16_t>(width_);
          vp9.height[0] = static_cast<uint16_t>(height_);
          vp9.gof = gof_;
        }
      }

      RtpFragmentationHeader header;
      int qp = 0;
      if (type == kVideoCodecVP8 || type == kVideoCodecVP9) {
        header.allocate(1);
        header.fragmentationVectorSize = 1;
        header.fragmentationOffset[0] = 0;
        header.fragmentationLength[0] = static_cast<uint32_t>(payload_size);
        header.fragmentationPlType[0] = 0;
        header.fragmentationTimeDiff[0] = 0;
        const bool found = type == kVideoCodecVP8 ? parseVp8Qp(payload, payload_size, &qp)
                                                  : parseVp9Qp(payload, payload_size, &qp);
        if (found) {
          current_acc_qp_ += qp;
          image.qp_ = qp;
        }
      } else if (type == kVideoCodecH264) {
        h264_bitstream_parser_.ParseBitstream(payload, payload_size);
        if (h264_bitstream_parser_.GetLastSliceQp(&qp)) {
          current_acc_qp_ += qp;
          image.qp_ = qp;
        }
        const std::vector<H264::NaluIndex> units = H264::FindNaluIndices(payload, payload_size);
        if (units.empty()) {
          RTC_LOG_TAG(LS_ERROR, kTag) << "Start code is not found!";
          RTC_LOG_TAG(LS_ERROR, kTag) << "Data:" << FirstBytes(payload, payload_size);
          ProcessHWError(true);
          return false;
        }
        // The count field is 16 bits wide.
        const size_t count = std::min<size_t>(units.size(), UINT16_MAX);
        header.allocate(count);
        header.fragmentationVectorSize = static_cast<uint16_t>(count);
        for (size_t i = 0; i < count; ++i) {
          header.fragmentationOffset[i] = static_cast<uint32_t>(units[i].payload_start_offset);
          header.fragmentationLength[i] = static_cast<uint32_t>(units[i].payload_size);
          header.fragmentationPlType[i] = 0;
          header.fragmentationTimeDiff[i] = 0;
        }
      }
      const Callback::Result result = callback_->OnEncodedFrame(image, &info, &header);
      if (result.drop_next_frame) drop_next_input_frame_ = true;
    }

    const jboolean released = env->CallBooleanMethod(
        j_media_codec_video_encoder_.obj(),
        QOVIX_ENCODER_METHOD(release_output, "releaseOutputBuffer", "(I)Z"), index);
    if (CheckMediaCodecException(env) || !released) {
      ProcessHWError(true);
      return false;
    }

    const int64_t encode_time_ms =
        encode_start_ms > 0 ? rtc::ClockNowMillis() - encode_start_ms : 0;
    if (frames_encoded_ < 10) {
      RTC_LOG_TAG(LS_INFO, kTag) << "Encoder frame out # " << frames_encoded_
                                 << ". Key: " << key_frame << ". Size: " << payload_size
                                 << ". TS: " << last_output_timestamp_ms_ << ". Latency: "
                                 << (last_input_timestamp_ms_ - last_output_timestamp_ms_)
                                 << ". EncTime: " << encode_time_ms;
    }
    frames_encoded_++;
    current_frames_++;
    current_bytes_ += static_cast<int32_t>(payload_size);
    current_encoding_time_ms_ += static_cast<int32_t>(encode_time_ms);
    ReportStatistics(false);
  }
}

void MediaCodecVideoEncoder::ReportStatistics(bool force) {
  const int32_t elapsed = static_cast<int32_t>(rtc::ClockNowMillis() - stat_start_time_ms_);
  if (!(elapsed >= kStatisticsIntervalMs || (force && elapsed > 0))) return;
  const int32_t divider = current_frames_ == 0 ? 1 : current_frames_;
  RTC_LOG_TAG(LS_INFO, kTag) << "Encoded frames: " << frames_encoded_ << ". Bitrate: "
                             << (static_cast<int64_t>(current_bytes_) * 8 / elapsed)
                             << ", target: " << last_set_bitrate_kbps_ << " kbps"
                             << ", fps: " << ((current_frames_ * 1000 + elapsed / 2) / elapsed)
                             << ", encTime: " << (current_encoding_time_ms_ / divider)
                             << ". QP: " << (current_acc_qp_ / divider) << " for last " << elapsed
                             << " ms.";
  stat_start_time_ms_ = rtc::ClockNowMillis();
  current_frames_ = 0;
  current_bytes_ = 0;
  current_acc_qp_ = 0;
  current_encoding_time_ms_ = 0;
}

bool MediaCodecVideoEncoder::OutputPollTask::Run() {
  if (!weak_.IsValid()) return true;
  JNIEnv* env = AttachThreadToJvm();
  ScopedJniLocalFrame local_frame(env);
  if (!encoder_->inited_) {
    encoder_->encode_task_.reset(this);
    return false;
  }
  encoder_->DeliverPendingOutputs(env);
  // Delivery may have released or re-created the codec.
  if (!weak_.IsValid()) return true;
  encoder_->ReportStatistics(false);
  rtc::TaskQueue* queue = rtc::TaskQueue::Current();
  RTC_CHECK(queue != nullptr);
  queue->PostDelayed(std::unique_ptr<rtc::PostedTask>(this), encoder_->input_frame_infos_.empty()
                                                                 ? kMediaCodecPollNoFramesMs
                                                                 : kMediaCodecPollMs);
  return false;
}

}  // namespace jni
}  // namespace webrtc
