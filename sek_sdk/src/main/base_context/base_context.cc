#include "sek_sdk/src/main/base_context/base_context.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <utility>

#include "platform/context/context_provider.h"
#include "qovix_universal_transport/zorvat/worker/zorvat_link.h"
#include "sek_sdk/src/facilities/miscellaneous/cds_tds.h"
#include "sek_sdk/src/facilities/miscellaneous/config_service.h"
#include "sek_sdk/src/facilities/miscellaneous/preset_ip_manager.h"
#include "sek_sdk/src/facilities/pravik/report_service.h"
#include "sek_sdk/src/facilities/tools/crash_bookkeeping.h"
#include "sek_sdk/src/main/base_context/ap_proxy_lookup.h"
#include "sek_sdk/src/main/base_context/audio_session_store.h"
#include "sek_sdk/src/main/base_context/cache_manager.h"
#include "sek_sdk/src/main/base_context/device_config.h"
#include "sek_sdk/src/main/base_context/network_monitor.h"
#include "sek_sdk/src/main/base_context/report_event_description.h"
#include "sek_sdk/src/main/base_context/rtc_android_bridge.h"
#include "sek_sdk/src/main/config/config_engine.h"
#include "sek_sdk/src/utils/jni/cache_storage.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/net/deployment/deployment_settings.h"
#include "sek_sdk/src/utils/net/dns/dns_parser.h"
#include "sek_sdk/src/utils/net/dns/dns_query.h"
#include "sek_sdk/src/utils/net/link/link_factory.h"
#include "sek_sdk/src/utils/net/proxy/proxy_transports.h"
#include "sek_sdk/src/utils/runtime/utilities_context.h"
#include "sek_sdk/src/utils/sync/thread_annotations.h"
#include "sek_sdk/src/utils/system/clock.h"
#include "sek_sdk/src/utils/thread/base_worker.h"
#include "sek_sdk/src/utils/thread/io_engine_factory.h"

namespace qovix {
namespace base {

namespace {

constexpr char kTag[] = "[BS]";
constexpr char kDnsPolicyEntry[] = "tag.default_ip";
constexpr char kDnsPolicyKey[] = "rtc.enable_dns";

commons::Mutex g_report_adjuster_mutex;
BaseContext::ReportServiceAdjuster g_report_adjuster GUARDED_BY(g_report_adjuster_mutex);

std::shared_ptr<commons::BaseWorker> processMajorWorker() {
  commons::UtilitiesContext* context = commons::utilitiesContext();
  if (context == nullptr || !context->threadPool) return nullptr;
  return context->threadPool->majorWorker();
}

// The report service's server lists ask the base context.
class ReportServerListOwner : public rtc::IServerListOwner {
 public:
  explicit ReportServerListOwner(BaseContext* context) : context_(context) {}
  std::vector<std::string> getIpList(int32_t server_kind) override {
    return context_->getIpList(server_kind);
  }
  int32_t getAreaCount() override { return static_cast<int32_t>(context_->getAreaCount()); }
  bool secureFlag() override { return context_->secureLinks(); }

