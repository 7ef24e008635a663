// Drives the parity engine's decoder, with the ULPFEC or the FlexFEC reader,
// on arbitrary media and FEC inputs. Input: one byte choosing the reader (low
// bit), then records of a flags byte (low bit: FEC packet), a 2-byte
// sequence number, a 2-byte length and that many bytes. Every rebuilt packet
// must have a sane length and is read to its end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "media_engine2/webrtc/modules/rtp_rtcp/source/byte_io.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/forward_error_correction.h"

namespace {

constexpr uint32_t kMediaSsrc = 0x11223344;
constexpr uint32_t kFlexfecSsrc = 0x55667788;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using webrtc::ForwardErrorCorrection;
  if (size < 1) return 0;
  const bool flexfec = data[0] & 1;
  auto fec = flexfec ? ForwardErrorCorrection::CreateFlexfec(kFlexfecSsrc, kMediaSsrc)
                     : ForwardErrorCorrection::CreateUlpfec(kMediaSsrc);
  ForwardErrorCorrection::RecoveredPacketList recovered;
  size_t offset = 1;
  while (offset + 5 <= size) {
    const bool is_fec = data[offset] & 1;
    const uint16_t seq_num = webrtc::ReadBigEndian16(data + offset + 1);
    size_t length = webrtc::ReadBigEndian16(data + offset + 3);
    offset += 5;
    if (length > size - offset) length = size - offset;
    ForwardErrorCorrection::ReceivedPacket received;
    received.is_fec = is_fec;
    received.seq_num = seq_num;
    received.ssrc = is_fec && flexfec ? kFlexfecSsrc : kMediaSsrc;
    received.pkt = ForwardErrorCorrection::NewPacket();
    // Inputs beyond the buffer are cut to it; the length says the truth so
    // the engine's own check sees oversized claims.
    memcpy(received.pkt->data, data + offset, length < 1500 ? length : 1500);
    received.pkt->length = length;
    offset += length;
    fec->DecodeFec(received, &recovered);
    if (recovered.size() > 48) abort();
    unsigned sum = 0;
    for (const auto& packet : recovered) {
      if (!packet->was_recovered) continue;
      if (packet->pkt->length < 12 || packet->pkt->length > 1488) abort();
      for (size_t i = 0; i < packet->pkt->length; ++i) sum += packet->pkt->data[i];
    }
    (void)sum;
  }
  fec->ResetState(&recovered);
  return 0;
}
