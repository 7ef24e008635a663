#ifndef SEK_SDK_PRIVATE_SRC_SERVER_CHANNEL_MESSAGES_KEM_MEDIA_MESSAGES_H_
#define SEK_SDK_PRIVATE_SRC_SERVER_CHANNEL_MESSAGES_KEM_MEDIA_MESSAGES_H_

// Media-relay audio and video messages: packets, bundles, resend requests
// and answers, stream and key-frame requests and RTCP feedback.

#include <cstdint>
#include <list>
#include <set>
#include <string>
#include <vector>

#include "sek_sdk_private/src/server_channel/messages/kem_message.h"

namespace qovix {
namespace rtc {

// uri 25 (and 27): cid, uid and one audio packet.
class KemAudioPacket : public KemMessage {
 public:
  KemAudioPacket() : KemMessage(kKemAudioPacketUri) {}
  uint32_t cid = 0;
  uint32_t uid = 0;
  KemAudioRecord audio;

 protected:
  explicit KemAudioPacket(uint16_t uri) : KemMessage(uri) {}
  void marshalBody(commons::Packer& out) const override;
  void unmarshalBody(commons::Unpacker& in) override;
};

class KemPeerAudioPacket : public KemAudioPacket {
 public:
  KemPeerAudioPacket() : KemAudioPacket(kKemPeerAudioPacketUri) {}
};

// uri 144 (and 145).
class KemAudioBundlePacket : public KemMessage {
 public:
  KemAudioBundlePacket() : KemMessage(kKemAudioBundleUri) {}
  uint32_t cid = 0;
  uint32_t uid = 0;
  uint16_t groupWord = 0;
  uint16_t messageSequence = 0;  // 0 in uri 145
  uint16_t sendTime = 0;         // low 16 bits of the monotonic ms
  uint8_t flags = 0;             // or of the packets' flag bytes
  std::list<KemAudioRecord> packets;

 protected:
  explicit KemAudioBundlePacket(uint16_t uri) : KemMessage(uri) {}
  void marshalBody(commons::Packer& out) const override;
  void unmarshalBody(commons::Unpacker& in) override;
};

class KemAudioResendPacket : public KemAudioBundlePacket {
 public:
  KemAudioResendPacket() : KemAudioBundlePacket(kKemAudioResendPacketUri) {}
};

// uri 129.
class KemAudioResendRequest : public KemMessage {
 public:
  KemAudioResendRequest() : KemMessage(kKemAudioResendRequestUri) {}
  uint32_t cid = 0;
  uint32_t uid = 0;
  uint32_t peerUid = 0;
  std::set<uint16_t> sequences;
  uint32_t time = 0;

 protected:
  void marshalBody(commons::Packer& out) const override;
  void unmarshalBody(commons::Unpacker& in) override;
};

// uri 26. The three words are not read by the client.
class KemAudioResendNotification : public KemMessage {
 public:
  KemAudioResendNotification() : KemMessage(kKemAudioResendNotificationUri) {}
  uint32_t firstWord = 0;
  uint32_t secondWord = 0;
  uint32_t thirdWord = 0;
  std::set<uint16_t> sequences;

 protected:
  void marshalBody(commons::Packer& out) const override;
  void unmarshalBody(commons::Unpacker& in) override;
};

// One entry of uri 130: a key and a whole packed uri 25 record.
struct KemResentAudioEntry {
  uint32_t key = 0;
  std::string record;

  void marshal(commons::Packer& out) const;
  void unmarshal(commons::Unpacker& in);
};

// uri 130.
class KemAudioResendResponse : public KemMessage {
 public:
  KemAudioResendResponse() : KemMessage(kKemAudioResendResponseUri) {}
  std::vector<KemResentAudioEntry> entries;

 protected:
  void marshalBody(commons::Packer& out) const override;
  void unmarshalBody(commons::Unpacker& in) override;
};

// Reads the uri 25 record embedded in a uri 130 entry, bounded by the
// entry's own bytes and its length word. False for an entry that does not
// hold a whole record; the caller ends the message there.
bool readResentAudioRecord(const std::string& record, KemAudioPacket* packet);

// uri 148.
class KemVideoHeaderPacket : public KemMessage {
 public:
  KemVideoHeaderPacket() : KemMessage(kKemVideoHeaderPacketUri) {}
  uint32_t cid = 0;
  uint32_t uid = 0;
  uint16_t sequence = 0;
  uint16_t secondWord = 0;
  KemVideoHeader header;
  std::string payload;

