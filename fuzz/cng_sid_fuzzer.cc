// Arbitrary bytes as a received RFC 3389 SID frame: the generator takes it
// and renders noise from it (the first byte also picks the block length,
// up to one more than the largest block). Nothing may read past the SID or
// the output; blocks of at most 640 samples always succeed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "media_engine2/webrtc/modules/audio_coding/codecs/cng/webrtc_cng.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t length = (static_cast<size_t>(data[0]) * 641) / 255;
  webrtc::ComfortNoiseDecoder decoder;
  const bool accepted = decoder.UpdateSid(rtc::ArrayView<const uint8_t>(data + 1, size - 1));
  if (accepted != (size > 1)) abort();
  std::vector<int16_t> out(length);
  for (int i = 0; i < 3; ++i) {
    const bool generated = decoder.Generate(out, i == 0);
    if (generated != (length <= webrtc::kCngMaxOutsizeOrder)) abort();
  }
  return 0;
}
