// Arbitrary bytes as encoded VP8 frames through the libvpx decoder: each
// frame is a flags byte (bit 0 key frame, bit 1 complete, bit 2 missing
// frames before it), a 2-byte length and that many bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/video_decoder_fuzz.h"
#include "media_engine2/webrtc/modules/video_coding/codecs/vp8/libvpx_vp8_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return qovix::fuzzing::fuzzVideoDecoder<webrtc::LibvpxVp8Decoder>(
      data, size, [](webrtc::LibvpxVp8Decoder& decoder, qovix::fuzzing::FuzzReader& reader) {
        const uint32_t flags = reader.read(1);
        std::vector<uint8_t> frame = reader.bytes(reader.read(2));
        webrtc::EncodedImage image(frame.data(), frame.size(), frame.size());
        image.frame_type = (flags & 1) ? webrtc::kVideoFrameKey : webrtc::kVideoFrameDelta;
        image.complete_frame = (flags & 2) != 0;
        decoder.Decode(image, (flags & 4) != 0, nullptr, 0);
      });
}
