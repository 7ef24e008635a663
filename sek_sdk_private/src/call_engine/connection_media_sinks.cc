#include "sek_sdk_private/src/call_engine/connection_media_sinks.h"

#include <utility>

namespace qovix {
namespace rtc {
namespace {

constexpr uint32_t kVideoFlagKeyFrame = 0x4;

}  // namespace

MediaReceivers ConnectionMediaSinks::withSinks(MediaReceivers receivers, MediaReceivePort* audio) {
  receivers.videoSink = this;
  receivers.audioBatchSink = audio;
  receivers.audioSink = audio;
  receivers.videoMessages = this;
  receivers.mediaControl = this;
  return receivers;
}

int ConnectionMediaSinks::filter(const VideoPacketRecord& packet) {
  if (media_ == nullptr) return 0;
  ConnectionVideoPacket out;
  out.uid = packet.uid;
  out.seq = packet.sequence;
  out.receiveTime = packet.receiveMs;
  // The second word carries the sender's send time (as audio's does).
  out.sentTime = packet.secondWord;
  out.payload = packet.payload;
  out.frameNumber = packet.word0;
  out.packetsInFrame = packet.word1;
  out.packetIndex = packet.word2;
  out.deltaFlag = (packet.flags & kVideoFlagKeyFrame) != 0 ? 0 : 1;
  out.minorFlag = packet.streamType != 0 ? 1 : 0;
  out.flags = static_cast<uint8_t>(packet.flags);
  // The sender's frame-FEC word, from the header's extension word.
  if (packet.hasExtension) out.fecWord = packet.extensionWord;
  media_->receiveVideoPacket(out);
  return 0;
}

void ConnectionMediaSinks::onCustomMessage(int kind, uint32_t uid, const std::string& payload) {
  if (media_ == nullptr) return;
  if (kind == 100) {
    MediaControlRecord record;
    record.value = uid;
    record.payload = payload;
    media_->receiveBroadcastControlPacket(record);
    return;
  }
  RtcpPacketRecord record;
  record.uid = uid;
  record.flag = static_cast<uint8_t>(kind == 3 ? 3 : 0);
  record.payload = payload;
  media_->receiveRtcpPacket(record);
}

void ConnectionMediaSinks::onRtcpFeedback(uint32_t uid, int32_t kind, const std::string& payload) {
  if (media_ == nullptr) return;
  VideoReportPacketRecord record;
  record.uid = uid;
  record.type = static_cast<uint32_t>(kind);
  record.payload = payload;
  media_->receiveVideoReportPacket(record);
}

void ConnectionMediaSinks::onMediaControl(uint32_t value, const std::string& payload) {
  if (media_ == nullptr) return;
  MediaControlRecord record;
  record.value = value;
  record.payload = payload;
  media_->receiveBroadcastControlPacket(record);
}

}  // namespace rtc
}  // namespace qovix
