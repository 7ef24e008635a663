#ifndef SEK_SDK_PRIVATE_SRC_CALL_TYPES_PEER_MANAGER_INTERFACE_H_
#define SEK_SDK_PRIVATE_SRC_CALL_TYPES_PEER_MANAGER_INTERFACE_H_

// The peer manager as the call engine and the media-relay clients use it:
// the connection's table of remote peers by uid. The local user registers it
// with the call context (CallContext::setPeerManager) before any call can
// begin. A false answer means that no peer has the uid.
//
// Thread: the major worker only.

#include <cstdint>
#include <map>
#include <set>
#include <unordered_map>
#include <vector>

#include "sek_sdk_private/src/call_types/call_types.h"

namespace qovix {
namespace rtc {

// Remote user event types of onPeerEvent.
enum PeerEventType : int32_t {
  kPeerAudioOff = 1,
  kPeerVideoOff = 4,
  kPeerQuit = 5,
  kPeerAudioOn = 6,
  kPeerVideoOn = 7,
};

// One entry of getPeerStates.
struct PeerStateRecord {
  // pstate bits.
  static constexpr uint32_t kAudioMuted = 1;
  static constexpr uint32_t kVideoMuted = 2;
  static constexpr uint32_t kStreamKind1 = 4;
  static constexpr uint32_t kStreamKind2 = 8;
  static constexpr uint32_t kNoStreamFlag = 64;
  uint32_t uid = 0;
  uint32_t pstate = 0;
  uint16_t width = 0;
  uint16_t height = 0;
  uint16_t fps = 0;
};

class IDataStreamHook;

class IPeerManager {
 public:
  virtual ~IPeerManager() = default;

  // Releases every peer (at call end).
  virtual void clear() = 0;
  // Peers whose online flag is set.
  virtual int32_t onlineCount() = 0;
  virtual bool isPeerOnline(uint32_t uid) = 0;
  // A remote user event (PeerEventType); true when it removed the peer.
  virtual bool onPeerEvent(uint32_t uid, int32_t type) = 0;
  // Takes the peer offline (reason 0 quit, 1 dropped, 2 became audience).
  virtual void setPeerOffline(uint32_t uid, int32_t reason) = 0;
  // A packet from the peer arrived.
  virtual void touch(uint32_t uid) = 0;
  virtual void markUnifiedModePeer(uint32_t uid) = 0;
  // The receive mask (LocalStreamFlag bits) of every remote user; false
  // for more than 50 users or none.
  virtual bool collectStreamTypes(std::unordered_map<uint32_t, uint32_t>& masks) {
    (void)masks;
    return false;
  }
  // Remote user state bits from the servers.
  virtual void applyPeerState(uint32_t uid, uint32_t bits) = 0;
  // Communication profiles only: whether a peer still needs unified mode.
  virtual bool hasUnifiedModePeer() = 0;
  // The bill statistics entries.
  virtual bool getPeerStates(std::vector<PeerStateRecord>& states) = 0;
  // False for more than 50 peers; else every peer's subscription code by
  // uid, and whether there is any.
  virtual bool getSubscriptionCodes(std::map<uint32_t, int32_t>& codes) = 0;
  // The peer's round trip from a pong (ms).
  virtual bool setPeerRtt(uint32_t uid, uint16_t rttMs) = 0;
  // The local round trip (ms), for every peer.
  virtual void setReceiveDelay(int32_t ms) = 0;
  // Half the smallest link round trip plus the peer's own delay.
  virtual bool delayEstimate(uint32_t uid, uint16_t& delayMs) = 0;
  // The stream type the local user wants of the peer (255: none).
  virtual bool videoStreamTypeWanted(uint32_t uid, uint8_t& type) = 0;
  // The peer's stream flags.
  virtual bool videoStreamKind(uint32_t uid, uint8_t& kind) = 0;
  virtual void updateUsersStreamInfo(const std::vector<UserStreamInfo>& entries) = 0;
  // After `received` arrived from a peer: true with the peer's audio
  // sequence numbers still missing, to be asked for again.
  virtual bool missingAudio(const AudioPacketList& received, std::set<uint16_t>& missing) {
    (void)received;
    (void)missing;
    return false;
  }
  // A peer's data-stream state (uri 122), unchanged.
  virtual void onDataStreamState(const DataStreamMessage& state) { (void)state; }
  // The hook received data-stream messages pass (duplicates, order); null
  // when the manager keeps no per-peer stream state.
  virtual IDataStreamHook* dataStreamHook() { return nullptr; }
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_PRIVATE_SRC_CALL_TYPES_PEER_MANAGER_INTERFACE_H_
