// Arbitrary bytes as a received VP8 and as a VP9 frame through the receiver's
// QP lookup: the parsers see only the encoded length (the buffer behind it is
// larger), may fail, never read past the frame, and a QP found is in range.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "media_engine2/webrtc/modules/video_coding/encoded_frame.h"
#include "media_engine2/webrtc/modules/video_coding/qp_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The exact bytes in their own allocation, so that reading past the
  // encoded length is caught.
  uint8_t* bytes = new uint8_t[size > 0 ? size : 1];
  for (size_t i = 0; i < size; ++i) bytes[i] = data[i];
  const webrtc::VideoCodecType types[] = {webrtc::kVideoCodecVP8, webrtc::kVideoCodecVP9,
                                          webrtc::kVideoCodecH264};
  for (webrtc::VideoCodecType type : types) {
    webrtc::VCMEncodedFrame frame;
    frame.buffer = bytes;
    frame._length = static_cast<uint32_t>(size);
    frame._size = static_cast<uint32_t>(size);
    frame.codec_specific.codecType = type;
    int qp = -1;
    const bool ok = webrtc::QpParser().Parse(frame, &qp);
    if (ok && (qp < 0 || qp > 255)) abort();
    if (!ok && qp != -1) abort();
    if (type == webrtc::kVideoCodecH264 && ok) abort();
    frame.buffer = nullptr;  // the frame does not own the bytes
    frame._length = 0;
    frame._size = 0;
  }
  delete[] bytes;
  return 0;
}
