#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/report_block.h"

#include "media_engine2/webrtc/modules/rtp_rtcp/source/byte_io.h"
#include "media_engine2/webrtc/rtc_base/log_rate_limit.h"
#include "media_engine2/webrtc/rtc_base/logging.h"

namespace webrtc {
namespace rtcp {

bool ReportBlock::RefuseShort() {
  RTC_LOG_RATE_LIMITED(LS_ERROR) << "Report Block should be 24 bytes long";
  return false;
}

void ReportBlock::Create(uint8_t* buffer) const {
  WriteBigEndian32(buffer, source_ssrc_);
  buffer[4] = fraction_lost_;
  WriteBigEndian24(buffer + 5, static_cast<uint32_t>(cumulative_lost_));
  WriteBigEndian32(buffer + 8, extended_high_seq_num_);
  WriteBigEndian32(buffer + 12, jitter_);
  WriteBigEndian32(buffer + 16, last_sr_);
  WriteBigEndian32(buffer + 20, delay_since_last_sr_);
}

bool ReportBlock::SetCumulativeLost(int32_t cumulative_lost) {
  if (cumulative_lost < kMinCumulativeLost || cumulative_lost > kMaxCumulativeLost) {
    RTC_LOG_RATE_LIMITED(LS_WARNING) << "Cumulative lost is too big to fit into Report Block";
    return false;
  }
  cumulative_lost_ = cumulative_lost;
  return true;
}

}  // namespace rtcp
}  // namespace webrtc
