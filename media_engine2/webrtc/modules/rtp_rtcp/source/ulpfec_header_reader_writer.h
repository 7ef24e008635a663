#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_ULPFEC_HEADER_READER_WRITER_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_ULPFEC_HEADER_READER_WRITER_H_

// The ULPFEC header (one protection level), as the FEC packet travels inside
// a RED block. All fields big-endian:
//
//   byte 0      E (0), L (1: 48-bit mask), P, X, CC recovery
//   byte 1      M and PT recovery
//   bytes 2-3   SN base
//   bytes 4-7   TS recovery
//   bytes 8-9   length recovery
//   bytes 10-11 protection length
//   bytes 12-13 (L = 0) or 12-17 (L = 1): packet mask
//
// The FEC payload follows at byte 14 or 18.

#include "media_engine2/webrtc/modules/rtp_rtcp/source/forward_error_correction.h"

namespace webrtc {

class UlpfecHeaderReader : public FecHeaderReader {
 public:
  UlpfecHeaderReader();
  ~UlpfecHeaderReader() override;
  // Refuses a packet shorter than its header (14 bytes, 18 with L).
  bool ReadFecHeader(ForwardErrorCorrection::ReceivedFecPacket* fec_packet) const override;
};

class UlpfecHeaderWriter : public FecHeaderWriter {
 public:
  UlpfecHeaderWriter();
  ~UlpfecHeaderWriter() override;
  size_t MinPacketMaskSize(const uint8_t* packet_mask, size_t packet_mask_size) const override;
  size_t FecHeaderSize(size_t packet_mask_size) const override;
  void FinalizeFecHeader(uint32_t media_ssrc, uint16_t seq_num_base, const uint8_t* packet_mask,
                         size_t packet_mask_size,
                         ForwardErrorCorrection::Packet* fec_packet) const override;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_ULPFEC_HEADER_READER_WRITER_H_
