#ifndef MEDIA_ENGINE2_QOVIX_WRAPPERS_VIDEO_DECODER_WRAPPER_H_
#define MEDIA_ENGINE2_QOVIX_WRAPPERS_VIDEO_DECODER_WRAPPER_H_

// The decoder every video receive stream of the SDK gets: it sits between the
// stream and the real decoder, records each frame's way from arrival to
// decoded output in the decoded frame, copies the frame metadata carried in
// an H.264 frame metadata unit into the codec-specific information, and
// refuses H.264 frames whose NAL units do not parse.
//
//   auto wrapper = std::make_unique<VideoDecoderWrapper>("H264", std::move(decoder));
//   wrapper->InitDecode(&settings, 1);
//   wrapper->RegisterDecodeCompleteCallback(&sink);
//   wrapper->Decode(image, false, &info, render_time_ms);
//
// Thread: the receive stream's decoding thread calls every operation; the
// inner decoder calls OnDecodedFrame on the thread it decodes on. No lock of
// its own.

#include <cstdint>
#include <memory>
#include <string>

#include "absl/types/optional.h"
#include "media_engine2/webrtc/api/video_codecs/video_codec.h"
#include "media_engine2/webrtc/api/video_codecs/video_decoder.h"
#include "media_engine2/webrtc/common_video/h264/h264_bitstream_parser.h"

namespace webrtc {

// Stages of the decoded frame's stage record that the wrapper writes.
constexpr int kReceiveStage = 1;
constexpr int kDecodeStage = 2;

class VideoDecoderWrapper : public VideoDecoder, public VideoDecoder::Callback {
 public:
  // `decoder` may be null: the wrapper then decodes nothing.
  VideoDecoderWrapper(std::string codec_name, std::unique_ptr<VideoDecoder> decoder);
  ~VideoDecoderWrapper() override;

  // A failed initialisation of the inner decoder drops it and still answers
  // 0: decoding then answers -1.
  int32_t InitDecode(const VideoCodec* codec_settings, int32_t number_of_cores) override;
  int32_t Decode(const EncodedImage& input_image, bool missing_frames,
                 const CodecSpecificInfo* codec_specific_info, int64_t render_time_ms) override;
  int32_t RegisterDecodeCompleteCallback(VideoDecoder::Callback* callback) override;
  int32_t Release() override;
  bool GetPrefersLateDecoding() const override;
  const char* GetImplementationName() const override;

  void OnDecodedFrame(VideoFrame& decoded_image, absl::optional<int32_t> decode_time_ms,
                      absl::optional<uint8_t> qp) override;

  // Set once an H.264 key frame went to the decoder.
  uint8_t keyFrameValue() const { return key_frame_value_; }
  bool hasDecoder() const { return decoder_ != nullptr; }
  const std::string& codecName() const { return codec_name_; }
  // The metadata of the last H.264 frame that carried a metadata unit.
  const std::vector<uint8_t>& lastMetadata() const { return last_metadata_; }

  // Clock of the timing record (monotonic ms); replaceable for tests.
  using Clock = int64_t (*)();
  void setClockForTesting(Clock clock) { clock_ = clock; }

 private:
  const std::string codec_name_;
  std::unique_ptr<VideoDecoder> decoder_;
  VideoCodec settings_;
  uint8_t key_frame_value_ = 0;
  int64_t decode_call_ms_ = 0;
  int64_t receive_start_ms_ = 0;
  int64_t receive_finish_ms_ = 0;
  VideoDecoder::Callback* callback_ = nullptr;
  H264BitstreamParser parser_;
  std::vector<uint8_t> last_metadata_;
  Clock clock_;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_QOVIX_WRAPPERS_VIDEO_DECODER_WRAPPER_H_
