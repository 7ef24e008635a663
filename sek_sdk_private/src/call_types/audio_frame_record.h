#ifndef SEK_SDK_PRIVATE_SRC_CALL_TYPES_AUDIO_FRAME_RECORD_H_
#define SEK_SDK_PRIVATE_SRC_CALL_TYPES_AUDIO_FRAME_RECORD_H_

// One encoded outgoing audio frame as the call manager hands it to the packet
// assembler: shared, so that the assembler's frame cache and every packet
// built from it hold the same frame.
//
//   auto frame = std::make_shared<AudioFrameRecord>();
//   frame->seq = 7; frame->payload = encoded; frame->mark = 1;
//   assembler.onFrame(frame);
//
// Thread: the major worker (the call manager's and the assembler's).

#include <cstdint>
#include <memory>
#include <string>

namespace qovix {
namespace rtc {

struct AudioFrameRecord {
  uint16_t seq = 0;
  // The stream the frame belongs to.
  uint16_t streamKey = 0;
  // tickMs when the frame first went into a packet; 0 until then.
  uint64_t sentTime = 0;
  std::string payload;
  uint8_t payloadType = 0;
  // Media timestamp.
  uint32_t timestamp = 0;
  // 0: sent at once and never again; nonzero: may wait for other frames, be
  // repeated in the next packet and be sent again on request.
  uint8_t mark = 0;
  // The encoder's audio FEC level for the transport link (0: none given).
  uint8_t fecLevel = 0;
};

using AudioFrameRef = std::shared_ptr<AudioFrameRecord>;

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_PRIVATE_SRC_CALL_TYPES_AUDIO_FRAME_RECORD_H_
