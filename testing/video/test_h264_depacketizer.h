#ifndef TESTING_VIDEO_TEST_H264_DEPACKETIZER_H_
#define TESTING_VIDEO_TEST_H264_DEPACKETIZER_H_

// A small H.264 depacketizer for tests of the receive path: single NAL unit
// packets, STAP-A and FU-A (RFC 6184), with the NAL descriptions (type, SPS
// and PPS ids) that the SPS/PPS tracker reads. Also the matching packetizer,
// so a test can cut an access unit into payloads.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_format.h"

namespace qovix {
namespace testing {

class TestH264Depacketizer : public webrtc::RtpDepacketizer {
 public:
  bool Parse(webrtc::ParsedPayload* parsed, const uint8_t* payload, size_t length) override;

 private:
  std::vector<uint8_t> fu_start_;  // the first FU-A piece with its NAL header restored
};

// Factory usable where an RtpDepacketizer::Create-like function is wanted:
// H.264 gets the test depacketizer, every other codec the generic one.
std::unique_ptr<webrtc::RtpDepacketizer> createTestDepacketizer(webrtc::VideoCodecType type);

// RTP payloads of one access unit: NAL units up to `max_payload` bytes go
// alone (or, with `aggregate`, several small ones into a STAP-A), larger ones
// into FU-A pieces.
std::vector<std::vector<uint8_t>> packetizeH264(const std::vector<std::vector<uint8_t>>& nalus,
                                                size_t max_payload, bool aggregate);

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_VIDEO_TEST_H264_DEPACKETIZER_H_
