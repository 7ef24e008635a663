#ifndef SEK_SDK_PRIVATE_SRC_SERVER_CHANNEL_MESSAGES_KEM_MESSAGE_H_
#define SEK_SDK_PRIVATE_SRC_SERVER_CHANNEL_MESSAGES_KEM_MESSAGE_H_

// The media-relay (kem) protocol's messages: this base, session and login
// (kem_session_messages.h), tokens (kem_token_messages.h), control
// (kem_control_messages.h), media (kem_media_messages.h) and peer messages
// (kem_peer_messages.h), with the uri constants (kem_uris.h).
//
// Base of the media-relay messages and the records several of them share.
//
// Framing and field encodings are those of packer.h and packable_message.h:
// u16 length, u16 server type (1), u16 uri, then the body fields in order.
// Sets are a u16 count and u16 values, written ascending; a repeated value
// is read once. Every reader is bounded: a body shorter than its fields
// fails unmarshal() and the record is dropped; bytes behind the last field
// are ignored. Containers grow one read element at a time, never from a
// count alone.
//
// Messages are built and read on the thread of the client that owns them;
// they hold no state beyond their fields.

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "sek_sdk/src/utils/packer/packable_message.h"
#include "sek_sdk/src/utils/packer/packer.h"
#include "sek_sdk_private/src/server_channel/messages/kem_uris.h"

namespace qovix {
namespace rtc {

using KemDetails = std::map<uint32_t, std::string>;

class KemMessage : public commons::PackableMessage {
 protected:
  explicit KemMessage(uint16_t uri) : PackableMessage(kKemServerType, uri) {}
};

// Writes a u16 element count; a count past 65535 fails the message.
bool putKemCount(commons::Packer& out, size_t count);

// Set codec of the media-relay bodies.
void putUint16Set(commons::Packer& out, const std::set<uint16_t>& values);
commons::Unpacker& getUint16Set(commons::Unpacker& in, std::set<uint16_t>& out);

// {cid, uid}: the body of uris 3 and 133.
class KemCidUidMessage : public KemMessage {
 public:
  uint32_t cid = 0;
  uint32_t uid = 0;

 protected:
  using KemMessage::KemMessage;
  void marshalBody(commons::Packer& out) const override;
  void unmarshalBody(commons::Unpacker& in) override;
};

// Video header of uris 148 and 149.
struct KemVideoHeader {
  static constexpr uint32_t kFlagEncrypted = 0x02;
  static constexpr uint32_t kFlagExtension = 0x40;
  static constexpr uint8_t kKeyFrameBit = 0x08;  // in byte2

  uint32_t word0 = 0;
  uint16_t word1 = 0;
  uint16_t word2 = 0;
  uint8_t nibbles = 0;  // (high << 4) | low; low = video stream type
  uint8_t byte1 = 0;
  uint8_t byte2 = 0;
  uint8_t byte3 = 0;
  uint32_t flags = 0;
  // On the wire only when flags has kFlagExtension.
  uint16_t extensionWord = 0;
  std::vector<uint32_t> extensionList;

  uint8_t highNibble() const { return static_cast<uint8_t>(nibbles >> 4); }
  uint8_t streamType() const { return static_cast<uint8_t>(nibbles & 0x0F); }
  void setNibbles(uint8_t high, uint8_t low) {
    nibbles = static_cast<uint8_t>((high << 4) | (low & 0x0F));
  }
  bool keyFrame() const { return (byte2 & kKeyFrameBit) != 0; }

  void marshal(commons::Packer& out) const;
  void unmarshal(commons::Unpacker& in);
};

// One audio packet: inside uris 144 and 145, and behind cid and uid in uris
// 25 and 27.
struct KemAudioRecord {
  uint16_t sequence = 0;
  uint16_t secondWord = 0;
  uint16_t innerLength = 0;  // payload size + 7
  uint8_t codecByte = 0;
  uint32_t word = 0;
  std::string payload;

  // Takes the payload and sets the inner length that goes with it.
  void setPayload(std::string bytes);

  void marshal(commons::Packer& out) const;
  void unmarshal(commons::Unpacker& in);
};

// The one-byte exclusive-or of the scrambled fields (login details, tokens).
// This is a wire format the servers expect, not protection: anyone who sees
// the bytes can undo it. Scrambling twice gives the input back and keeps its
// length. An empty input gives an empty field and the log line
// "[kem]encryption input argument is invalid" ("[kem]decryption ..." when
// unscrambling).
std::string kemScramble(const std::string& bytes, uint8_t key);
std::string kemUnscramble(const std::string& bytes, uint8_t key);

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_PRIVATE_SRC_SERVER_CHANNEL_MESSAGES_KEM_MESSAGE_H_
