// Feeds untrusted bytes to the VP8 QP parser: it may fail but never read past
// the input, and a QP it finds is in range.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "media_engine2/webrtc/modules/video_coding/utility/vp8_header_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> bytes(data, data + size);
  int qp = -1;
  if (webrtc::parseVp8Qp(bytes.data(), bytes.size(), &qp) && (qp < 0 || qp > 127)) abort();
  return 0;
}
