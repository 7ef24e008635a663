#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_CODECS_H264_H264_DECODER_IMPL_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_CODECS_H264_H264_DECODER_IMPL_H_

// The software H.264 decoder over libavcodec. libavcodec decodes straight into
// I420 buffers the decoder keeps and reuses; each picture goes out as a view
// of its visible part, without a copy. Driven from one decoding thread; no
// locks.

#include <cstdint>
#include <vector>

#include "media_engine2/webrtc/api/video_codecs/video_decoder.h"
#include "media_engine2/webrtc/common_video/h264/h264_bitstream_parser.h"
#include "media_engine2/webrtc/common_video/i420_buffer_pool.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace webrtc {

class H264DecoderImpl : public VideoDecoder {
 public:
  H264DecoderImpl();
  ~H264DecoderImpl() override;

  int32_t InitDecode(const VideoCodec* codec_settings, int32_t number_of_cores) override;
  int32_t Decode(const EncodedImage& input_image, bool missing_frames,
                 const CodecSpecificInfo* codec_specific_info, int64_t render_time_ms) override;
  int32_t RegisterDecodeCompleteCallback(Callback* callback) override;
  int32_t Release() override;
  const char* GetImplementationName() const override;

  // A buffer the decoder keeps and decodes into again once nothing holds its
  // pictures.
  class PictureSlot;

 private:
  // libavcodec's request for the memory of a picture.
  static int AVGetBuffer2(AVCodecContext* context, AVFrame* av_frame, int flags);
  static void AVFreeBuffer2(void* opaque, uint8_t* data);
  // An idle slot of this size, or a new one with a cleared buffer; empty
  // when the buffer pool refuses.
  rtc::scoped_refptr<PictureSlot> TakeSlot(int width, int height);
  void ReportInit();
  void ReportError();

  I420BufferPool pool_;
  std::vector<rtc::scoped_refptr<PictureSlot>> slots_;
  // The most slots needed at once in this stretch of pictures, and the
  // pictures of the stretch so far.
  size_t slot_peak_ = 0;
  int slot_window_pictures_ = 0;
  AVCodecContext* context_ = nullptr;
  AVFrame* av_frame_ = nullptr;
  Callback* decoded_image_callback_ = nullptr;
  bool has_reported_init_ = false;
  bool has_reported_error_ = false;
  AVPacket* packet_ = nullptr;  // points at each input in turn
  H264BitstreamParser h264_bitstream_parser_;
  // Fills `padded_input_` with the NAL units of `input` but for parameter
  // sets identical to the last ones libavcodec was given, followed by
  // `padding` zeros; false, leaving it alone, when none is left out.
  // libavcodec builds a new record for every set it parses (174 kB for a
  // picture parameter set), even one identical to the set in use, and frees
  // the old one after: each key frame's repeated sets moved the decoding
  // thread's heap by that much. Leaving them out changes nothing for it.
  bool CopyWithoutRepeatedParameterSets(const uint8_t* input, size_t length, size_t padding);
  // After an error or a release: the next sets go to libavcodec whatever
  // they repeat, so that a key frame decodes on its own.
  void ForgetParameterSets();

  // Input that arrives without libavcodec's padding, or with repeated
  // parameter sets, is copied here.
  std::vector<uint8_t> padded_input_;
  // The payloads of the last sequence and picture parameter sets given to
  // libavcodec; empty after an error or a release.
  std::vector<uint8_t> last_sps_;
  std::vector<uint8_t> last_pps_;
  // Which NAL units of the input go to libavcodec.
  std::vector<char> keep_nalu_;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_CODECS_H264_H264_DECODER_IMPL_H_
