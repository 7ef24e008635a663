#include "sek_sdk/src/main/core/connection_call_services.h"

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "sek_sdk/src/facilities/miscellaneous/channel_quiter.h"
#include "sek_sdk/src/facilities/pravik/report_service_host.h"
#include "sek_sdk/src/facilities/stats_events/call_reporter/call_event_reporter.h"
#include "sek_sdk/src/facilities/stats_events/call_reporter/call_quality_hook.h"
#include "sek_sdk/src/facilities/stats_events/reporter/stats_collector.h"
#include "sek_sdk/src/facilities/tools/crash_records.h"
#include "sek_sdk/src/main/ap_client/ap_client.h"
#include "sek_sdk/src/main/base_context/ap_manager.h"
#include "sek_sdk/src/main/base_context/base_context.h"
#include "sek_sdk/src/main/base_context/base_context_tarv_environment.h"
#include "sek_sdk/src/main/base_context/cache_file_manager.h"
#include "sek_sdk/src/main/base_context/cache_manager.h"
#include "sek_sdk/src/main/base_context/network_monitor.h"
#include "sek_sdk/src/main/base_context/rtc_android_bridge.h"
#include "sek_sdk/src/main/base_context/user_account_client.h"
#include "sek_sdk/src/main/core/connection_lastmile_probe.h"
#include "sek_sdk/src/main/core/connection_network_qos.h"
#include "sek_sdk/src/main/core/qovix_service_impl.h"
#include "sek_sdk/src/main/core/rtc_globals.h"
#include "sek_sdk/src/main/core/sdk_version.h"
#include "sek_sdk/src/main/worker_manager/cross_channel_manager.h"
#include "sek_sdk/src/utils/jni/cache_storage.h"
#include "sek_sdk/src/utils/net/link/link_factory.h"
#include "sek_sdk/src/utils/net/link/udp_link.h"
#include "sek_sdk/src/utils/net/socket/port_allocator.h"
#include "sek_sdk/src/utils/runtime/utilities_context.h"
#include "sek_sdk/src/utils/sync/sync_primitives.h"
#include "sek_sdk/src/utils/sync/thread_annotations.h"
#include "sek_sdk/src/utils/thread/crash_handler.h"
#include "sek_sdk_private/src/call_engine/call_context_kem_call.h"
#include "sek_sdk_private/src/call_engine/call_context_tarv_call.h"
#include "sek_sdk_private/src/call_engine/cross_channel_manager_interface.h"
#include "sek_sdk_private/src/call_engine/resend_cache/media_send_makers.h"
#include "sek_sdk_private/src/call_types/call_manager_interface.h"
#include "sek_sdk_private/src/call_types/call_types.h"
#include "sek_sdk_private/src/server_channel/kem_client/kem_client_interface.h"
#include "sek_sdk_private/src/server_channel/kem_link_manager/kem_link_manager.h"

namespace qovix {
namespace rtc {
namespace {

// The link manager with the gateway environment it reads; the environment
// goes after the manager.
struct LinkManagerHolder {
  LinkManagerHolder(base::BaseContext* base_context, CallContext* context)
      : environment(base_context, true, sdkVersion(nullptr)), kemCall(context), tarvCall(context) {}
  BaseContextTarvEnvironment environment;
  // The call as the relay clients and the gateway client see it; they go
  // after the manager.
  CallContextKemCall kemCall;
  CallContextTarvCall tarvCall;
  std::unique_ptr<KemLinkManager> manager;
};

// A call's subscription to the network monitor's type changes and the
// transport provider's reset; both end with it. A reset observer that runs
// after its removal (the provider calls a copy of its list) finds the
// subscription gone.
class NetworkWatch : public SignalSubscriber {
 public:
  NetworkWatch(base::BaseContext* base_context, CallServices::NetworkTypeCallback on_type,
               const std::function<void()>& on_reset)
      : monitor_(base_context->networkMonitor()), factory_(base_context->linkFactory()) {
    if (monitor_) monitor_->typeChanged.connect(this, std::move(on_type));
    if (factory_ != nullptr) {
      std::weak_ptr<bool> alive = alive_;
      reset_observer_ = factory_->addProxyChangedObserver([alive, on_reset] {
        if (!alive.expired()) on_reset();
      });
    }
  }
  ~NetworkWatch() override {
    alive_.reset();
    if (factory_ != nullptr && reset_observer_ != 0) factory_->removeObserver(reset_observer_);
    disconnectAllSignals();
  }
  NetworkWatch(const NetworkWatch&) = delete;
  NetworkWatch& operator=(const NetworkWatch&) = delete;

