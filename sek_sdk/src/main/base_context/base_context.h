#ifndef SEK_SDK_SRC_MAIN_BASE_CONTEXT_BASE_CONTEXT_H_
#define SEK_SDK_SRC_MAIN_BASE_CONTEXT_BASE_CONTEXT_H_

// The SDK's base, under the service and its connections: the base context (this
// header) with its network monitor (network_monitor.h), device configuration
// table (device_config.h), cache files and cache manager (cache_manager.h) and
// audio session store (audio_session_store.h); the access-point client and
// manager (ap_client.h, ap_manager.h, with the cloud-proxy lookups of
// ap_proxy_lookup.h); the user-account client (user_account_client.h); the
// config service over them (config_service_impl.h); a connection's context and
// notification object (connection_context.h, rtc_notification.h); the engine
// event handler (rtc_engine_event_handler.h) with the packed event records and
// their packer (event_records.h, event_packer.h). Parameters are in config/,
// the service and connections in core/, the engine in engine/.
// Thread: the major worker.
//
// The process's base context, made by the service's initialisation: it binds
// the SDK's network-facing parts to the major worker and holds what they
// share: the copy of the service configuration and of the platform's
// context facts, the network monitor, the link factory, the process DNS
// resolver, the device values, the platform bridge, the cache manager and
// the cache storage. It answers DNS queries under the configured policy and
// gives the preset access-point lists, domains and areas (embedded defaults
// until the preset address manager is ready).
//
//   BaseContext context(service, config, open_cache_storage);  // state 0
//   context.setLinks(links);
//   context.getWorker();   // runs the initialisation on the major worker
//   auto query = context.queryDns(nullptr, "ap.example.com", callback, false);

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sek_sdk/src/facilities/pravik/report_service_host.h"
#include "sek_sdk/src/main/base_context/service_configuration.h"

namespace qovix {
namespace commons {
class BaseWorker;
class CacheStorage;
class DnsParser;
class DnsQueryHandle;
class LinkFactory;
struct IoEngineFactory;
}  // namespace commons

namespace rtc {
class IConfigService;
class IPresetIpManager;
class IReportService;
}  // namespace rtc

namespace util {
class CrashBookkeeping;
}  // namespace util

namespace base {

class AudioSessionStore;
class CacheManager;
class NetworkMonitor;
class PrefixRegistry;
class QovixService;
class RtcAndroidBridge;
struct NetworkInfo;

// Where the crash bookkeeping keeps the count of crashes inside the library.
constexpr char kCrashBookkeepingTable[] = "global/bookkeeping";
constexpr char kSdkCrashKey[] = "sdk_crash";

constexpr int kBaseContextConstructed = 0;
constexpr int kBaseContextInitialized = 1;
constexpr int kBaseContextShutDown = 2;

// What the base context reads from the service that owns it. Each may be
// empty.
struct BaseContextLinks {
  std::function<rtc::IConfigService*()> configService;
  std::function<std::shared_ptr<rtc::IPresetIpManager>()> presetIpManager;
  std::function<std::shared_ptr<commons::DnsParser>()> dnsParser;
  // The process's report service, while the context has none of its own.
  std::function<rtc::IReportService*()> reportService;
  // Completes the settings of the context's own report service (servers,
  // domains, the transport's link maker) after the context filled what it
  // knows; the context makes its report service at initialisation only
  // when this is given.
  std::function<void(rtc::ReportServiceHost::Env* env)> reportServiceSetup;
};

// Thread: the major worker makes it and uses every member but the state; the
// preset address lookups may be called from any thread.
class BaseContext {
 public:
  using CacheStorageOpener = std::function<std::shared_ptr<commons::CacheStorage>()>;
  using DnsCallback = std::function<void(int error, const std::vector<std::string>& addresses)>;

  // Copies `config` and the process's context facts, builds the cache
  // manager and the platform bridge and opens the cache storage through
  // `open_cache_storage`.
  BaseContext(QovixService* service, const QovixServiceConfigEx& config,
              const CacheStorageOpener& open_cache_storage);
  // With a bound worker, shuts down there (and waits).
  ~BaseContext();
  BaseContext(const BaseContext&) = delete;
  BaseContext& operator=(const BaseContext&) = delete;

  // Before the first getWorker().
  void setLinks(BaseContextLinks links);

  // Runs after the owner's report-service setup of every context that
  // makes its report service from now on: a test points the report links
  // at its loopback stand-in. Empty, the default, changes nothing. Any
  // thread; the adjuster runs on the major worker.
  using ReportServiceAdjuster = std::function<void(rtc::ReportServiceHost::Env* env)>;
  static void setReportServiceAdjusterForTesting(ReportServiceAdjuster adjust);

