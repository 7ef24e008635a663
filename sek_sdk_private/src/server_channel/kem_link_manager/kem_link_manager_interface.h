#ifndef SEK_SDK_PRIVATE_SRC_SERVER_CHANNEL_KEM_LINK_MANAGER_KEM_LINK_MANAGER_INTERFACE_H_
#define SEK_SDK_PRIVATE_SRC_SERVER_CHANNEL_KEM_LINK_MANAGER_KEM_LINK_MANAGER_INTERFACE_H_

// The media-relay link manager as the call manager uses it: it holds the
// call's media-relay links and applies each operation to every link ("up"
// means a link reports itself connected). The comment of each operation
// gives its link-operation number. The call manager creates it with the call
// context and its two link callbacks (ICallManager::markConnectionActivity,
// ICallManager::checkConnectionTimeout).
//
// Thread: the major worker only.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sek_sdk_private/src/call_types/call_types.h"

namespace qovix {
namespace rtc {

class IKemClient;

class IKemLinkManager {
 public:
  virtual ~IKemLinkManager() = default;

  // The call's join: the gateway lookup, then a server and its login.
  virtual void join(const JoinParams& params) = 0;
  // The echo test: the echo servers' lookup in the place of the join's.
  virtual void startEchoTest() = 0;

  // 1: whether any link is up.
  virtual bool anyLinkUp() = 0;
  // 2: the identification of the joined link.
  virtual uint32_t joinedLinkId() = 0;
  // 3: the smallest non-zero 16-bit round trip among up links (0: none).
  virtual uint16_t minLinkRtt() = 0;
  // 13 to 15.
  virtual void sendAudioPacket(const AudioPacketRecord& packet) = 0;
  virtual void sendAudioPackets(const AudioPacketList& packets) = 0;
  virtual void sendVideoPacket(const VideoPacketRecord& packet) = 0;
  // 16, 17: retransfer requests to the server.
  virtual void requestVideoRetransfer(uint32_t uid, uint32_t timeMs,
                                      const std::vector<uint16_t>& sequences, bool flag) = 0;
  virtual void requestAudioRetransfer(uint32_t uid, uint32_t timeMs,
                                      const std::vector<uint16_t>& sequences) = 0;
  // 18: a data-stream message to every link.
  virtual void sendStreamMessage(const DataStreamMessage& message) = 0;
  // 19.
  virtual void forwardPeerReport(const std::string& report) = 0;
  // 20: the data-stream sync message.
  virtual void sendStreamSync(const DataStreamMessage& message) = 0;
  // 21: -5 when an audience member of a live profile sends one without the
  // audience flag.
  virtual int sendPeerPacket(const std::string& payload, bool audienceFlag) = 0;
  // 22 and 24: raw bytes, directly and through the server.
  virtual void sendRawBytes(const std::string& bytes) = 0;
  virtual void sendRawBytesViaServer(const std::string& bytes) = 0;
  // 23: the bill statistics message.
  virtual void sendBillMessage(const std::string& body) = 0;
  // 25.
  virtual void sendLinkMessage(uint16_t kind, const void* first, const void* second) = 0;
  // 26: ask the media-relay servers to change the client role.
  virtual void requestClientRoleChange() = 0;
  // 29: audio FEC level, applied to the first link only.
  virtual void setAudioFecLevel(uint8_t level) = 0;
  // 32: the first send-socket descriptor other than -1, or -1.
  virtual int linkSocketFd() = 0;
  // 33: the links, for the channel quitter.
  virtual std::vector<std::shared_ptr<IKemClient>> links() = 0;

  // Token renewal: renews on every link when one is up, else keeps the
  // token and rejoins (raising tokenRenewedSignal and gatewayRetrySignal).
  virtual void renewToken(const std::string& token) = 0;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_PRIVATE_SRC_SERVER_CHANNEL_KEM_LINK_MANAGER_KEM_LINK_MANAGER_INTERFACE_H_
