// Arbitrary bytes as received packets inserted into the jitter buffer's
// packet buffer: each record is a flags byte (bit 0: same timestamp as the
// previous packet, bits 1-2: payload type 80, 0, 13 or 101), a sequence
// number byte, a length byte and that many payload bytes. Payload-type-80
// parts with the same timestamp are joined. The buffer stays within its
// capacity and no joined payload outgrows its one-byte length.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "media_engine2/qovix/modules/audio_coding/neteq/packet_buffer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  webrtc::TickTimer timer;
  webrtc::DecoderDatabase database(nullptr, absl::nullopt);
  database.RegisterPayload(0, webrtc::AudioCodecFormat("pcmu", 8000, 1));
  database.RegisterPayload(13, webrtc::AudioCodecFormat("CN", 8000, 1));
  database.RegisterPayload(80, webrtc::AudioCodecFormat("pcmu", 8000, 1));
  database.RegisterPayload(101, webrtc::AudioCodecFormat("telephone-event", 8000, 1));
  webrtc::StatisticsCalculator stats;
  webrtc::NetEqPacketBuffer buffer(8, &timer);
  absl::optional<uint8_t> current;
  absl::optional<uint8_t> current_cng;
  static const uint8_t kPayloadTypes[] = {80, 0, 13, 101};
  uint32_t timestamp = 0;
  size_t pos = 0;
  while (size - pos >= 3) {
    const uint8_t flags = data[pos];
    const size_t length = data[pos + 2];
    pos += 3;
    const size_t take = length < size - pos ? length : size - pos;
    if ((flags & 1) == 0) timestamp += 160;
    webrtc::Packet packet;
    packet.timestamp = timestamp;
    packet.sequence_number = data[pos - 2];
    packet.payload_type = kPayloadTypes[(flags >> 1) & 3];
    packet.payload.SetData(data + pos, take);
    pos += take;
    webrtc::PacketList list;
    list.push_back(std::move(packet));
    buffer.InsertPacketList(&list, database, &current, &current_cng, &stats);
    if (buffer.NumPacketsInBuffer() > 8) abort();
  }
  buffer.NumSamplesInBuffer(160);
  // A joined frame is its length byte's worth of content after the prefix.
  while (absl::optional<webrtc::Packet> next = buffer.GetNextPacket()) {
    if (next->payload_type == 80 && next->payload.size() > 257) abort();
  }
  return 0;
}
