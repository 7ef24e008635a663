#include "media_engine2/webrtc/api/video_codecs/sdp_video_format.h"

#include <utility>

namespace webrtc {

SdpVideoFormat::SdpVideoFormat(const std::string& name) : name(name) {}

SdpVideoFormat::SdpVideoFormat(const std::string& name, const Parameters& parameters)
    : name(name), parameters(parameters) {}

SdpVideoFormat::SdpVideoFormat(const SdpVideoFormat&) = default;

SdpVideoFormat::SdpVideoFormat(SdpVideoFormat&& other) noexcept
    : name(std::exchange(other.name, {})), parameters(std::exchange(other.parameters, {})) {}

SdpVideoFormat& SdpVideoFormat::operator=(const SdpVideoFormat&) = default;

SdpVideoFormat& SdpVideoFormat::operator=(SdpVideoFormat&& other) noexcept {
  if (this != &other) {
    name = std::exchange(other.name, {});
    parameters = std::exchange(other.parameters, {});
  }
  return *this;
}

SdpVideoFormat::~SdpVideoFormat() = default;

bool SdpVideoFormat::operator==(const SdpVideoFormat& other) const {
  return name == other.name && parameters == other.parameters;
}

}  // namespace webrtc
