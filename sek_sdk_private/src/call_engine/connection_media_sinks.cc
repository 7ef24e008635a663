#include "sek_sdk_private/src/call_engine/connection_media_sinks.h"

#include <utility>

namespace qovix {
namespace rtc {

MediaReceivers ConnectionMediaSinks::withSinks(MediaReceivers receivers, MediaReceivePort* port) {
  receivers.videoSink = port;
  receivers.audioBatchSink = port;
  receivers.audioSink = port;
  receivers.videoMessages = this;
  receivers.mediaControl = this;
  return receivers;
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
