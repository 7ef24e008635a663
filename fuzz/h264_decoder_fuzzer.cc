// Arbitrary bytes as encoded H.264 frames through the libavcodec decoder:
// each frame is a 2-byte length and that many bytes, decoded with exactly the
// H.264 padding after it (the decoder pads further itself).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_reader.h"
#include "media_engine2/webrtc/modules/video_coding/codecs/h264/h264_decoder_impl.h"

namespace {

class NullCallback : public webrtc::VideoDecoder::Callback {
 public:
  void OnDecodedFrame(webrtc::VideoFrame&, absl::optional<int32_t>,
                      absl::optional<uint8_t>) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  webrtc::H264DecoderImpl decoder;
  NullCallback callback;
  if (decoder.InitDecode(nullptr, 1) != 0) return 0;
  decoder.RegisterDecodeCompleteCallback(&callback);
  qovix::fuzzing::FuzzReader reader(data, size);
  while (reader.more()) {
    std::vector<uint8_t> frame = reader.bytes(reader.read(2));
    const size_t length = frame.size();
    frame.resize(length + webrtc::EncodedImage::GetBufferPaddingBytes(webrtc::kVideoCodecH264));
    webrtc::EncodedImage image(frame.data(), length, frame.size());
    decoder.Decode(image, false, nullptr, 0);
  }
  return 0;
}
