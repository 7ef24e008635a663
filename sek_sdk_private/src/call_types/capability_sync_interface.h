#ifndef SEK_SDK_PRIVATE_SRC_CALL_TYPES_CAPABILITY_SYNC_INTERFACE_H_
#define SEK_SDK_PRIVATE_SRC_CALL_TYPES_CAPABILITY_SYNC_INTERFACE_H_

// The capability sync of one media-relay link: it sends the local capability
// text (uri 150) until the server acknowledges it (uri 151), and applies the
// remote sets it receives. The media-relay client owns one.
//
// Thread: the connection's worker (the major worker).

#include <cstdint>
#include <string>

namespace qovix {
namespace rtc {

class ICapabilitySync {
 public:
  virtual ~ICapabilitySync() = default;

  // After every accepted login: a changed text is sent with the next
  // sequence number and resent every 200 ms until acknowledged.
  virtual void setCapabilityText(std::string text) = 0;
  // On link teardown, failure and disconnect: drops the pending resend and
  // the texts; the local sequence number goes on.
  virtual void reset() = 0;
  // A received set (uri 150): acknowledged, applied when newer.
  virtual void onCapabilitySet(uint64_t sequence, const std::string& text) = 0;
  // A received acknowledgement (uri 151).
  virtual void onCapabilitySetAck(uint64_t sequence) = 0;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_PRIVATE_SRC_CALL_TYPES_CAPABILITY_SYNC_INTERFACE_H_
