#ifndef SEK_SDK_PRIVATE_SRC_SERVER_CHANNEL_MESSAGES_KEM_CONTROL_MESSAGES_H_
#define SEK_SDK_PRIVATE_SRC_SERVER_CHANNEL_MESSAGES_KEM_CONTROL_MESSAGES_H_

// Media-relay messages the server sends about quality, bandwidth and the
// users' streams, and its short control and command messages.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "sek_sdk_private/src/qos_messages/qos_messages.h"
#include "sek_sdk_private/src/server_channel/messages/kem_media_messages.h"
#include "sek_sdk_private/src/server_channel/messages/kem_message.h"
#include "sek_sdk_private/src/server_channel/messages/kem_peer_messages.h"

namespace qovix {
namespace rtc {

// uri 21: value1 and value2 are the cid and uid words, not read.
class KemSpeakerAudioQosNotification : public SpeakerLossReport {
 public:
  KemSpeakerAudioQosNotification() : SpeakerLossReport(kKemSpeakerAudioQosUri) {}
};

// uri 125 from the server: the body of uri 21. (The client's own uri 125,
// its billing statistics, has another body.)
class KemAudioQosNotification : public SpeakerLossReport {
 public:
  KemAudioQosNotification() : SpeakerLossReport(kKemAudioQosUri) {}
};

// One sample of a bandwidth report; 17 bytes on the wire.
struct KemBandwidthSample {
  std::array<uint16_t, 6> values{};
  uint8_t lossLevel = 0;
  uint16_t raiseBitrate = 0;
  uint16_t lowerBitrate = 0;

  void marshal(commons::Packer& out) const;
  void unmarshal(commons::Unpacker& in);
};

// uri 102. The client acts on the last sample.
class KemBandwidthReportNotification : public KemMessage {
 public:
  KemBandwidthReportNotification() : KemMessage(kKemBandwidthReportUri) {}
  uint32_t cid = 0;
  uint32_t uid = 0;
  uint8_t flag = 0;
  std::vector<KemBandwidthSample> samples;

 protected:
  void marshalBody(commons::Packer& out) const override;
  void unmarshalBody(commons::Unpacker& in) override;
};

// 16 bytes on the wire.
struct KemUserStreamInfo {
  uint32_t uid = 0;
  uint32_t streamType = 0;
  uint64_t value = 0;

  void marshal(commons::Packer& out) const;
  void unmarshal(commons::Unpacker& in);
};

// uri 134: no cid and uid words.
class KemUsersStreamInfoResponse : public KemMessage {
 public:
  KemUsersStreamInfoResponse() : KemMessage(kKemUsersStreamInfoResponseUri) {}
  std::vector<KemUserStreamInfo> users;

 protected:
  void marshalBody(commons::Packer& out) const override;
  void unmarshalBody(commons::Unpacker& in) override;
};

// uri 110.
class KemSwitchVideoStreamResponse : public KemMessage {
 public:
  KemSwitchVideoStreamResponse() : KemMessage(kKemSwitchVideoStreamResponseUri) {}
  uint32_t cid = 0;
  uint32_t uid = 0;
  uint32_t word = 0;  // not read
  uint16_t shortValue = 0;
  uint32_t code = 0;  // 0 success
  uint8_t byteValue = 0;

 protected:
  void marshalBody(commons::Packer& out) const override;
  void unmarshalBody(commons::Unpacker& in) override;
};

// uri 124.
class KemChangeClientRoleResponse : public KemMessage {
 public:
  KemChangeClientRoleResponse() : KemMessage(kKemChangeClientRoleResponseUri) {}
  uint32_t cid = 0;
  uint32_t uid = 0;
  uint16_t sequence = 0;
  uint16_t role = 0;
  uint32_t code = 0;  // 0 accepted

 protected:
  void marshalBody(commons::Packer& out) const override;
  void unmarshalBody(commons::Unpacker& in) override;
};

// uri 106.
class KemServerNotification : public KemMessage {
 public:
  KemServerNotification() : KemMessage(kKemServerNotificationUri) {}
  uint32_t code = 0;
  KemDetails details;

 protected:
  void marshalBody(commons::Packer& out) const override;
  void unmarshalBody(commons::Unpacker& in) override;
};

// Keys of the connection-reset details.
constexpr uint32_t kKemResetOldAddressKey = 0;
constexpr uint32_t kKemResetNewAddressKey = 1;

// uri 65535.
class KemConnectionResetNotification : public KemMessage {
 public:
  KemConnectionResetNotification() : KemMessage(kKemConnectionResetUri) {}
  uint32_t cid = 0;
  uint32_t uid = 0;
  uint16_t value = 0;
  uint32_t reason = 0;
  KemDetails details;

 protected:
  void marshalBody(commons::Packer& out) const override;
  void unmarshalBody(commons::Unpacker& in) override;
};

// uri 29: payload is a JSON object of parameters.
class KemCommandNotification : public KemProbeBodyMessage {
 public:
  KemCommandNotification() : KemProbeBodyMessage(kKemCommandUri) {}
};

// uri 115: a payload relayed from user uid.
class KemPeerPayloadNotification : public KemProbeBodyMessage {
 public:
  KemPeerPayloadNotification() : KemProbeBodyMessage(kKemPeerPayloadUri) {}
};

// uris 83 and 95: four words, decoded and dropped.
class KemUri83Notification : public KemFourWordMessage {
 public:
  KemUri83Notification() : KemFourWordMessage(kKemUri83NotificationUri) {}
};
class KemUri95Notification : public KemFourWordMessage {
 public:
  KemUri95Notification() : KemFourWordMessage(kKemUri95NotificationUri) {}
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_PRIVATE_SRC_SERVER_CHANNEL_MESSAGES_KEM_CONTROL_MESSAGES_H_
