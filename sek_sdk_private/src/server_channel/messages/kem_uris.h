#ifndef SEK_SDK_PRIVATE_SRC_SERVER_CHANNEL_MESSAGES_KEM_URIS_H_
#define SEK_SDK_PRIVATE_SRC_SERVER_CHANNEL_MESSAGES_KEM_URIS_H_

// Server type and uris of the media-relay protocol.

#include <cstdint>

namespace qovix {
namespace rtc {

constexpr uint16_t kKemServerType = 1;

enum KemUri : uint16_t {
  // Session.
  kKemLeaveRequestUri = 3,
  kKemPing2RequestUri = 20,
  kKemLoginRequestUri = 71,
  kKemLoginResponseUri = 72,
  kKemEncryptedLoginRequestUri = 74,
  kKemEncryptedLoginResponseUri = 75,
  kKemSyncRequestUri = 128,
  kKemUsersStreamInfoRequestUri = 133,
  kKemPing1RequestUri = 146,
  kKemPing1ResponseUri = 147,
  kKemCapabilitySetUri = 150,
  kKemCapabilitySetAckUri = 151,

  // Audio and video.
  kKemAudioPacketUri = 25,
  kKemAudioResendNotificationUri = 26,
  kKemPeerAudioPacketUri = 27,
  kKemVideoStreamRequestUri = 82,
  kKemVideoStream0PacketUri = 87,
  kKemVideoStream1PacketUri = 91,
  kKemKeyFrameRequestUri = 100,
  kKemVideoStream2PacketUri = 101,
  kKemVideoResendRequestUri = 107,
  kKemAudioResendRequestUri = 129,
  kKemAudioResendResponseUri = 130,
  kKemVideoRtcpFeedbackUri = 143,
  kKemAudioBundleUri = 144,
  kKemAudioResendPacketUri = 145,
  kKemVideoHeaderPacketUri = 148,
  kKemVideoResendResponseUri = 149,

  // Peer packets and data streams.
  kKemPeerPacketUri = 31,
  kKemEmbeddedMessageUri = 34,
  kKemPeerTimedPacketUri = 97,
  kKemOpaquePayloadUri = 116,
  kKemDataStreamNegativePacketUri = 119,
  kKemDataStreamResendRequestUri = 120,
  kKemDataStreamResendPacketUri = 121,
  kKemDataStreamStateUri = 122,
  kKemDataStreamPacketUri = 135,

  // Role and token.
  kKemChangeClientRoleRequestUri = 123,
  kKemTokenWillExpireUri = 136,
  kKemRenewTokenRequestUri = 137,
  kKemRenewTokenResponseUri = 138,
  kKemEncryptedChangeClientRoleRequestUri = 155,
  kKemEncryptedTokenWillExpireUri = 156,
  kKemEncryptedRenewTokenRequestUri = 157,
  kKemEncryptedRenewTokenResponseUri = 158,

  // QoS, bandwidth and stream info.
  kKemSpeakerAudioQosUri = 21,
  kKemBandwidthReportUri = 102,
  kKemAudioQosUri = 125,
  kKemUsersStreamInfoResponseUri = 134,

  // Control and commands.
  kKemCommandUri = 29,
  kKemUri83NotificationUri = 83,
  kKemUri95NotificationUri = 95,
  kKemServerNotificationUri = 106,
  kKemSwitchVideoStreamResponseUri = 110,
  kKemPeerPayloadUri = 115,
  kKemChangeClientRoleResponseUri = 124,
  kKemConnectionResetUri = 65535,
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_PRIVATE_SRC_SERVER_CHANNEL_MESSAGES_KEM_URIS_H_