 protected:
  void marshalBody(commons::Packer& out) const override;
  void unmarshalBody(commons::Unpacker& in) override;
};

// uri 149.
class KemVideoResendResponse : public KemMessage {
 public:
  KemVideoResendResponse() : KemMessage(kKemVideoResendResponseUri) {}
  uint32_t cid = 0;
  uint32_t uid = 0;
  uint16_t sequence = 0;
  uint16_t secondWord = 0;
  uint32_t requestWord = 0;  // echoed from uri 107
  KemVideoHeader header;
  std::string payload;

 protected:
  void marshalBody(commons::Packer& out) const override;
  void unmarshalBody(commons::Unpacker& in) override;
};

// uris 87, 91 and 101: one body; the uri gives the video stream type.
class KemVideoStreamPacket : public KemMessage {
 public:
  static constexpr uint8_t kFlagHighNibbleZero = 0x80;  // bit 7
  static constexpr uint8_t kFlagHighNibbleTwo = 0x10;   // bit 4
  static constexpr uint8_t kFlagByte1One = 0x08;        // bit 3

  uint32_t cid = 0;
  uint32_t uid = 0;
  uint16_t sequence = 0;
  uint16_t secondWord = 0;
  std::string payload;
  uint32_t word = 0;  // word0 of the uri 148 header
  uint8_t flags = 0;

  // The uri 148 header these fields stand for.
  KemVideoHeader videoHeader() const;

 protected:
  explicit KemVideoStreamPacket(uint16_t uri) : KemMessage(uri) {}
  void marshalBody(commons::Packer& out) const override;
  void unmarshalBody(commons::Unpacker& in) override;
};

class KemVideoStream0Packet : public KemVideoStreamPacket {
 public:
  KemVideoStream0Packet() : KemVideoStreamPacket(kKemVideoStream0PacketUri) {}
};
class KemVideoStream1Packet : public KemVideoStreamPacket {
 public:
  KemVideoStream1Packet() : KemVideoStreamPacket(kKemVideoStream1PacketUri) {}
};
class KemVideoStream2Packet : public KemVideoStreamPacket {
 public:
  KemVideoStream2Packet() : KemVideoStreamPacket(kKemVideoStream2PacketUri) {}
};

// The video stream type a uri of 87, 91 or 101 carries; -1 for other uris.
int kemVideoStreamTypeOfUri(uint16_t uri);
// The header of a uris 87/91/101 packet: high nibble 0 with flags bit 7,
// else 2 with bit 4, else 0; byte1 1 with bit 3, else 3; low nibble the
// stream type; word0 the packet's word; everything else 0.
KemVideoHeader kemVideoHeaderFromStreamFlags(uint32_t word, uint8_t flags, uint8_t stream_type);

// uri 107.
class KemVideoResendRequest : public KemMessage {
 public:
  KemVideoResendRequest() : KemMessage(kKemVideoResendRequestUri) {}
  uint32_t cid = 0;
  uint32_t uid = 0;
  uint32_t peerUid = 0;
  std::set<uint16_t> sequences;
  uint32_t requestWord = 0;
  uint8_t byte = 0;

 protected:
  void marshalBody(commons::Packer& out) const override;
  void unmarshalBody(commons::Unpacker& in) override;
};

// Four u32 words: the body of uris 82, 100, 83 and 95.
class KemFourWordMessage : public KemMessage {
 public:
  uint32_t cid = 0;
  uint32_t uid = 0;
  uint32_t peerUid = 0;
  uint32_t streamType = 0;

 protected:
  using KemMessage::KemMessage;
  void marshalBody(commons::Packer& out) const override;
  void unmarshalBody(commons::Unpacker& in) override;
};

// uri 82: uid is the local user, peerUid the peer whose stream is wanted.
class KemVideoStreamRequest : public KemFourWordMessage {
 public:
  KemVideoStreamRequest() : KemFourWordMessage(kKemVideoStreamRequestUri) {}
};

// uri 100: uid asks peerUid for a key frame of streamType.
class KemKeyFrameRequest : public KemFourWordMessage {
 public:
  KemKeyFrameRequest() : KemFourWordMessage(kKemKeyFrameRequestUri) {}
};

// uri 143.
class KemVideoRtcpFeedbackPacket : public KemMessage {
 public:
  KemVideoRtcpFeedbackPacket() : KemMessage(kKemVideoRtcpFeedbackUri) {}
  uint32_t cid = 0;
  uint32_t uid = 0;
  uint32_t peerUid = 0;
  uint16_t type = 0;
  std::vector<uint8_t> feedback;

 protected:
  void marshalBody(commons::Packer& out) const override;
  void unmarshalBody(commons::Unpacker& in) override;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_PRIVATE_SRC_SERVER_CHANNEL_MESSAGES_KEM_MEDIA_MESSAGES_H_
