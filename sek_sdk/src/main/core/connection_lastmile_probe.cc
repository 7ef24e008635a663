#include "sek_sdk/src/main/core/connection_lastmile_probe.h"

#include <string>
#include <utility>

#include "sek_sdk/src/main/ap_client/ap_client.h"
#include "sek_sdk/src/main/base_context/base_context.h"
#include "sek_sdk/src/main/base_context/network_monitor.h"
#include "sek_sdk/src/main/base_context/rtc_engine_event_handler.h"
#include "sek_sdk/src/utils/io_engine/network_engine.h"
#include "sek_sdk/src/utils/net/link/link_factory.h"
#include "sek_sdk_private/src/call_engine/call_context.h"
#include "sek_sdk_private/src/call_engine/lastmile/lastmile_test_controller.h"
#include "sek_sdk_private/src/call_types/engine_notification_interface.h"
#include "sek_sdk_private/src/call_types/signal.h"

namespace qovix {
namespace rtc {
namespace {

class IoTimerHolder : public ILastmileTimer {
 public:
  explicit IoTimerHolder(commons::IoTimerPtr timer) : timer_(std::move(timer)) {}

 private:
  commons::IoTimerPtr timer_;
};

// The call's clock and timers when its services carry them (tests do),
// else those of the base context's worker.
LastmileClock callClock(base::BaseContext* base_context, CallContext& call) {
  const CallServices& services = call.services();
  if (!services.createTimer) {
    LastmileClock clock = lastmileClockOn(base_context->getWorker().get());
    if (services.tickMs) clock.tick = [&call] { return static_cast<uint64_t>(call.tickMs()); };
    return clock;
  }
  LastmileClock clock;
  clock.tick = [&call] { return static_cast<uint64_t>(call.tickMs()); };
  auto create = services.createTimer;
  clock.makeTimer = [create](uint64_t ms, std::function<void()> fire) -> LastmileTimer {
    commons::IoTimerPtr timer = create(std::move(fire), ms, true);
    if (!timer) return nullptr;
    return std::make_unique<IoTimerHolder>(std::move(timer));
  };
  return clock;
}

LastmileProbeResult toApplication(const LastmileReport& report) {
  LastmileProbeResult out;
  out.state = report.state;
  out.uplinkReport = {report.uplink.packetLossRate, report.uplink.jitter,
                      report.uplink.availableBandwidth};
  out.downlinkReport = {report.downlink.packetLossRate, report.downlink.jitter,
                        report.downlink.availableBandwidth};
  out.rtt = report.rtt;
  return out;
}

class ConnectionLastmileProbe : public ILastmileProbe, public SignalSubscriber {
 public:
  ConnectionLastmileProbe(base::BaseContext* base_context, std::unique_ptr<base::ApClient> ap,
                          CallContext& call, const LastmileProbeConfig& config)
      : ap_(std::move(ap)),
        monitor_(base_context->networkMonitor()),
        factory_(base_context->linkFactory()) {
    LastmileProbeHost host;
    host.transport.clock = callClock(base_context, call);
    base::ApClient* ap_client = ap_.get();
    // As every client of a call's access points: no request is queued while
    // the call's link has failed.
    base::ApClientCallbacks callbacks;
    CallContext* call_context = &call;
    callbacks.linkStateQuery = [call_context] { return call_context->linkState(); };
    ap_client->setCallbacks(std::move(callbacks));
    host.transport.requestServer = [ap_client](const std::string& key) {
      ap_client->requestLastmileTest(key);
    };
    commons::LinkFactory* factory = factory_;
    host.transport.makeLink = [factory](commons::ILinkListener* listener) -> commons::ILink* {
      return factory != nullptr ? factory->createDatagramLink(listener, 0, nullptr) : nullptr;
    };
    std::shared_ptr<base::NetworkMonitor> monitor = monitor_;
    host.transport.ipv6Only = [monitor] {
      return monitor && base::isIpv6OnlyNetwork(monitor->networkInfo());
    };
    // The call knows its network type only once told; until then the
    // network monitor's is the device's (else every probe would grade the
    // device as offline).
    host.networkType = [&call, monitor] {
      const int32_t type = call.getNetworkType();
      if (type != kNetworkUnknown || !monitor) return type;
      return monitor->networkInfo().networkType;
    };
    IRtcEngineNotification* notification = call.getNotification();
    host.onQuality = [notification](int grade) {
      if (notification != nullptr) notification->onLastmileQuality(grade);
    };
    host.onResult = [notification](const LastmileReport& report) {
      if (notification != nullptr) notification->onLastmileProbeResult(toApplication(report));
    };
    // Links made while the configured proxy is still coming up would go
    // the wrong way: wait for its first state change.
    const bool proxy_pending =
        factory_ != nullptr && factory_->hasProxyConfig() && !factory_->isProxyActive();
    controller_ = std::make_unique<LastmileTestController>(std::move(host), config, false);
    ap_->eventSignal.connect(
        this, [this](const ApEvent& event) { controller_->transport().onApAnswer(event); });
    if (monitor_)
      monitor_->ipLayerChanged.connect(this, [this] { controller_->onNetworkChanged(true); });
    if (proxy_pending) {
      std::weak_ptr<bool> alive = alive_;
      proxy_observer_ =
          factory_->addProxyStateObserver([this, alive](int, int, const std::string&) {
            if (!alive.expired()) controller_->start();
          });
    } else {
      controller_->start();
    }
  }

  ~ConnectionLastmileProbe() override {
    alive_.reset();
    if (factory_ != nullptr && proxy_observer_ != 0) factory_->removeObserver(proxy_observer_);
    disconnectAllSignals();
    // The answers stop before their receiver goes.
    ap_.reset();
    controller_.reset();
  }
  ConnectionLastmileProbe(const ConnectionLastmileProbe&) = delete;
  ConnectionLastmileProbe& operator=(const ConnectionLastmileProbe&) = delete;

 private:
  std::unique_ptr<base::ApClient> ap_;
  std::shared_ptr<base::NetworkMonitor> monitor_;
  commons::LinkFactory* factory_;
  std::unique_ptr<LastmileTestController> controller_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  int proxy_observer_ = 0;
};

}  // namespace

std::unique_ptr<ILastmileProbe> makeConnectionLastmileProbe(base::BaseContext* base_context,
                                                            std::unique_ptr<base::ApClient> ap,
                                                            CallContext& call,
                                                            const LastmileProbeConfig& config) {
  if (base_context == nullptr || !ap) return nullptr;
  return std::make_unique<ConnectionLastmileProbe>(base_context, std::move(ap), call, config);
}

}  // namespace rtc
}  // namespace qovix
