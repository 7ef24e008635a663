// Arbitrary bytes as encoded H.264 frames through the libavcodec decoder:
// each frame is a 2-byte length and that many bytes, decoded with exactly the
// H.264 padding after it (the decoder pads further itself).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/video_decoder_fuzz.h"
#include "media_engine2/webrtc/modules/video_coding/codecs/h264/h264_decoder_impl.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return qovix::fuzzing::fuzzVideoDecoder<webrtc::H264DecoderImpl>(
      data, size, [](webrtc::H264DecoderImpl& decoder, qovix::fuzzing::FuzzReader& reader) {
        std::vector<uint8_t> frame = reader.bytes(reader.read(2));
        const size_t length = frame.size();
        frame.resize(length + webrtc::EncodedImage::GetBufferPaddingBytes(webrtc::kVideoCodecH264));
        webrtc::EncodedImage image(frame.data(), length, frame.size());
        decoder.Decode(image, false, nullptr, 0);
      });
}
