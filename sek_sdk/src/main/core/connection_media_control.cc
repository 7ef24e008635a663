#include "sek_sdk/src/main/core/connection_media_control.h"

#include <utility>

#include "sek_sdk/src/facilities/errors/error_code.h"
#include "sek_sdk/src/main/core/connection_local_user.h"

namespace qovix {
namespace rtc {

void ConnectionMediaControl::requestKeyFrame(uint32_t requester_uid, uint32_t stream_type) {
  IConnectionLocalUser* user = local_user_ ? local_user_() : nullptr;
  if (user == nullptr) return;
  VideoSendInfo info;
  info.uid = requester_uid;
  info.streamType = stream_type;
  user->onVideoSendInfo(VideoSendInfo::kKeyFrameRequest, info);
}

int ConnectionMediaControl::setEncoderSetting(const TargetBitrateRecord& setting) {
  (void)setting;
  return errorResult(kErrNotInitialized);
}

void ConnectionMediaControl::onVideoRtcpFeedback(uint32_t uid, int32_t type,
                                                 const std::string& bytes) {
  (void)uid;
  (void)type;
  (void)bytes;
}

void ConnectionMediaControl::onLinkRejoined() {
  IConnectionLocalUser* user = local_user_ ? local_user_() : nullptr;
  if (user != nullptr) user->onLinkRejoined();
}

int ConnectionMediaControl::applyPlayoutConfig(const PlayoutConfig& config) {
  (void)config;
  return errorResult(kErrNotInitialized);
}

void ConnectionMediaControl::onNetworkEstimate(int64_t bps, float loss_fraction,
                                               uint32_t sent_packets) {
  (void)sent_packets;
  if (!follows_estimate_ || bps <= 0) return;
  // The controller reads the fraction as a ratio; anything else would
  // become its loss figure unchecked.
  if (!(loss_fraction >= 0.0f)) loss_fraction = 0.0f;
  if (loss_fraction > 1.0f) loss_fraction = 1.0f;
  IConnectionLocalUser* user = local_user_ ? local_user_() : nullptr;
  if (user != nullptr) user->applyNetworkEstimate(bps, loss_fraction);
}

}  // namespace rtc
}  // namespace qovix
