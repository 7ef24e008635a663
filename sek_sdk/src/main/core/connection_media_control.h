#ifndef SEK_SDK_SRC_MAIN_CORE_CONNECTION_MEDIA_CONTROL_H_
#define SEK_SDK_SRC_MAIN_CORE_CONNECTION_MEDIA_CONTROL_H_

// What a connection registers as its call's media control: the relays'
// key-frame requests and encoder settings for the local video go to the
// local user's video, their feedback on it the way the relays' own video
// reports go; the call's playout delays (the audio one the playout
// configuration carries, the video one beside it in the call's parameters)
// go to the local user's received audio and video; on a connection that
// follows the transport (the fixed-rate profile) the transport's send
// estimate goes to the local user's engine call, where the fixed-rate
// congestion controller takes it as the call's send rate.
//
//   ConnectionMediaControlLinks links;
//   links.localUser = [this] { return getLocalUser(); };
//   ConnectionMediaControl control(std::move(links));
//   control.setFollowsTransportEstimate(cc_type == 3);
//   call->setMediaControl(&control);
//
// Thread: the major worker only.

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "sek_sdk_private/src/call_types/media_control_interface.h"

namespace qovix {
namespace rtc {

class IConnectionLocalUser;

struct ConnectionMediaControlLinks {
  // The connection's local user at the time of each call (null while it
  // has none).
  std::function<IConnectionLocalUser*()> localUser;
  // The call's video playout delay (ms), written beside the audio one; -1
  // or empty: none.
  std::function<int32_t()> videoPlayoutDelay;
  // Feedback on the local video from `uid`, handed on as the relays' video
  // reports are; empty: dropped.
  std::function<void(uint32_t uid, int32_t type, const std::string& bytes)> videoFeedback;
};

class ConnectionMediaControl final : public IMediaControl {
 public:
  explicit ConnectionMediaControl(ConnectionMediaControlLinks links) : links_(std::move(links)) {}

  // Off by default: other congestion controllers estimate for themselves.
  void setFollowsTransportEstimate(bool follows) { follows_estimate_ = follows; }

  // A relay's key-frame request for the local video goes to the local user.
  void requestKeyFrame(uint32_t requester_uid, uint32_t stream_type) override;
  // The setting's target bitrate (kbps) becomes the local video encoders'
  // target; -7 without a local user, -2 for a setting without a bitrate.
  int setEncoderSetting(const TargetBitrateRecord& setting) override;
  void onVideoRtcpFeedback(uint32_t uid, int32_t type, const std::string& bytes) override;
  void onLinkRejoined() override;
  // A configuration with an audio playout delay gives the local user's
  // received audio that minimum, and its received video the call's video
  // delay; one without (a codec name alone) changes nothing. The delays
  // are kept, so a local user present only later gets them too
  // (reapplyPlayoutDelays). 0.
  int applyPlayoutConfig(const PlayoutConfig& config) override;
  // Hands the kept delays to the local user again (after a join).
  void reapplyPlayoutDelays();
  // An estimate of 0 or less (nothing measured) never reaches the encoder.
  void onNetworkEstimate(int64_t bps, float loss_fraction, uint32_t sent_packets) override;

 private:
  IConnectionLocalUser* localUser() const {
    return links_.localUser ? links_.localUser() : nullptr;
  }

  const ConnectionMediaControlLinks links_;
  bool follows_estimate_ = false;
  int32_t audio_delay_ms_ = -1;
  int32_t video_delay_ms_ = -1;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_CORE_CONNECTION_MEDIA_CONTROL_H_
