#include "sek_sdk/src/main/core/connection_network_qos.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "sek_sdk/src/main/base_context.h"
#include "sek_sdk/src/main/network_monitor.h"
#include "sek_sdk_private/src/call_engine/call_context.h"
#include "sek_sdk_private/src/call_engine/engine_notification_interface.h"
#include "sek_sdk_private/src/call_engine/kem_client_interface.h"
#include "sek_sdk_private/src/call_engine/network_qos/network_qos_observer.h"
#include "sek_sdk_private/src/call_engine/signal.h"

namespace qovix {
namespace rtc {
namespace {

// Thread: the major worker.
class ConnectionNetworkQos : public SignalSubscriber {
 public:
  ConnectionNetworkQos(base::BaseContext* base_context, CallContext& call)
      : monitor_(base_context != nullptr ? base_context->networkMonitor() : nullptr),
        qos_(makeHost(call)) {
    call.kemLinkQualitySignal.connect(this, [this](const KemLinkQualityReport& report) {
      QosLinkStats stats;
      stats.rtt = report.rttMs;
      stats.audioUpLoss = report.audioUpLoss;
      stats.audioDownLoss = report.audioDownLoss;
      stats.videoUpLoss = report.videoUpLoss;
      stats.videoDownLoss = report.videoDownLoss;
      link_up_ = true;
      qos_.onLinkStats(static_cast<uint32_t>(report.linkIndex), stats);
    });
    call.statsTickSignal.connect(this, [this](bool, int32_t) { qos_.updateQos(); });
    call.peerOfflineSignal.connect(
        this, [this](uint32_t uid, const std::string&, int32_t) { qos_.onPeerOffline(uid); });
  }
  ~ConnectionNetworkQos() override { disconnectAllSignals(); }

  NetworkQosObserver& observer() { return qos_; }

 private:
  QosObserverHost makeHost(CallContext& call) {
    QosObserverHost host;
    // As for the last-mile probe: the call knows its network type only once
    // told; until then the network monitor's is the device's.
    std::shared_ptr<base::NetworkMonitor> monitor = monitor_;
    host.networkType = [&call, monitor] {
      const int32_t type = call.getNetworkType();
      if (type != kNetworkUnknown || !monitor) return type;
      return monitor->networkInfo().networkType;
    };
    // Up once a media-relay link has been evaluated in this call.
    host.linkUp = [this] { return link_up_; };
    host.localAudioOff = [&call] {
      const CallParameters& p = call.parameters();
      return !p.audio.enabled.value() || p.audio.muteMe.value();
    };
    host.localVideoOff = [&call] {
      const CallParameters& p = call.parameters();
      return !p.video.enabled.value() || p.video.muteMe.value();
    };
    // Nothing reports the end of the video ramp-up yet (no bitrate events):
    // left empty, a video call is graded by its losses instead of reading
    // "ramping up" for ever.
    host.muteVideoPeers = [&call] { return call.parameters().video.mutePeers.value(); };
    host.muteAudioPeers = [&call] { return call.parameters().audio.mutePeers.value(); };
    host.localUid = [&call] { return call.getLocalUid(); };
    IRtcEngineNotification* notification = call.getNotification();
    host.onNetworkQuality = [notification](uint32_t uid, uint32_t up, uint32_t down) {
      if (notification != nullptr)
        notification->onNetworkQuality(uid, static_cast<int>(up), static_cast<int>(down));
    };
    return host;
  }

  std::shared_ptr<base::NetworkMonitor> monitor_;
  bool link_up_ = false;
  NetworkQosObserver qos_;
};

}  // namespace

CallServices::NetworkQos makeConnectionNetworkQos(base::BaseContext* base_context,
                                                  CallContext& call) {
  auto qos = std::make_shared<ConnectionNetworkQos>(base_context, call);
  CallServices::NetworkQos handle;
  NetworkQosObserver* observer = &qos->observer();
  handle.onQosPacket = [observer](uint32_t uid, const std::string& message) {
    observer->onQosPacket(uid, message);
  };
  handle.owner = std::move(qos);
  return handle;
}

}  // namespace rtc
}  // namespace qovix
