#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_FLEXFEC_SENDER_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_FLEXFEC_SENDER_H_

// Turns the protected media packets of a video stream into ready-to-send
// FlexFEC RTP packets on their own SSRC, payload type and sequence numbers.
// The video sender feeds it and sends what GetFecPackets returns; the call
// layer creates it and reads its RTP state back when it re-creates it.
//
// Not thread-safe: called under the video sender's locks and by the call
// layer during configuration.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "absl/types/optional.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_header_extension_map.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_packet_to_send.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_rtcp_defines.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_sender.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/ulpfec_generator.h"

namespace webrtc {

class Clock;

class FlexfecSender {
 public:
  // Of `rtp_header_extensions` only the bandwidth-estimation ones, the MID
  // and the end-to-end time are used. Without `rtp_state`, the timestamp
  // offset and first sequence number are drawn at random.
  FlexfecSender(int payload_type, uint32_t ssrc, uint32_t protected_media_ssrc,
                const std::string& mid,
                const std::vector<RtpHeaderExtensionEntry>& rtp_header_extensions,
                const std::vector<ExtensionSize>& extension_sizes, const RtpState* rtp_state,
                Clock* clock);
  ~FlexfecSender();
  FlexfecSender(const FlexfecSender&) = delete;
  FlexfecSender& operator=(const FlexfecSender&) = delete;

  uint32_t ssrc() const { return ssrc_; }
  void SetFecParameters(const FecProtectionParams& params);
  bool AddRtpPacketAndGenerateFec(const RtpPacketToSend& packet);
  bool FecAvailable() const;
  std::vector<std::unique_ptr<RtpPacketToSend>> GetFecPackets();
  size_t MaxPacketOverhead() const;
  RtpState GetRtpState() const;

 private:
  Clock* const clock_;
  int64_t last_generated_packet_ms_ = -1;
  const int payload_type_;
  const uint32_t ssrc_;
  const std::string mid_;
  uint32_t timestamp_offset_;
  uint16_t seq_num_;
  UlpfecGenerator ulpfec_generator_;
  RtpHeaderExtensionMap rtp_header_extension_map_;
  size_t header_extensions_size_;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_FLEXFEC_SENDER_H_
