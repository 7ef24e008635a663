#include "sek_sdk_private/src/call_engine/local_mute_guard.h"

namespace qovix {
namespace rtc {

LocalMuteGuard::LocalMuteGuard(Signal<bool>& localAudioMute, Signal<bool>& localVideoMute) {
  localAudioMute.connect(this, [this](bool) {
    if (armed_) audioMuteChanged_ = true;
  });
  localVideoMute.connect(this, [this](bool) {
    if (armed_) videoMuteChanged_ = true;
  });
}

void LocalMuteGuard::clear() {
  audioMuteChanged_ = false;
  videoMuteChanged_ = false;
  armed_ = false;
}

}  // namespace rtc
}  // namespace qovix
