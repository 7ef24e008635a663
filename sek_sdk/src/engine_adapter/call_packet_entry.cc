#include "sek_sdk/src/engine_adapter/call_packet_entry.h"

namespace qovix {
namespace rtc {

webrtc::PacketSideInfo packetSideInfoOf(const ReceivedPacketInfo& info) {
  webrtc::PacketSideInfo side;
  side.feed_sync_synthesizer = info.syncFlag;
  side.sync_clock_ms = info.syncClock;
  side.sync_group = info.syncGroupName;
  side.media_a = info.frameNumber;
  side.media_b = info.fecIndex;
  side.media_f = info.frameKind;
  side.media_e = info.fecMode;
  side.media_c = info.fecGroupSize;
  side.media_d = info.fecCount;
  // Split bit for bit, so a time past 2^31 ms keeps every bit.
  const uint64_t arrival = static_cast<uint64_t>(info.arrivalTimeMs);
  side.media_g = static_cast<int32_t>(static_cast<uint32_t>(arrival & 0xFFFFFFFFu));
  side.media_h = static_cast<int32_t>(static_cast<uint32_t>(arrival >> 32));
  side.media_i = info.videoField1;
  side.media_j = info.videoField2;
  return side;
}

int CallPacketEntry::deliverPacket(int media_type, const ::rtc::SharedByteBuffer& packet,
                                   int64_t packet_time_us, const ReceivedPacketInfo* info) {
  if (receiver_ == nullptr) return static_cast<int>(webrtc::DeliveryResult::kPacketError);
  const webrtc::PacketSideInfo side =
      info != nullptr ? packetSideInfoOf(*info) : webrtc::PacketSideInfo();
  return static_cast<int>(
      receiver_->DeliverIncomingPacket(static_cast<webrtc::MediaKind>(media_type), packet.cdata(),
                                       packet.size(), packet_time_us, side));
}

}  // namespace rtc
}  // namespace qovix