 private:
  BaseContext* context_;
};

}  // namespace

BaseContext::BaseContext(QovixService* service, const QovixServiceConfigEx& config,
                         const CacheStorageOpener& open_cache_storage)
    : service_(service),
      config_(config),
      app_id_(config.appId != nullptr ? config.appId : ""),
      prefix_registry_(std::make_unique<PrefixRegistry>()),
      alive_(std::make_shared<BaseContext*>(this)) {
  config_.appId = app_id_.c_str();
  platform::ContextFacts facts = platform::contextFacts();
  device_ = facts.device;
  device_info_ = facts.deviceInfo;
  system_info_ = facts.systemInfo;
  data_dir_ = facts.dataDir;
  config_dir_ = facts.configDir;

  CacheManager::Sources sources;
  sources.majorWorker = processMajorWorker;
  sources.networkMonitor = [this] { return network_monitor_; };
  sources.localHostList = [this] {
    return local_host_list_ ? local_host_list_() : std::vector<std::string>();
  };
  sources.resolveDns = [this](commons::BaseWorker* worker, const std::string& domain,
                              CacheManager::DnsCallback callback) {
    return queryDns(worker, domain, std::move(callback), false);
  };
  cache_manager_ = std::make_unique<CacheManager>(data_dir_, std::move(sources));

  bridge_ = makePlatformBridge(this);
  audio_session_store_ = bridge_->makeAudioSessionStore();
  if (!audio_session_store_) audio_session_store_ = std::make_unique<AudioSessionStore>();
  RtcAndroidBridge* bridge = bridge_.get();
  network_info_provider_ = [bridge](NetworkInfo* info) { return bridge->getNetworkInfo(info); };
  local_host_list_ = [bridge] { return bridge->getLocalHostList(); };
  state_ = kBaseContextConstructed;
  if (open_cache_storage) cache_storage_ = open_cache_storage();
  if (cache_storage_) {
    crash_bookkeeping_ = util::CrashBookkeeping::install(cache_storage_, commons::getLogFolder());
    crash_bookkeeping_->countServiceInit();
  }
}

BaseContext::~BaseContext() {
  if (worker_) {
    network_info_provider_ = nullptr;
    local_host_list_ = nullptr;
    if (worker_
            ->syncCall(QOVIX_FROM_HERE,
                       [this] {
                         shutdownTask();
                         return 0;
                       })
            .status == commons::SyncCallStatus::kNotRunning) {
      shutdownTask();
    }
  }
  cache_manager_.reset();
}

void BaseContext::setLinks(BaseContextLinks links) { links_ = std::move(links); }

bool BaseContext::takeRecordedCrash(commons::CacheStorage* storage) {
  if (storage == nullptr) return false;
  int64_t count = 0;
  if (!commons::readInt64(storage, kCrashBookkeepingTable, kSdkCrashKey, &count, nullptr)) {
    return false;
  }
  commons::writeInt64(storage, kCrashBookkeepingTable, kSdkCrashKey, 0, 0);
  return count != 0;
}

std::shared_ptr<commons::BaseWorker> BaseContext::getWorker() {
  if (worker_) return worker_;
  std::shared_ptr<commons::BaseWorker> major = processMajorWorker();
  if (!major) return nullptr;
  worker_ = major;
  // The context may be gone by the time a posted task runs (a failed
  // service initialisation destroys it).
  std::weak_ptr<BaseContext*> alive = alive_;
  major->asyncCallOrRun(QOVIX_FROM_HERE, [alive] {
    if (std::shared_ptr<BaseContext*> context = alive.lock()) (*context)->initializeTask();
  });
  return worker_;
}

void BaseContext::initializeTask() {
  NetworkMonitor::Sources sources;
  sources.networkInfo = [this](NetworkInfo* info) {
    return network_info_provider_ && network_info_provider_(info);
  };
  sources.localAddresses = [this] { return cache_manager_->localAddresses(); };
  sources.majorWorker = processMajorWorker;
  network_monitor_ = NetworkMonitor::create(std::move(sources));
  dns_parser_ = links_.dnsParser ? links_.dnsParser() : nullptr;
  link_factory_ = std::make_unique<commons::LinkFactory>(
      worker_.get(), [this](commons::BaseWorker* worker, const std::string& domain,
                            commons::DomainResolveCallback callback) {
        return queryDns(worker, domain, std::move(callback), false);
      });
  // The servers behind transport links prove their edge names under the
  // operator's roots, as the media relays over the transport do.
  const commons::DeploymentSettings settings = commons::DeploymentSettings::current();
  zorvat::ZorvatLinkOptions transport_links;
  transport_links.edgeDomainSuffix = settings.edgeDomainSuffix;
  transport_links.trustAnchorsPem = settings.tlsRootCertificates;
  zorvat::RegisterZorvatLink(link_factory_.get(), transport_links);
  // A configured cloud proxy carries the links: transports found through
  // this context's access points, and channel links through a TCP proxy.
  link_factory_->setProxyTransportMaker(
      commons::makeProxyTransportMaker(makeApProxyLookupMaker(this)));
  link_factory_->setProxyLinkMaker(commons::makeProxyChannelLink);
  commons::IoEngineFactory* io_engine = getIoEngine();
  if (io_engine != nullptr && dns_parser_) {
    if (io_engine->createDnsQuery == nullptr)
      io_engine->createDnsQuery = &commons::DnsQuery::create;
    dns_parser_->setQueryFactory(io_engine->createDnsQuery);
  }
  network_monitor_->start();
  DeviceConfig device(device_);
  magic_id_ = device.magicId;
  low_cpu_device_ = device.profileLowCPUDevice;
  state_ = kBaseContextInitialized;
  bridge_->start(magic_id_, low_cpu_device_);
  audio_session_store_->initialize(magic_id_, low_cpu_device_);
  cache_manager_->initialize();
  makeReportService();
  commons::log(commons::kLogInfo, "%s: base context ready, app id %s, magic id %d", kTag,
               app_id_.empty() ? "empty" : "set", magic_id_);
}

void BaseContext::setReportServiceAdjusterForTesting(ReportServiceAdjuster adjust) {
  commons::MutexLock lock(&g_report_adjuster_mutex);
  g_report_adjuster = std::move(adjust);
}

void BaseContext::makeReportService() {
  if (!links_.reportServiceSetup) return;
  report_owner_ = std::make_unique<ReportServerListOwner>(this);
  report_cache_ = std::make_unique<CacheManagerReportStore>(cache_manager_.get());
  rtc::ReportServiceHost::Env env;
  env.worker = worker_.get();
  env.linkFactory = link_factory_.get();
  env.owner = report_owner_.get();
  env.cache = report_cache_.get();
  env.wallMs = [] { return commons::nowMs(); };
  env.tickMs = [] { return commons::tickMs(); };
  std::shared_ptr<NetworkMonitor> monitor = network_monitor_;
  env.networkType = [monitor](int* type) {
    if (!monitor) return false;
    *type = monitor->networkInfo().networkType;
    return true;
  };
  env.ipType = [monitor] { return monitor ? monitor->ipType() : 0; };
  env.decideIpType = [monitor](const std::string& ip) {
    if (monitor) monitor->decideIpType(ip);
  };
  env.ipv6Only = [monitor] { return monitor && isIpv6OnlyNetwork(monitor->networkInfo()); };
  env.appId = [this] { return app_id_; };
  env.areaName = [this] { return getAreaName(); };
  // The report load balancers are asked by the domains of the server kinds,
  // as by their built-in lists (ReportServerListOwner).
  env.loadBalancerDomain = [this](int kind) { return getDomain(kind); };
  env.queryDns = [this](const std::string& domain, rtc::ReportServiceHost::DnsCallback callback) {
    return queryDns(worker_.get(), domain, std::move(callback), false);
  };
  env.describeEvent = rtc::describeReportEvent;
  links_.reportServiceSetup(&env);
  ReportServiceAdjuster adjust;
  {
    commons::MutexLock lock(&g_report_adjuster_mutex);
    adjust = g_report_adjuster;
  }
  if (adjust) adjust(&env);
  report_host_ = std::make_unique<rtc::ReportServiceHost>(std::move(env));
}

rtc::IReportService* BaseContext::getReportService() const {
  if (report_host_) return report_host_->service();
  return links_.reportService ? links_.reportService() : nullptr;
}

void BaseContext::shutdownTask() {
  // The report service first: it moves what is still pending into the cache
  // and its links come from the link factory.
  report_host_.reset();
  report_cache_.reset();
  report_owner_.reset();
  alive_.reset();
  crash_bookkeeping_.reset();
  cache_storage_.reset();
  link_factory_.reset();
  network_monitor_.reset();
  state_ = kBaseContextShutDown;
  if (bridge_) bridge_->stop();
  bridge_.reset();
  if (audio_session_store_) audio_session_store_->callShutdownSequence();
}

commons::IoEngineFactory* BaseContext::getIoEngine() const {
  commons::UtilitiesContext* context = commons::utilitiesContext();
  if (context == nullptr || !context->threadPool) return nullptr;
  return context->threadPool->ioEngineFactory();
}

bool BaseContext::dnsAllowed() {
  rtc::IConfigService* config = links_.configService ? links_.configService() : nullptr;
  if (config != nullptr) {
    const std::string status = config->getTdsValue(kDnsPolicyEntry, 0, kDnsPolicyKey);
    if (!status.empty()) {
      commons::log(commons::kLogDebug, "%s: dns status changed to:%s", kTag, status.c_str());
    }
    if (status == "false") {
      commons::log(commons::kLogWarning, "%s: dns parse disabled by config policy", kTag);
      return false;
    }
    return true;
  }
  if (!cache_storage_) return true;
  const std::string table = rtc::configTablePrefix(app_id_) + "/tds";
  std::string stored;
  if (!commons::readString(cache_storage_.get(), table, kDnsPolicyEntry, &stored, nullptr) &&
      !commons::readString(cache_storage_.get(), table, std::string("_store ") + kDnsPolicyEntry,
                           &stored, nullptr)) {
    return true;
  }
  // The stored plan is read as a plan (group A, as the config service reads
  // it), so a value elsewhere in the text that only looks like the entry
  // does not count.
  const rtc::TdsPlan plan = rtc::TdsPlan::fromText(stored);
  auto entry = plan.configsA.find(kDnsPolicyKey);
  if (entry != plan.configsA.end() && entry->second == "false") {
    commons::log(commons::kLogWarning, "%s: dns parse disabled by config policy", kTag);
    return false;
  }
  return true;
}

std::unique_ptr<commons::DnsQueryHandle> BaseContext::queryDns(commons::BaseWorker* worker,
                                                               const std::string& domain,
                                                               DnsCallback callback,
                                                               bool use_cache) {
  if (!dnsAllowed()) return nullptr;
  if (use_cache) return cache_manager_->queryDnsWithCache(worker, domain, std::move(callback));
  if (worker == nullptr) worker = worker_ ? worker_.get() : nullptr;
  if (!dns_parser_ || worker == nullptr || worker->ioEngine() == nullptr) return nullptr;
  int family = AF_INET;
  std::vector<std::string> servers;
  if (network_monitor_) {
    const NetworkInfo& info = network_monitor_->networkInfo();
    if (isIpv6OnlyNetwork(info)) family = AF_INET6;
    servers = info.dnsList;
  }
  auto delivered = std::make_shared<std::atomic<bool>>(false);
  auto wrapped = [delivered, callback](int error, const std::vector<std::string>& addresses) {
    delivered->store(true);
    if (callback) callback(error, addresses);
  };
  std::shared_ptr<commons::DnsParser> parser = dns_parser_;
  uint32_t id = 0;
  // The lookup starts on the thread of the engine it runs on.
  auto start = [&] {
    id = parser->query(wrapped, worker->ioEngine(), domain, servers, family, SOCK_STREAM,
                       IPPROTO_TCP, 0);
    return 0;
  };
  if (worker->onOwnThread()) {
    start();
  } else {
    worker->syncCall(QOVIX_FROM_HERE, start);
  }
  if (id == 0 || delivered->load()) return nullptr;
  return std::make_unique<commons::DnsQueryHandle>(parser, id);
}

void BaseContext::onMajorWorker(const std::function<void()>& task) {
  std::shared_ptr<commons::BaseWorker> major = processMajorWorker();
  if (major && major->syncCall(QOVIX_FROM_HERE, [&task] {
                      task();
                      return 0;
                    }).status != commons::SyncCallStatus::kNotRunning) {
    return;
  }
  task();
}

std::vector<std::string> BaseContext::getIpList(int kind, int area) {
  std::vector<std::string> list;
  onMajorWorker([&] {
    std::shared_ptr<rtc::IPresetIpManager> manager =
        links_.presetIpManager ? links_.presetIpManager() : nullptr;
    if (manager) {
      list = manager->getIpList(kind);
      return;
    }
    commons::log(commons::kLogInfo,
                 "%s: Ip manager not initilized yet, return default embedded ip list with type %d",
                 kTag, kind);
    list = rtc::PresetIpManager::getDefaultIpList(kind, static_cast<uint32_t>(area));
  });
  return list;
}

std::string BaseContext::getDomain(int kind, int area) {
  std::string domain;
  onMajorWorker([&] {
    std::shared_ptr<rtc::IPresetIpManager> manager =
        links_.presetIpManager ? links_.presetIpManager() : nullptr;
    if (manager) {
      domain = manager->getDomain(kind);
      return;
    }
    commons::log(commons::kLogInfo,
                 "%s: Ip manager not initilized yet, return default domain with type %d", kTag,
                 kind);
    domain = rtc::PresetIpManager::getDefaultDomain(kind, static_cast<uint32_t>(area));
  });
  return domain;
}

std::string BaseContext::getAreaName() {
  std::string name;
  onMajorWorker([&] {
    std::shared_ptr<rtc::IPresetIpManager> manager =
        links_.presetIpManager ? links_.presetIpManager() : nullptr;
    if (manager) {
      name = manager->getAreaName();
      return;
    }
    commons::log(commons::kLogInfo, "%s: Ip manager not initilized yet, return default area name",
                 kTag);
    name = rtc::PresetIpManager::getDefaultAreaName();
  });
  return name;
}

uint32_t BaseContext::getAreaCount() {
  uint32_t count = 0;
  onMajorWorker([&] {
    std::shared_ptr<rtc::IPresetIpManager> manager =
        links_.presetIpManager ? links_.presetIpManager() : nullptr;
    if (manager) {
      count = manager->getAreaCount();
      return;
    }
    commons::log(commons::kLogInfo, "%s: Ip manager not initilized yet, return default area count",
                 kTag);
    count = rtc::PresetIpManager::getDefaultAreaCount();
  });
  return count;
}

}  // namespace base
}  // namespace qovix
