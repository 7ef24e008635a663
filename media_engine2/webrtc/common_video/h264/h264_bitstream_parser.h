#ifndef MEDIA_ENGINE2_WEBRTC_COMMON_VIDEO_H264_H264_BITSTREAM_PARSER_H_
#define MEDIA_ENGINE2_WEBRTC_COMMON_VIDEO_H264_H264_BITSTREAM_PARSER_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "absl/types/optional.h"
#include "media_engine2/webrtc/common_video/h264/pps_parser.h"
#include "media_engine2/webrtc/common_video/h264/sps_parser.h"

namespace webrtc {

// Remembers the last SPS and PPS of an H.264 stream and parses slice headers
// up to slice_qp_delta, to report the QP of the last slice. Owned by one
// caller and used from one thread at a time.
class H264BitstreamParser {
 public:
  enum Result {
    kOk = 0,
    kInvalidStream = 1,
    kUnsupportedStream = 2,
  };

  H264BitstreamParser();
  virtual ~H264BitstreamParser();

  // Parses every NAL unit of an Annex B buffer; results are ignored.
  void ParseBitstream(const uint8_t* bitstream, size_t length);
  // False for an empty buffer, or at the first NAL unit that fails (only
  // unsupported features and bad parameter sets fail).
  bool ParseAllNalUnits(const uint8_t* bitstream, size_t length);
  // One NAL unit, header byte first.
  bool ParseNalUnit(const uint8_t* nal_unit, size_t length);
  Result ParseNonParameterSetNalu(const uint8_t* nal_unit, size_t length, uint8_t nal_unit_type);
  // 26 + pic_init_qp_minus26 + slice_qp_delta of the last slice, when in 0..51.
  bool GetLastSliceQp(int* qp) const;

  const absl::optional<SpsParser::SpsState>& sps() const { return sps_; }
  const absl::optional<PpsParser::PpsState>& pps() const { return pps_; }

 private:
  // Parses the unescaped slice header (header byte first); the QP delta on
  // success.
  Result ParseSliceHeader(const std::vector<uint8_t>& unpacked, uint8_t nal_unit_type,
                          bool log_failures, int32_t* qp_delta) const;

  absl::optional<SpsParser::SpsState> sps_;
  absl::optional<PpsParser::PpsState> pps_;
  absl::optional<int32_t> last_slice_qp_delta_;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_COMMON_VIDEO_H264_H264_BITSTREAM_PARSER_H_
