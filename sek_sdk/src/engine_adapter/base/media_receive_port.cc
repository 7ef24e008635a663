#include "sek_sdk/src/engine_adapter/base/media_receive_port.h"

#include <utility>

#include "sek_sdk/src/engine_adapter/base/video_packet_header.h"

namespace qovix {
namespace rtc {

namespace {

// H.264 as the track-info tables number it.
constexpr uint8_t kH264CodecType = 2;
// Header versions from 10 on carry a codec of its own (not the generic one).
constexpr uint8_t kCodecHeaderVersion = 10;

}  // namespace

ConnectionVideoPacket connectionVideoFieldsOf(const VideoPacketRecord& record) {
  ConnectionVideoPacket out;
  out.uid = record.uid;
  out.seq = record.sequence;
  out.receiveTime = record.receiveMs;
  // The second word carries the sender's send time (as audio's does).
  out.sentTime = record.secondWord;
  out.frameNumber = record.word0;
  out.packetsInFrame = record.word1;
  out.packetIndex = record.word2;
  out.deltaFlag = record.isKeyFrame() ? 0 : 1;
  out.minorFlag = record.streamType != 0 ? 1 : 0;
  out.flags = static_cast<uint8_t>(record.flags);
  // The sender's frame-FEC word, from the header's extension word.
  if (record.hasExtension) out.fecWord = record.extensionWord;
  return out;
}

ConnectionVideoPacket connectionVideoPacketOf(const VideoPacketRecord& record) {
  ConnectionVideoPacket out = connectionVideoFieldsOf(record);
  out.payload = record.payload;
  return out;
}

ReceivedVideoPacket receivedVideoFieldsOf(const ConnectionVideoPacket& record) {
  ReceivedVideoPacket packet;
  packet.uid = record.uid;
  // 0 for a key-frame packet, 1 for the others: the delivery kinds 3 and 4.
  packet.kind = record.deltaFlag == 0 ? 0 : 1;
  packet.flags = record.flags;
  // The frame descriptor: the frame number, the frame's packet count (its
  // frame-FEC group size), the packet's index in it and the FEC word (bits
  // 3 to 5 the protection mode, the second byte the group's FEC count).
  packet.headerWord = record.frameNumber;
  packet.headerShort = record.packetsInFrame;
  packet.headerByte = record.packetIndex;
  packet.extension = record.fecWord;
  // The relay's record carries no header version or codec of its own; the
  // streams the encoder nodes send are H.264 in the codec's own format.
  packet.version = kCodecHeaderVersion;
  packet.codecType = kH264CodecType;
  // The sender's 16-bit send time, on the clock its audio is stamped with.
  packet.syncStamp = static_cast<int64_t>(record.sentTime & 0xFFFF);
  return packet;
}

ReceivedPacketInfo receivedPacketInfoOf(const ReceivedVideoPacket& packet,
                                        const std::string& sync_group, int32_t playout_min_ms,
                                        int32_t playout_max_ms) {
  ReceivedPacketInfo info;
  info.syncFlag = (packet.flags & 0x80) != 0;
  info.syncClock = static_cast<uint16_t>(packet.syncStamp & 0xFFFF);
  info.syncGroupName = sync_group;
  // The relay record's frame descriptor: the frame number, the packet's
  // index in its frame-FEC group, the group's size, and from the extension
  // word the group's FEC count and the protection mode (2: frame FEC).
  info.frameNumber = static_cast<int32_t>(packet.headerWord);
  info.fecIndex = packet.headerByte;
  info.fecGroupSize = packet.headerShort;
  info.fecCount = static_cast<int32_t>((packet.extension >> 8) & 0xFF);
  info.fecMode = static_cast<uint8_t>((packet.extension >> 3) & 0x07);
  info.frameKind = static_cast<uint8_t>(deliveryKindOf(packet.kind));
  info.playoutMinOverrideMs = playout_min_ms;
  info.playoutMaxOverrideMs = playout_max_ms;
  return info;
}

int MediaReceivePort::filter(AudioPacketList& packets) {
  for (AudioPacketRecord& packet : packets.packets) {
    packet.uid = packets.uid;
    receiveAudio(packet);
  }
  return 0;
}

int MediaReceivePort::filter(AudioPacketRecord& packet) {
  receiveAudio(packet);
  return 0;
}

int MediaReceivePort::filter(const VideoPacketRecord& packet) {
  if (!video_.empty() && receiveVideo(packet)) return 0;
  if (listener_ == nullptr) return 0;
  ConnectionVideoPacket record = connectionVideoPacketOf(packet);
  listener_->onFirstVideoPacket(record);
  return 0;
}

void MediaReceivePort::setAudioStream(uint32_t uid, AudioReceiveStream stream) {
  audio_[uid] = std::move(stream);
}

void MediaReceivePort::setVideoStream(uint32_t uid, VideoReceiveStream stream) {
  video_[uid] = std::move(stream);
}

namespace {

// Whether the RTP packet `rtp` belongs to `stream`'s track, as the full
// road routes it: the track's SSRC and a payload type of the track's.
bool fitsStream(const std::string& rtp, const VideoReceiveStream& stream) {
  uint8_t payload_type = 0;
  uint32_t ssrc = 0;
  return readVideoRtpHeader(rtp, &payload_type, &ssrc) == kVideoPacketOk && ssrc == stream.ssrc &&
         payloadTypesAgree(payload_type, stream.payloadType);
}

}  // namespace

bool MediaReceivePort::receiveVideo(const VideoPacketRecord& record) {
  auto found = video_.find(record.uid);
  if (found == video_.end()) return false;
  std::shared_ptr<IVideoPacketDelivery> delivery = found->second.delivery.lock();
  if (delivery == nullptr) {
    video_.erase(found);
    return false;
  }
  if (!fitsStream(record.payload, found->second)) return false;
  if (!video_payload_hook_) {
    // The call reads the chain's record in place: no copy of the payload.
    deliverVideo(record, record.payload, found->second, delivery.get());
    return true;
  }
  // The observer may change what it sees: it works on a copy, the chain's
  // record stays as it is.
  std::string payload = record.payload;
  if (!video_payload_hook_(payload)) return true;
  // An observer that rewrote the header sends the packet the full road
  // (which shows it the chain's record once more).
  found = video_.find(record.uid);
  if (found == video_.end() || !fitsStream(payload, found->second)) return false;
  delivery = found->second.delivery.lock();
  if (delivery != nullptr) deliverVideo(record, payload, found->second, delivery.get());
  return true;
}

void MediaReceivePort::deliverVideo(const VideoPacketRecord& record, const std::string& payload,
                                    const VideoReceiveStream& stream,
                                    IVideoPacketDelivery* delivery) {
  const bool key_frame = record.isKeyFrame();
  if (video_mark_ && !video_mark_(key_frame)) video_mark_ = nullptr;
  // The record by the same conversions the full road takes it through.
  const ReceivedVideoPacket fields = receivedVideoFieldsOf(connectionVideoFieldsOf(record));
  ReceivedPacketInfo info =
      receivedPacketInfoOf(fields, stream.syncGroup, stream.playoutMinMs, stream.playoutMaxMs);
  const int kind = key_frame ? IVideoPacketDelivery::kKeyFrame : IVideoPacketDelivery::kDeltaFrame;
  if (video_synchronizer_ != nullptr) {
    video_synchronizer_->onVideoPacket(record.uid, info.syncClock,
                                       reinterpret_cast<const uint8_t*>(payload.data()),
                                       payload.size());
  }
  delivery->deliverRtpPacket(payload, kind, &info);
}

void MediaReceivePort::receiveAudio(AudioPacketRecord& record) {
  auto found = audio_.find(record.uid);
  std::shared_ptr<AudioPacketDelivery> delivery;
  if (found != audio_.end()) {
    delivery = found->second.delivery.lock();
    if (delivery == nullptr) {
      audio_.erase(found);
      found = audio_.end();
    }
  }
  if (found == audio_.end()) {
    if (listener_ != nullptr) listener_->onFirstAudioPacket(record);
    return;
  }
  const uint32_t uid = record.uid;
  const uint32_t ssrc = found->second.ssrc;
  // The sender's 16-bit send time: the synchroniser's audio timeline.
  if (synchronizer_ != nullptr) synchronizer_->onAudioPacket(uid, record.timestamp);
  IncomingAudioPacket packet = incomingAudioPacketOf(std::move(record));
  normaliseBareHeader(&packet);
  // The hook may change the payload in place or drop the packet; either
  // way it needs no copy of its own.
  if (payload_hook_ && !payload_hook_(packet.payload)) return;
  if (ssrc == 0 || delivery->deliverPacket(packet, ssrc) != 0) return;
  // The hook may set or remove streams: find the user again.
  found = audio_.find(uid);
  if (found == audio_.end() || !found->second.onDelivered) return;
  std::function<bool()> on_delivered = found->second.onDelivered;
  if (on_delivered()) return;
  found = audio_.find(uid);
  if (found != audio_.end()) found->second.onDelivered = nullptr;
}

}  // namespace rtc
}  // namespace qovix
