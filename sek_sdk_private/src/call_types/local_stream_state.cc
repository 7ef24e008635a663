#include "sek_sdk_private/src/call_types/local_stream_state.h"

#include "sek_sdk_private/src/call_types/call_parameters.h"

namespace qovix {
namespace rtc {

void LocalStreamState::init(const CallParameters* parameters, Signal<>* changed) {
  parameters_ = parameters;
  changed_ = changed;
  refresh();
}

void LocalStreamState::refresh() {
  version_ = 1;
  compute(default_flags_, effective_flags_);
}

void LocalStreamState::update() {
  uint32_t defaults = 0;
  uint32_t effective = 0;
  compute(defaults, effective);
  if (defaults == default_flags_ && effective == effective_flags_) return;
  default_flags_ = defaults;
  effective_flags_ = effective;
  notify();
}

void LocalStreamState::notify() {
  ++version_;
  announce();
}

void LocalStreamState::setVersion(uint32_t version) {
  version_ = version + 1;
  announce();
}

void LocalStreamState::compute(uint32_t& defaults, uint32_t& effective) const {
  defaults = 0;
  effective = 0;
  if (parameters_ == nullptr) return;
  const CallParameters& parameters = *parameters_;
  if (parameters.audio.enabled.value() && !parameters.audio.paused.value()) {
    defaults |= kReceiveAudio;
  }
  if (parameters.video.enabled.value()) {
    defaults |= parameters.video.setRemoteDefaultVideoStreamType.value() == 1
                    ? kReceiveVideoType1
                    : kReceiveVideoOtherType;
  }
  effective = defaults;
  if (parameters.audio.mutePeers.value()) effective &= ~static_cast<uint32_t>(kReceiveAudio);
  if (parameters.video.mutePeers.value()) {
    effective &= ~static_cast<uint32_t>(kReceiveVideoType1 | kReceiveVideoOtherType);
  }
}

void LocalStreamState::announce() {
  if (changed_ != nullptr) changed_->emit();
}

}  // namespace rtc
}  // namespace qovix
