#ifndef FUZZ_VIDEO_DECODER_FUZZ_H_
#define FUZZ_VIDEO_DECODER_FUZZ_H_

// The common run of the video decoder fuzz targets: a fresh decoder set up
// with a callback that drops the frames, then one frame after another from
// the input until it ends. `decode_next(decoder, reader)` reads one frame in
// the target's own layout and decodes it.

#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_reader.h"
#include "media_engine2/webrtc/api/video_codecs/video_decoder.h"

namespace qovix {
namespace fuzzing {

class DroppingDecodeCallback : public webrtc::VideoDecoder::Callback {
 public:
  void OnDecodedFrame(webrtc::VideoFrame&, absl::optional<int32_t>,
                      absl::optional<uint8_t>) override {}
};

template <typename Decoder, typename DecodeNext>
int fuzzVideoDecoder(const uint8_t* data, size_t size, DecodeNext decode_next) {
  if (size > 65536) return 0;
  Decoder decoder;
  DroppingDecodeCallback callback;
  if (decoder.InitDecode(nullptr, 1) != 0) return 0;
  decoder.RegisterDecodeCompleteCallback(&callback);
  FuzzReader reader(data, size);
  while (reader.more()) decode_next(decoder, reader);
  return 0;
}

}  // namespace fuzzing
}  // namespace qovix

#endif  // FUZZ_VIDEO_DECODER_FUZZ_H_
