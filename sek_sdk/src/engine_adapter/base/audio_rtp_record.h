#ifndef SEK_SDK_SRC_ENGINE_ADAPTER_BASE_AUDIO_RTP_RECORD_H_
#define SEK_SDK_SRC_ENGINE_ADAPTER_BASE_AUDIO_RTP_RECORD_H_

// An audio RTP packet in parsed form, as the audio nodes carry it between the
// media engine and the connection. The layout (big-endian):
//
//   0   V=2 P X count(4) | M PT(7) | sequence(16) | timestamp(32) | SSRC(32)
//   12  count CSRCs of 4 bytes
//       when X: count entries {id(16), length L(16), L bytes}  (this
//       system's own layout: no profile word, the CSRC count reused)
//       payload, then padding when P: the last byte counts the padding
//       bytes, itself included
//
// parse() never reads outside the bytes it is given; an invalid record still
// holds them as its packet.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qovix {
namespace rtc {

// One audio packet for the connection.
struct OutgoingAudioPacket {
  uint16_t sequenceNumber = 0;
  uint16_t streamNumber = 0;
  std::string payload;
  uint8_t kind = 0;
  uint32_t timestamp = 0;
  bool hasData = false;
  uint8_t packetMark = 0;
};

// One audio packet the connection received, already resolved to a user.
struct IncomingAudioPacket {
  uint32_t uid = 0;
  uint16_t sequenceNumber = 0;
  // Payload bytes the sender declared, header included.
  uint16_t payloadLength = 0;
  uint16_t syncTime = 0;
  std::string payload;
  uint32_t timestamp = 0;
  uint8_t payloadType = 0;
};

struct AudioRtpExtension {
  int32_t id = 0;  // 16-bit value
  std::string data;
};

struct AudioRtpRecord {
  int32_t headerLength = 0;  // fixed header, CSRCs and extension entries
  uint8_t version = 0;
  bool padding = false;
  bool extension = false;
  uint8_t count = 0;  // CSRCs, and extension entries when `extension`
  bool marker = false;
  uint8_t payloadType = 0;
  uint16_t sequenceNumber = 0;
  uint32_t timestamp = 0;
  uint32_t ssrc = 0;
  std::vector<uint32_t> csrcs;
  std::vector<AudioRtpExtension> extensions;
  std::string payload;
  std::string packet;  // the whole packet
  bool valid = false;

  static AudioRtpRecord parse(const uint8_t* data, size_t length);
  // parse(data, length).timestamp, read from the fixed header alone: no
  // copy of the packet (0 for a packet shorter than it or not version 2).
  static uint32_t timestampOf(const uint8_t* data, size_t length);
  // The header fields of `header` (header length, version, bits, numbers,
  // the first `count` CSRCs and extension entries) around `payload`. Not
  // valid with an empty packet when the header length is below 12 or the
  // version is not 2; not valid when the CSRCs or entries do not fit in
  // the header length or are fewer than `count`.
  static AudioRtpRecord build(const AudioRtpRecord& header, const std::string& payload);
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_ENGINE_ADAPTER_BASE_AUDIO_RTP_RECORD_H_
