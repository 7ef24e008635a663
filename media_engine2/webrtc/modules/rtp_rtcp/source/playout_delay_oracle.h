#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_PLAYOUT_DELAY_ORACLE_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_PLAYOUT_DELAY_ORACLE_H_

#include <atomic>
#include <cstdint>
#include <vector>

#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_rtcp_defines.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/sequence_number_util.h"
#include "media_engine2/webrtc/rtc_base/mutex.h"
#include "media_engine2/webrtc/rtc_base/video_packet_header.h"

namespace webrtc {

// Decides how long the RTP sender keeps writing the playout-delay extension:
// from a change of the requested delay until a report block shows that the
// receiver got a packet sent after the change.
// Thread: the encoding thread (UpdateRequest) and the RTCP thread (report
// blocks) call it; every field is guarded by the oracle's lock.
// send_playout_delay_ is written under it and also read without it, so that
// report blocks cost no lock while no delay is being sent (the usual case).
class PlayoutDelayOracle {
 public:
  PlayoutDelayOracle();
  ~PlayoutDelayOracle();
  PlayoutDelayOracle(const PlayoutDelayOracle&) = delete;
  PlayoutDelayOracle& operator=(const PlayoutDelayOracle&) = delete;

  bool send_playout_delay() const;
  // {-1, -1} until a delay was requested.
  VideoPlayoutDelay playout_delay() const;

  // Per video frame: its requested delay (-1: no request for that bound) and
  // the sequence number of its first packet.
  void UpdateRequest(uint32_t ssrc, VideoPlayoutDelay playout_delay, uint16_t sequence_number);
  void OnReceivedRtcpReportBlocks(const std::vector<RtcpReportBlock>& report_blocks);

 private:
  mutable rtc::Mutex lock_;
  uint32_t ssrc_ = 0;
  std::atomic<bool> send_playout_delay_{false};
  VideoPlayoutDelay playout_delay_ = {-1, -1};
  // Unwrapped sequence number of the packet that carried the last change.
  int64_t high_sequence_number_ = 0;
  SequenceNumberUnwrapper unwrapper_;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_PLAYOUT_DELAY_ORACLE_H_
