// Feeds a sequence of arbitrary RED packets to a ULPFEC receiver, then has it
// deliver and decode them. Input: one byte ULPFEC payload type, then records
// of a 2-byte big-endian length and that many packet bytes. The media SSRC is
// the first packet's, so packets get past the SSRC check. Every delivered
// packet is read to its end; nothing may read or write past a buffer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "fuzz/recovered_packet_sink.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/byte_io.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/ulpfec_receiver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t ulpfec_payload_type = data[0] & 0x7F;
  size_t offset = 1;
  qovix::fuzz::RecoveredPacketSink sink;
  std::unique_ptr<webrtc::UlpfecReceiver> receiver;
  int count = 0;
  while (offset + 2 <= size) {
    const size_t length = webrtc::ReadBigEndian16(data + offset);
    offset += 2;
    if (length > size - offset) break;
    // A packet of its own, so reads past it are caught.
    std::vector<uint8_t> packet(data + offset, data + offset + length);
    offset += length;
    if (length < 12) continue;
    webrtc::RTPHeader header;
    header.sequence_number = webrtc::ReadBigEndian16(packet.data() + 2);
    header.ssrc = webrtc::ReadBigEndian32(packet.data() + 8);
    header.header_length = 12 + 4 * (packet[0] & 0x0F);
    if (!receiver) receiver = webrtc::UlpfecReceiver::Create(header.ssrc, &sink);
    receiver->AddReceivedRedPacket(header, packet.data(), packet.size(), ulpfec_payload_type);
    if (++count % 8 == 0) receiver->ProcessReceivedFec();
  }
  if (receiver) {
    receiver->ProcessReceivedFec();
    const webrtc::FecPacketCounter counter = receiver->GetPacketCounter();
    if (counter.num_fec_packets > counter.num_packets) abort();
  }
  return 0;
}
