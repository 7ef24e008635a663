#ifndef MEDIA_ENGINE2_WEBRTC_MEDIA_BASE_CODEC_DESCRIPTION_H_
#define MEDIA_ENGINE2_WEBRTC_MEDIA_BASE_CODEC_DESCRIPTION_H_

// Codec descriptions the codec factories and wrappers share: a codec's name,
// RTP clock rate and format parameters, name comparison and the same-codec
// test. Plain values, used on their maker's thread.
//
//   cricket::VideoCodecDescription h264("H264");   // packetization-mode=1
//   webrtc::CodecRtpParameters rtp = h264.ToRtpParameters();

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "absl/types/optional.h"
#include "media_engine2/webrtc/api/video_codecs/sdp_video_format.h"

namespace webrtc {

// A codec as RTP parameters describe it. Only the name, kind, payload type,
// clock rate and parameters are filled from a description.
struct CodecRtpParameters {
  CodecRtpParameters();
  ~CodecRtpParameters();
  CodecRtpParameters(const CodecRtpParameters&);
  CodecRtpParameters& operator=(const CodecRtpParameters&);

  enum Kind : int32_t { kAudio = 0, kVideo = 1 };

  std::string name;
  int32_t kind = kAudio;
  int32_t payload_type = 0;
  absl::optional<int32_t> clock_rate;
  absl::optional<int32_t> num_channels;
  absl::optional<int32_t> max_ptime;
  absl::optional<int32_t> ptime;
  std::vector<std::pair<std::string, std::string>> rtcp_feedback;
  std::unordered_map<std::string, std::string> parameters;
};

}  // namespace webrtc

namespace cricket {

extern const char kH264CodecName[];  // "H264"
extern const char kVp8CodecName[];   // "VP8"
extern const char kVp9CodecName[];   // "VP9"

using CodecParameterMap = std::map<std::string, std::string>;

class CodecDescription {
 public:
  CodecDescription(int32_t id, const std::string& name, int32_t clockrate);
  CodecDescription(const CodecDescription&);
  CodecDescription& operator=(const CodecDescription&);
  virtual ~CodecDescription();

  virtual webrtc::CodecRtpParameters ToRtpParameters() const;

  int32_t id;
  std::string name;
  int32_t clockrate;
  CodecParameterMap params;
  std::vector<std::pair<std::string, std::string>> feedback_params;
};

class VideoCodecDescription : public CodecDescription {
 public:
  // Payload type 0, clock rate 90000, then the default parameters of `name`.
  explicit VideoCodecDescription(const std::string& name);
  // The format's name and a copy of its parameters; no defaults are added.
  explicit VideoCodecDescription(const webrtc::SdpVideoFormat& format);

  webrtc::CodecRtpParameters ToRtpParameters() const override;

  // H.264 gets "packetization-mode" "1".
  void SetDefaultParameters();
};

// Equal ignoring ASCII case.
bool CodecNamesEq(const char* name1, const char* name2);
bool CodecNamesEq(const std::string& name1, const std::string& name2);

// Same name (ignoring case) and, for H.264 and VP9, the same profile.
bool IsSameCodec(const std::string& name1, const CodecParameterMap& params1,
                 const std::string& name2, const CodecParameterMap& params2);

// The SSRC of an RTP packet (big-endian bytes 8 to 11); false for fewer than
// 12 bytes or a null pointer.
bool ReadRtpSsrc(const void* data, size_t size, uint32_t* value);

}  // namespace cricket

#endif  // MEDIA_ENGINE2_WEBRTC_MEDIA_BASE_CODEC_DESCRIPTION_H_
