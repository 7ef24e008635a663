#ifndef MEDIA_ENGINE2_WEBRTC_SDK_ANDROID_SRC_JNI_VIDEO_ENCODER_WRAPPER_H_
#define MEDIA_ENGINE2_WEBRTC_SDK_ANDROID_SRC_JNI_VIDEO_ENCODER_WRAPPER_H_

#include <jni.h>

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "media_engine2/webrtc/api/video_codecs/video_encoder.h"
#include "media_engine2/webrtc/common_video/h264/h264_bitstream_parser.h"
#include "media_engine2/webrtc/modules/video_coding/include/video_codec_interface.h"
#include "media_engine2/webrtc/rtc_base/mutex.h"
#include "media_engine2/webrtc/sdk/android/native_api/jni/scoped_java_ref.h"

namespace webrtc {
namespace jni {

// What the engine needs of one encoded output besides its bytes: NAL
// fragments, QP and codec-specific information. Needs no Java.
// Thread: one at a time (the encoder's output thread).
class EncodedOutputBuilder {
 public:
  // Resets the VP9 group of frames (one frame) and its index.
  void Reset(VideoCodecType codec_type);
  // H.264: one fragment per NAL unit (after its start code), the bytes also
  // fed to the QP parser; other codecs: one fragment over everything.
  RtpFragmentationHeader BuildFragmentationHeader(const uint8_t* data, size_t length);
  // The QP read from the bytes, -1 when unknown. For H.264 the bytes must
  // have gone through BuildFragmentationHeader first.
  int32_t FindQp(const uint8_t* data, size_t length);
  CodecSpecificInfo BuildCodecSpecificInfo(const EncodedImage& image, const char* codec_name);

 private:
  VideoCodecType codec_type_ = kVideoCodecGeneric;
  H264BitstreamParser h264_parser_;
  GofInfoVP9 gof_{};
  uint32_t gof_index_ = 0;
};

// Drives a Java VideoEncoder as an engine encoder. Each frame handed to Java
// leaves a record (capture time in ns, RTP timestamp) that the matching
// output picks up; outputs are copied out of the Java buffer at once.
//
// Thread: the engine's encoding thread drives it; outputs arrive on the Java
// encoder's output thread (OnEncodedFrame), which calls the engine callback
// there. The pending queue is shared under pending_lock_; the output builder
// (reset by InitEncode, used by outputs) under output_lock_.
class VideoEncoderWrapper : public VideoEncoder {
 public:
  // Records kept at most; the oldest goes first.
  static constexpr size_t kMaxPendingFrames = 64;

  VideoEncoderWrapper(JNIEnv* env, jobject j_encoder);
  ~VideoEncoderWrapper() override;

  int32_t InitEncode(const VideoCodec* codec_settings, int32_t number_of_cores,
                     uint32_t max_payload_size) override;
  int32_t RegisterEncodeCompleteCallback(Callback* callback) override;
  int32_t Release() override;
  int32_t Encode(const VideoFrame& frame, const CodecSpecificInfo* codec_specific_info,
                 const std::vector<FrameType>* frame_types) override;
  int32_t SetChannelParameters(uint32_t packet_loss, int64_t rtt_ms) override;
  int32_t SetRateAllocation(const VideoBitrateAllocation& allocation, uint32_t framerate) override;
  ScalingSettings GetScalingSettings() const override;
  bool HandlesNativeBuffers() const override { return true; }
  const char* GetImplementationName() const override;

  // From the Java callback, on the Java encoder's output thread.
  void OnEncodedFrame(JNIEnv* env, jobject j_buffer, int32_t encoded_width, int32_t encoded_height,
                      int64_t capture_time_ns, int32_t frame_type, int32_t rotation,
                      bool complete_frame, jobject j_qp, jobject j_codec_info);

  size_t PendingFramesForTesting();

 private:
  struct PendingFrameInfo {
    int64_t capture_time_ns = 0;
    uint32_t rtp_timestamp = 0;
  };

  int32_t InitJavaEncoder(JNIEnv* env);
  int32_t HandleJavaStatus(JNIEnv* env, jobject j_status, const char* method);
  JavaLocalRef<jobject> NativeToJavaBitrateAllocation(JNIEnv* env,
                                                      const VideoBitrateAllocation& allocation);

  JavaGlobalRef<jobject> j_encoder_;
  JavaGlobalRef<jclass> int_array_class_;
  std::string implementation_name_;
  rtc::Mutex pending_lock_;
  std::deque<PendingFrameInfo> pending_frames_;  // guarded by pending_lock_
  Callback* callback_ = nullptr;
  bool initialized_ = false;
  int32_t number_of_cores_ = 0;
  VideoCodec codec_settings_;
  rtc::Mutex output_lock_;
  EncodedOutputBuilder output_builder_;                    // guarded by output_lock_
  VideoCodecType output_codec_type_ = kVideoCodecGeneric;  // guarded by output_lock_
};

}  // namespace jni
}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_SDK_ANDROID_SRC_JNI_VIDEO_ENCODER_WRAPPER_H_
