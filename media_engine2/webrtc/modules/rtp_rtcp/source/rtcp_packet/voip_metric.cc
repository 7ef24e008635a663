#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/voip_metric.h"

#include "media_engine2/webrtc/modules/rtp_rtcp/source/byte_io.h"

namespace webrtc {
namespace rtcp {

// Body after the block head:
//   0 SSRC | 4 loss | 5 discard | 6 burst density | 7 gap density |
//   8 burst duration | 10 gap duration | 12 round trip | 14 end system |
//   16 signal | 17 noise | 18 RERL | 19 Gmin | 20 R | 21 ext R | 22 MOS-LQ |
//   23 MOS-CQ | 24 RX config | 25 reserved | 26 JB nominal | 28 JB max |
//   30 JB abs max
void VoipMetric::Parse(const uint8_t* buffer) {
  const uint8_t* p = buffer + kXrBlockHeaderLength;
  ssrc_ = ReadBigEndian32(p);
  RTCPVoIPMetric& m = voip_metric_;
  m.lossRate = p[4];
  m.discardRate = p[5];
  m.burstDensity = p[6];
  m.gapDensity = p[7];
  m.burstDuration = ReadBigEndian16(p + 8);
  m.gapDuration = ReadBigEndian16(p + 10);
  m.roundTripDelay = ReadBigEndian16(p + 12);
  m.endSystemDelay = ReadBigEndian16(p + 14);
  m.signalLevel = p[16];
  m.noiseLevel = p[17];
  m.RERL = p[18];
  m.Gmin = p[19];
  m.Rfactor = p[20];
  m.extRfactor = p[21];
  m.MOSLQ = p[22];
  m.MOSCQ = p[23];
  m.RXconfig = p[24];
  m.JBnominal = ReadBigEndian16(p + 26);
  m.JBmax = ReadBigEndian16(p + 28);
  m.JBabsMax = ReadBigEndian16(p + 30);
}

void VoipMetric::Create(uint8_t* buffer) const {
  CreateXrBlockHeader(kBlockType, kBlockLengthWords, buffer);
  uint8_t* p = buffer + kXrBlockHeaderLength;
  const RTCPVoIPMetric& m = voip_metric_;
  WriteBigEndian32(p, ssrc_);
  p[4] = m.lossRate;
  p[5] = m.discardRate;
  p[6] = m.burstDensity;
  p[7] = m.gapDensity;
  WriteBigEndian16(p + 8, m.burstDuration);
  WriteBigEndian16(p + 10, m.gapDuration);
  WriteBigEndian16(p + 12, m.roundTripDelay);
  WriteBigEndian16(p + 14, m.endSystemDelay);
  p[16] = m.signalLevel;
  p[17] = m.noiseLevel;
  p[18] = m.RERL;
  p[19] = m.Gmin;
  p[20] = m.Rfactor;
  p[21] = m.extRfactor;
  p[22] = m.MOSLQ;
  p[23] = m.MOSCQ;
  p[24] = m.RXconfig;
  p[25] = 0;
  WriteBigEndian16(p + 26, m.JBnominal);
  WriteBigEndian16(p + 28, m.JBmax);
  WriteBigEndian16(p + 30, m.JBabsMax);
}

}  // namespace rtcp
}  // namespace webrtc