  // 0 constructed, 1 initialised, 2 shut down.
  int state() const { return state_.load(); }
  QovixService* service() const { return service_; }
  // The copy of the configuration; its appId points at appId().
  const QovixServiceConfigEx& config() const { return config_; }
  const std::string& appId() const { return app_id_; }
  const std::string& device() const { return device_; }
  const std::string& deviceInfo() const { return device_info_; }
  const std::string& systemInfo() const { return system_info_; }
  const std::string& dataDir() const { return data_dir_; }
  const std::string& configDir() const { return config_dir_; }
  const std::shared_ptr<commons::CacheStorage>& cacheStorage() const { return cache_storage_; }
  CacheManager* cacheManager() const { return cache_manager_.get(); }
  const std::shared_ptr<NetworkMonitor>& networkMonitor() const { return network_monitor_; }
  commons::LinkFactory* linkFactory() const { return link_factory_.get(); }
  RtcAndroidBridge* platformBridge() const { return bridge_.get(); }
  int32_t magicId() const { return magic_id_; }
  bool profileLowCPUDevice() const { return low_cpu_device_; }
  bool cryptoAccess() const { return crypto_access_; }
  // The config service's session id ("" until its first request). Major
  // worker.
  const std::string& configSessionId() const { return config_session_id_; }
  void setConfigSessionId(const std::string& id) { config_session_id_ = id; }
  void setCryptoAccess(bool enabled) { crypto_access_ = enabled; }
  // Whether servers that offer both are reached over TLS (worker managers
  // on their "tcps" ports); on from construction. Turned off only before
  // the links are made, by tests of the plain path.
  bool secureLinks() const { return secure_links_; }
  void setSecureLinks(bool secure) { secure_links_ = secure; }
  // The device's audio session configuration; lives as long as the context.
  AudioSessionStore* audioSessionStore() const { return audio_session_store_.get(); }
  // The context's own report service, else the linked one; null without
  // either.
  rtc::IReportService* getReportService() const;
  // The context's own report service with its links; null without one.
  // Major worker.
  rtc::ReportServiceHost* reportServiceHost() const { return report_host_.get(); }
  // The engines of this process's connections by key prefix ("rtc.").
  PrefixRegistry* prefixRegistry() const { return prefix_registry_.get(); }
  // Takes the count of crashes recorded in `storage` and sets it back to 0;
  // true when it was not 0. A null storage or a missing count: false.
  static bool takeRecordedCrash(commons::CacheStorage* storage);
  // Records a crash of the SDK; false without crash bookkeeping (none is
  // made yet).
  bool countCrash() { return false; }

  // The major worker. The first call binds it and runs the initialisation
  // there (at once when called on it).
  std::shared_ptr<commons::BaseWorker> getWorker();
  bool initialized() const { return state() == kBaseContextInitialized; }
  // The runtime's maker of engines and DNS queries, or null.
  commons::IoEngineFactory* getIoEngine() const;

  // Resolves `domain` on `worker` (the major worker when null) under the
  // DNS policy; the callback gets (error, addresses) on the worker. Null,
  // and the callback never called, when DNS is switched off or the query
  // does not start; with `use_cache` the cache manager may answer at once.
  // Dropping the handle cancels the query.
  std::unique_ptr<commons::DnsQueryHandle> queryDns(commons::BaseWorker* worker,
                                                    const std::string& domain, DnsCallback callback,
                                                    bool use_cache);

  // The preset address manager's answers, or the preset defaults for `area`
  // (-1: all areas) while the service has no manager.
  std::vector<std::string> getIpList(int kind, int area = -1);
  std::string getDomain(int kind, int area = -1);
  std::string getAreaName();
  uint32_t getAreaCount();

 private:
  void initializeTask();
  void shutdownTask();
  void makeReportService();
  bool dnsAllowed();
  // Runs `task` on the major worker and waits (inline there or without one).
  void onMajorWorker(const std::function<void()>& task);

  QovixService* const service_;
  QovixServiceConfigEx config_;
  std::string app_id_;
  std::string device_;
  std::string device_info_;
  std::string system_info_;
  std::string data_dir_;
  std::string config_dir_;
  std::atomic<int> state_{-1};
  BaseContextLinks links_;
  std::shared_ptr<commons::BaseWorker> worker_;
  std::unique_ptr<CacheManager> cache_manager_;
  std::unique_ptr<RtcAndroidBridge> bridge_;
  std::unique_ptr<AudioSessionStore> audio_session_store_;
  // Installed from the bridge; cleared before the shutdown.
  std::function<bool(NetworkInfo*)> network_info_provider_;
  std::function<std::vector<std::string>()> local_host_list_;
  std::shared_ptr<commons::CacheStorage> cache_storage_;
  std::unique_ptr<util::CrashBookkeeping> crash_bookkeeping_;
  std::shared_ptr<commons::DnsParser> dns_parser_;
  std::shared_ptr<NetworkMonitor> network_monitor_;
  std::unique_ptr<commons::LinkFactory> link_factory_;
  std::unique_ptr<PrefixRegistry> prefix_registry_;
  // The report service's view of the context and of the cache manager's
  // report cache; made with the service, dropped after it.
  std::unique_ptr<rtc::IServerListOwner> report_owner_;
  std::unique_ptr<rtc::IReportCacheStore> report_cache_;
  std::unique_ptr<rtc::ReportServiceHost> report_host_;
  int32_t magic_id_ = 0;
  bool low_cpu_device_ = false;
  bool crypto_access_ = true;
  bool secure_links_ = true;
  std::string config_session_id_;
  // Tells a queued initialisation whether the context still exists.
  std::shared_ptr<BaseContext*> alive_;
};

}  // namespace base
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_BASE_CONTEXT_BASE_CONTEXT_H_
