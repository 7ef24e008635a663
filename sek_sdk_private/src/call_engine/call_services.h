#ifndef SEK_SDK_PRIVATE_SRC_CALL_ENGINE_CALL_SERVICES_H_
#define SEK_SDK_PRIVATE_SRC_CALL_ENGINE_CALL_SERVICES_H_

// What the call engine needs of the layers that hold it (the service, the
// base context, the cache manager, the channel quitter) and of the per-call
// objects built elsewhere (access-point client, media-relay link manager).
// The connection fills it once for its call context; every entry may be
// empty, and the call then goes on without that service.
//
// Thread: every callable is called on the major worker.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sek_sdk/src/utils/io_engine/network_engine.h"
#include "sek_sdk_private/src/call_engine/cloud_proxy_config_builder.h"
#include "sek_sdk_private/src/call_engine/engine_perf_logger.h"
#include "sek_sdk_private/src/call_types/media_send_objects.h"

namespace qovix {
namespace commons {
class BaseWorker;
class IoTimer;
class NetworkEngine;
class IPortAllocator;
struct CloudProxyConfig;
}  // namespace commons

namespace rtc {

class CallContext;
class IApClient;
class ICallManager;
class IKemClient;
class IKemLinkManager;
class CallStatsLogger;
class ICallReportHook;
class ICrossChannelManager;
class ILastmileProbe;
class IUserAccountClient;
struct LastmileProbeConfig;
struct UserAccountClientCallbacks;

// What the transport provider's per-call proxy set-up is told of the call.
struct CallInfo {
  std::string channelName;
  std::string key;
  uint32_t uid = 0;
  std::string sessionId;
};

struct CallServices {
  // Per-call objects; the link manager is made by the call manager with its
  // two link callbacks reachable through the ICallManager.
  std::function<std::unique_ptr<IApClient>()> makeApClient;
  // The access-point addresses the application configured, with their port
  // (0: the default ports of each kind); they replace the preset and
  // resolved addresses of the call context's access-point manager, now when
  // it exists, else when it is made. An empty list goes back to those.
  std::function<void(const std::vector<std::string>& addresses, int32_t port)> setApStaticAddresses;
  // The process's crypto-access switch (TLS and the universal transport to
  // the access points, else plain links); read at each refresh.
  std::function<void(bool enabled)> setCryptoAccess;
  std::function<std::shared_ptr<IKemLinkManager>(CallContext&, ICallManager&)> makeLinkManager;
  // The service's uid of a user account; 0 when unknown.
  std::function<uint32_t(const std::string& account)> uidByUserAccount;
  // The session id the base context holds, taken (left empty) by the call.
  std::function<std::string()> takeBaseSessionId;
  // The cache document's entries ("lastsid", "failedsid"); an empty value
  // removes the entry. flushCache writes the file.
  std::function<std::string(const std::string& key)> readCache;
  std::function<void(const std::string& key, const std::string& value)> writeCache;
  std::function<void()> flushCache;
  // Hands the channel's links to the process's channel quitter.
  std::function<void(uint32_t cid, uint32_t uid, uint16_t sequence,
                     const std::vector<std::shared_ptr<IKemClient>>& links)>
      quitChannel;
  // Makes a timer of the major worker as BaseWorker::createTimer does (it
  // may be deleted inside its own callback; a repeating one is running, a
  // one-shot one is armed by the caller). Empty: the process's major worker.
  std::function<commons::IoTimerPtr(std::function<void()> callback, uint64_t interval_ms,
                                    bool repeat)>
      createTimer;
  // Monotonic and wall-clock milliseconds; empty: the system clocks.
  std::function<int64_t()> tickMs;
  std::function<int64_t()> nowMs;
  // The configuration folder holding "qovixsdk.json"; empty: none.
  std::string configFolder;
  // Stops the quit notices still going out for the channel (cid, uid): the
  // call is back in it.
  std::function<void(uint32_t cid, uint32_t uid)> stopQuitChannel;
  // The send-side media objects (assembler, resend caches); empty makers:
  // audio frames are not sent and nothing is cached.
  MediaSendMakers media;
  // Keeps what a crash report of this run names (session id, channel,
  // network type, client role); empty: nothing is kept.
  std::function<void(const std::string& sid, const std::string& channel, int32_t network_type,
                     int32_t client_role)>
      saveCrashContext;
  // The user-account client of a join by user account, made on first use
  // with the call context's callbacks; empty: such joins wait for an answer
  // given to CallContext::onUserAccountAnswer.
  std::function<std::unique_ptr<IUserAccountClient>(const UserAccountClientCallbacks& callbacks)>
      makeUserAccountClient;
  // The call context's cross-channel relay manager, made on first use;
  // empty: relays are not available.
  std::function<std::unique_ptr<ICrossChannelManager>(CallContext& context)>
      makeCrossChannelManager;
  // The application id of the process (the key of a call without a token).
  std::string appId;
  // The base context's transport provider: takes the call's cloud-proxy
  // configuration (true when taken), starts the per-call proxy set-up and
  // drops it. Empty entries do nothing.
  std::function<bool(const commons::CloudProxyConfig& config)> setProxyConfig;
  std::function<void(const CallInfo& info)> startProxyCall;
  std::function<void()> resetProxy;
  // The access-point domains and addresses the proxy lookups ask (the base
  // context's); empty: the configuration carries none.
  ProxyServerSource proxyServers;
  // The UDP port allocator the application's port range or list makes;
  // sockets of the transport provider take their ports from it.
  std::function<void(std::shared_ptr<commons::IPortAllocator> allocator)> setPortAllocator;
  // The last-mile probe of "rtc.lastmile_probe_test"; empty: no probe runs.
  std::function<std::unique_ptr<ILastmileProbe>(CallContext& context,
                                                const LastmileProbeConfig& config)>
      makeLastmileProbe;
  // The call's network-quality observer, made with the call manager: it
  // hears the call's link statistics and grades the network for the
  // application; `onQosPacket` takes the QoS messages other users send and
  // `send_qos` hands one of its own to them (-5 for a live audience). It
  // lives as long as `owner`. Empty: the application hears no grades.
  struct NetworkQos {
    std::shared_ptr<void> owner;
    std::function<void(uint32_t uid, const std::string& message)> onQosPacket;
  };
  std::function<NetworkQos(CallContext& context,
                           std::function<int(const std::string& message)> send_qos)>
      makeNetworkQos;
  // Subscribes a call to the network monitor's type changes (ipv6-only
  // changed, old type, new type) and to the transport provider's reset; the
  // subscription ends when the returned handle is released. Empty: the call
  // hears neither.
  using NetworkTypeCallback =
      std::function<void(bool ipv6_changed, int32_t old_type, int32_t new_type)>;
  std::function<std::shared_ptr<void>(NetworkTypeCallback on_type, std::function<void()> on_reset)>
      watchNetwork;
  // The network engine whose traffic the call's statistics read. Empty: the
  // major worker's when the call's timers are the major worker's, else none.
  std::function<commons::NetworkEngine*()> networkEngine;
  // The call's report hooks (call_report_hooks.h), made by the call manager
  // with the call context; empty or null: the call reports nothing.
  std::function<std::unique_ptr<ICallReportHook>(CallContext& context)> makeCallEventReporter;
  std::function<std::unique_ptr<ICallReportHook>(CallContext& context)> makeCallQualityReporter;
  // The statistics collector's set of call statistics loggers: each join's
  // logger is added when made and removed when destroyed.
  std::function<void(CallStatsLogger* logger)> registerStatsLogger;
  std::function<void(CallStatsLogger* logger)> unregisterStatsLogger;
  // What each join's engine performance log reads: battery, network and
  // report cache from the base context. An empty CPU sampler or pinger
  // maker takes the system's (the pinger on the statistics' network
  // engine).
  EnginePerfSources perf;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_PRIVATE_SRC_CALL_ENGINE_CALL_SERVICES_H_
