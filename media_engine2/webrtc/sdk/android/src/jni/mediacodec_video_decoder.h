#ifndef MEDIA_ENGINE2_WEBRTC_SDK_ANDROID_SRC_JNI_MEDIACODEC_VIDEO_DECODER_H_
#define MEDIA_ENGINE2_WEBRTC_SDK_ANDROID_SRC_JNI_MEDIACODEC_VIDEO_DECODER_H_

// The hardware decoder behind the Java MediaCodecVideoDecoder: every Java
// call runs on the decoder's own "MediaCodecVideoDecoder" thread, on which
// InitDecode, Decode and Release block. In byte-buffer mode decoded pictures
// are copied once into pooled I420 buffers; in surface mode they come as Java
// texture buffers, wrapped without a copy. A failing H.264 codec is
// re-created; a failing VP8 or VP9 codec asks for the software decoder.

#include <jni.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "absl/types/optional.h"
#include "media_engine2/webrtc/api/video_codecs/video_decoder.h"
#include "media_engine2/webrtc/common_video/h264/h264_bitstream_parser.h"
#include "media_engine2/webrtc/common_video/i420_buffer_pool.h"
#include "media_engine2/webrtc/rtc_base/message_queue.h"
#include "media_engine2/webrtc/rtc_base/thread.h"
#include "media_engine2/webrtc/sdk/android/native_api/jni/scoped_java_ref.h"
#include "media_engine2/webrtc/sdk/android/src/jni/jni_natives.h"
#include "media_engine2/webrtc/sdk/android/src/jni/mediacodec_buffer_checks.h"

QOVIX_JNI_EXPORT jlong JNICALL
Java_io_qovix_base_internal_video_MediaCodecVideoDecoder_nativeCreateDecoder(JNIEnv* env, jclass,
                                                                             jstring codec_name,
                                                                             jboolean use_surface);

namespace webrtc {
namespace jni {

// Thread: InitDecode, Decode and Release come from the caller's decoding
// thread and block on codec_thread_, which owns every other member.
class MediaCodecVideoDecoder : public VideoDecoder, public rtc::MessageHandler {
 public:
  MediaCodecVideoDecoder(JNIEnv* env, VideoCodecType codec_type, bool use_surface);
  ~MediaCodecVideoDecoder() override;

  int32_t InitDecode(const VideoCodec* codec_settings, int32_t number_of_cores) override;
  int32_t Decode(const EncodedImage& input_image, bool missing_frames,
                 const CodecSpecificInfo* codec_specific_info, int64_t render_time_ms) override;
  int32_t RegisterDecodeCompleteCallback(Callback* callback) override;
  int32_t Release() override;
  const char* GetImplementationName() const override { return "MediaCodec"; }

  void OnMessage(rtc::Message* msg) override;

 private:
  int32_t InitDecodeOnCodecThread();
  int32_t ResetDecodeOnCodecThread();
  int32_t DecoderReleaseOnCodecThread();
  int32_t DecodeImageOnCodecThread(JNIEnv* env, const EncodedImage& image);
  bool DeliverPendingOutputs(JNIEnv* env, int dequeue_timeout_ms);
  bool CopyByteBufferOutput(JNIEnv* env, jobject j_output, int color_format, int width, int height,
                            rtc::scoped_refptr<VideoFrameBuffer>* buffer);
  int32_t ProcessHWError();
  void ResetCounters();
  void RaiseFrameLogLimit() {
    if (frame_log_limit_ < frames_decoded_ + 2) frame_log_limit_ = frames_decoded_ + 2;
  }
  void CheckOnCodecThread() const;

  const VideoCodecType codec_type_;
  // Read by Decode on the caller's thread while a failing poll on the codec
  // thread may change them.
  std::atomic<bool> key_frame_required_{true};
  std::atomic<bool> inited_{false};
  std::atomic<bool> sw_fallback_required_{false};
  const bool use_surface_;
  VideoCodec codec_;
  I420BufferPool decoded_frame_pool_;
  Callback* callback_ = nullptr;
  int32_t frames_received_ = 0;
  int32_t frames_decoded_ = 0;
  int32_t frame_log_limit_ = 10;
  int64_t start_time_ms_ = 0;
  int32_t current_frames_ = 0;
  int32_t current_bytes_ = 0;
  int32_t current_decoding_time_ms_ = 0;
  int32_t current_delay_time_ms_ = 0;
  int32_t max_pending_frames_ = 0;
  H264BitstreamParser h264_bitstream_parser_;
  std::deque<absl::optional<uint8_t>> pending_frame_qps_;
  std::unique_ptr<rtc::Thread> codec_thread_;
  JavaGlobalRef<jobject> j_media_codec_video_decoder_;
  std::vector<JavaGlobalRef<jobject>> input_buffers_;
};

}  // namespace jni
}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_SDK_ANDROID_SRC_JNI_MEDIACODEC_VIDEO_DECODER_H_
