#ifndef SEK_SDK_PRIVATE_SRC_CALL_TYPES_LOCAL_STREAM_STATE_H_
#define SEK_SDK_PRIVATE_SRC_CALL_TYPES_LOCAL_STREAM_STATE_H_

// Which remote media the local user receives by default in one call, as a
// small bit set derived from the call parameters, with a version that every
// change bumps. Each bump is announced on the call context's
// localStreamStateSignal; the media-relay clients keep the server's copy in
// step and the remote peers derive their own receive flags from it.
//
//   LocalStreamState state;
//   state.init(&parameters, &signals.localStreamStateSignal);  // version 1, quiet
//   ...a parameter changed:
//   state.update();               // notifies only when a flag set changed
//
// Flags: 1 audio; 2 video of stream type 1; 4 video of another stream type.
// The default set follows "rtc.audio.enabled", "rtc.audio.paused",
// "rtc.video.enabled" and "rtc.video.set_remote_default_video_stream_type";
// the effective set also drops what "rtc.audio.mute_peers" and
// "rtc.video.mute_peers" mute.
//
// Thread: the call context's worker (the major worker); no locks.

#include <cstdint>

#include "sek_sdk_private/src/call_types/signal.h"

namespace qovix {
namespace rtc {

class CallParameters;

enum LocalStreamFlag : uint32_t {
  kReceiveAudio = 1,
  kReceiveVideoType1 = 2,
  kReceiveVideoOtherType = 4,
};

class LocalStreamState {
 public:
  // Binds the call's parameters and its change signal (both outlive the
  // state), sets the version to 1 and computes both sets.
  void init(const CallParameters* parameters, Signal<>* changed);
  // At call begin: version 1 and both sets recomputed, no notification.
  void refresh();
  // Recomputes both sets; when either changed, stores them, bumps the
  // version and notifies.
  void update();
  // Bumps the version and notifies (a peer's receive flags or the client
  // role changed).
  void notify();
  // The server holds version `version`: the local one becomes version + 1
  // (even when it was higher) and the observers hear of it.
  void setVersion(uint32_t version);

  uint32_t version() const { return version_; }
  uint32_t defaultFlags() const { return default_flags_; }
  uint32_t effectiveFlags() const { return effective_flags_; }

 private:
  void compute(uint32_t& defaults, uint32_t& effective) const;
  void announce();

  const CallParameters* parameters_ = nullptr;
  Signal<>* changed_ = nullptr;
  uint32_t version_ = 1;
  uint32_t default_flags_ = 0;
  uint32_t effective_flags_ = 0;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_PRIVATE_SRC_CALL_TYPES_LOCAL_STREAM_STATE_H_
