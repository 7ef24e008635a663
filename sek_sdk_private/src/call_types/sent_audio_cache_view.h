#ifndef SEK_SDK_PRIVATE_SRC_CALL_TYPES_SENT_AUDIO_CACHE_VIEW_H_
#define SEK_SDK_PRIVATE_SRC_CALL_TYPES_SENT_AUDIO_CACHE_VIEW_H_

// The call's sent-audio cache as the media-relay clients read it when a peer
// asks for audio packets again (uri 26): the requested sequence numbers go
// in, the cached packets come out grouped as they were bundled, each group
// ready to go out as one resend bundle (uri 145).
//
//   std::vector<SentAudioGroup> groups;
//   cache->lookupSentAudio({17, 18, 40}, groups);
//   for (const SentAudioGroup& group : groups) sendResendBundle(group);
//
// Thread: the major worker only.

#include <cstdint>
#include <set>
#include <vector>

#include "sek_sdk/src/engine_adapter/base/media_packet_records.h"

namespace qovix {
namespace rtc {

// Cached packets that were sent together. Each packet carries its sequence,
// time stamp, codec byte, 32-bit word and payload.
struct SentAudioGroup {
  uint16_t key = 0;
  // OR of the packets' flag bytes.
  uint8_t flags = 0;
  std::vector<AudioPacketRecord> packets;
};

class ISentAudioCache {
 public:
  virtual ~ISentAudioCache() = default;

  // Appends to `groups` the groups holding any of `sequences`; sequence
  // numbers no longer cached are left out. The caller owns and clears the
  // result list.
  virtual void lookupSentAudio(const std::set<uint16_t>& sequences,
                               std::vector<SentAudioGroup>& groups) = 0;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_PRIVATE_SRC_CALL_TYPES_SENT_AUDIO_CACHE_VIEW_H_
