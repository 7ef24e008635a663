#ifndef SEK_SDK_SRC_ENGINE_ADAPTER_BASE_CONNECTION_PACKET_RECORDS_H_
#define SEK_SDK_SRC_ENGINE_ADAPTER_BASE_CONNECTION_PACKET_RECORDS_H_

// The media records a connection sends through the call manager and receives
// from the media-relay clients. They travel already parsed: nothing here reads
// wire bytes. Only the fields the connection and the call manager share are
// named; the media-relay side adds what it frames.
//
//   ConnectionVideoPacket packet;
//   packet.payload = rtp_bytes;
//   connection.sendVideoPacket(std::move(packet));
//
// The packet records are polymorphic (the media-relay side extends them) and
// keep their default copies and moves.
//
// Thread: plain values; whoever holds one owns it.

#include <cstdint>
#include <string>
#include <string_view>

#include "media_engine2/webrtc/rtc_base/shared_byte_buffer.h"
#include "sek_sdk/src/engine_adapter/base/media_packet_records.h"

namespace qovix {
namespace rtc {

// An encoded audio packet, first form (the audio stream manager's).
struct ConnectionAudioPacket {
  ConnectionAudioPacket() = default;
  ConnectionAudioPacket(const ConnectionAudioPacket&) = default;
  ConnectionAudioPacket(ConnectionAudioPacket&&) = default;
  ConnectionAudioPacket& operator=(const ConnectionAudioPacket&) = default;
  ConnectionAudioPacket& operator=(ConnectionAudioPacket&&) = default;
  virtual ~ConnectionAudioPacket() = default;
  // The sender on receipt; cleared by the sender before sending.
  uint32_t uid = 0;
  uint16_t seq = 0;
  uint8_t codec = 0;
  // Flags of the receive side (bit 3: accepted by the peer).
  uint8_t flags = 0;
  // tickMs when handed to the call manager.
  uint64_t sentTime = 0;
  uint64_t receiveTime = 0;
  std::string payload;
  // Sending: through the media-relay audio path; clear, the packet travels
  // inside a peer packet.
  bool relay = true;
};

// An encoded audio packet, second form (frame-based receive path).
struct AudioPacketExRecord {
  AudioPacketExRecord() = default;
  AudioPacketExRecord(const AudioPacketExRecord&) = default;
  AudioPacketExRecord(AudioPacketExRecord&&) = default;
  AudioPacketExRecord& operator=(const AudioPacketExRecord&) = default;
  AudioPacketExRecord& operator=(AudioPacketExRecord&&) = default;
  virtual ~AudioPacketExRecord() = default;
  uint32_t uid = 0;
  uint16_t value = 0;
  uint8_t codec = 0;
  uint64_t receiveTime = 0;
  std::string payload;
};

// One RTP packet of video (the engine adapter's `video_packet_t`).
struct ConnectionVideoPacket {
  // Bit 0 of `flags`: the sender runs in the low-latency video mode.
  static constexpr uint8_t kModeFlag = 0x01;

  ConnectionVideoPacket() = default;
  ConnectionVideoPacket(const ConnectionVideoPacket&) = default;
  ConnectionVideoPacket(ConnectionVideoPacket&&) = default;
  ConnectionVideoPacket& operator=(const ConnectionVideoPacket&) = default;
  ConnectionVideoPacket& operator=(ConnectionVideoPacket&&) = default;
  virtual ~ConnectionVideoPacket() = default;
  uint32_t uid = 0;
  uint32_t seq = 0;
  uint64_t sentTime = 0;
  uint64_t receiveTime = 0;
  std::string payload;
  // The sent RTP packet's bytes as the media engine holds them (the video
  // network sink's records), shared, not copied: a record made on the
  // pacer's thread and dropped on the connection's then takes no heap block
  // of the pacer's thread, which would leave holes in its arena. Empty when
  // `payload` holds the bytes.
  ::rtc::SharedByteBuffer rtp;
  uint32_t frameNumber = 0;
  // 0 key frame, 1 otherwise.
  uint8_t deltaFlag = 0;
  uint16_t packetsInFrame = 0;
  uint16_t packetIndex = 0;
  uint8_t codec = 0;
  uint8_t flags = 0;
  // Tested on receipt: non-zero marks a packet sent before the stream was
  // clean (a repair or a stale frame).
  uint8_t receiveFlag = 0;
  uint64_t packetId = 0;
  // Filled by the engine adapter's video network sink.
  // Header, payload and padding bytes of the RTP packet.
  uint16_t size = 0;
  // 1 for a packet of a minor (low-resolution) stream.
  uint8_t minorFlag = 0;
  uint8_t fecByte = 0;
  uint8_t headerFlags = 0;
  // 1 for H.264 carried in payload types 44 or 127, else 10.
  uint8_t classByte = 0;
  uint32_t fecWord = 0;
  // 2 when the stream uses transport-wide sequence numbers.
  uint8_t ssrcMark = 0;

  // The packet's bytes, from whichever of `rtp` and `payload` holds them.
  std::string_view bytes() const {
    if (rtp.size() != 0) return {reinterpret_cast<const char*>(rtp.cdata()), rtp.size()};
    return payload;
  }
};
using video_packet_t = ConnectionVideoPacket;

// RTCP to one user (0: none) or from one.
struct RtcpPacketRecord {
  uint32_t uid = 0;
  uint8_t flag = 0;
  std::string payload;
};

// A typed video report for one user: 1 intra request, 200 peer
// media-control packet; the video node maps RTCP feedback to further types.
struct VideoReportPacketRecord {
  static constexpr uint32_t kIntraRequest = 1;
  static constexpr uint32_t kPeerMediaControl = 200;

  uint32_t uid = 0;
  uint32_t type = 0;
  std::string userId;
  std::string payload;
};
using video_report_packet_t = VideoReportPacketRecord;

// A media-control payload broadcast to the channel.
struct MediaControlRecord {
  uint32_t value = 0;
  std::string payload;
};

// What the media-relay side hands a connection. Each answers 0.
// Thread: the call engine's (the major worker).
class IAudioRecordReceiver {
 public:
  // The relay client's record itself (its payload is moved on, not copied).
  virtual int receiveAudioPacket(AudioPacketRecord& packet) = 0;

 protected:
  virtual ~IAudioRecordReceiver() = default;
};

class IAudioFrameReceiver {
 public:
  virtual int receiveAudioPacketEx(AudioPacketExRecord& packet) = 0;

 protected:
  virtual ~IAudioFrameReceiver() = default;
};

class IMediaPacketReceiver {
 public:
  virtual int receiveVideoPacket(ConnectionVideoPacket& packet) = 0;
  virtual int receiveRtcpPacket(RtcpPacketRecord& packet) = 0;
  virtual int receiveVideoReportPacket(VideoReportPacketRecord& packet) = 0;
  virtual int receiveBroadcastControlPacket(MediaControlRecord& packet) = 0;

 protected:
  virtual ~IMediaPacketReceiver() = default;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_ENGINE_ADAPTER_BASE_CONNECTION_PACKET_RECORDS_H_
