#include "sek_sdk/src/main/core/connection_media_control.h"

#include <utility>

#include "sek_sdk/src/main/core/connection_local_user.h"
#include "sek_sdk/src/utils/errors/error_code.h"

namespace qovix {
namespace rtc {

void ConnectionMediaControl::requestKeyFrame(uint32_t requester_uid, uint32_t stream_type) {
  IConnectionLocalUser* user = localUser();
  if (user == nullptr) return;
  VideoSendInfo info;
  info.uid = requester_uid;
  info.streamType = stream_type;
  user->onVideoSendInfo(VideoSendInfo::kKeyFrameRequest, info);
}

int ConnectionMediaControl::setEncoderSetting(const TargetBitrateRecord& setting) {
  IConnectionLocalUser* user = localUser();
  if (user == nullptr) return errorResult(kErrNotInitialized);
  if (setting.bitrateKbps() <= 0) return errorResult(kErrInvalidArgument);
  user->setVideoEncoderTargetBitrate(setting.bitrateKbps());
  return 0;
}

void ConnectionMediaControl::onVideoRtcpFeedback(uint32_t uid, int32_t type,
                                                 const std::string& bytes) {
  if (links_.videoFeedback) links_.videoFeedback(uid, type, bytes);
}

void ConnectionMediaControl::onLinkRejoined() {
  IConnectionLocalUser* user = localUser();
  if (user != nullptr) user->onLinkRejoined();
}

int ConnectionMediaControl::applyPlayoutConfig(const PlayoutConfig& config) {
  const int32_t audio = config.values[PlayoutConfig::kAudioPlayoutDelay];
  if (audio < 0) return 0;
  audio_delay_ms_ = audio;
  video_delay_ms_ = links_.videoPlayoutDelay ? links_.videoPlayoutDelay() : -1;
  reapplyPlayoutDelays();
  return 0;
}

void ConnectionMediaControl::reapplyPlayoutDelays() {
  if (audio_delay_ms_ < 0) return;
  if (IConnectionLocalUser* user = localUser()) {
    user->applyPlayoutDelays(audio_delay_ms_, video_delay_ms_);
  }
}

void ConnectionMediaControl::onNetworkEstimate(int64_t bps, float loss_fraction,
                                               uint32_t sent_packets) {
  (void)sent_packets;
  if (!follows_estimate_ || bps <= 0) return;
  // The controller reads the fraction as a ratio; anything else would
  // become its loss figure unchecked.
  if (!(loss_fraction >= 0.0f)) loss_fraction = 0.0f;
  if (loss_fraction > 1.0f) loss_fraction = 1.0f;
  IConnectionLocalUser* user = localUser();
  if (user != nullptr) user->applyNetworkEstimate(bps, loss_fraction);
}

}  // namespace rtc
}  // namespace qovix
