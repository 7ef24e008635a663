#ifndef MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_CODING_NETEQ_RTCP_H_
#define MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_CODING_NETEQ_RTCP_H_

// RTCP reception statistics of the audio stream: highest sequence number
// with wrap count, losses and interarrival jitter. Used under the jitter
// buffer's lock.

#include <cstdint>

#include "media_engine2/webrtc/modules/rtp_rtcp/include/rtp_rtcp_statistics.h"
#include "media_engine2/webrtc/rtc_base/received_packet_header.h"

namespace webrtc {

class Rtcp {
 public:
  Rtcp() { Init(0); }
  Rtcp(const Rtcp&) = delete;
  Rtcp& operator=(const Rtcp&) = delete;

  void Init(uint16_t start_sequence_number);
  void Update(const ReceivedPacketHeader& rtp_header, uint32_t receive_timestamp);
  // Without `no_reset`, the next call reports its fraction lost over the
  // interval from this one.
  void GetStatistics(bool no_reset, RtcpStatistics* stats);

 private:
  uint16_t cycles_ = 0;
  uint16_t max_seq_no_ = 0;
  uint16_t base_seq_no_ = 0;
  uint32_t received_packets_ = 0;
  uint32_t received_packets_prior_ = 0;
  uint32_t expected_prior_ = 0;
  int64_t jitter_ = 0;  // Q4
  uint32_t transit_ = 0;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_CODING_NETEQ_RTCP_H_
