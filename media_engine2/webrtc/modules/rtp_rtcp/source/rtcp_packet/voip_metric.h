#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RTCP_PACKET_VOIP_METRIC_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RTCP_PACKET_VOIP_METRIC_H_

// The VoIP metrics extended-report block (type 7, RFC 3611 section 4.7):
// the SSRC reported on and one metrics record, 36 bytes with the head.

#include <cstddef>
#include <cstdint>

#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/dlrr.h"

namespace webrtc {

// The metrics record as the audio side fills it and the module sends it.
struct RTCPVoIPMetric {
  uint8_t lossRate = 0;
  uint8_t discardRate = 0;
  uint8_t burstDensity = 0;
  uint8_t gapDensity = 0;
  uint16_t burstDuration = 0;   // ms
  uint16_t gapDuration = 0;     // ms
  uint16_t roundTripDelay = 0;  // ms
  uint16_t endSystemDelay = 0;  // ms
  uint8_t signalLevel = 0;
  uint8_t noiseLevel = 0;
  uint8_t RERL = 0;
  uint8_t Gmin = 0;
  uint8_t Rfactor = 0;
  uint8_t extRfactor = 0;
  uint8_t MOSLQ = 0;
  uint8_t MOSCQ = 0;
  uint8_t RXconfig = 0;
  uint16_t JBnominal = 0;
  uint16_t JBmax = 0;
  uint16_t JBabsMax = 0;
};

namespace rtcp {

class VoipMetric {
 public:
  static constexpr uint8_t kBlockType = 7;
  static constexpr uint16_t kBlockLengthWords = 8;
  static constexpr size_t kLength = kXrBlockHeaderLength + 4 * kBlockLengthWords;

  void SetMediaSsrc(uint32_t ssrc) { ssrc_ = ssrc; }
  void SetVoipMetric(const RTCPVoIPMetric& metric) { voip_metric_ = metric; }
  uint32_t ssrc() const { return ssrc_; }
  const RTCPVoIPMetric& voip_metric() const { return voip_metric_; }

  // Reads a whole block (head included) whose length was checked to be 8.
  void Parse(const uint8_t* buffer);
  void Create(uint8_t* buffer) const;

 private:
  uint32_t ssrc_ = 0;
  RTCPVoIPMetric voip_metric_;
};

}  // namespace rtcp
}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RTCP_PACKET_VOIP_METRIC_H_
