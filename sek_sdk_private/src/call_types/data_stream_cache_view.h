#ifndef SEK_SDK_PRIVATE_SRC_CALL_TYPES_DATA_STREAM_CACHE_VIEW_H_
#define SEK_SDK_PRIVATE_SRC_CALL_TYPES_DATA_STREAM_CACHE_VIEW_H_

// The call's data-stream resend buffer as the media-relay clients read it
// when a peer asks for data-stream messages again (uri 120): one sent
// message by its stream word and sequence.
//
//   DataStreamMessage sent;
//   if (cache->lookupDataStream(0x2001, 17, sent)) resend(sent);
//
// Thread: the major worker only.

#include <cstdint>

#include "sek_sdk/src/engine_adapter/base/media_packet_records.h"

namespace qovix {
namespace rtc {

class IDataStreamCache {
 public:
  virtual ~IDataStreamCache() = default;

  // Fills `out` (at least its time word and payload) with the message sent
  // under (`stream_word`, `sequence`); false when it is no longer kept.
  virtual bool lookupDataStream(uint16_t stream_word, uint32_t sequence,
                                DataStreamMessage& out) = 0;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_PRIVATE_SRC_CALL_TYPES_DATA_STREAM_CACHE_VIEW_H_
