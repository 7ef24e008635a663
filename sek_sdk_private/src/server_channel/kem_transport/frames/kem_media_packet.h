#ifndef SEK_SDK_PRIVATE_SRC_SERVER_CHANNEL_KEM_TRANSPORT_FRAMES_KEM_MEDIA_PACKET_H_
#define SEK_SDK_PRIVATE_SRC_SERVER_CHANNEL_KEM_TRANSPORT_FRAMES_KEM_MEDIA_PACKET_H_

// The media relay over the universal transport, below its client (client/): the
// media packets (this header), the transport frames of the control and media
// channels with the stream-delivery checks and the peer receive report
// (kem_transport_frames.h) and the re-transfer counters
// (transport_rexfer_stats.h).
//
// Audio (uri 25) and video (uri 148) media-relay messages as the client over
// the transport writes and reads them, with the packet records they fill.
//
//   KemMediaPacket audio(cid, uid);
//   MediaBuffer message;
//   if (audio.pack(packet, &message)) stream->write(message);
//   MediaAudioPacketList list;
//   KemMediaPacket::unpack(bytes, size, &list, 2);
//
// All integers are little-endian. Every message starts with its u16 total
// length, u16 server type (1), u16 uri, u32 cid and u32 uid; readers stay
// inside the declared length and ignore what follows it.
//
// Thread: the packers hold only values fixed at construction and are used
// on the media channel's thread; the packet records are shared through
// reference counts.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qovix {
namespace rtc {

// One complete message, written once and then shared with the stream.
using MediaBuffer = std::shared_ptr<const std::vector<uint8_t>>;

struct MediaAudioPacket {
  uint32_t uid = 0;
  uint16_t seq = 0;
  uint32_t aux = 0;  // the 16-bit wire value
  uint32_t reserved = 0;
  int64_t receiveMs = 0;
  std::string payload;
  uint8_t mark = 0;
  uint32_t stamp = 0;
  // Set: the media channel writes the packet in stream write mode 0, not 3.
  uint8_t sendMode = 0;
  uint8_t localFlag = 0;
};

// The audio packets of one received batch.
struct MediaAudioPacketList {
  std::vector<std::shared_ptr<MediaAudioPacket>> packets;
  uint16_t seq = 0;     // of the last message appended
  uint16_t length = 0;  // total length of the last message appended
  uint8_t flag = 0;
};

struct MediaVideoPacket {
  // Bits of `flags`.
  static constexpr uint32_t kFlagOwnFrame = 0x01;
  static constexpr uint32_t kFlagEncrypted = 0x02;
  static constexpr uint32_t kFrameTypeMask = 0x38;
  static constexpr uint32_t kKeyFrameType = 0x10;
  static constexpr uint32_t kFlagExtension = 0x40;
  static constexpr uint32_t kSpareMask = 0xFFFF00;
  // Bits of `localFlags`.
  static constexpr uint8_t kLocalRetransmission = 0x01;
  static constexpr uint8_t kLocalOverTransport = 0x02;
  static constexpr uint8_t kLocalHeldForUnknownSender = 0x20;

  uint32_t uid = 0;
  uint32_t seq = 0;  // the 16-bit wire value
  uint32_t payloadLength = 0;
  uint32_t aux = 0;  // the 16-bit wire value
  uint32_t reserved = 0;
  int64_t receiveMs = 0;
  uint32_t linkValue = 0;
  uint8_t localFlags = 0;
  std::string payload;
  uint32_t frameStamp = 0;
  uint8_t frameKind = 0;  // 0: intra frame
  uint8_t streamNo = 0;
  uint16_t framePackets = 0;  // 0: the packet is a frame of its own
  uint16_t frameIndex = 0;
  uint8_t frameMode = 0;  // 1: the packet is a frame of its own
  uint8_t streamCode = 0;
  uint8_t tag = 0;
  uint32_t stampMs = 0;
  uint32_t flags = 0;
  bool hasExtension = false;
  uint16_t extTag = 0;
  std::vector<uint32_t> extList;

  // A key frame that the receive tracker follows: frame type 2 with a
  // non-zero spare field.
  bool isTrackedKeyFrame() const {
    return (flags & kFrameTypeMask) == kKeyFrameType && (flags & kSpareMask) != 0;
  }
};

class KemMediaPacket {
 public:
  static constexpr uint16_t kUri = 25;
  static constexpr size_t kFixedSize = 25;

  KemMediaPacket(uint32_t cid, uint32_t uid) : cid_(cid), uid_(uid) {}

  // Points `out` at a new buffer holding exactly the message. False, with
  // `out` untouched, when an argument is missing or the message would pass
  // 65,535 bytes.
  bool pack(const std::shared_ptr<MediaAudioPacket>& packet, MediaBuffer* out) const;
  // The size of the message of a `payload_size`-byte packet; 0 when it
  // would pass 65,535 bytes.
  static size_t messageSize(size_t payload_size);
  // Writes the message of one packet into `out`, messageSize(payload_size)
  // bytes (not 0): the sender's path without a packet object or a buffer
  // of its own.
  void packInto(uint16_t seq, uint16_t aux, uint8_t mark, uint32_t stamp, const uint8_t* payload,
                size_t payload_size, uint8_t* out) const;
  // Appends one packet read from the message at `data` (stamped with the
  // monotonic time and `local_flag`) and sets the list's seq, length and
  // flag. False, with the list unchanged, when the message is malformed.
  static bool unpack(const uint8_t* data, size_t size, MediaAudioPacketList* list,
                     uint8_t local_flag);

 private:
  // The message's first kFixedSize + 2 bytes (all but the payload).
  void writeHead(uint16_t seq, uint16_t aux, uint8_t mark, uint32_t stamp, size_t payload_size,
                 uint8_t* out) const;

  uint32_t cid_;
  uint32_t uid_;
};

class KemVideoMediaPacket {
 public:
  static constexpr uint16_t kUri = 148;
  static constexpr size_t kFixedSize = 34;

  KemVideoMediaPacket(uint32_t cid, uint32_t uid, bool encrypted)
      : cid_(cid), uid_(uid), encrypted_(encrypted) {}

  // As KemMediaPacket::Pack. The written flags get bit 6 when the packet has
  // an extension and bit 1 when this packer encrypts.
  bool pack(const MediaVideoPacket& packet, MediaBuffer* out) const;
  // Fills `packet` from the message at `data`; false when it is malformed
  // (the caller then discards the partly filled packet).
  static bool unpack(const uint8_t* data, size_t size, MediaVideoPacket* packet,
                     uint32_t link_value, int64_t receive_ms, uint8_t local_flags);

 private:
  uint32_t cid_;
  uint32_t uid_;
  bool encrypted_;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_PRIVATE_SRC_SERVER_CHANNEL_KEM_TRANSPORT_FRAMES_KEM_MEDIA_PACKET_H_
