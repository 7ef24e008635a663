#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_H264_SPROP_PARAMETER_SETS_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_H264_SPROP_PARAMETER_SETS_H_

// Decodes the SDP "sprop-parameter-sets" value of H.264: base64 SPS, a comma,
// base64 PPS (strict base64 on both sides).

#include <cstdint>
#include <string>
#include <vector>

namespace webrtc {

class H264SpropParameterSets {
 public:
  bool DecodeSprop(const std::string& sprop);
  const std::vector<uint8_t>& sps_nalu() const { return sps_; }
  const std::vector<uint8_t>& pps_nalu() const { return pps_; }

 private:
  std::vector<uint8_t> sps_;
  std::vector<uint8_t> pps_;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_H264_SPROP_PARAMETER_SETS_H_
