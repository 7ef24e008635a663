// Cuts arbitrary bytes into records as a media-relay stream does and reads
// each as the media-relay message its uri names (and the peer QoS message of
// server type 99). No read may leave the record; a message that reads
// cleanly must pack again and read back to the same bytes. The scrambled
// login details of uris 74 and 75 and the embedded records of uri 130 go
// through their own bounded readers too.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "fuzz/message_round_trip.h"
#include "sek_sdk_private/src/qos_messages/qos_messages.h"
#include "sek_sdk_private/src/server_channel/messages/kem_control_messages.h"
#include "sek_sdk_private/src/server_channel/messages/kem_media_messages.h"
#include "sek_sdk_private/src/server_channel/messages/kem_peer_messages.h"
#include "sek_sdk_private/src/server_channel/messages/kem_session_messages.h"
#include "sek_sdk_private/src/server_channel/messages/kem_token_messages.h"

namespace {

using namespace qovix::rtc;  // NOLINT
using qovix::commons::PackableMessage;
using qovix::commons::Unpacker;

// Any byte will do: the readers must hold for every key.
constexpr uint8_t kFuzzScrambleByte = 0x5A;

template <typename M>
std::unique_ptr<PackableMessage> make() {
  return std::make_unique<M>();
}

std::unique_ptr<PackableMessage> messageFor(uint16_t server_type, uint16_t uri) {
  if (server_type == kPeerQosServerType) {
    return uri == kPeerQosUri ? make<PeerQosMessage>() : nullptr;
  }
  switch (uri) {
    case kKemLeaveRequestUri:
      return make<KemLeaveRequest>();
    case kKemPing2RequestUri:
      return make<KemPing2Request>();
    case kKemLoginRequestUri:
      return make<KemLoginRequest>();
    case kKemLoginResponseUri:
      return make<KemLoginResponse>();
    case kKemEncryptedLoginRequestUri:
      return make<KemEncryptedLoginRequest>();
    case kKemEncryptedLoginResponseUri:
      return make<KemEncryptedLoginResponse>();
    case kKemSyncRequestUri:
      return make<KemSyncRequest>();
    case kKemUsersStreamInfoRequestUri:
      return make<KemUsersStreamInfoRequest>();
    case kKemPing1RequestUri:
      return make<KemPing1Request>();
    case kKemPing1ResponseUri:
      return make<KemPing1Response>();
    case kKemCapabilitySetUri:
      return make<KemCapabilitySetPacket>();
    case kKemCapabilitySetAckUri:
      return make<KemCapabilitySetAckPacket>();
    case kKemAudioPacketUri:
      return make<KemAudioPacket>();
    case kKemAudioResendNotificationUri:
      return make<KemAudioResendNotification>();
    case kKemPeerAudioPacketUri:
      return make<KemPeerAudioPacket>();
    case kKemVideoStreamRequestUri:
      return make<KemVideoStreamRequest>();
    case kKemVideoStream0PacketUri:
      return make<KemVideoStream0Packet>();
    case kKemVideoStream1PacketUri:
      return make<KemVideoStream1Packet>();
    case kKemKeyFrameRequestUri:
      return make<KemKeyFrameRequest>();
    case kKemVideoStream2PacketUri:
      return make<KemVideoStream2Packet>();
    case kKemVideoResendRequestUri:
      return make<KemVideoResendRequest>();
    case kKemAudioResendRequestUri:
      return make<KemAudioResendRequest>();
    case kKemAudioResendResponseUri:
      return make<KemAudioResendResponse>();
    case kKemVideoRtcpFeedbackUri:
      return make<KemVideoRtcpFeedbackPacket>();
    case kKemAudioBundleUri:
      return make<KemAudioBundlePacket>();
    case kKemAudioResendPacketUri:
      return make<KemAudioResendPacket>();
    case kKemVideoHeaderPacketUri:
      return make<KemVideoHeaderPacket>();
    case kKemVideoResendResponseUri:
      return make<KemVideoResendResponse>();
    case kKemPeerPacketUri:
      return make<KemPeerPacket>();
    case kKemEmbeddedMessageUri:
      return make<KemEmbeddedMessagePacket>();
    case kKemPeerTimedPacketUri:
      return make<KemPeerTimedPacket>();
    case kKemOpaquePayloadUri:
      return make<KemOpaquePayloadPacket>();
    case kKemDataStreamNegativePacketUri:
      return make<KemDataStreamNegativePacket>();
    case kKemDataStreamResendRequestUri:
      return make<KemDataStreamResendRequest>();
    case kKemDataStreamResendPacketUri:
      return make<KemDataStreamResendPacket>();
    case kKemDataStreamStateUri:
      return make<KemDataStreamStatePacket>();
    case kKemDataStreamPacketUri:
      return make<KemDataStreamPacket>();
    case kKemChangeClientRoleRequestUri:
      return make<KemChangeClientRoleRequest>();
    case kKemTokenWillExpireUri:
      return make<PrivilegeWillExpireNotice>();
    case kKemRenewTokenRequestUri:
      return make<KemRenewTokenRequest>();
    case kKemRenewTokenResponseUri:
      return make<KemRenewTokenResponse>();
    case kKemEncryptedChangeClientRoleRequestUri:
      return make<KemEncryptedChangeClientRoleRequest>();
    case kKemEncryptedTokenWillExpireUri:
      return make<KemEncryptedTokenWillExpireNotification>();
    case kKemEncryptedRenewTokenRequestUri:
      return make<KemEncryptedRenewTokenRequest>();
    case kKemEncryptedRenewTokenResponseUri:
      return make<KemEncryptedRenewTokenResponse>();
    case kKemSpeakerAudioQosUri:
      return make<KemSpeakerAudioQosNotification>();
    case kKemBandwidthReportUri:
      return make<KemBandwidthReportNotification>();
    case kKemAudioQosUri:
      return make<KemAudioQosNotification>();
    case kKemUsersStreamInfoResponseUri:
      return make<KemUsersStreamInfoResponse>();
    case kKemCommandUri:
      return make<KemCommandNotification>();
    case kKemUri83NotificationUri:
      return make<KemUri83Notification>();
    case kKemUri95NotificationUri:
      return make<KemUri95Notification>();
    case kKemServerNotificationUri:
      return make<KemServerNotification>();
    case kKemSwitchVideoStreamResponseUri:
      return make<KemSwitchVideoStreamResponse>();
    case kKemPeerPayloadUri:
      return make<KemPeerPayloadNotification>();
    case kKemChangeClientRoleResponseUri:
      return make<KemChangeClientRoleResponse>();
    case kKemConnectionResetUri:
      return make<KemConnectionResetNotification>();
    default:
      return nullptr;
  }
}

// The nested readers of the messages that carry bytes of their own.
void readInner(const PackableMessage& message) {
  switch (message.uri()) {
    case kKemEncryptedLoginRequestUri:
      readScrambledKemDetails(
          static_cast<const KemEncryptedLoginRequest&>(message).scrambledDetails,
          kFuzzScrambleByte);
      break;
    case kKemEncryptedLoginResponseUri:
      static_cast<const KemEncryptedLoginResponse&>(message).details(kFuzzScrambleByte);
      break;
    case kKemAudioResendResponseUri:
      for (const KemResentAudioEntry& entry :
           static_cast<const KemAudioResendResponse&>(message).entries) {
        KemAudioPacket packet;
        if (!readResentAudioRecord(entry.record, &packet)) break;
      }
      break;
    default:
      break;
  }
}

void readMessage(Unpacker& in, uint16_t server_type, uint16_t uri) {
  std::unique_ptr<PackableMessage> message =
      qovix::fuzz::readAndRepack(in, [&] { return messageFor(server_type, uri); });
  if (message) readInner(*message);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The whole input as a scrambled details field, too.
  readScrambledKemDetails(std::string(reinterpret_cast<const char*>(data), size),
                          kFuzzScrambleByte);
  size_t pos = 0;
  while (pos < size) {
    int n = qovix::commons::readFrame(data + pos, size - pos, readMessage);
    if (n <= 0) break;
    pos += static_cast<size_t>(n);
  }
  return 0;
}
