#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_CODECS_VP8_LIBVPX_VP8_DECODER_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_CODECS_VP8_LIBVPX_VP8_DECODER_H_

// The software VP8 decoder over libvpx. It starts only from a complete key
// frame, counts the frames decoded since a loss (more than 30 ask for a key
// frame), copies each picture into a pooled I420 buffer and reports libvpx's
// last quantizer as the frame QP. With the "WebRTC-VP8-Postproc-Config-Arm"
// trial it post-processes, deblocking small pictures by a smoothed QP.
// Driven from one decoding thread; no locks.

#include <cstdint>
#include <memory>

#include "media_engine2/webrtc/api/video_codecs/video_decoder.h"
#include "media_engine2/webrtc/common_video/i420_buffer_pool.h"
#include "media_engine2/webrtc/rtc_base/exp_filter.h"

struct vpx_codec_ctx;
struct vpx_image;

namespace webrtc {

class LibvpxVp8Decoder : public VideoDecoder {
 public:
  struct DeblockParams {
    int max_level = 6;
    int degrade_qp = 1;
    int min_qp = 0;
  };

  LibvpxVp8Decoder();
  ~LibvpxVp8Decoder() override;

  int32_t InitDecode(const VideoCodec* codec_settings, int32_t number_of_cores) override;
  int32_t Decode(const EncodedImage& input_image, bool missing_frames,
                 const CodecSpecificInfo* codec_specific_info, int64_t render_time_ms) override;
  int32_t RegisterDecodeCompleteCallback(Callback* callback) override;
  int32_t Release() override;
  const char* GetImplementationName() const override;

  // For tests.
  const DeblockParams& deblock_params() const { return deblock_; }
  int32_t propagation_count() const { return propagation_cnt_; }
  // The post-processing flags and deblocking level the next frame would use.
  int PostprocFlags(int* deblocking_level) const;
  void AddQpSampleForTesting(int qp, int width, int height);

 private:
  class QpSmoother {
   public:
    QpSmoother();
    int GetAvg() const;
    void Add(float sample);
    void Reset();

   private:
    int64_t last_sample_ms_;
    rtc::ExpFilter smoother_;
  };

  int ReturnFrame(const vpx_image* img, uint32_t timestamp, int64_t ntp_time_ms, int qp);

  const bool use_postproc_;
  I420BufferPool buffer_pool_;
  Callback* decode_complete_callback_ = nullptr;
  bool inited_ = false;
  vpx_codec_ctx* decoder_ = nullptr;
  int32_t propagation_cnt_ = -1;
  int32_t last_frame_width_ = 0;
  int32_t last_frame_height_ = 0;
  bool key_frame_required_ = true;
  DeblockParams deblock_;
  std::unique_ptr<QpSmoother> qp_smoother_;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_CODECS_VP8_LIBVPX_VP8_DECODER_H_
