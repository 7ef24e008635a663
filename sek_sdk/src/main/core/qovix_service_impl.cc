#include "sek_sdk/src/main/core/qovix_service_impl.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <new>
#include <optional>

#include "platform/context/context_provider.h"
#include "sek_sdk/src/engine_adapter/base/media_engine_manager.h"
#include "sek_sdk/src/engine_adapter/video/video_node_encoder.h"
#include "sek_sdk/src/facilities/event_bus/event_bus.h"
#include "sek_sdk/src/facilities/miscellaneous/config_service.h"
#include "sek_sdk/src/facilities/stats_events/call_reporter/call_event_reporter.h"
#include "sek_sdk/src/facilities/stats_events/reporter/report_event_listeners.h"
#include "sek_sdk/src/facilities/stats_events/reporter/rtc_event_reporter_pravik.h"
#include "sek_sdk/src/facilities/stats_events/reporter/stats_collector.h"
#include "sek_sdk/src/facilities/tools/global_error_relay.h"
#include "sek_sdk/src/main/base_context/base_context.h"
#include "sek_sdk/src/main/base_context/device_config.h"
#include "sek_sdk/src/main/base_context/user_account_client.h"
#include "sek_sdk/src/main/config_service/config_service_impl.h"
#include "sek_sdk/src/main/core/diagnostic_service.h"
#include "sek_sdk/src/main/core/error_code.h"
#include "sek_sdk/src/main/core/extension_control.h"
#include "sek_sdk/src/main/core/media_node_factory.h"
#include "sek_sdk/src/main/core/qovix_service_observer.h"
#include "sek_sdk/src/main/core/rtc_connection.h"
#include "sek_sdk/src/main/core/rtc_globals.h"
#include "sek_sdk/src/main/core/sdk_version.h"
#include "sek_sdk/src/utils/file/file_utils.h"
#include "sek_sdk/src/utils/log/api_call_tracer.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/net/deployment/deployment_settings.h"
#include "sek_sdk/src/utils/net/link/link_factory.h"
#include "sek_sdk/src/utils/observer/observer_set.h"
#include "sek_sdk/src/utils/runtime/utilities_context.h"
#include "sek_sdk/src/utils/thread/base_worker.h"

namespace qovix {
namespace base {

namespace {

// The encoder nodes' remote tuning read from the service's CDS and TDS
// documents (TDS group 0). Any thread: the config service's getters are.
class ConfigServiceVideoTuning : public rtc::VideoEncoderNode::IRemoteConfig {
 public:
  explicit ConfigServiceVideoTuning(rtc::IConfigService* service) : service_(service) {}
  std::string cdsValue(const std::string& key) override { return rtc::cdsValueOf(service_, key); }
  std::string tdsValue(const std::string& tag, const std::string& key) override {
    return rtc::tdsValueOf(service_, tag, 0, key);
  }

