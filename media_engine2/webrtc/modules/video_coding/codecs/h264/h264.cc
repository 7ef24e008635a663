#include "media_engine2/webrtc/modules/video_coding/codecs/h264/h264.h"

#include "media_engine2/webrtc/modules/video_coding/codecs/h264/avcodec/h264_encoder_q264_impl.h"
#include "media_engine2/webrtc/modules/video_coding/codecs/h264/h264_decoder_impl.h"
#include "media_engine2/webrtc/rtc_base/checks.h"
#include "media_engine2/webrtc/rtc_base/logging.h"

namespace webrtc {

SdpVideoFormat MakeH264Format(H264Profile profile, H264::Level level,
                              const std::string& packetization_mode) {
  const absl::optional<std::string> profile_string =
      H264::ProfileLevelIdToString(H264::ProfileLevelId(profile, level));
  RTC_CHECK(profile_string);
  return SdpVideoFormat("H264", {{"profile-level-id", *profile_string},
                                 {"level-asymmetry-allowed", "1"},
                                 {"packetization-mode", packetization_mode}});
}

std::vector<SdpVideoFormat> ListH264Formats() {
  return {MakeH264Format(kProfileBaseline, H264::kLevel3_1, "1"),
          MakeH264Format(kProfileBaseline, H264::kLevel3_1, "0"),
          MakeH264Format(kProfileConstrainedBaseline, H264::kLevel3_1, "1"),
          MakeH264Format(kProfileConstrainedBaseline, H264::kLevel3_1, "0")};
}

std::unique_ptr<VideoEncoder> CreateH264SoftwareEncoder(
    const cricket::VideoCodecDescription& codec) {
  RTC_LOG(LS_INFO) << "Creating H264EncoderQ264Impl";
  return std::make_unique<H264EncoderQ264Impl>(codec);
}

std::unique_ptr<VideoDecoder> CreateH264SoftwareDecoder() {
  RTC_LOG(LS_INFO) << "Creating H264DecoderImpl.";
  return std::make_unique<H264DecoderImpl>();
}

}  // namespace webrtc
