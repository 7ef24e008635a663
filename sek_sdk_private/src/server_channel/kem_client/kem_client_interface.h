#ifndef SEK_SDK_PRIVATE_SRC_SERVER_CHANNEL_KEM_CLIENT_KEM_CLIENT_INTERFACE_H_
#define SEK_SDK_PRIVATE_SRC_SERVER_CHANNEL_KEM_CLIENT_KEM_CLIENT_INTERFACE_H_

// One link of a call to one media-relay server, as the media-relay link
// manager drives it (the UDP client and the client over the transport both
// implement it), the event a link reports for every join outcome and link
// failure, and the calls a link makes on its owner.
//
//   client->join(server, ticket, 2);       // 0: connecting, login follows
//   // ... owner.onKemClientJoined(result) or onKemClientLinkFailed(result)
//
// A link event goes first to the call context's kemLoginSignal (the report
// hooks), then to the link's owner.
//
// Thread: the major worker only.

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "sek_sdk/src/utils/address/socket_address.h"
#include "sek_sdk_private/src/call_types/call_types.h"

namespace qovix {
namespace commons {
class ILink;
class PackableMessage;
}  // namespace commons

namespace rtc {

class IKemCall;
class IKemClient;

// The details map of a login request and response (key -> text).
using LoginDetail = std::map<uint32_t, std::string>;

// Event codes of a link, also the reasons of CallManager::onLinkStateChanged.
enum KemLinkEventCode : int32_t {
  kKemJoined = 0,
  // The base context's transport provider was reset; its own handler reports
  // the reconnecting state.
  kKemTransportReset = 11,
  // The manager dropped every link (index -1).
  kKemLinksReset = 20,
  // Login time-out, join time-out or a silent server.
  kKemLost = 106,
  kKemRefused = 107,
  kKemTokenExpired = 109,
  kKemRefusedBusy = 119,
  kKemInvalidTicket = 121,
  kKemRefusedByServer = 122,
  kKemBanned = 123,
  kKemResetReason1 = 131,
  kKemResetReason2 = 132,
  kKemResetReason3 = 133,
  kKemLinkError = 134,
};

// What a link reports on the call context's kemLoginSignal.
struct KemLinkResult {
  IKemClient* link = nullptr;
  uint32_t joinCount = 0;
  int32_t elapsed = 0;  // ms since Join
  int32_t code = kKemJoined;
  int32_t result = 0;  // the server's login result, 0 when none
  // The sender or the server; empty when none.
  commons::SocketAddress server;
  std::string text;
  // The event marks the link joined and the call never connected before.
  bool firstJoin = false;
};
using KemLinkEvent = KemLinkResult;

// A media-relay server's answer to a token renewal.
struct KemTokenRenewal {
  IKemClient* link = nullptr;
  // The server's result: 0 took the token.
  int32_t code = 0;
  std::string token;
};

// The worse direction of a link's quality (level 0 to 5, streak).
struct KemLinkQuality {
  uint32_t level = 0;
  uint32_t streak = 0;
};

// One pong's evaluation of a link: loss percent and level (0 unknown) of
// the four directions, and the link's mean round trip.
struct KemLinkQualityReport {
  int32_t linkIndex = 0;
  uint32_t audioUpLoss = 0, audioUpLevel = 0;
  uint32_t audioDownLoss = 0, audioDownLevel = 0;
  uint32_t videoUpLoss = 0, videoUpLevel = 0;
  uint32_t videoDownLoss = 0, videoDownLevel = 0;
  uint32_t rttMs = 0;
};

// What a media-relay link tells its owner, with what it reports. Each
// call comes after the matching call-context signal was emitted.
class IKemClientListener {
 public:
  // The login went through (code kKemJoined).
  virtual void onKemClientJoined(const KemLinkResult& result) = 0;
  // A refused or lost login, or a failed link (the code tells which).
  virtual void onKemClientLinkFailed(const KemLinkResult& result) = 0;
  // The server answered a token renewal of this link.
  virtual void onKemClientTokenRenewed(const KemTokenRenewal& renewal) = 0;