 private:
  std::shared_ptr<base::NetworkMonitor> monitor_;
  commons::LinkFactory* factory_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  int reset_observer_ = 0;
};

// What a call's event reporter reads of the process: the base context's
// ids, network and report service, and the process's listener registry.
CallReportSources makeCallReportSources(base::BaseContext* base_context) {
  CallReportSources sources;
  sources.listeners = []() -> ReportEventListeners* {
    return RtcGlobals::instance().reportEventListeners().get();
  };
  sources.appId = [base_context] { return base_context->appId(); };
  sources.installId = [base_context] {
    base::CacheManager* cache = base_context->cacheManager();
    return cache != nullptr ? cache->getInstallId() : std::string();
  };
  sources.sdkVersion = [](int32_t* build) {
    int build_number = 0;
    std::string version = sdkVersion(&build_number);
    *build = build_number;
    return version;
  };
  sources.network = [base_context](ReportNetworkFacts* out) {
    const std::shared_ptr<base::NetworkMonitor>& monitor = base_context->networkMonitor();
    if (!monitor) return false;
    const base::NetworkInfo& info = monitor->networkInfo();
    out->type = info.networkType;
    out->subtype = info.networkSubtype;
    out->signalLevel = info.signalLevel;
    out->rssi = info.rssi;
    return true;
  };
  sources.reportService = [base_context]() -> ReportService* {
    ReportServiceHost* host = base_context->reportServiceHost();
    return host != nullptr ? host->service() : nullptr;
  };
  sources.dnsParsedTime = [base_context] {
    ReportServiceHost* host = base_context->reportServiceHost();
    return host != nullptr ? host->dnsElapsed() : -1;
  };
  return sources;
}

}  // namespace

CallServices makeProcessCallServices(base::BaseContext* base_context,
                                     const std::shared_ptr<ChannelQuitter>& quitter) {
  CallServices services;
  services.media = defaultMediaSendMakers();
  if (base_context == nullptr) return services;

  // One access-point manager per call context, made with its first client;
  // the clients a call context owns go before its services. The addresses
  // the application configured are kept for a manager made later.
  struct ApManagerHolder {
    std::unique_ptr<base::ApManager> manager;
    std::vector<std::string> staticAddresses;
    int32_t staticPort = 0;
  };
  auto ap = std::make_shared<ApManagerHolder>();
  auto ap_manager = [base_context, ap]() -> base::ApManager& {
    if (!ap->manager) {
      base::ApConfig config;
      config.staticAddresses = ap->staticAddresses;
      config.staticPort = ap->staticPort;
      ap->manager = std::make_unique<base::ApManager>(base_context, &config);
    }
    return *ap->manager;
  };
  services.makeApClient = [ap_manager]() -> std::unique_ptr<IApClient> {
    return ap_manager().createApClient();
  };
  // The probe asks the same access points for its server, with a client of
  // its own.
  services.makeLastmileProbe = [base_context, ap_manager](CallContext& call,
                                                          const LastmileProbeConfig& config) {
    return makeConnectionLastmileProbe(base_context, ap_manager().createApClient(), call, config);
  };
  services.makeNetworkQos = [base_context](CallContext& call,
                                           std::function<int(const std::string&)> send_qos) {
    return makeConnectionNetworkQos(base_context, call, std::move(send_qos));
  };
  services.setApStaticAddresses = [ap](const std::vector<std::string>& addresses, int32_t port) {
    ap->staticAddresses = addresses;
    ap->staticPort = port;
    if (ap->manager) ap->manager->setStaticAddresses(addresses, port);
  };
  // A join by user account registers it through a client of its own, on
  // the access points the application configured.
  // Its answers join what the service knows, so a later join with the same
  // account, on any connection, takes the uid without asking again.
  services.makeUserAccountClient = [base_context, ap](const UserAccountClientCallbacks& callbacks) {
    base::ApConfig config;
    config.staticAddresses = ap->staticAddresses;
    config.staticPort = ap->staticPort;
    UserAccountClientCallbacks remembering = callbacks;
    remembering.onAnswer = [answer = callbacks.onAnswer](uint32_t uid, const std::string& account,
                                                         int error) {
      if (error == 0) {
        if (base::QovixService* service = base::QovixService::getInstance()) {
          service->rememberUserAccount(account, uid);
        }
      }
      if (answer) answer(uid, account, error);
    };
    return base::makeCallUserAccountClient(base_context, remembering, &config);
  };
  services.uidByUserAccount = [](const std::string& account) -> uint32_t {
    base::QovixService* service = base::QovixService::getInstance();
    return service != nullptr ? service->knownUidOfUserAccount(account) : 0;
  };
  // The configuration requests' session: the first call after them reports
  // under the same id, later calls under their own.
  services.takeBaseSessionId = [base_context] {
    std::string id = base_context->configSessionId();
    base_context->setConfigSessionId(std::string());
    return id;
  };
  services.makeCrossChannelManager =
      [base_context](CallContext& context) -> std::unique_ptr<ICrossChannelManager> {
    worker_manager::CrossChannelOptions options;
    options.sdkVersion = sdkVersion(nullptr);
    return std::make_unique<worker_manager::CrossChannelManager>(base_context, &context,
                                                                 std::move(options));
  };
  services.setCryptoAccess = [base_context](bool enabled) {
    base_context->setCryptoAccess(enabled);
  };

  services.makeLinkManager = [base_context](
                                 CallContext& context,
                                 ICallManager& manager) -> std::shared_ptr<IKemLinkManager> {
    auto holder = std::make_shared<LinkManagerHolder>(base_context, &context);
    KemLinkManagerHooks hooks;
    hooks.onReceiveActivity = [&manager] { manager.markConnectionActivity(); };
    hooks.giveUpCheck = [&manager] { return manager.getConnectionState() == kConnectionFailed; };
    holder->manager = std::make_unique<KemLinkManager>(&holder->kemCall, &holder->tarvCall,
                                                       &holder->environment, std::move(hooks));
    KemLinkManager* link_manager = holder->manager.get();
    return std::shared_ptr<IKemLinkManager>(holder, link_manager);
  };

  services.readCache = [base_context](const std::string& key) {
    base::CacheManager* cache = base_context->cacheManager();
    return cache != nullptr ? cache->getCacheDocValue(key) : std::string();
  };
  services.writeCache = [base_context](const std::string& key, const std::string& value) {
    base::CacheManager* cache = base_context->cacheManager();
    if (cache == nullptr) return;
    if (value.empty()) {
      cache->clearCacheDocValue(key);
    } else {
      cache->setCacheDocValue(key, value);
    }
  };
  services.flushCache = [base_context] {
    if (base::CacheManager* cache = base_context->cacheManager())
      cache->flush(base::kNormalCacheType);
  };

  if (quitter) {
    services.quitChannel = [base_context, quitter](
                               uint32_t cid, uint32_t uid, uint16_t sequence,
                               const std::vector<std::shared_ptr<IKemClient>>& links) {
      QuitLinkList quit_links;
      for (const std::shared_ptr<IKemClient>& link : links) {
        if (!link) continue;
        if (std::shared_ptr<commons::ILink> raw = link->getLink()) quit_links.push_back(raw);
      }
      if (quit_links.empty()) return;
      quitter->add(base_context->appId(), cid, uid, quit_links, QuitLinkList(), sequence);
    };
    services.stopQuitChannel = [base_context, quitter](uint32_t cid, uint32_t uid) {
      quitter->remove(base_context->appId(), cid, uid);
    };
  }
  // What a crash later in this run is tied to: the joined call and the
  // build, kept in the cache storage for the next run's report.
  // The crash handler keeps a copy for its record file, which the next run
  // reads even where the storage lost the record.
  services.saveCrashContext = [base_context](const std::string& sid, const std::string& channel,
                                             int32_t network_type, int32_t client_role) {
    util::CrashContextInfo info;
    info.sessionId = sid;
    info.channelName = channel;
    info.networkType = network_type;
    info.clientRole = client_role;
    info.sdkVersion = sdkVersion(&info.buildNo);
    info.deviceId = base_context->device();
    // The app id is a credential: it stays out of the device's storage and
    // files, and the report names the running application's.
    const std::string record = info.toJson();
    commons::setCrashContextRecord(record);
    const std::shared_ptr<commons::CacheStorage>& storage = base_context->cacheStorage();
    if (storage) {
      commons::writeString(storage.get(), util::kCrashInfoTable, util::kCrashContextKey, record, 0);
    }
  };
  services.configFolder = base_context->configDir();
  services.appId = base_context->appId();
  services.makeCallEventReporter = [base_context](CallContext& context) {
    return std::unique_ptr<ICallReportHook>(
        new CallEventReporter(context, makeCallReportSources(base_context)));
  };
  // Each call's quality windows reach the collector the globals run now
  // (the live one once the start-up installed it).
  services.makeCallQualityReporter = [](CallContext& context) {
    return makeCallQualityHook(context, RtcGlobals::instance().statsCollector(),
                               commons::majorWorker());
  };
  // Each call's statistics logger joins the collector the globals run when
  // it starts and leaves that same one.
  struct LoggerCollectors {
    commons::Mutex mutex;
    std::unordered_map<CallStatsLogger*, std::shared_ptr<StatsCollector>> held GUARDED_BY(mutex);
  };
  auto loggers = std::make_shared<LoggerCollectors>();
  services.registerStatsLogger = [loggers](CallStatsLogger* logger) {
    if (logger == nullptr) return;
    std::shared_ptr<StatsCollector> collector = RtcGlobals::instance().statsCollector();
    if (!collector) return;
    {
      commons::MutexLock lock(&loggers->mutex);
      loggers->held[logger] = collector;
    }
    collector->addCallStatsLogger(logger);
  };
  services.unregisterStatsLogger = [loggers](CallStatsLogger* logger) {
    std::shared_ptr<StatsCollector> collector;
    {
      commons::MutexLock lock(&loggers->mutex);
      auto it = loggers->held.find(logger);
      if (it == loggers->held.end()) return;
      collector = std::move(it->second);
      loggers->held.erase(it);
    }
    collector->removeCallStatsLogger(logger);
  };
  services.setProxyConfig = [base_context](const commons::CloudProxyConfig& config) {
    commons::LinkFactory* factory = base_context->linkFactory();
    return factory != nullptr && factory->setProxyConfig(config);
  };
  services.startProxyCall = [base_context](const CallInfo& info) {
    commons::LinkFactory* factory = base_context->linkFactory();
    if (factory == nullptr) return;
    commons::ProxyStartInfo start;
    start.channelName = info.channelName;
    start.appId = info.key;
    start.uid = info.uid;
    start.sid = info.sessionId;
    factory->startProxy(start);
  };
  services.resetProxy = [base_context] {
    if (commons::LinkFactory* factory = base_context->linkFactory()) factory->clearProxy();
  };
  services.proxyServers.domains = [base_context](int kind) {
    std::string domain = base_context->getDomain(kind, -1);
    return domain.empty() ? std::vector<std::string>() : std::vector<std::string>{domain};
  };
  services.proxyServers.ipList = [base_context](int kind) {
    return base_context->getIpList(kind, -1);
  };
  services.setPortAllocator = [base_context](std::shared_ptr<commons::IPortAllocator> allocator) {
    commons::LinkFactory* factory = base_context->linkFactory();
    if (factory != nullptr && factory->udpAllocator() != nullptr)
      factory->udpAllocator()->setPortAllocator(std::move(allocator));
  };
  // The engine performance log's battery, network and report cache.
  services.perf.batteryLevel = [base_context] {
    base::RtcAndroidBridge* bridge = base_context->platformBridge();
    return bridge != nullptr ? bridge->batteryLevel() : base::kBatteryLevelUnknown;
  };
  services.perf.networkInfo = [base_context] {
    PerfNetworkInfo info;
    if (const std::shared_ptr<base::NetworkMonitor>& monitor = base_context->networkMonitor()) {
      const base::NetworkInfo& current = monitor->networkInfo();
      info.type = current.networkType;
      info.ipv4 = current.localIp4;
      info.ipv4Gateway = current.gatewayIp4;
      info.ipv6 = current.localIp6;
      info.ipv6Gateway = current.gatewayIp6;
    }
    return info;
  };
  services.perf.reportCacheSize = [base_context] {
    base::CacheManager* cache = base_context->cacheManager();
    return cache != nullptr ? static_cast<uint32_t>(cache->reportCacheSize()) : 0u;
  };
  services.watchNetwork = [base_context](
                              CallServices::NetworkTypeCallback on_type,
                              const std::function<void()>& on_reset) -> std::shared_ptr<void> {
    return std::make_shared<NetworkWatch>(base_context, std::move(on_type), on_reset);
  };
  return services;
}

}  // namespace rtc
}  // namespace qovix
