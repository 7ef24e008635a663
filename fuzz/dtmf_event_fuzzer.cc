// Arbitrary bytes as a stream of received RFC 4733 event payloads (4 bytes
// each, the fifth byte of every group moving the RTP timestamp): each is
// parsed and inserted, and the buffer is asked for the event due after each
// insertion. The list never holds more than its cap.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "media_engine2/qovix/modules/audio_coding/neteq/dtmf_buffer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  webrtc::DtmfBuffer buffer(8000);
  uint32_t timestamp = 0;
  for (size_t pos = 0; pos < size; pos += 5) {
    webrtc::DtmfEvent event;
    const size_t left = size - pos;
    const int parsed =
        webrtc::DtmfBuffer::ParseEvent(timestamp, data + pos, left < 4 ? left : 4, &event);
    if (parsed == webrtc::DtmfBuffer::kOK) buffer.InsertEvent(event);
    if (left > 4) timestamp += static_cast<uint32_t>(data[pos + 4]) * 80;
    webrtc::DtmfEvent due;
    buffer.GetEvent(timestamp, &due);
    if (buffer.Length() > webrtc::DtmfBuffer::kMaxEvents) abort();
  }
  return 0;
}
