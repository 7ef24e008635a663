#include "media_engine2/webrtc/api/rtp_config.h"

namespace webrtc {

namespace {
constexpr size_t kSmallTextCapacity = 1024;
}  // namespace

const char* RtcpModeText(RtcpMode mode) {
  return mode == RtcpMode::kCompound ? "RtcpMode::kCompound" : "RtcpMode::kReducedSize";
}

void NackConfig::AppendTo(rtc::StringBuilder* text) const {
  text->AppendText("{rtp_history_ms: ").AppendInt(rtp_history_ms).AppendChar('}');
}

std::string NackConfig::ToString() const {
  char buffer[kSmallTextCapacity];
  rtc::StringBuilder text(buffer, sizeof(buffer));
  AppendTo(&text);
  return text.str();
}

void UlpfecConfig::AppendTo(rtc::StringBuilder* text) const {
  text->AppendText("{ulpfec_payload_type: ").AppendInt(ulpfec_payload_type);
  text->AppendText(", red_payload_type: ").AppendInt(red_payload_type);
  text->AppendText(", red_rtx_payload_type: ").AppendInt(red_rtx_payload_type).AppendChar('}');
}

std::string UlpfecConfig::ToString() const {
  char buffer[kSmallTextCapacity];
  rtc::StringBuilder text(buffer, sizeof(buffer));
  AppendTo(&text);
  return text.str();
}

void AppendExtensionList(const std::vector<RtpHeaderExtensionEntry>& extensions,
                         rtc::StringBuilder* text) {
  text->AppendChar('[');
  const char* separator = "";
  for (const RtpHeaderExtensionEntry& extension : extensions) {
    text->AppendText(separator).AppendString(extension.ToString());
    separator = ", ";
  }
  text->AppendChar(']');
}

void AppendSsrcList(const std::vector<uint32_t>& ssrcs, rtc::StringBuilder* text) {
  text->AppendChar('[');
  const char* separator = "";
  for (uint32_t ssrc : ssrcs) {
    text->AppendText(separator).AppendUnsigned(ssrc);
    separator = ", ";
  }
  text->AppendChar(']');
}

}  // namespace webrtc
