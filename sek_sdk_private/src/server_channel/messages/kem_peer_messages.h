#ifndef SEK_SDK_PRIVATE_SRC_SERVER_CHANNEL_MESSAGES_KEM_PEER_MESSAGES_H_
#define SEK_SDK_PRIVATE_SRC_SERVER_CHANNEL_MESSAGES_KEM_PEER_MESSAGES_H_

// Media-relay peer packets, embedded records, opaque payloads and the data
// streams of the application with their retransmission.

#include <cstdint>
#include <string>
#include <vector>

#include "sek_sdk_private/src/qos_messages/qos_messages.h"
#include "sek_sdk_private/src/server_channel/messages/kem_message.h"

namespace qovix {
namespace rtc {

// The {cid, uid, payload} body of uris 29, 31, 34, 115 and 116.
class KemProbeBodyMessage : public ProbeMessage {
 protected:
  explicit KemProbeBodyMessage(uint16_t uri) : ProbeMessage(kKemServerType, uri) {}
};

// uri 31: a call-engine packet for the peers.
class KemPeerPacket : public KemProbeBodyMessage {
 public:
  KemPeerPacket() : KemProbeBodyMessage(kKemPeerPacketUri) {}
};

// uri 34: payload is one whole packed record (length word included).
class KemEmbeddedMessagePacket : public KemProbeBodyMessage {
 public:
  KemEmbeddedMessagePacket() : KemProbeBodyMessage(kKemEmbeddedMessageUri) {}
  // Packs `message` into payload; kPackTooBig when it does not fit.
  int embed(const commons::PackableMessage& message);
};

// uri 116.
class KemOpaquePayloadPacket : public KemProbeBodyMessage {
 public:
  KemOpaquePayloadPacket() : KemProbeBodyMessage(kKemOpaquePayloadUri) {}
};

// uri 97.
class KemPeerTimedPacket : public KemMessage {
 public:
  KemPeerTimedPacket() : KemMessage(kKemPeerTimedPacketUri) {}
  uint32_t cid = 0;
  uint32_t uid = 0;
  uint16_t sequence = 0;
  uint16_t time = 0;
  std::string payload;

 protected:
  void marshalBody(commons::Packer& out) const override;
  void unmarshalBody(commons::Unpacker& in) override;
};

// uri 135 (and 119): one data-stream message.
class KemDataStreamPacket : public KemMessage {
 public:
  KemDataStreamPacket() : KemMessage(kKemDataStreamPacketUri) {}
  uint32_t cid = 0;
  uint32_t uid = 0;
  uint16_t streamWord = 0;
  uint32_t sequence = 0;
  uint32_t sendTime = 0;  // low 32 bits of the monotonic ms
  std::string payload;

 protected:
  explicit KemDataStreamPacket(uint16_t uri) : KemMessage(uri) {}
  void marshalBody(commons::Packer& out) const override;
  void unmarshalBody(commons::Unpacker& in) override;
};

class KemDataStreamNegativePacket : public KemDataStreamPacket {
 public:
  KemDataStreamNegativePacket() : KemDataStreamPacket(kKemDataStreamNegativePacketUri) {}
};

// The uri a data-stream message goes out under: 119 for a negative stream
// word, else 135. The wire word is its low 16 bits.
uint16_t kemDataStreamUri(int32_t stream_word);
inline uint16_t kemDataStreamWireWord(int32_t stream_word) {
  return static_cast<uint16_t>(stream_word);
}
// Whether a received data-stream message of `uri` is delivered: uri 119
// always; uris 135 and 121 when bit 0x2000 of the word is set or its low 14
// bits are 1 to 6.
bool kemDataStreamWordAccepted(uint16_t uri, uint16_t stream_word);

// uri 121: a data-stream message sent again.
class KemDataStreamResendPacket : public KemMessage {
 public:
  KemDataStreamResendPacket() : KemMessage(kKemDataStreamResendPacketUri) {}
  uint32_t cid = 0;
  uint32_t uid = 0;
  uint16_t streamWord = 0;
  uint32_t sequence = 0;
  uint32_t sendTime = 0;
  std::string payload;
  uint32_t requestWord = 0;  // echoed from uri 120

 protected:
  void marshalBody(commons::Packer& out) const override;
  void unmarshalBody(commons::Unpacker& in) override;
};

// uri 120. The three leading words are not read by the client.
class KemDataStreamResendRequest : public KemMessage {
 public:
  KemDataStreamResendRequest() : KemMessage(kKemDataStreamResendRequestUri) {}
  uint32_t firstWord = 0;
  uint32_t secondWord = 0;
  uint32_t thirdWord = 0;
  uint16_t streamWord = 0;
  std::vector<uint32_t> sequences;
  uint32_t requestWord = 0;

 protected:
  void marshalBody(commons::Packer& out) const override;
  void unmarshalBody(commons::Unpacker& in) override;
};

// uri 122: data-stream header words without payload.
class KemDataStreamStatePacket : public KemMessage {
 public:
  KemDataStreamStatePacket() : KemMessage(kKemDataStreamStateUri) {}
  uint32_t cid = 0;
  uint32_t uid = 0;
  uint16_t streamWord = 0;
  uint32_t sequence = 0;
  uint32_t sendTime = 0;
  uint32_t stateWord = 0;

 protected:
  void marshalBody(commons::Packer& out) const override;
  void unmarshalBody(commons::Unpacker& in) override;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_PRIVATE_SRC_SERVER_CHANNEL_MESSAGES_KEM_PEER_MESSAGES_H_
