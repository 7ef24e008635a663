#include "sek_sdk/src/engine_adapter/base/video_options.h"

#include "sek_sdk/src/utils/system/system_info.h"

namespace qovix {
namespace rtc {

bool mergeVideoOptions(VideoOptions* destination, const VideoOptions& source) {
#define QOVIX_MERGE_VIDEO_FIELD(type, name) mergeOptionalField(destination->name, source.name);
  QOVIX_VIDEO_OPTIONS_FIELDS(QOVIX_MERGE_VIDEO_FIELD)
#undef QOVIX_MERGE_VIDEO_FIELD
  return true;
}

VideoOptions videoOptionsChanges(const VideoOptions& before, const VideoOptions& now) {
  VideoOptions out;
#define QOVIX_CHANGED_VIDEO_FIELD(type, name) changedOptionalField(out.name, before.name, now.name);
  QOVIX_VIDEO_OPTIONS_FIELDS(QOVIX_CHANGED_VIDEO_FIELD)
#undef QOVIX_CHANGED_VIDEO_FIELD
  return out;
}

bool operator==(const VideoOptions& a, const VideoOptions& b) {
#define QOVIX_EQUAL_VIDEO_FIELD(type, name) \
  if (a.name != b.name) return false;
  QOVIX_VIDEO_OPTIONS_FIELDS(QOVIX_EQUAL_VIDEO_FIELD)
#undef QOVIX_EQUAL_VIDEO_FIELD
  return true;
}

VideoOptions defaultVideoOptions() {
  VideoOptions options;
  options.codec_type = 3;
  options.frame_width = 640;
  options.frame_height = 360;
  options.frame_rate = 15;
  options.start_bitrate = 4000000;
  options.target_bitrate = 800000;
  options.min_bitrate = 5000;
  options.max_bitrate = 4000000;
  options.degradation_preference = 1;
  options.complexity = 0;
  options.denoising_on = false;
  options.automatic_resize_on = false;
  options.frame_dropping_on = false;
  options.key_frame_interval = 600 * *options.frame_rate;
  options.entropy_coding_mode_flag = 0;
  options.loop_filter_disable_idc = 0;
  options.background_detection_on = true;
  options.posted_frames_waiting_for_encode = 2;
  options.enable_hw_encoder = true;
  options.enable_hw_decoder = false;
  // A core count the kernel does not report still means one core.
  const int cores = commons::onlineCpuCount();
  options.num_of_encoder_cores = cores > 0 ? cores : 1;
  return options;
}

}  // namespace rtc
}  // namespace qovix
