#ifndef MEDIA_ENGINE2_WEBRTC_SDK_ANDROID_SRC_JNI_VIDEO_DECODER_WRAPPER_H_
#define MEDIA_ENGINE2_WEBRTC_SDK_ANDROID_SRC_JNI_VIDEO_DECODER_WRAPPER_H_

#include <jni.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <string>

#include "absl/types/optional.h"
#include "media_engine2/webrtc/api/video_codecs/video_decoder.h"
#include "media_engine2/webrtc/common_video/h264/h264_bitstream_parser.h"
#include "media_engine2/webrtc/rtc_base/mutex.h"
#include "media_engine2/webrtc/sdk/android/native_api/jni/scoped_java_ref.h"

namespace webrtc {
namespace jni {

// Drives a Java VideoDecoder as an engine decoder. Each input leaves a record
// (identified by its RTP time in ns) that the matching Java output picks up
// to get back its RTP timestamp, NTP time and QP.
//
// Thread: the engine's decoding thread drives it; outputs arrive on the Java
// decoder's output thread (OnDecodedFrame), which calls the engine callback
// there. Only the pending queue is shared, under frame_info_lock_.
class VideoDecoderWrapper : public VideoDecoder {
 public:
  // Records kept at most; a decoder that never answers cannot grow the queue
  // without bound, the oldest record goes first.
  static constexpr size_t kMaxPendingFrames = 64;

  VideoDecoderWrapper(JNIEnv* env, jobject j_decoder);
  ~VideoDecoderWrapper() override;

  int32_t InitDecode(const VideoCodec* codec_settings, int32_t number_of_cores) override;
  int32_t Decode(const EncodedImage& input_image, bool missing_frames,
                 const CodecSpecificInfo* codec_specific_info, int64_t render_time_ms) override;
  int32_t RegisterDecodeCompleteCallback(Callback* callback) override;
  int32_t Release() override;
  bool GetPrefersLateDecoding() const override;
  const char* GetImplementationName() const override;

  // From the Java callback, on the Java decoder's output thread.
  void OnDecodedFrame(JNIEnv* env, jobject j_frame, jobject j_decode_time_ms, jobject j_qp,
                      jobject j_codec_info);

  size_t PendingFramesForTesting();

 private:
  struct PendingFrameInfo {
    int64_t timestamp_ns = 0;
    uint32_t rtp_timestamp = 0;
    int64_t ntp_time_ms = 0;
    absl::optional<uint8_t> qp;
  };

  int32_t InitJavaDecoder(JNIEnv* env);
  int32_t HandleJavaStatus(JNIEnv* env, jobject j_status, const char* method);
  absl::optional<uint8_t> FindQp(const EncodedImage& image);

  JavaGlobalRef<jobject> j_decoder_;
  std::string implementation_name_;
  VideoCodec codec_settings_;
  int32_t number_of_cores_ = 0;
  bool initialized_ = false;
  H264BitstreamParser h264_parser_;
  Callback* callback_ = nullptr;
  std::atomic<bool> qp_parsing_enabled_{true};
  rtc::Mutex frame_info_lock_;
  std::deque<PendingFrameInfo> pending_frames_;  // guarded by frame_info_lock_
};

}  // namespace jni
}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_SDK_ANDROID_SRC_JNI_VIDEO_DECODER_WRAPPER_H_
