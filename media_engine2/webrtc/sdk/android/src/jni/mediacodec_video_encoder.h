#ifndef MEDIA_ENGINE2_WEBRTC_SDK_ANDROID_SRC_JNI_MEDIACODEC_VIDEO_ENCODER_H_
#define MEDIA_ENGINE2_WEBRTC_SDK_ANDROID_SRC_JNI_MEDIACODEC_VIDEO_ENCODER_H_

// The hardware encoder behind the Java MediaCodecVideoEncoder. I420 frames
// are converted straight into the codec's input byte buffers; texture frames
// (with an EGL context) go to Java, which draws them on the codec's input
// surface, and the codec is reconfigured when frames switch kind; finished output
// is collected inside Encode and by a task that polls on the encoder's queue
// (10 ms while frames are in the codec, 100 ms otherwise). A failing codec
// hands over to the software encoder when one encodes the same format, and
// is re-created otherwise.

#include <jni.h>

#include <cstdint>
#include <list>
#include <memory>
#include <vector>

#include "media_engine2/webrtc/api/video_codecs/sdp_video_format.h"
#include "media_engine2/webrtc/api/video_codecs/video_encoder.h"
#include "media_engine2/webrtc/common_video/h264/h264_bitstream_parser.h"
#include "media_engine2/webrtc/modules/video_coding/include/video_codec_interface.h"
#include "media_engine2/webrtc/rtc_base/task_queue.h"
#include "media_engine2/webrtc/sdk/android/native_api/jni/scoped_java_ref.h"
#include "media_engine2/webrtc/sdk/android/src/jni/jni_natives.h"
#include "media_engine2/webrtc/video/weak_flag.h"

QOVIX_JNI_EXPORT jlong JNICALL
Java_io_qovix_base_internal_video_MediaCodecVideoEncoder_nativeCreateEncoder(
    JNIEnv* env, jclass, jobject j_codec_info, jboolean has_egl_context);
QOVIX_JNI_EXPORT jboolean JNICALL
Java_io_qovix_base_internal_video_MediaCodecVideoEncoder_nativeFillInputBuffer(
    JNIEnv* env, jclass, jlong native_encoder, jint input_buffer, jobject j_buffer_y, jint stride_y,
    jobject j_buffer_u, jint stride_u, jobject j_buffer_v, jint stride_v);

namespace webrtc {
namespace jni {

// Thread: every operation, and the output polling task, runs on one task
// queue (the engine's encoder queue); no locks.
class MediaCodecVideoEncoder : public VideoEncoder {
 public:
  // Frames allowed inside the codec at once; more are dropped.
  static constexpr size_t kMaxFramesInFlight = 3;

  MediaCodecVideoEncoder(JNIEnv* env, const SdpVideoFormat& format, bool has_egl_context);
  ~MediaCodecVideoEncoder() override;

  int32_t InitEncode(const VideoCodec* codec_settings, int32_t number_of_cores,
                     uint32_t max_payload_size) override;
  int32_t RegisterEncodeCompleteCallback(Callback* callback) override;
  int32_t Release() override;
  int32_t Encode(const VideoFrame& frame, const CodecSpecificInfo* codec_specific_info,
                 const std::vector<FrameType>* frame_types) override;
  int32_t SetChannelParameters(uint32_t /*packet_loss*/, int64_t /*rtt_ms*/) override { return 0; }
  int32_t SetRateAllocation(const VideoBitrateAllocation& allocation, uint32_t frame_rate) override;
  ScalingSettings GetScalingSettings() const override;
  bool HandlesNativeBuffers() const override { return has_egl_context_; }
  const char* GetImplementationName() const override { return "MediaCodec"; }
  void SetReferenceHints(const ReferenceHints& /*hints*/) override {}

  // Called by Java inside encodeFrame: converts the planes into input buffer
  // `input_index`.
  bool FillInputBuffer(JNIEnv* env, int input_index, const uint8_t* buffer_y, int stride_y,
                       const uint8_t* buffer_u, int stride_u, const uint8_t* buffer_v,
                       int stride_v);

  int width() const { return width_; }
  int height() const { return height_; }

  // The statistics window's line; exposed for the window tests.
  void ReportStatistics(bool force);

 private:
  class OutputPollTask;
  struct InputFrameInfo {
    int64_t encode_start_time;
    uint32_t frame_timestamp;
    int64_t frame_render_time_ms;
    int32_t rotation;
  };

  VideoCodecType codec_type() const;
  int32_t InitEncodeInternal(int width, int height, int kbps, int fps, bool use_surface);
  bool ResetEncoder();
  bool ProcessHWError(bool reset_if_fallback_unavailable);
  int32_t ProcessHWErrorOnEncode();
  bool ReconfigureForFrame(const VideoFrame& frame);
  bool IsTextureBuffer(JNIEnv* env, const VideoFrame& frame);
  bool EncodeBuffer(JNIEnv* env, bool key_frame, const VideoFrame& frame, int input_buffer_index);
  bool EncodeFrame(JNIEnv* env, bool key_frame, jobject j_frame, int input_buffer_index);
  bool DeliverPendingOutputs(JNIEnv* env);
  // Posts the held polling task on the current queue.
  void PostPollTask(uint32_t delay_ms);

  const SdpVideoFormat format_;
  Callback* callback_ = nullptr;
  JavaGlobalRef<jobject> j_media_codec_video_encoder_;
  int width_ = 0;
  int height_ = 0;
  bool inited_ = false;
  bool use_surface_ = false;
  uint32_t encoder_fourcc_ = 0;
  uint32_t last_set_bitrate_kbps_ = 0;
  uint32_t last_set_fps_ = 0;
  int64_t current_timestamp_us_ = 0;
  int32_t frames_received_ = 0;
  int32_t frames_encoded_ = 0;
  int32_t frames_dropped_media_encoder_ = 0;
  int32_t consecutive_full_queue_frame_drops_ = 0;
  int64_t stat_start_time_ms_ = 0;
  int32_t current_frames_ = 0;
  int32_t current_bytes_ = 0;
  int32_t current_acc_qp_ = 0;
  int32_t current_encoding_time_ms_ = 0;
  int64_t last_input_timestamp_ms_ = -1;
  int64_t last_output_timestamp_ms_ = -1;
  std::unique_ptr<OutputPollTask> encode_task_;
  std::list<InputFrameInfo> input_frame_infos_;
  uint32_t output_timestamp_ = 0;
  int64_t output_render_time_ms_ = 0;
  int32_t output_rotation_ = 0;
  int32_t yuv_size_ = 0;
  bool drop_next_input_frame_ = false;
  bool scale_ = false;
  int32_t profile_ = 1;
  std::vector<JavaGlobalRef<jobject>> input_buffers_;
  H264BitstreamParser h264_bitstream_parser_;
  GofInfoVP9 gof_;
  uint32_t gof_idx_ = 0;
  const bool has_egl_context_;
  int64_t last_frame_received_ms_ = -1;
  int32_t frames_received_since_last_key_ = 0;
  int32_t codec_mode_ = 0;
  bool sw_fallback_required_ = false;
  std::unique_ptr<WeakFlagOwner> weak_factory_;
};

}  // namespace jni
}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_SDK_ANDROID_SRC_JNI_MEDIACODEC_VIDEO_ENCODER_H_
