#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RTCP_PACKET_REPORT_BLOCK_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RTCP_PACKET_REPORT_BLOCK_H_

// One reception report block of a sender or receiver report (RFC 3550
// section 6.4.1), 24 bytes on the wire. A new block has every field 0.

#include <cstddef>
#include <cstdint>

#include "media_engine2/webrtc/modules/rtp_rtcp/source/byte_io.h"

namespace webrtc {
namespace rtcp {

class ReportBlock {
 public:
  static constexpr size_t kLength = 24;
  // The signed 24-bit range of the cumulative number of packets lost.
  static constexpr int32_t kMaxCumulativeLost = 0x7FFFFF;
  static constexpr int32_t kMinCumulativeLost = -0x800000;

  // Reads the block at `buffer`; false (an error line) when `length` is
  // below 24.
  bool Parse(const uint8_t* buffer, size_t length) {
    if (length < kLength) return RefuseShort();
    source_ssrc_ = ReadBigEndian32(buffer);
    fraction_lost_ = buffer[4];
    // Sign-extends the 24-bit two's complement value.
    cumulative_lost_ = static_cast<int32_t>(ReadBigEndian24(buffer + 5) << 8) >> 8;
    extended_high_seq_num_ = ReadBigEndian32(buffer + 8);
    jitter_ = ReadBigEndian32(buffer + 12);
    last_sr_ = ReadBigEndian32(buffer + 16);
    delay_since_last_sr_ = ReadBigEndian32(buffer + 20);
    return true;
  }
  // Writes exactly 24 bytes.
  void Create(uint8_t* buffer) const;

  void SetSourceSsrc(uint32_t ssrc) { source_ssrc_ = ssrc; }
  void SetFractionLost(uint8_t fraction_lost) { fraction_lost_ = fraction_lost; }
  // False (a warning) with the field unchanged outside the 24-bit range.
  bool SetCumulativeLost(int32_t cumulative_lost);
  void SetExtHighestSeqNum(uint32_t number) { extended_high_seq_num_ = number; }
  void SetJitter(uint32_t jitter) { jitter_ = jitter; }
  void SetLastSr(uint32_t last_sr) { last_sr_ = last_sr; }
  void SetDelayLastSr(uint32_t delay) { delay_since_last_sr_ = delay; }

  uint32_t source_ssrc() const { return source_ssrc_; }
  uint8_t fraction_lost() const { return fraction_lost_; }
  int32_t cumulative_lost() const { return cumulative_lost_; }
  uint32_t extended_high_seq_num() const { return extended_high_seq_num_; }
  uint32_t jitter() const { return jitter_; }
  // The middle 32 bits of the NTP time of the last sender report.
  uint32_t last_sr() const { return last_sr_; }
  // In 1/65536 seconds.
  uint32_t delay_since_last_sr() const { return delay_since_last_sr_; }

 private:
  // The error line of a short block; false.
  static bool RefuseShort();

  uint32_t source_ssrc_ = 0;
  uint8_t fraction_lost_ = 0;
  int32_t cumulative_lost_ = 0;
  uint32_t extended_high_seq_num_ = 0;
  uint32_t jitter_ = 0;
  uint32_t last_sr_ = 0;
  uint32_t delay_since_last_sr_ = 0;
};

}  // namespace rtcp
}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RTCP_PACKET_REPORT_BLOCK_H_
