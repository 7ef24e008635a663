#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_CODECS_VP9_SVC_CONFIG_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_CODECS_VP9_SVC_CONFIG_H_

// The spatial-layer table of a layered VP9 stream, derived from the input
// size when the codec settings are built.

#include <cstddef>
#include <vector>

#include "media_engine2/webrtc/api/video_codecs/video_codec.h"

namespace webrtc {

// Lowest layer first. Screen sharing gives at most two full-size layers at
// no more than 5 fps; real-time video halves the size per layer down to
// 320x180 and no further.
std::vector<SimulcastStream> GetSvcConfig(size_t input_width, size_t input_height,
                                          float max_framerate_fps, size_t num_spatial_layers,
                                          size_t num_temporal_layers, bool is_screen_sharing);

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_CODECS_VP9_SVC_CONFIG_H_
