#ifndef SEK_SDK_SRC_MAIN_CORE_CONNECTION_MEDIA_CONTROL_H_
#define SEK_SDK_SRC_MAIN_CORE_CONNECTION_MEDIA_CONTROL_H_

// What a connection registers as its call's media control: the relays'
// key-frame requests for the local video go to the local user's video; on a
// connection that follows the transport (the fixed-rate profile) the
// transport's send estimate goes to the local user's engine call, where the
// fixed-rate congestion controller takes it as the call's send rate. The
// other requests are not served here and answer as an unregistered control
// does.
//
//   ConnectionMediaControl control([this] { return getLocalUser(); });
//   control.setFollowsTransportEstimate(cc_type == 3);
//   call->setMediaControl(&control);
//
// Thread: the major worker only.

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "sek_sdk_private/src/call_engine/media_control_interface.h"

namespace qovix {
namespace rtc {

class IConnectionLocalUser;

class ConnectionMediaControl final : public IMediaControl {
 public:
  // `local_user` gives the connection's local user at the time of each
  // call (null while it has none).
  explicit ConnectionMediaControl(std::function<IConnectionLocalUser*()> local_user)
      : local_user_(std::move(local_user)) {}

  // Off by default: other congestion controllers estimate for themselves.
  void setFollowsTransportEstimate(bool follows) { follows_estimate_ = follows; }

  // A relay's key-frame request for the local video goes to the local user.
  void requestKeyFrame(uint32_t requester_uid, uint32_t stream_type) override;
  // -7, nothing applied: the encoder settings are not taken from here.
  int setEncoderSetting(const TargetBitrateRecord& setting) override;
  void onVideoRtcpFeedback(uint32_t uid, int32_t type, const std::string& bytes) override;
  void onLinkRejoined() override;
  // -7, as without a media control.
  int applyPlayoutConfig(const PlayoutConfig& config) override;
  // An estimate of 0 or less (nothing measured) never reaches the encoder.
  void onNetworkEstimate(int64_t bps, float loss_fraction, uint32_t sent_packets) override;

 private:
  const std::function<IConnectionLocalUser*()> local_user_;
  bool follows_estimate_ = false;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_CORE_CONNECTION_MEDIA_CONTROL_H_
