// Java encoder outputs as the native side takes them: the first byte picks the
// codec, the second the frame type, the rest are the encoded bytes. Every
// fragment must lie inside the bytes, and QP and codec information must come
// out of any input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "media_engine2/webrtc/sdk/android/src/jni/video_encoder_wrapper.h"

namespace {

void require(bool condition) {
  if (!condition) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static const webrtc::VideoCodecType kTypes[] = {webrtc::kVideoCodecGeneric,
                                                  webrtc::kVideoCodecVP8, webrtc::kVideoCodecVP9,
                                                  webrtc::kVideoCodecH264};
  webrtc::jni::EncodedOutputBuilder builder;
  builder.Reset(kTypes[data[0] % 4]);
  // Several outputs of one stream: the rest is split at 0xFE bytes.
  std::vector<uint8_t> bytes;
  for (size_t i = 2; i <= size; ++i) {
    if (i < size && data[i] != 0xFE) {
      bytes.push_back(data[i]);
      continue;
    }
    const webrtc::RtpFragmentationHeader header =
        builder.BuildFragmentationHeader(bytes.data(), bytes.size());
    require(header.fragmentationVectorSize <= header.fragmentationOffset.size());
    for (size_t f = 0; f < header.fragmentationVectorSize; ++f) {
      require(static_cast<uint64_t>(header.fragmentationOffset[f]) +
                  header.fragmentationLength[f] <=
              bytes.size());
    }
    const int32_t qp = builder.FindQp(bytes.data(), bytes.size());
    require(qp >= -1);
    webrtc::EncodedImage image(bytes.data(), bytes.size(), bytes.size());
    image.frame_type = (data[1] & 1) != 0 ? webrtc::kVideoFrameKey : webrtc::kVideoFrameDelta;
    image.encoded_width = data[1];
    const webrtc::CodecSpecificInfo info = builder.BuildCodecSpecificInfo(image, "fuzz");
    if (info.codecType == webrtc::kVideoCodecVP9) {
      require(info.codecSpecific.VP9.gof_idx == 0);
    }
    bytes.clear();
  }
  return 0;
}
