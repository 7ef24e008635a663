#ifndef SEK_SDK_PRIVATE_SRC_CALL_ENGINE_LOCAL_MUTE_GUARD_H_
#define SEK_SDK_PRIVATE_SRC_CALL_ENGINE_LOCAL_MUTE_GUARD_H_

// Remembers whether the application changed the local audio or video mute
// while a client-role change is pending, so that the role's media defaults
// leave that choice alone. The call context arms it when it asks the servers
// for a new role and clears it when the role is applied or the call resets.
//
// Thread: the major worker (the signals' owner).

#include "sek_sdk_private/src/call_types/signal.h"

namespace qovix {
namespace rtc {

class LocalMuteGuard : public SignalSubscriber {
 public:
  // Connects to the local-audio-mute and local-video-mute signals.
  LocalMuteGuard(Signal<bool>& localAudioMute, Signal<bool>& localVideoMute);

  void arm() { armed_ = true; }
  // Resets all three flags.
  void clear();

  bool armed() const { return armed_; }
  // A mute change arrived while armed.
  bool audioMuteChanged() const { return audioMuteChanged_; }
  bool videoMuteChanged() const { return videoMuteChanged_; }

 private:
  bool audioMuteChanged_ = false;
  bool videoMuteChanged_ = false;
  bool armed_ = false;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_PRIVATE_SRC_CALL_ENGINE_LOCAL_MUTE_GUARD_H_
