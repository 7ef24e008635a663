// Arbitrary bytes read as the byte stream of a signalling link: frames are
// cut by their length and each text is checked against its frame. A text
// that comes out must fit the bytes it came from and pack back into a frame
// the reader takes again unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "sek_sdk/src/main/worker_manager/signaling_client.h"
#include "sek_sdk/src/main/worker_manager/signaling_text.h"
#include "sek_sdk/src/utils/packer/packer.h"

using namespace qovix::worker_manager;  // NOLINT

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int consumed = readSignalingFrames(data, size, [&](uint16_t uri, const std::string& text) {
    // Frames of other uris are passed on with no text.
    if (uri != kSignalingUri) return;
    if (text.size() + 8 > size) abort();
    describeSignalingText(text);
    qovix::commons::Packer out;
    if (SignalingMessage(text).pack(out) != 0) abort();
    const std::string packed = out.packed();
    int texts = 0;
    const int again = readSignalingFrames(reinterpret_cast<const uint8_t*>(packed.data()),
                                          packed.size(), [&](uint16_t, const std::string& back) {
                                            if (back != text) abort();
                                            ++texts;
                                          });
    if (again != static_cast<int>(packed.size()) || texts != 1) abort();
  });
  if (consumed > static_cast<int>(size)) abort();
  return 0;
}
