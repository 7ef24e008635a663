#ifndef SEK_SDK_SRC_ENGINE_ADAPTER_BASE_MEDIA_PACKET_RECORDS_H_
#define SEK_SDK_SRC_ENGINE_ADAPTER_BASE_MEDIA_PACKET_RECORDS_H_

// The media records the call manager exchanges with the media-relay clients:
// what a client hands on from a received message, and what the call manager
// gives a client to send. Fields a direction does not use stay 0. They sit
// below the call engine so that the engine adapter can take a received
// record as the relay client filled it.
//
// A received audio packet is one AudioPacketRecord from the relay client to
// the connection's media receive port, which hands the engine its
// IncomingAudioPacket; the payload string is moved at each step, copied
// once, into the RTP packet:
//   KemClient::deliverAudio, KemClient2::onAudioDelivery   (parsed off the wire)
//   CallManager::onAudioPackets          sender check, decryption in place
//   MediaReceivePort::filter             a user's first packets: the connection and
//                                        its audio stream manager, which make the
//                                        track and set the user's stream in the port
//   AudioPacketDelivery::deliverPacket   AudioFrameSplitter: the copy into the RTP packet
//   CallPacketEntry -> webrtc::Call::DeliverIncomingPacket -> NetEq's store
//
// Thread: built and read on the major worker.

#include <cstdint>
#include <string>
#include <vector>

namespace qovix {
namespace rtc {

// Where a received record came from.
enum PacketOrigin : int32_t {
  kOriginLocal = 0,
  kOriginRelayed = 2,
  kOriginResent = 3,
};

struct AudioPacketRecord {
  uint32_t uid = 0;
  uint16_t sequence = 0;
  uint16_t timestamp = 0;
  uint8_t codec = 0;
  uint32_t word = 0;
  std::string payload;
  uint64_t receiveMs = 0;
  int32_t linkIndex = 0;
  int32_t origin = kOriginLocal;
  bool present = true;
  // Sent through the media-relay servers' audio path (else carried inside
  // a peer packet); only relayed packets are kept for resending.
  bool relay = false;
};

struct AudioPacketList {
  uint32_t uid = 0;
  uint16_t groupWord = 0;
  uint16_t messageSequence = 0;
  uint16_t lastSequence = 0;
  // 33 plus payload size + 13 per packet.
  uint32_t byteSize = 33;
  int32_t origin = kOriginRelayed;
  std::vector<AudioPacketRecord> packets;
};

// Kinds of a received video record.
enum VideoPacketKind : int32_t {
  kVideoRelayed = 2,
  kVideoResent = 19,
};

struct VideoPacketRecord {
  // Bit of `flags`: the packet belongs to a key frame.
  static constexpr uint32_t kKeyFrameFlag = 0x4;
  // Bit of `byte2`, the frame byte of the wire header: the packet belongs
  // to a key frame. A receiver in a communication profile turns unified on
  // the first one.
  static constexpr uint8_t kKeyFrameMark = 0x08;
  // Bit of `localFlags`: held until the sender's account was known.
  static constexpr uint8_t kLocalHeldForUnknownSender = 0x20;
  bool isKeyFrame() const { return (flags & kKeyFrameFlag) != 0; }
  bool hasKeyFrameMark() const { return (byte2 & kKeyFrameMark) != 0; }

  uint32_t uid = 0;
  uint16_t sequence = 0;
  uint16_t secondWord = 0;
  // The video header of the wire format.
  uint32_t word0 = 0;
  uint16_t word1 = 0;
  uint16_t word2 = 0;
  uint8_t highNibble = 0;
  uint8_t streamType = 0;  // the low nibble
  uint8_t byte1 = 0;
  uint8_t byte2 = 0;
  uint8_t byte3 = 0;
  uint32_t flags = 0;
  bool hasExtension = false;
  uint16_t extensionWord = 0;
  std::vector<uint32_t> extensionList;
  std::string payload;
  // Sending: the packet belongs to a key frame.
  bool keyMark = false;
  // Sending: FEC packets among word1 (the frame's packet count); a packet
  // whose index (word2) is not below the data packets is a repair packet.
  uint8_t fecCount = 0;
  uint64_t receiveMs = 0;
  int32_t linkIndex = 0;
  int32_t kind = kVideoRelayed;
  // Marks of this side only (kLocalHeldForUnknownSender).
  uint8_t localFlags = 0;
};

struct DataStreamMessage {
  uint32_t uid = 0;
  // Negative (top bit set) travels as uri 119, else uri 135.
  int32_t streamWord = 0;
  uint32_t sequence = 0;
  uint32_t timeWord = 0;
  uint32_t stateWord = 0;
  std::string payload;
  uint64_t receiveMs = 0;
  int32_t linkIndex = 0;
  int32_t origin = kOriginLocal;
};

struct PeerPacketRecord {
  uint32_t uid = 0;
  uint16_t firstWord = 0;
  uint16_t secondWord = 0;
  std::string payload;
  // Sending: an audience member of a live profile may send it.
  bool audienceAllowed = false;
  uint64_t receiveMs = 0;
  int32_t linkIndex = 0;
  int32_t origin = kOriginLocal;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_ENGINE_ADAPTER_BASE_MEDIA_PACKET_RECORDS_H_
