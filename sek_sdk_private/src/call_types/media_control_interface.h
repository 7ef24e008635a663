#ifndef SEK_SDK_PRIVATE_SRC_CALL_TYPES_MEDIA_CONTROL_INTERFACE_H_
#define SEK_SDK_PRIVATE_SRC_CALL_TYPES_MEDIA_CONTROL_INTERFACE_H_

// The connection's media-control interface as the call engine uses it: what
// peers and servers ask of the local media (key frames, encoder settings)
// and the feedback on the local video. The connection registers it with the
// call context (CallContext::setMediaControl); the call goes on without it
// when none is registered.
//
//   IMediaControl* control = context.getMediaControl();
//   if (control != nullptr) control->requestKeyFrame(peer_uid, stream_type);
//
// Thread: the major worker only.

#include <cstdint>
#include <string>

#include "sek_sdk_private/src/call_types/call_types.h"

namespace qovix {
namespace rtc {

// What the audio playout is configured with: the call context fills only
// the audio playout delay (ms) and leaves the other values at -1.
struct PlayoutConfig {
  std::string name;
  int32_t values[5] = {-1, -1, -1, -1, -1};
  static constexpr int kAudioPlayoutDelay = 3;
};

class IMediaControl {
 public:
  virtual ~IMediaControl() = default;

  // A peer (`requester_uid`) asks for a key frame of the local video stream
  // of `stream_type`.
  virtual void requestKeyFrame(uint32_t requester_uid, uint32_t stream_type) = 0;
  // Applies an encoder setting; values of -1 stay unchanged. 0 or an error.
  virtual int setEncoderSetting(const TargetBitrateRecord& setting) = 0;
  // RTCP feedback on the local video from `uid`.
  virtual void onVideoRtcpFeedback(uint32_t uid, int32_t type, const std::string& bytes) = 0;
  // Applies a playout configuration: 0 or an error. Receivers without a
  // playout of their own take it as applied.
  virtual int applyPlayoutConfig(const PlayoutConfig& config) {
    (void)config;
    return 0;
  }
  // The call's link to the relays was lost and is joined again (to the
  // same relay or another): what was on its way through the old link is
  // gone, so the media start over from key frames. Receivers without such
  // media ignore it.
  virtual void onLinkRejoined() {}
  // The transport's send estimate for the media (bit/s), the loss fraction
  // of the packets it sent (0 to 1) and how many it sent. Receivers that
  // do not follow the transport's estimate ignore it.
  virtual void onNetworkEstimate(int64_t bps, float loss_fraction, uint32_t sent_packets) {
    (void)bps;
    (void)loss_fraction;
    (void)sent_packets;
  }
};

// The call's retransmission bandwidth: how much of the uplink re-sent
// packets take.
class IRetransmissionBandwidth {
 public:
  virtual ~IRetransmissionBandwidth() = default;

  // `stream` -1 stands for all streams of the call.
  virtual void setRetransmissionRate(int32_t stream, int32_t kbps) = 0;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_PRIVATE_SRC_CALL_TYPES_MEDIA_CONTROL_INTERFACE_H_
