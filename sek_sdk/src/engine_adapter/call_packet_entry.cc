#include "sek_sdk/src/engine_adapter/call_packet_entry.h"

namespace qovix {
namespace rtc {

webrtc::PacketSideInfo packetSideInfoOf(const ReceivedPacketInfo& info) {
  webrtc::PacketSideInfo side;
  side.feed_sync_synthesizer = info.syncFlag;
  side.sync_clock_ms = info.syncClock;
  side.has_sync_clock = true;
  side.sync_group = info.syncGroupName;
  side.frame_number = info.frameNumber;
  side.fec_index = info.fecIndex;
  side.frame_kind = info.frameKind;
  side.fec_mode = info.fecMode;
  side.fec_group_size = info.fecGroupSize;
  side.fec_count = info.fecCount;
  // Split bit for bit, so a time past 2^31 ms keeps every bit.
  const uint64_t arrival = static_cast<uint64_t>(info.arrivalTimeMs);
  side.arrival_ms_low = static_cast<int32_t>(static_cast<uint32_t>(arrival & 0xFFFFFFFFu));
  side.arrival_ms_high = static_cast<int32_t>(static_cast<uint32_t>(arrival >> 32));
  side.playout_min_override_ms = info.playoutMinOverrideMs;
  side.playout_max_override_ms = info.playoutMaxOverrideMs;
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
