// Decodes arbitrary text as an SDP sprop-parameter-sets value, then hands
// what decoded to the SPS/PPS tracker as out-of-band parameter sets.
#include <cstddef>
#include <cstdint>
#include <string>

#include "media_engine2/webrtc/modules/video_coding/h264_sprop_parameter_sets.h"
#include "media_engine2/webrtc/modules/video_coding/h264_sps_pps_tracker.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  webrtc::H264SpropParameterSets sprop;
  if (!sprop.DecodeSprop(std::string(reinterpret_cast<const char*>(data), size))) return 0;
  webrtc::H264SpsPpsTracker tracker;
  tracker.InsertSpsPpsNalus(sprop.sps_nalu(), sprop.pps_nalu());
  return 0;
}
