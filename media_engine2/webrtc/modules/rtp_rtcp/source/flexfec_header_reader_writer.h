#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_FLEXFEC_HEADER_READER_WRITER_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_FLEXFEC_HEADER_READER_WRITER_H_

// The FlexFEC header: the payload of an RTP packet of the FlexFEC stream,
// with a flexible mask and one protected SSRC. All fields big-endian:
//
//   byte 0      R (0), F (0), P, X, CC recovery
//   byte 1      M and PT recovery
//   bytes 2-3   length recovery
//   bytes 4-7   TS recovery
//   byte 8      SSRCCount (1); bytes 9-11 reserved
//   bytes 12-15 protected media SSRC
//   bytes 16-17 SN base
//   bytes 18-19 K0, mask bits 0-14
//   bytes 20-23 K1, mask bits 15-45      (when K0 is clear)
//   bytes 24-31 K2, mask bits 46-108     (when K1 is clear)
//
// A set K-bit ends the mask; the header is 20, 24 or 32 bytes. The reader
// repacks the mask in place into a contiguous bit string of 2, 6 or 14
// bytes.

#include "media_engine2/webrtc/modules/rtp_rtcp/source/forward_error_correction.h"

namespace webrtc {

class FlexfecHeaderReader : public FecHeaderReader {
 public:
  FlexfecHeaderReader();
  ~FlexfecHeaderReader() override;
  bool ReadFecHeader(ForwardErrorCorrection::ReceivedFecPacket* fec_packet) const override;
};

class FlexfecHeaderWriter : public FecHeaderWriter {
 public:
  FlexfecHeaderWriter();
  ~FlexfecHeaderWriter() override;
  size_t MinPacketMaskSize(const uint8_t* packet_mask, size_t packet_mask_size) const override;
  size_t FecHeaderSize(size_t packet_mask_size) const override;
  void FinalizeFecHeader(uint32_t media_ssrc, uint16_t seq_num_base, const uint8_t* packet_mask,
                         size_t packet_mask_size,
                         ForwardErrorCorrection::Packet* fec_packet) const override;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_FLEXFEC_HEADER_READER_WRITER_H_