 private:
  rtc::IConfigService* const service_;
};

std::shared_ptr<void> installVideoTuning(rtc::IConfigService* service) {
  if (service == nullptr) return nullptr;
  auto tuning = std::make_shared<ConfigServiceVideoTuning>(service);
  rtc::VideoEncoderNode::setRemoteConfig(tuning);
  return tuning;
}

void removeVideoTuning(const std::shared_ptr<void>& tuning) {
  if (!tuning) return;
  rtc::VideoEncoderNode::clearRemoteConfig(static_cast<ConfigServiceVideoTuning*>(tuning.get()));
}

constexpr char kTag[] = "[AGS]";
constexpr char kLogFileName[] = "qovixsdk.log";
constexpr uint32_t kLogFileSize = 524288;
// The build's revision and branch; this build records none.
constexpr char kGitRevision[] = "";
constexpr char kGitBranch[] = "";

std::atomic<QovixService*> g_service{nullptr};

using commons::majorWorker;

// The task's result, run on the major worker and waited for (inline when
// already there); not initialized without a major worker or once it stops.
int onMajorWorker(const commons::Location& location, std::function<int()> task) {
  std::shared_ptr<commons::BaseWorker> major = majorWorker();
  if (!major) return rtc::errorResult(rtc::kErrNotInitialized);
  return major->syncCall(location, std::move(task))
      .valueOr(rtc::errorResult(rtc::kErrNotInitialized));
}

// A configuration value read as a whole base-10 integer; none when the text
// is empty or not such a number.
std::optional<int32_t> parseInt32(const std::string& text) {
  if (text.empty()) return std::nullopt;
  errno = 0;
  char* end = nullptr;
  long value = std::strtol(text.c_str(), &end, 10);
  if (errno != 0 || end == text.c_str() || *end != '\0' || value < INT32_MIN || value > INT32_MAX) {
    return std::nullopt;
  }
  return static_cast<int32_t>(value);
}

// A configuration value read as a finite floating-point number.
std::optional<float> parseFloat(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  float value = std::strtof(text.c_str(), &end);
  if (end == text.c_str() || *end != '\0' || !std::isfinite(value)) return std::nullopt;
  return value;
}

// Opens the SDK's log files in the configuration folder; moves them there
// when logging is already open.
void openLogging(const std::string& folder) {
  std::shared_ptr<commons::Logger> logger = commons::getLogger();
  // Without a folder the files would land in the working folder.
  if (!logger || folder.empty()) return;
  std::string path = commons::joinPath(folder, kLogFileName);
  if (logger->enabled()) {
    commons::setLogFile(path.c_str(), kLogFileSize);
  } else {
    logger->open(path.c_str(), kLogFileSize);
  }
}

void closeLogging() {
  std::shared_ptr<commons::Logger> logger = commons::getLogger();
  if (logger && logger->enabled()) logger->close();
}

}  // namespace

QovixService* QovixService::create() {
  rtc::RtcGlobals::instance();
  QovixService* service = nullptr;
  int result = onMajorWorker(QOVIX_FROM_HERE, [&service] {
    service = g_service.load();
    if (service != nullptr) return 0;
    QovixService* made = new (std::nothrow) QovixService();
    if (made == nullptr) {
      commons::log(commons::kLogError, "%s: failed to create Qovix service.", kTag);
      return rtc::errorResult(rtc::kErrFailed);
    }
    g_service.exchange(made);
    service = made;
    return 0;
  });
  return result == 0 ? service : nullptr;
}

QovixService* QovixService::getInstance() {
  QovixService* service = nullptr;
  int result = onMajorWorker(QOVIX_FROM_HERE, [&service] {
    service = g_service.load();
    return 0;
  });
  return result == 0 ? service : g_service.load();
}

void QovixService::logSdkVersion() {
  int build = 0;
  const char* version = rtc::sdkVersion(&build);
  commons::log(commons::kLogInfo, "%s: Qovix SDK ver %s build %d", kTag, version, build);
  commons::log(commons::kLogInfo, "%s: Qovix SDK git ver:%s and branch:%s", kTag, kGitRevision,
               kGitBranch);
}

int QovixService::initialize(const QovixServiceConfiguration& config) {
  QovixServiceConfigEx ex(config);
  ex.engineType = 0;
  ex.bitrateConstraints = BitrateConstraints{0, 300000, 22800000};
  ex.areaCode = 0xFFFFFFFFu;
  return initializeEx(ex);
}

int QovixService::initializeEx(const QovixServiceConfigEx& config) {
  ref_count_.fetch_add(1);
  if (initializing_.exchange(true)) return rtc::errorResult(rtc::kErrNotReady);
  bool has_base_context = false;
  onMajorWorker(QOVIX_FROM_HERE, [this, &has_base_context] {
    has_base_context = base_context_ != nullptr;
    return 0;
  });
  if (initialized_.load() || has_base_context) {
    initializing_.store(false);
    return 0;
  }
  commons::UtilitiesContext* runtime = commons::utilitiesContext();
  if (runtime == nullptr || !runtime->threadPool ||
      runtime->threadPool->ioEngineFactory() == nullptr) {
    initializing_.store(false);
    return rtc::errorResult(rtc::kErrNetEngineInit);
  }
  rtc::RtcGlobals& globals = rtc::RtcGlobals::instance();
  globals.initialize();
  globals.attachMediaEngineLogSink();

  QovixServiceConfigEx copy = config;
  std::shared_ptr<platform::ContextProvider> provider = platform::contextProvider();
  if (copy.context == nullptr && provider) copy.context = provider->applicationContext();
  if (!provider) {
    commons::logStartFailure(
        "%s no application context: nothing gave the SDK its folders (a desktop program calls "
        "setQovixSdkFolders() or links the product library, whose start-up sets the default)",
        kTag);
    initializing_.store(false);
    return rtc::errorResult(rtc::kErrInvalidArgument);
  }
  if (!provider->loadContextFacts(copy.context)) {
    commons::logStartFailure(
        "%s The caller must supply the android context to complete initialize service", kTag);
    initializing_.store(false);
    return rtc::errorResult(rtc::kErrInvalidArgument);
  }
  provider->initVmContext(copy.context);
  use_string_uid_.store(copy.useStringUid);

  int result = onMajorWorker(QOVIX_FROM_HERE, [this, &copy] { return initializeTask(copy); });
  if (result == 0) {
    initialized_.store(true);
    initializing_.store(false);
    onMajorWorker(QOVIX_FROM_HERE, [this] { return startTask(); });
    return 0;
  }
  commons::log(commons::kLogFatal, "%s: Fail to init", kTag);
  onMajorWorker(QOVIX_FROM_HERE, [this] {
    rollBackInitialization();
    return 0;
  });
  globals.uninitialize();
  initializing_.store(false);
  return result;
}

int QovixService::initializeTask(const QovixServiceConfigEx& config) {
  initDeviceConfigStatics();
  rtc::RtcGlobals& globals = rtc::RtcGlobals::instance();
  openLogging(platform::contextFacts().configDir);
  {
    // Traced here, once the log files are open, under the entry point's
    // name.
    commons::ApiCallTracer trace(
        "int qovix::base::QovixService::initializeEx()", this,
        "engineType:%d, enableAudioProcessor:%d, enableAudioDevice:%d, enableVideo:%d, "
        "context:%p, bitrateConstraints:(min:%d, start:%d, max:%d)",
        config.engineType, config.enableAudioProcessor, config.enableAudioDevice,
        config.enableVideo, config.context, config.bitrateConstraints.min_bitrate_bps,
        config.bitrateConstraints.start_bitrate_bps, config.bitrateConstraints.max_bitrate_bps);
  }
  logSdkVersion();
  if (std::shared_ptr<commons::EventBus> bus = commons::processEventBus()) {
    bus->retainAttachment();
    // Errors of the process reach every connection through the relay; its
    // deliveries run on this (the major) worker.
    error_relay_ = util::GlobalErrorRelay::instance();
    util::subscribeGlobalErrorRelay(bus.get(), error_relay_, nullptr);
  }
  // [crash-dumper] take the process's crash dumper reference here.
  if (!base_context_) {
    auto context = std::make_unique<BaseContext>(
        this, config, [] { return rtc::RtcGlobals::instance().openCacheStorage(); });
    if (context->state() != kBaseContextConstructed) return rtc::errorResult(rtc::kErrNotReady);
    BaseContextLinks links;
    links.configService = [this] { return config_service_.get(); };
    links.presetIpManager = [this] { return preset_ip_manager_; };
    links.dnsParser = [] { return rtc::processDnsParser(); };
    const commons::DeploymentSettings deployment = commons::DeploymentSettings::current();
    if (!deployment.reportDomain.empty() || !deployment.reportServers.empty()) {
      links.reportServiceSetup = [deployment](rtc::ReportServiceHost::Env* env) {
        if (env->linkFactory != nullptr) env->transportMaker = env->linkFactory->linkMaker();
        env->reportDomain = deployment.reportDomain;
        env->defaultServers = deployment.reportServers;
      };
    }
    context->setLinks(std::move(links));
    base_context_ = std::move(context);
  }
  base_context_->getWorker();
  std::shared_ptr<rtc::StatsCollector> collector = globals.statsCollector();
  if (collector) collector->start();
  media_node_factory_ = rtc::makeMediaNodeFactory();
  if (rtc::configServiceMakerInstalled()) {
    config_service_ = rtc::makeConfigService(base_context_.get(), config.areaCode);
  } else {
    // 0xFFFFFFFF (all areas, the default) reads as "none given": the area
    // of the last stored configuration is used.
    rtc::ConfigServiceOptions options;
    options.version = rtc::sdkVersion(nullptr);
    // The config service's own access-point answers are reported outside
    // any call.
    options.reportApEvent = [](const std::string& sid, const rtc::ApEvent& event) {
      std::shared_ptr<rtc::ReportEventListeners> listeners =
          rtc::RtcGlobals::instance().reportEventListeners();
      rtc::reportApEvent(sid, rtc::ApEventData::fromApEvent(event), listeners.get());
    };
    config_service_ = std::make_unique<rtc::ConfigService>(
        base_context_.get(), static_cast<int32_t>(config.areaCode), std::move(options));
  }
  preset_ip_manager_ = rtc::makePresetIpManager(config_service_.get(), config.areaCode);
  video_tuning_ = installVideoTuning(config_service_.get());
  releaseExtensionControl();
  rtc::ExtensionControlMakers extension = rtc::extensionControlMakers();
  if (extension.create) {
    extension_control_ = extension.create();
    extension_control_release_ = extension.release;
  }

  std::string aec3 = rtc::tdsValueOf(config_service_.get(), "tag.audio_aec", 0, "rtc.aec3.enable");
  bool enable_aec3 = false;
  if (aec3 == "true") {
    enable_aec3 = true;
    commons::log(commons::kLogInfo, "%s: cds value found for aec3 : true", kTag);
  } else if (aec3 == "false") {
    commons::log(commons::kLogInfo, "%s: cds value found for aec3 : false", kTag);
  } else {
    commons::log(commons::kLogInfo, "%s: no TDS value found for aec3", kTag);
  }

  rtc::MediaEngineConfig engine;
  engine.engineType = config.engineType;
  engine.enableVideo = config.enableVideo;
  engine.audioSessionStore = base_context_->audioSessionStore();
  engine.minBitrateBps = config.bitrateConstraints.min_bitrate_bps;
  engine.startBitrateBps = config.bitrateConstraints.start_bitrate_bps;
  engine.maxBitrateBps = config.bitrateConstraints.max_bitrate_bps;
  engine.enableAudioDevice = config.enableAudioDevice;
  engine.enableAudioProcessing = config.enableAudioProcessor;
  engine.enableWebrtcAec3 = enable_aec3;
  engine.audioScenario = config.audioScenario;
  engine.admAudioLayer = parseInt32(rtc::cdsValueOf(config_service_.get(), "rtc.audio.admlayer"));
  engine.playoutBufferSizeFactor =
      parseFloat(rtc::cdsValueOf(config_service_.get(), "rtc.audio.playbufsize_factor"));

  event_reporter_ =
      rtc::makeEventReporter(base_context_->getReportService(), config_service_.get());
  // Nobody installed another: a context with report servers of its own has
  // the SDK's event reporter judge the calls' events and send them there.
  if (!event_reporter_ && base_context_->reportServiceHost() != nullptr) {
    event_reporter_ = std::make_unique<rtc::EventReporterPravik>(base_context_->getReportService(),
                                                                 config_service_.get());
  }
  counter_reporter_ =
      rtc::makeCounterReporter(base_context_->getReportService(), config_service_.get());
  if (event_reporter_) {
    if (std::shared_ptr<rtc::ReportEventListeners> listeners = globals.reportEventListeners()) {
      listeners->add(event_reporter_.get());
    }
  }
  if (counter_reporter_ && collector) collector->addStatsObserver(counter_reporter_.get());

  std::shared_ptr<rtc::MediaEngineManager> manager = globals.mediaEngineManager();
  if (!manager) return rtc::errorResult(rtc::kErrFailed);
  return manager->initialize(engine);
}

int QovixService::startTask() {
  std::shared_ptr<rtc::MediaEngineManager> manager =
      rtc::RtcGlobals::instance().mediaEngineManager();
  if (!manager) return 0;
  if (std::shared_ptr<rtc::AudioStateHandle> audio = manager->audioState()) audio->SetPlayout(true);
  return 0;
}

void QovixService::rollBackInitialization() {
  releaseServiceMembers();
  media_node_factory_ = nullptr;
  base_context_.reset();
  rtc::RtcGlobals::instance().detachMediaEngineLogSink();
  closeLogging();
}

void QovixService::releaseExtensionControl() {
  if (extension_control_ != nullptr && extension_control_release_) {
    extension_control_release_(extension_control_);
  }
  extension_control_ = nullptr;
  extension_control_release_ = nullptr;
}

void QovixService::releaseServiceMembers() {
  rtc::RtcGlobals& globals = rtc::RtcGlobals::instance();
  if (event_reporter_) {
    if (std::shared_ptr<rtc::ReportEventListeners> listeners = globals.reportEventListeners()) {
      listeners->remove(event_reporter_.get());
    }
    event_reporter_.reset();
  }
  if (counter_reporter_) {
    if (std::shared_ptr<rtc::StatsCollector> collector = globals.statsCollector()) {
      collector->removeStatsObserver(counter_reporter_.get());
    }
    counter_reporter_.reset();
  }
  preset_ip_manager_.reset();
  removeVideoTuning(video_tuning_);
  video_tuning_.reset();
  config_service_.reset();
  releaseExtensionControl();
}

int QovixService::release() {
  QOVIX_API_TRACE(this, nullptr);
  if (ref_count_.fetch_sub(1) > 1) return 0;
  return onMajorWorker(QOVIX_FROM_HERE, [this] { return teardownTask(); });
}

int QovixService::teardownTask() {
  // Connections the application still holds end their calls now, while
  // everything they use is still there, and forget the base context.
  std::map<uint32_t, RegisteredConnection> connections;
  connections.swap(connections_);
  for (const auto& entry : connections) {
    std::shared_ptr<rtc::IRtcConnection> held = entry.second.connection.lock();
    if (auto* connection = dynamic_cast<rtc::RtcConnectionImpl*>(held.get())) {
      connection->onServiceGone();
    }
  }
  rtc::RtcGlobals::instance().uninitialize();
  delete this;
  g_service.exchange(nullptr);
  if (commons::UtilitiesContext* runtime = commons::utilitiesContext()) {
    if (runtime->threadPool) runtime->threadPool->releaseUnflaggedWorkers();
  }
  return 0;
}

QovixService::QovixService()
    : observers_(commons::ObserverManager<IQovixServiceObserver>::create()) {}

QovixService::~QovixService() {
  QOVIX_API_TRACE(this, nullptr);
  // The account client talks through the base context's access points.
  user_account_client_.reset();
  releaseServiceMembers();
  commons::sweepGlobal();
  if (initialized_.load()) {
    rtc::RtcGlobals::instance().detachMediaEngineLogSink();
    closeLogging();
    initialized_.store(false);
  }
  // [crash-dumper] drop the crash dumper reference here.
  media_node_factory_ = nullptr;
  base_context_.reset();
}

std::shared_ptr<rtc::IRtcConnection> QovixService::createRtcConnection(
    const rtc::RtcConnectionConfiguration& config) {
  QOVIX_API_TRACE(this,
                  "cfg:(autoSubscribeAudio:%d, autoSubscribeVideo:%d, "
                  "enableAudioRecordingOrPlayout:%d,maxSendBitrate:%d, minPort:%d, maxPort:%d, "
                  "audioSubscriptionOptions:(bytesPerSample:%lu, numberOfChannels:%lu, "
                  "sampleRateHz:%u), clientRoleType:%d), connId:%d",
                  config.autoSubscribeAudio, config.autoSubscribeVideo,
                  config.enableAudioRecordingOrPlayout, config.maxSendBitrate, config.minPort,
                  config.maxPort,
                  static_cast<unsigned long>(config.audioSubscriptionOptions.bytesPerSample),
                  static_cast<unsigned long>(config.audioSubscriptionOptions.numberOfChannels),
                  config.audioSubscriptionOptions.sampleRateHz, config.clientRoleType,
                  static_cast<int>(next_conn_id_.load()));
  rtc::RtcConnectionConfigurationEx ex;
  static_cast<rtc::RtcConnectionConfiguration&>(ex) = config;
  return makeConnection(ex, false);
}

std::shared_ptr<rtc::IRtcConnection> QovixService::createRtcConnectionEx(
    const rtc::RtcConnectionConfigurationEx& config) {
  QOVIX_API_TRACE(
      this,
      "cfg:(autoSubscribeAudio:%d, autoSubscribeVideo:%d, "
      "enableAudioRecordingOrPlayout:%dmaxSendBitrate:%d, minPort:%d, maxPort:%d, "
      "audioSubscriptionOptions:(bytesPerSample:%lu, numberOfChannels:%lu, "
      "sampleRateHz:%u), clientRoleType:%d, clientType:%d, kemList.size:%lu), connId:%d",
      config.autoSubscribeAudio, config.autoSubscribeVideo, config.enableAudioRecordingOrPlayout,
      config.maxSendBitrate, config.minPort, config.maxPort,
      static_cast<unsigned long>(config.audioSubscriptionOptions.bytesPerSample),
      static_cast<unsigned long>(config.audioSubscriptionOptions.numberOfChannels),
      config.audioSubscriptionOptions.sampleRateHz, config.clientRoleType, config.clientType,
      static_cast<unsigned long>(config.kemList.size()), static_cast<int>(next_conn_id_.load()));
  return makeConnection(config, true);
}

std::shared_ptr<rtc::IRtcConnection> QovixService::makeConnection(
    const rtc::RtcConnectionConfigurationEx& config, bool extended) {
  if (!initialized_.load() || !base_context_) return nullptr;
  rtc::RtcConnectionConfigurationEx copy = config;
  std::shared_ptr<rtc::MediaEngineManager> engine =
      rtc::RtcGlobals::instance().mediaEngineManager();
  if (engine && engine->engineType() != 0) copy.enableAudioRecordingOrPlayout = false;
  const uint32_t conn_id = next_conn_id_.fetch_add(1);
  rtc::ConnectionServices services = rtc::processConnectionServices(base_context_.get());
  // A connection may outlive the service that made it.
  services.unregisterConnection = [](rtc::conn_id_t id) {
    if (QovixService* service = QovixService::getInstance()) service->unregisterConnection(id);
  };
  std::shared_ptr<rtc::RtcConnectionImpl> connection = std::make_shared<rtc::RtcConnectionImpl>(
      base_context_.get(), conn_id, copy.clientRoleType, std::move(services));
  const QovixServiceConfiguration& service_config = base_context_->config();
  if (extended) {
    connection->initializeEx(service_config, copy);
  } else {
    connection->initialize(service_config, copy);
  }
  registerConnection(connection->getConnId(), connection, copy.enableAudioRecordingOrPlayout);
  return connection;
}

int QovixService::registerConnection(uint32_t conn_id,
                                     const std::shared_ptr<rtc::IRtcConnection>& connection,
                                     bool recording_or_playout) {
  if (!connection) return rtc::errorResult(rtc::kErrInvalidArgument);
  return onMajorWorker(QOVIX_FROM_HERE, [&] {
    if (connections_.count(conn_id) != 0) {
      commons::log(commons::kLogWarning, "%s Register duplicated connection %p", kTag,
                   static_cast<const void*>(connection.get()));
      return rtc::errorResult(rtc::kErrFailed);
    }
    connections_[conn_id] = {connection, recording_or_playout};
    return 0;
  });
}

int QovixService::unregisterConnection(uint32_t conn_id) {
  return onMajorWorker(QOVIX_FROM_HERE, [&] {
    if (connections_.erase(conn_id) == 0) {
      commons::log(commons::kLogWarning, "%s Unregister non-exist connection id %u", kTag, conn_id);
      return rtc::errorResult(rtc::kErrFailed);
    }
    return 0;
  });
}

std::shared_ptr<rtc::IRtcConnection> QovixService::findConnectionByRecordingOrPlayout(
    bool enabled) {
  std::shared_ptr<rtc::IRtcConnection> found;
  onMajorWorker(QOVIX_FROM_HERE, [&] {
    for (const auto& entry : connections_) {
      if (entry.second.recordingOrPlayout != enabled) continue;
      // A connection whose last reference is gone is not revived.
      found = entry.second.connection.lock();
      if (found) return 0;
    }
    return 0;
  });
  return found;
}

BaseContext* QovixService::getBaseContext() const { return base_context_.get(); }

rtc::IConfigService* QovixService::getConfigService() const { return config_service_.get(); }

rtc::IExtensionControl* QovixService::getExtensionControl() const { return extension_control_; }

const std::string& QovixService::getAppId() const {
  static const std::string* const kNone = new std::string();
  return base_context_ ? base_context_->appId() : *kNone;
}

AudioSessionStore* QovixService::getAudioSessionStore() const {
  return base_context_ ? base_context_->audioSessionStore() : nullptr;
}

void QovixService::setUseStringUid(bool enabled) { use_string_uid_.store(enabled); }

bool QovixService::getUseStringUid() const { return use_string_uid_.load(); }

std::shared_ptr<rtc::DiagnosticService> QovixService::getDiagnosticService() const {
  return rtc::RtcGlobals::instance().diagnosticService();
}

std::shared_ptr<rtc::IPresetIpManager> QovixService::getPresetIpManager() {
  std::shared_ptr<rtc::IPresetIpManager> manager;
  onMajorWorker(QOVIX_FROM_HERE, [this, &manager] {
    manager = preset_ip_manager_;
    return 0;
  });
  return manager;
}

struct event_base* QovixService::getMajorEventBase() const {
  std::shared_ptr<commons::BaseWorker> major = majorWorker();
  if (!major || major->ioEngine() == nullptr) return nullptr;
  return major->ioEngine()->base();
}

::rtc::scoped_refptr<rtc::IMediaNodeFactory> QovixService::getMediaNodeFactory() const {
  return media_node_factory_;
}

::rtc::scoped_refptr<rtc::IMediaNodeFactory> QovixService::createMediaNodeFactory() {
  if (!initialized_.load()) return nullptr;
  return rtc::makeMediaNodeFactory();
}

}  // namespace base
}  // namespace qovix

extern "C" QOVIX_EXPORT qovix::base::QovixService* createQovixService() {
  return qovix::base::QovixService::create();
}
