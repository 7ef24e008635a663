// Feeds untrusted bytes to the H.264 frame-size reader: it may find no size
// but never reads past the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "sek_sdk/src/facilities/tools/video_frame_conversions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> bytes(data, data + size);
  int width = 0;
  int height = 0;
  if (qovix::util::findH264FrameSize(bytes.data(), bytes.size(), &width, &height) &&
      (width <= 0 || height < 0)) {
    abort();
  }
  return 0;
}