 protected:
  virtual ~IKemClientListener() = default;
};

// What the link manager does for its links: it hears their reports and
// keeps the gateway bookkeeping.
class IKemClientOwner : public IKemClientListener {
 public:
  ~IKemClientOwner() override = default;
  // The device's WAN address as a media-relay server saw it (kind 1).
  virtual void noteTarvAddress(const std::string& address, int32_t kind) = 0;
  // More than one WAN address was reported: the login must be redone.
  virtual bool needsTarvRelookup() = 0;
  virtual void restartTarvLookup() = 0;
  // The server list holds an application-given priority server.
  virtual bool hasPriorityServer() = 0;
};

class IKemClient {
 public:
  virtual ~IKemClient() = default;

  virtual bool hasLocalStreams() = 0;
  virtual bool isJoined() = 0;
  virtual int32_t getLinkIndex() = 0;
  virtual uint16_t getRtt() = 0;
  virtual void renewToken(const std::string& token) = 0;
  virtual uint64_t getLastReceiveTime() = 0;
  virtual const commons::SocketAddress& getServerAddress() = 0;
  virtual KemLinkQuality getLinkStatsSummary() = 0;
  // 0, or -5 joined already, -11 no attempt left, -2 no ticket, -20 logins
  // refused, -13 the link did not open.
  virtual int join(const commons::SocketAddress& server, const std::string& ticket,
                   int32_t attempts) = 0;
  virtual int connect(int32_t attempts) = 0;
  virtual void disconnect() = 0;
  virtual int leave() = 0;
  // Sends: 0, -3 not joined over a ready link, -5 refused by a switch or
  // rule, else the link's error.
  virtual int sendAudioPacket(const AudioPacketRecord& packet) = 0;
  virtual int sendAudioBundle(const AudioPacketList& packets) = 0;
  virtual int sendVideoPacket(const VideoPacketRecord& packet) = 0;
  virtual int sendVideoResendRequest(uint32_t peer_uid, const std::set<uint16_t>& sequences,
                                     uint32_t request_word, uint8_t value) = 0;
  virtual int sendAudioResendRequest(uint32_t peer_uid, const std::set<uint16_t>& sequences,
                                     uint32_t word) = 0;
  virtual int sendDataStreamMessage(const DataStreamMessage& message) = 0;
  virtual int sendMessage(const commons::PackableMessage& message) = 0;
  virtual int sendDataStreamState(const DataStreamMessage& message) = 0;
  virtual int sendPeerTimedPacket(const PeerPacketRecord& packet) = 0;
  virtual int sendPeerPacket(const std::string& bytes) = 0;
  virtual int sendEmbeddedMessage(const commons::PackableMessage& message) = 0;
  virtual int sendOpaquePayload(const std::string& payload) = 0;
  virtual int sendVideoRtcpFeedback(uint32_t peer_uid, uint16_t type,
                                    const std::string& feedback) = 0;
  virtual int changeClientRole() = 0;
  virtual void onJoinTimeout() = 0;
  // The audio stream's FEC level: of every `n` frames, `k` repeat earlier
  // ones. Only the transport client has such a stream; the UDP client
  // answers 0 to both.
  virtual int updateAudioFecLevel(uint8_t n, uint8_t k) = 0;
  // 1 with the current pair stored through both pointers, else 0.
  virtual int getAudioFecLevel(uint8_t* n, uint8_t* k) = 0;
  virtual int getLinkSocket() = 0;
  // Shared so that the channel quitter can keep the link after the client.
  virtual std::shared_ptr<commons::ILink> getLink() = 0;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_PRIVATE_SRC_SERVER_CHANNEL_KEM_CLIENT_KEM_CLIENT_INTERFACE_H_
