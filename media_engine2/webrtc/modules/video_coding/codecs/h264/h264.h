#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_CODECS_H264_H264_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_CODECS_H264_H264_H_

// Entry points of the software H.264 codecs: the formats the software side
// announces and the creation of the Q264 encoder and the libavcodec decoder.

#include <memory>
#include <string>
#include <vector>

#include "media_engine2/webrtc/api/video_codecs/h264_profile_level_id.h"
#include "media_engine2/webrtc/api/video_codecs/sdp_video_format.h"
#include "media_engine2/webrtc/api/video_codecs/video_decoder.h"
#include "media_engine2/webrtc/api/video_codecs/video_encoder.h"
#include "media_engine2/webrtc/media/base/codec_description.h"

namespace webrtc {

// "H264" with profile-level-id, level-asymmetry-allowed "1" and the given
// packetization-mode.
SdpVideoFormat MakeH264Format(H264Profile profile, H264::Level level,
                              const std::string& packetization_mode);
// Baseline then constrained baseline, each with packetization mode 1 then 0,
// all at level 3.1.
std::vector<SdpVideoFormat> ListH264Formats();

std::unique_ptr<VideoEncoder> CreateH264SoftwareEncoder(
    const cricket::VideoCodecDescription& codec);
std::unique_ptr<VideoDecoder> CreateH264SoftwareDecoder();

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_CODECS_H264_H264_H_
