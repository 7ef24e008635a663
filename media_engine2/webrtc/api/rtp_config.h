#ifndef MEDIA_ENGINE2_WEBRTC_API_RTP_CONFIG_H_
#define MEDIA_ENGINE2_WEBRTC_API_RTP_CONFIG_H_

// RTP settings shared by the audio and video stream configurations, and the
// text pieces their log lines are built from. Texts are built in a
// fixed-capacity buffer: what does not fit is cut, never overrun.

#include <cstdint>
#include <string>
#include <vector>

#include "media_engine2/webrtc/api/audio_codec_format.h"
#include "media_engine2/webrtc/rtc_base/string_builder.h"

namespace webrtc {

enum class RtcpMode : int32_t {
  kOff = 0,
  kCompound = 1,
  kReducedSize = 2,
};

// "RtcpMode::kCompound" for compound RTCP, "RtcpMode::kReducedSize" for any
// other mode.
const char* RtcpModeText(RtcpMode mode);

struct NackConfig {
  // "{rtp_history_ms: 1000}"
  std::string ToString() const;
  void AppendTo(rtc::StringBuilder* text) const;

  // How long sent packets are kept for retransmission; 0: no NACK.
  int rtp_history_ms = 0;
};

struct UlpfecConfig {
  // "{ulpfec_payload_type: 97, red_payload_type: 96, red_rtx_payload_type: -1}"
  std::string ToString() const;
  void AppendTo(rtc::StringBuilder* text) const;

  int ulpfec_payload_type = -1;  // -1: none
  int red_payload_type = -1;
  int red_rtx_payload_type = -1;
};

// Text helpers of the configuration records.
// "[" + each extension's text joined by ", " + "]".
void AppendExtensionList(const std::vector<RtpHeaderExtensionEntry>& extensions,
                         rtc::StringBuilder* text);
// "[1, 2, 3]"
void AppendSsrcList(const std::vector<uint32_t>& ssrcs, rtc::StringBuilder* text);
inline const char* OnOff(bool value) { return value ? "on" : "off"; }

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_API_RTP_CONFIG_H_
