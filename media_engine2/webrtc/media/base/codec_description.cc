#include "media_engine2/webrtc/media/base/codec_description.h"

#include <strings.h>

#include "media_engine2/webrtc/api/video_codecs/h264_profile_level_id.h"
#include "media_engine2/webrtc/api/video_codecs/vp9_profile.h"

namespace webrtc {

CodecRtpParameters::CodecRtpParameters() { parameters.max_load_factor(1.0f); }
CodecRtpParameters::~CodecRtpParameters() = default;
CodecRtpParameters::CodecRtpParameters(const CodecRtpParameters&) = default;
CodecRtpParameters& CodecRtpParameters::operator=(const CodecRtpParameters&) = default;

}  // namespace webrtc

namespace cricket {

const char kH264CodecName[] = "H264";
const char kVp8CodecName[] = "VP8";
const char kVp9CodecName[] = "VP9";

namespace {
constexpr int32_t kVideoCodecClockrate = 90000;
}  // namespace

CodecDescription::CodecDescription(int32_t id, const std::string& name, int32_t clockrate)
    : id(id), name(name), clockrate(clockrate) {}
CodecDescription::CodecDescription(const CodecDescription&) = default;
CodecDescription& CodecDescription::operator=(const CodecDescription&) = default;
CodecDescription::~CodecDescription() = default;

webrtc::CodecRtpParameters CodecDescription::ToRtpParameters() const {
  webrtc::CodecRtpParameters rtp;
  rtp.name = name;
  rtp.kind = webrtc::CodecRtpParameters::kAudio;
  rtp.payload_type = id;
  rtp.clock_rate = clockrate;
  for (const auto& param : params) rtp.parameters.insert(param);
  return rtp;
}

VideoCodecDescription::VideoCodecDescription(const std::string& name)
    : CodecDescription(0, name, kVideoCodecClockrate) {
  SetDefaultParameters();
}

VideoCodecDescription::VideoCodecDescription(const webrtc::SdpVideoFormat& format)
    : CodecDescription(0, format.name, kVideoCodecClockrate) {
  params = format.parameters;
}

webrtc::CodecRtpParameters VideoCodecDescription::ToRtpParameters() const {
  webrtc::CodecRtpParameters rtp = CodecDescription::ToRtpParameters();
  rtp.kind = webrtc::CodecRtpParameters::kVideo;
  return rtp;
}

void VideoCodecDescription::SetDefaultParameters() {
  if (CodecNamesEq(name, kH264CodecName)) params["packetization-mode"] = "1";
}

bool CodecNamesEq(const char* name1, const char* name2) {
  if (name1 == nullptr || name2 == nullptr) return name1 == name2;
  return strcasecmp(name1, name2) == 0;
}

bool CodecNamesEq(const std::string& name1, const std::string& name2) {
  return name1.size() == name2.size() && strcasecmp(name1.c_str(), name2.c_str()) == 0;
}

bool IsSameCodec(const std::string& name1, const CodecParameterMap& params1,
                 const std::string& name2, const CodecParameterMap& params2) {
  if (!CodecNamesEq(name1, name2)) return false;
  if (CodecNamesEq(name1, kH264CodecName)) return webrtc::H264::IsSameH264Profile(params1, params2);
  if (CodecNamesEq(name1, kVp9CodecName)) return webrtc::IsSameVP9Profile(params1, params2);
  return true;
}

bool ReadRtpSsrc(const void* data, size_t size, uint32_t* value) {
  if (data == nullptr || value == nullptr || size < 12) return false;
  const uint8_t* p = static_cast<const uint8_t*>(data) + 8;
  *value = (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
  return true;
}

}  // namespace cricket
