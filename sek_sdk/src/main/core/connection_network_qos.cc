#include "sek_sdk/src/main/core/connection_network_qos.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "sek_sdk/src/facilities/event_bus/event_bus.h"
#include "sek_sdk/src/facilities/event_bus/event_bus_events.h"
#include "sek_sdk/src/facilities/stats_events/reporter/target_bitrate_event.h"
#include "sek_sdk/src/main/base_context/base_context.h"
#include "sek_sdk/src/main/base_context/network_monitor.h"
#include "sek_sdk_private/src/call_engine/call_context.h"
#include "sek_sdk_private/src/call_engine/network_qos/network_qos_observer.h"
#include "sek_sdk_private/src/call_types/engine_notification_interface.h"
#include "sek_sdk_private/src/call_types/peer_manager_interface.h"
#include "sek_sdk_private/src/call_types/signal.h"
#include "sek_sdk_private/src/server_channel/kem_client/kem_client_interface.h"

namespace qovix {
namespace rtc {
namespace {

// The latest target bitrate of the process's main video send stream, from
// the event bus (posted when it changes).
// Thread: the major worker (subscribed and delivered there).
class TargetBitrateFeed : public commons::EventHandler<TargetBitrateEvent> {
 public:
  void onEvent(const TargetBitrateEvent& event) override {
    kbps_ = event.targetTotalBps > 0 ? static_cast<uint32_t>(event.targetTotalBps) / 1000 : 0;
  }
  uint32_t kbps() const { return kbps_; }

 private:
  uint32_t kbps_ = 0;
};

// Thread: the major worker.
class ConnectionNetworkQos : public SignalSubscriber {
 public:
  ConnectionNetworkQos(base::BaseContext* base_context, CallContext& call,
                       std::function<int(const std::string&)> send_qos)
      : monitor_(base_context != nullptr ? base_context->networkMonitor() : nullptr),
        qos_(makeHost(call, std::move(send_qos))) {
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
    // The video ramps up from the join on; each tick is a sample of the
    // latest target (the bus only tells changes), so a target that stops
    // rising ends the ramp-up after a few ticks even when nothing changes.
    qos_.onJoinChannel(NetworkQosObserver::kDefaultTargetKbps);
    if (std::shared_ptr<commons::EventBus> bus = commons::processEventBus())
      bus->subscribe(commons::kEventTargetBitrate, bitrate_);
    // The summary carries the grades just made.
    call.statsTickSignal.connect(this, [this](bool, int32_t) {
      qos_.onBitrate(bitrate_->kbps());
      qos_.updateQos();
      qos_.sendQosSummary();
    });
    call.peerOfflineSignal.connect(
        this, [this](uint32_t uid, const std::string&, int32_t) { qos_.onPeerOffline(uid); });
  }
  ~ConnectionNetworkQos() override { disconnectAllSignals(); }

  NetworkQosObserver& observer() { return qos_; }

 private:
  QosObserverHost makeHost(CallContext& call, std::function<int(const std::string&)> send_qos) {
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
    host.videoEnabled = [&call] { return call.parameters().video.enabled.value(); };
    host.muteVideoPeers = [&call] { return call.parameters().video.mutePeers.value(); };
    host.muteAudioPeers = [&call] { return call.parameters().audio.mutePeers.value(); };
    host.localUid = [&call] { return call.getLocalUid(); };
    // Above four users online the summary is not sent.
    host.onlineCount = [&call] {
      std::shared_ptr<IPeerManager> peers = call.getPeerManager();
      return peers ? static_cast<int>(peers->onlineCount()) : 0;
    };
    if (send_qos) {
      host.sendPeerPacket = [send = std::move(send_qos)](const std::string& message) {
        send(message);
      };
    }
    // Only the local user and users online are graded for the application.
    IRtcEngineNotification* notification = call.getNotification();
    host.onNetworkQuality = [&call, notification](uint32_t uid, uint32_t up, uint32_t down) {
      if (notification == nullptr) return;
      if (uid != 0) {
        std::shared_ptr<IPeerManager> peers = call.getPeerManager();
        if (!peers || !peers->isPeerOnline(uid)) return;
      }
      notification->onNetworkQuality(uid, static_cast<int>(up), static_cast<int>(down));
    };
    return host;
  }

  std::shared_ptr<base::NetworkMonitor> monitor_;
  std::shared_ptr<TargetBitrateFeed> bitrate_ = std::make_shared<TargetBitrateFeed>();
  bool link_up_ = false;
  NetworkQosObserver qos_;
};

}  // namespace

CallServices::NetworkQos makeConnectionNetworkQos(
    base::BaseContext* base_context, CallContext& call,
    std::function<int(const std::string& message)> send_qos) {
  auto qos = std::make_shared<ConnectionNetworkQos>(base_context, call, std::move(send_qos));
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
