#ifndef SEK_SDK_PRIVATE_SRC_CALL_ENGINE_RELAY_RECEIVE_PACKET_RECEIVERS_H_
#define SEK_SDK_PRIVATE_SRC_CALL_ENGINE_RELAY_RECEIVE_PACKET_RECEIVERS_H_

// The receivers of the media and data-stream packets that remote users send
// through the media-relay servers: the media path hands each received packet
// to the peer manager (through these interfaces), which routes it to the
// remote peer of its sender. Each operation answers a verdict: 0 the packet
// is taken, non-zero it is dropped (1, or the code of the filter that
// refused it).
//
//   IAudioPacketReceiver* receiver = peerManager.get();
//   if (receiver->onAudioPacket(packet) != 0) return;  // dropped
//
// Also the records of the remote peers' first-packet events.
//
// Thread: the major worker only.

#include <cstdint>

#include "sek_sdk_private/src/call_engine/relay_receive/data_stream_receiver.h"
#include "sek_sdk_private/src/server_channel/kem_transport/frames/kem_media_packet.h"

namespace qovix {
namespace rtc {

// Bits of the packet flag byte.
enum PacketFlagBits : uint8_t {
  // The packet carries no stream flag (bit 1 is not meaningful).
  kPacketNoStreamFlag = 0x01,
  kPacketStreamFlag = 0x02,
  // Video, second flag byte: the packet only fills the cache.
  kPacketCachedOnly = 0x04,
  // Audio, set by the remote peer on an accepted packet.
  kPacketAccepted = 0x08,
};

// An audio packet of a remote user as the media channel hands it on.
struct RemoteAudioPacket {
  uint32_t uid = 0;
  uint16_t seq = 0;
  // The sender's 32-bit ms stamp (0: none).
  uint32_t sendTs = 0;
  int64_t receiveMs = 0;
  uint8_t flags = 0;
  uint8_t codec = 0;
  uint32_t payloadLength = 0;
};

// A video packet of a remote user: the relay's record with the flag bytes
// and the codec byte of the media channel.
struct RemoteVideoPacket {
  MediaVideoPacket media;
  uint8_t flags = 0;
  uint8_t flags2 = 0;
  uint8_t codec = 0;
  // The stream kind (1 high, 2 low, ...).
  uint8_t streamKind() const { return media.streamNo; }
};

// A sequenced (control) packet of a remote user; the check bytes are the
// media channel's verdicts (first: malformed, second: handled elsewhere).
struct RemoteSequencedPacket {
  uint32_t uid = 0;
  uint16_t seq = 0;
  int64_t receiveMs = 0;
  uint8_t check1 = 0;
  uint8_t check2 = 0;
};

// What the first-packet events of a remote user carry.
struct FirstRemoteInfo {
  uint32_t uid = 0;
  // The audio or video codec byte (data streams: 0).
  uint8_t codec = 0;
  // Data streams only.
  uint16_t streamId = 0;
  // ms since the call began.
  uint32_t elapsedMs = 0;
};

class IAudioPacketReceiver {
 public:
  virtual ~IAudioPacketReceiver() = default;
  virtual int32_t onAudioPacket(RemoteAudioPacket& packet) = 0;
};

// The second audio form: the transport's record.
class IAudioPacketExReceiver {
 public:
  virtual ~IAudioPacketExReceiver() = default;
  virtual int32_t onAudioPacketEx(const MediaAudioPacket& packet) = 0;
};

class IVideoPacketReceiver {
 public:
  virtual ~IVideoPacketReceiver() = default;
  virtual int32_t onVideoPacket(const RemoteVideoPacket& packet) = 0;
};

class ISequencedPacketReceiver {
 public:
  virtual ~ISequencedPacketReceiver() = default;
  virtual int32_t onSequencedPacket(const RemoteSequencedPacket& packet) = 0;
};

class IDataStreamPacketReceiver {
 public:
  virtual ~IDataStreamPacketReceiver() = default;
  virtual int32_t onDataStreamPacket(const DataStreamPacket& packet) = 0;
  virtual int32_t onDataStreamPacketEx(const ConvertedDataStreamPacket& packet) = 0;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_PRIVATE_SRC_CALL_ENGINE_RELAY_RECEIVE_PACKET_RECEIVERS_H_
