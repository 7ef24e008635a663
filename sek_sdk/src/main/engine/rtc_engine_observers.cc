// The engine as an observer of the audio device manager (route changes)
// and of the service (registered user accounts): each notification becomes
// an event for the initialisation handler, a packed record first when the
// handler takes records.

#include <string>

#include "sek_sdk/src/main/base_context/event_records.h"
#include "sek_sdk/src/main/engine/channel_manager.h"
#include "sek_sdk/src/main/engine/rtc_engine_impl.h"
#include "sek_sdk/src/utils/log/api_call_tracer.h"
#include "sek_sdk/src/utils/log/log_redaction.h"
#include "sek_sdk/src/utils/packer/packer.h"

namespace qovix {
namespace rtc {
namespace {

constexpr int kEventAudioRoutingChanged = 14032;
constexpr int kEventLocalUserRegistered = 14034;
constexpr int kRouteSpeakerphone = 3;
constexpr int kRouteBluetooth = 4;

// The record of `write`'s fields behind the u16 total length; empty when it
// does not fit one.
template <typename Write>
std::string packRecord(Write write) {
  commons::Packer out(1024);
  write(out);
  if (out.finish() != 0) return std::string();
  return out.packed();
}

}  // namespace

void RtcEngineImpl::onDeviceStateChanged() { QOVIX_API_TRACE(this, nullptr); }

void RtcEngineImpl::onRoutingChanged(int32_t route) {
  QOVIX_API_TRACE(this, "route:%d", static_cast<int>(route));
  current_audio_route_.store(route);
  IRtcEngineEventHandler* handler = observer_handler_.load();
  if (handler != nullptr) {
    bool taken = false;
    if (observer_pass_through_.load()) {
      const std::string record = packRecord(
          [route](commons::Packer& out) { out.putUint32(static_cast<uint32_t>(route)); });
      taken = !record.empty() && handler->onEvent(kEventAudioRoutingChanged, &record);
    }
    if (!taken) handler->onAudioRoutingChanged(route);
  }
  if (!channel_manager_) return;
  // The loudspeaker and a headset of its own carry no ear monitoring; it
  // comes back on the next route when the application wants it.
  const bool include_filter = in_ear_include_audio_filter_.load();
  // A route change has no caller to answer; the state is stored either way.
  if (route == kRouteSpeakerphone || route == kRouteBluetooth) {
    static_cast<void>(channel_manager_->enableInEarMonitoring(false, include_filter));
  } else if (in_ear_monitoring_enabled_.load()) {
    static_cast<void>(channel_manager_->enableInEarMonitoring(true, include_filter));
  }
}

void RtcEngineImpl::onUserAccountRegistered(uint32_t uid, const char* user_account) {
  onLocalUserRegistered(uid, user_account);
}

void RtcEngineImpl::onLocalUserRegistered(uint32_t uid, const char* user_account) {
  const std::string account = user_account != nullptr ? user_account : "";
  QOVIX_API_TRACE(this, "uid:%u, userAccount:\"%s\"", uid,
                  commons::maskTokenForLog(account).c_str());
  IRtcEngineEventHandler* handler = observer_handler_.load();
  if (handler == nullptr) return;
  if (observer_pass_through_.load()) {
    const std::string record = packRecord([uid, &account](commons::Packer& out) {
      out.putUint32(uid);
      writeText(out, account.c_str());
    });
    if (!record.empty() && handler->onEvent(kEventLocalUserRegistered, &record)) return;
  }
  handler->onLocalUserRegistered(uid, account.c_str());
}

}  // namespace rtc
}  // namespace qovix
