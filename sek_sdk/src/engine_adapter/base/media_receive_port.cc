#include "sek_sdk/src/engine_adapter/base/media_receive_port.h"

#include <utility>

namespace qovix {
namespace rtc {

ConnectionVideoPacket connectionVideoPacketOf(const VideoPacketRecord& record) {
  ConnectionVideoPacket out;
  out.uid = record.uid;
  out.seq = record.sequence;
  out.receiveTime = record.receiveMs;
  // The second word carries the sender's send time (as audio's does).
  out.sentTime = record.secondWord;
  out.payload = record.payload;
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
  if (listener_ == nullptr) return 0;
  ConnectionVideoPacket record = connectionVideoPacketOf(packet);
  listener_->onFirstVideoPacket(record);
  return 0;
}

void MediaReceivePort::setAudioStream(uint32_t uid, AudioReceiveStream stream) {
  audio_[uid] = std::move(stream);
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
