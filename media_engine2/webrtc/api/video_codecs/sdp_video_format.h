#ifndef MEDIA_ENGINE2_WEBRTC_API_VIDEO_CODECS_SDP_VIDEO_FORMAT_H_
#define MEDIA_ENGINE2_WEBRTC_API_VIDEO_CODECS_SDP_VIDEO_FORMAT_H_

#include <map>
#include <string>

namespace webrtc {

// A codec name with its format parameters.
struct SdpVideoFormat {
  using Parameters = std::map<std::string, std::string>;

  explicit SdpVideoFormat(const std::string& name);
  SdpVideoFormat(const std::string& name, const Parameters& parameters);
  SdpVideoFormat(const SdpVideoFormat&);
  // Leaves `other` with an empty name and no parameters.
  SdpVideoFormat(SdpVideoFormat&& other) noexcept;
  SdpVideoFormat& operator=(const SdpVideoFormat&);
  SdpVideoFormat& operator=(SdpVideoFormat&& other) noexcept;
  ~SdpVideoFormat();

  // Names compare case-sensitively; parameters must match in full.
  bool operator==(const SdpVideoFormat& other) const;
  bool operator!=(const SdpVideoFormat& other) const { return !(*this == other); }

  std::string name;
  Parameters parameters;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_API_VIDEO_CODECS_SDP_VIDEO_FORMAT_H_
