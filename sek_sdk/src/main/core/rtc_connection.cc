#include "sek_sdk/src/main/core/rtc_connection.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <utility>

#include "media_engine2/qovix/video_frame_buffer/frame_buffer_pool.h"
#include "sek_sdk/src/facilities/miscellaneous/config_service.h"
#include "sek_sdk/src/facilities/pravik/report_service.h"
#include "sek_sdk/src/facilities/stats_events/reporter/stats_collector.h"
#include "sek_sdk/src/facilities/tools/crash_records.h"
#include "sek_sdk/src/main/base_context/base_context.h"
#include "sek_sdk/src/main/base_context/connection_context.h"
#include "sek_sdk/src/main/base_context/network_monitor.h"
#include "sek_sdk/src/main/base_context/rtc_android_bridge.h"
#include "sek_sdk/src/main/base_context/rtc_notification.h"
#include "sek_sdk/src/main/config/config_engine.h"
#include "sek_sdk/src/main/core/channel_name.h"
#include "sek_sdk/src/main/core/connection_call_services.h"
#include "sek_sdk/src/main/core/connection_media_control.h"
#include "sek_sdk/src/main/core/diagnostic_service.h"
#include "sek_sdk/src/main/core/error_code.h"
#include "sek_sdk/src/main/core/legacy_event_proxy.h"
#include "sek_sdk/src/main/core/local_user.h"
#include "sek_sdk/src/main/core/qovix_service_impl.h"
#include "sek_sdk/src/main/core/rtc_globals.h"
#include "sek_sdk/src/utils/jni/cache_storage.h"
#include "sek_sdk/src/utils/json/json_document.h"
#include "sek_sdk/src/utils/log/api_call_tracer.h"
#include "sek_sdk/src/utils/log/log_redaction.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/runtime/utilities_context.h"
#include "sek_sdk/src/utils/thread/base_worker.h"
#include "sek_sdk/src/utils/thread/crash_handler.h"
#include "sek_sdk/src/utils/thread/event_async_queue.h"
#include "sek_sdk/src/utils/thread/worker_check.h"
#include "sek_sdk_private/src/call_engine/call_context.h"
#include "sek_sdk_private/src/call_engine/connection_media_sinks.h"
#include "sek_sdk_private/src/call_engine/engine_performance_record.h"
#include "sek_sdk_private/src/call_types/call_manager_interface.h"
#include "sek_sdk_private/src/call_types/debug_command.h"

namespace qovix {
namespace rtc {
namespace {

constexpr char kTag[] = "[CON]";
constexpr size_t kMaxUserAccountLength = 255;

constexpr char kDumpPolicyPlan[] = "tag.dump_policy";
constexpr char kEnableDumpKey[] = "rtc.enable_xdump";
constexpr char kEnableDumpFileKey[] = "rtc.enable_xdump_file";
constexpr char kEnableDumpUploadKey[] = "rtc.enable_xdump_upload";
constexpr char kDumpSuffix[] = ".dmp";

// Who runs with which congestion control, by channel profile.
std::map<int32_t, int32_t> makeProfileTable() { return {{1, 0}, {3, 2}, {4, 2}, {5, 3}}; }

using commons::majorWorker;

// The low words of two tick times subtracted; 0 when either is unset.
int32_t difference(uint64_t later, uint64_t earlier) {
  if (later == 0 || earlier == 0) return 0;
  return static_cast<int32_t>(static_cast<uint32_t>(later) - static_cast<uint32_t>(earlier));
}

// In numeric mode a canonical decimal number that fits in 32 bits; else 1
// to 255 characters.
bool isValidUserId(const std::string& user_id, bool numeric) {
  if (!numeric) return !user_id.empty() && user_id.size() <= kMaxUserAccountLength;
  if (user_id.empty() || user_id.size() > 10) return false;
  if (user_id.size() > 1 && user_id[0] == '0') return false;
  uint64_t value = 0;
  for (char c : user_id) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return value <= UINT32_MAX;
}

std::string textOf(const char* value) { return value != nullptr ? value : ""; }

std::string realPath(const std::string& path) {
  char resolved[PATH_MAX];
  if (path.empty() || ::realpath(path.c_str(), resolved) == nullptr) return std::string();
  return resolved;
}

}  // namespace

ConnectionServices processConnectionServices(base::BaseContext* base_context) {
  ConnectionServices services;
  services.configService = [base_context]() -> IConfigService* {
    if (base_context == nullptr || base_context->service() == nullptr) return nullptr;
    return base_context->service()->getConfigService();
  };
  services.openCacheStorage = [] { return RtcGlobals::instance().openCacheStorage(); };
  services.useStringUid = [] {
    base::QovixService* service = base::QovixService::getInstance();
    return service != nullptr && service->getUseStringUid();
  };
  // The service's connection registry arrives with the connection
  // factories; until then there is nothing to leave.
  services.unregisterConnection = [](conn_id_t) {};
  services.statsCollector = [] { return RtcGlobals::instance().statsCollector(); };
  services.diagnosticService = [] { return RtcGlobals::instance().diagnosticService(); };
  services.errorRelay = util::GlobalErrorRelay::instance();
  services.logFolder = [] { return commons::getLogFolder(); };
  services.serviceAvailable = [] { return base::QovixService::getInstance() != nullptr; };
  services.callServices = [base_context] {
    return makeProcessCallServices(base_context, RtcGlobals::instance().channelQuitter());
  };
  services.localUser = makeLocalUserImpl;
  services.refreshNetworkInfo = [base_context] {
    base::RtcAndroidBridge* bridge =
        base_context != nullptr ? base_context->platformBridge() : nullptr;
    if (bridge != nullptr) bridge->notifyNetworkChange();
  };
  services.releaseIdleFrameBuffers = [] {
    webrtc::FrameBufferPool* pool = webrtc::FrameBufferPool::Instance();
    pool->releaseIdleI420();
    pool->releaseIdleSecond();
    pool->releaseIdleRaw();
  };
  return services;
}

// The target of the application's parameter helper: the connection's own
// set and get, which find the engine on the major worker or answer -7.
class RtcConnectionImpl::ParameterTarget : public base::IParameterTarget {
 public:
  explicit ParameterTarget(RtcConnectionImpl* connection) : connection_(connection) {}
  int setParameters(const char* text) override {
    return connection_->setParameters(text, /*store_unmatched=*/false, /*quiet=*/true);
  }
  int getParameters(const char* text, commons::JsonDocument& result) override {
    return connection_->getParameters(text, result);
  }

 private:
  RtcConnectionImpl* connection_;
};

RtcConnectionImpl::RtcConnectionImpl(base::BaseContext* base_context, conn_id_t conn_id,
                                     int32_t client_role)
    : RtcConnectionImpl(base_context, conn_id, client_role,
                        processConnectionServices(base_context)) {}

RtcConnectionImpl::RtcConnectionImpl(base::BaseContext* base_context, conn_id_t conn_id,
                                     int32_t client_role, ConnectionServices services)
    : base_context_(base_context),
      conn_id_(conn_id),
      services_(std::move(services)),
      tick_(commons::tickSourceOr(services_.tick)),
      data_streams_(tick_),
      client_role_(client_role),
      profile_table_(makeProfileTable()),
      network_observers_(commons::ObserverManager<INetworkObserver>::create()),
      event_proxy_(std::make_unique<LegacyEventProxy>(this)),
      parameter_target_(std::make_unique<ParameterTarget>(this)),
      parameter_helper_(std::make_unique<base::ParameterHelper>(parameter_target_.get())) {}

RtcConnectionImpl::~RtcConnectionImpl() {
  runTask(QOVIX_FROM_HERE, [this] {
    releaseTask();
    destroySendQueues();
    return 0;
  });
  // Whatever the worker could not run.
  if (services_.errorRelay) services_.errorRelay->removeConnection(this);
  context_.reset();
  local_user_.reset();
  destroySendQueues();
}

IRtcEngineEventHandler* RtcConnectionImpl::eventTarget() const {
  return services_.eventProxy != nullptr ? services_.eventProxy : event_proxy_.get();
}

int RtcConnectionImpl::postTask(const commons::Location& location, std::function<void()> task) {
  std::shared_ptr<commons::BaseWorker> worker = majorWorker();
  if (!worker) {
    task();
    return 0;
  }
  return worker->asyncCall(location, std::move(task));
}

int RtcConnectionImpl::runTask(const commons::Location& location, std::function<int()> task) {
  std::shared_ptr<commons::BaseWorker> worker = majorWorker();
  if (!worker) return task();
  // A major worker that stops under the call leaves the task unrun: the
  // service is going away.
  return worker->syncCall(location, std::move(task), -1).valueOr(errorResult(kErrNotInitialized));
}

int RtcConnectionImpl::initialize(const base::QovixServiceConfiguration& service_config,
                                  const RtcConnectionConfiguration& config) {
  RtcConnectionConfigurationEx ex;
  static_cast<RtcConnectionConfiguration&>(ex) = config;
  // The role in force is the constructor's; the record keeps its default.
  ex.clientRoleType = RtcConnectionConfiguration().clientRoleType;
  ex.clientType = 0;
  ex.extraFlag = false;
  ex.kemList.clear();
  return initializeEx(service_config, ex);
}

int RtcConnectionImpl::initializeEx(const base::QovixServiceConfiguration& service_config,
                                    const RtcConnectionConfigurationEx& config) {
  QOVIX_API_TRACE(
      this,
      "serviceCfg:(enableAudioProcessor:%d, enableAudioDevice:%d, enableVideo:%d, "
      "context:%d), cfg:(autoSubscribeAudio:%d, autoSubscribeVideo:%d, "
      "enableAudioRecordingOrPlayout:%d,maxSendBitrate:%d, minPort:%d, maxPort:%d, "
      "audioSubscriptionOptions:(bytesPerSample:%lu, numberOfChannels:%lu, "
      "sampleRateHz:%u),clientRoleType:%d, clientType:%d, channelProfile:%u, "
      "recvType:%u, kemList.size:%lu)",
      service_config.enableAudioProcessor, service_config.enableAudioDevice,
      service_config.enableVideo,
      static_cast<int>(reinterpret_cast<uintptr_t>(service_config.context)),
      config.autoSubscribeAudio, config.autoSubscribeVideo, config.enableAudioRecordingOrPlayout,
      config.maxSendBitrate, config.minPort, config.maxPort,
      static_cast<unsigned long>(config.audioSubscriptionOptions.bytesPerSample),
      static_cast<unsigned long>(config.audioSubscriptionOptions.numberOfChannels),
      config.audioSubscriptionOptions.sampleRateHz, config.clientRoleType, config.clientType,
      static_cast<unsigned>(config.channelProfile), static_cast<unsigned>(config.recvType),
      static_cast<unsigned long>(config.kemList.size()));
  return runTask(QOVIX_FROM_HERE, [this, &service_config, &config] {
    if (context_) return 0;
    return initializeTask(service_config, config);
  });
}

int RtcConnectionImpl::initializeTask(const base::QovixServiceConfiguration& service_config,
                                      const RtcConnectionConfigurationEx& config) {
  QOVIX_DCHECK_ON_WORKER(majorWorker());
  ConnectionContextConfig context_config;
  context_config.eventTarget = eventTarget();
  context_config.targetFlag = false;
  context_config.handlerFlag = true;
  context_config.connectionId = conn_id_;
  context_config.errorText = &errorDescription;
  auto context = std::make_unique<ConnectionContext>();
  context->init(base_context_.load(), context_config);
  if (context_) context_->teardown();
  context_ = std::move(context);

  {
    commons::MutexLock lock(&mutex_);
    config_ = config;
  }
  auto profile = profile_table_.find(config.channelProfile);
  if (profile != profile_table_.end()) cc_type_ = profile->second;
  commons::log(commons::kLogInfo, "%s: initialize cc type %d", kTag, cc_type_);
  createSendQueues();

  context_->createCallContext(services_.callServices ? services_.callServices() : CallServices());
  CallContext* call = context_->callContext();
  if (!media_sinks_) media_sinks_ = std::make_unique<ConnectionMediaSinks>(this);
  // Audio and video end in the receive port, which hands a known user's
  // packets to the call itself; the messages go to this connection.
  call->setMediaReceivers(media_sinks_->withSinks(call->mediaReceivers(), &receive_port_));
  if (services_.useStringUid && services_.useStringUid()) call->setCompatibleMode(false);

  CallParameterHelper& helper = call->getCallParameterHelper();
  call->setApiReports(false);
  helper.setBool("rtc.audio.enabled", true);
  helper.setBool("rtc.video.enabled", true);
  helper.setInt("rtc.channel_profile", 1);
  helper.setInt("rtc.client_role", client_role_);
  if (cc_type_ == 3) helper.setBool("rtc.new_kem", true);
  helper.setBool("rtc.audio.mute_me", true);
  helper.setBool("rtc.audio.mute_peers", !config.autoSubscribeAudio);
  if (service_config.enableAudioProcessor) helper.setBool("rtc.audio.paused", false);
  helper.setBool("rtc.video.mute_peers", !config.autoSubscribeVideo);
  if (config.clientType != 0) helper.setInt("rtc.client_type", config.clientType);
  call->setApiReports(true);

  connectPerformanceSignals(call);
  registerMediaControl(call);

  if (services_.statsCollector) {
    std::shared_ptr<StatsCollector> collector = services_.statsCollector();
    if (collector) collector->addConnection(this);
  }

  LocalUserConfig user_config;
  user_config.enableAudioProcessor = service_config.enableAudioProcessor;
  user_config.enableVideo = service_config.enableVideo;
  user_config.autoSubscribeAudio = config.autoSubscribeAudio;
  user_config.autoSubscribeVideo = config.autoSubscribeVideo;
  user_config.enableAudioRecordingOrPlayout = config.enableAudioRecordingOrPlayout;
  user_config.clientRole = client_role_;
  user_config.ccType = cc_type_;
  user_config.recvType = config.recvType;
  user_config.connection = this;
  user_config.audioSubscriptionOptions = config.audioSubscriptionOptions;
  user_config.channelProfile = config.channelProfile;
  user_config.callContext = call;
  user_config.worker = context_->worker().get();
  local_user_ = makeLocalUser(user_config, services_.localUser);
  if (local_user_ && packet_observer_ != nullptr) {
    local_user_->setTransportPacketObserver(packet_observer_);
  }

  setChannelProfileTask(config.channelProfile);
  if (config.minPort > 0 && config.maxPort > 0) applyPortRange(config.minPort, config.maxPort);
  if (!config.kemList.empty()) applyKemList(config.kemList);
  replayStoredErrors();
  return 0;
}

void addQueueStatistics(EnginePerformanceRecord& record, const commons::QueueStatistics& queue) {
  record.pendingTasks += queue.pendingTasks;
  record.pickedTasks += queue.pickedTasks;
  record.averageWaitMs = std::max(record.averageWaitMs, queue.averageWaitMs);
  record.maxWaitMs = std::max(record.maxWaitMs, queue.maxWaitMs);
  record.cycleSample += queue.cycleSample;
  record.cpuTimeSample += queue.cpuTimeSample;
}

void RtcConnectionImpl::connectPerformanceSignals(CallContext* call) {
  call->enginePerformanceSignalA.connect(this, [this](EnginePerformanceRecord& record) {
    std::shared_ptr<commons::BaseWorker> worker = getMajorWorker();
    commons::QueueStatistics queue;
    if (worker && worker->getQueueStatistics(&queue)) addQueueStatistics(record, queue);
  });
}

void RtcConnectionImpl::registerMediaControl(CallContext* call) {
  if (!media_control_) {
    ConnectionMediaControlLinks links;
    links.localUser = [this] { return local_user_.get(); };
    links.videoPlayoutDelay = [this] {
      CallContext* current = currentCallContext();
      return current != nullptr ? current->parameters().video.playoutDelayMs : -1;
    };
    links.videoFeedback = [this](uint32_t uid, int32_t type, const std::string& bytes) {
      if (media_sinks_) media_sinks_->onRtcpFeedback(uid, type, bytes);
    };
    media_control_ = std::make_unique<ConnectionMediaControl>(std::move(links));
  }
  // Only the fixed-rate controller follows an estimate from outside.
  media_control_->setFollowsTransportEstimate(cc_type_ == 3);
  call->setMediaControl(media_control_.get());
  // The role may have set the call's delays before there was a control or a
  // local user to take them.
  PlayoutConfig playout;
  playout.values[PlayoutConfig::kAudioPlayoutDelay] = call->parameters().audio.playoutDelayMs;
  static_cast<void>(call->applyPlayoutConfig(playout));
}

void RtcConnectionImpl::applyPortRange(int32_t min_port, int32_t max_port) {
  commons::JsonDocument range;
  range.setArray();
  range.appendNumber(static_cast<uint32_t>(min_port));
  range.appendNumber(static_cast<uint32_t>(max_port));
  commons::JsonDocument document;
  document.setObject();
  document.setMember("rtc.udp_port_range", range);
  context_->parameterEngine()->setParameters(document.toString().c_str());
}

void RtcConnectionImpl::applyKemList(const std::vector<std::string>& kem_list) {
  // Each entry a JSON string of its own: quotes and backslashes in a name
  // stay inside it, and no length limit cuts the list.
  commons::JsonDocument list;
  list.setArray();
  for (const std::string& entry : kem_list) list.append(entry.c_str());
  commons::JsonDocument document;
  document.setObject();
  document.setMember("rtc.kem_list", list);
  context_->parameterEngine()->setParameters(document.toString().c_str());
}

void RtcConnectionImpl::replayStoredErrors() {
  if (!services_.errorRelay) return;
  // Copied under the relay's lock; delivered with no lock of it held, so a
  // target may register another connection from inside onError.
  std::vector<util::GlobalErrorEvent> stored = services_.errorRelay->registerConnection(this);
  for (const util::GlobalErrorEvent& event : stored) onError(event.code, event.message.c_str());
}

int RtcConnectionImpl::setChannelProfile(int32_t profile) {
  QOVIX_API_TRACE(this, "profile:%d", profile);
  return runTask(QOVIX_FROM_HERE, [this, profile] { return setChannelProfileTask(profile); });
}

int RtcConnectionImpl::setChannelProfileTask(int32_t profile) {
  QOVIX_DCHECK_ON_WORKER(majorWorker());
  commons::log(commons::kLogInfo, "%s: uid:%u set channel profile %d", kTag, getLocalUid(),
               profile);
  {
    commons::MutexLock lock(&mutex_);
    config_.channelProfile = profile;
  }
  if (local_user_) local_user_->setChannelProfile(profile);
  if (profile == 3) {
    if (local_user_) {
      local_user_->setVideoPlayoutDelayMaxMs(0);
      local_user_->setVideoPlayoutDelayMinMs(0);
      local_user_->setPrerendererSmooth(false);
    }
    prerenderer_smooth_.store(false);
  }
  return 0;
}

int RtcConnectionImpl::stopService(bool wait_for_all) {
  QOVIX_API_TRACE(this, "waitForAll:%d", wait_for_all);
  if (!context_) return 0;
  int result = runTask(QOVIX_FROM_HERE, [this] {
    if (services_.errorRelay) services_.errorRelay->removeConnection(this);
    state_.exchange(kStateDisconnected);
    pending_join_ = 0;
    // The local user (and the packet handler that leads into it) holds the
    // call context and runs timers against it: it goes first.
    receive_handler_.reset();
    local_user_.reset();
    if (context_) context_->releaseCallContext();
    return 0;
  });
  runTask(QOVIX_FROM_HERE, [this, wait_for_all] {
    if (!context_) return 0;
    if (wait_for_all) context_->notification()->setEngineStopping(true);
    std::unique_ptr<ConnectionContext> context = std::move(context_);
    context->teardown();
    return 0;
  });
  return result;
}

void RtcConnectionImpl::onServiceGone() {
  stopService(false);
  base_context_.store(nullptr);
}

void RtcConnectionImpl::releaseTask() {
  if (services_.unregisterConnection) services_.unregisterConnection(conn_id_);
  if (context_) context_->notification()->removeEventTarget(eventTarget());
  if (services_.statsCollector) {
    std::shared_ptr<StatsCollector> collector = services_.statsCollector();
    if (collector) collector->removeConnection(this);
  }
  if (services_.diagnosticService) {
    std::shared_ptr<DiagnosticService> diagnostics = services_.diagnosticService();
    // Not registered (never joined) is nothing to remove.
    if (diagnostics) static_cast<void>(diagnostics->removeConnection(this));
  }
  stopService(false);
  if (CallContext* call = currentCallContext()) call->setMediaControl(nullptr);
  if (context_) {
    context_->teardown();
    context_.reset();
  }
}

// Joining and leaving.

int RtcConnectionImpl::connect(const char* token, const char* channel_id, user_id_t user_id) {
  std::string token_text = textOf(token);
  std::string user_text = textOf(user_id);
  QOVIX_API_TRACE(this, "token:\"%s\", channelId:\"%s\", userId:\"%s\"",
                  token != nullptr ? commons::maskTokenForLog(token_text).c_str() : "",
                  textOf(channel_id).c_str(), commons::maskTokenForLog(user_text).c_str());
  uint64_t serial = 0;
  int result = runTask(QOVIX_FROM_HERE, [this, &token_text, channel_id, &user_text, &serial] {
    int checked = connectCheck(token_text, channel_id, user_text);
    if (checked == 0) serial = pending_join_ = ++join_serial_;
    return checked;
  });
  if (result != 0) return result;
  result = postTask(QOVIX_FROM_HERE, [this, serial, channel = textOf(channel_id), user = user_text,
                                      token_copy = token_text] {
    // A disconnect (or the service's stop) since the connect withdrew it.
    if (pending_join_ != serial) return;
    pending_join_ = 0;
    joinTask(channel, user, token_copy);
  });
  if (result != 0) state_.exchange(kStateFailed);
  return result;
}

int RtcConnectionImpl::connectCheck(const std::string& token, const char* channel_id,
                                    const std::string& user_id) {
  QOVIX_DCHECK_ON_WORKER(majorWorker());
  if (services_.serviceAvailable && !services_.serviceAvailable())
    return errorResult(kErrNotInitialized);
  bool use_string_uid = services_.useStringUid && services_.useStringUid();
  CallContext* call = currentCallContext();
  if (call != nullptr && call->compatibleMode() == use_string_uid) {
    call->setCompatibleMode(!use_string_uid);
  }
  if (local_user_) local_user_->prepareJoin();
  int32_t state = state_.load();
  // A join still queued counts as under way.
  if (state != kStateDisconnected || pending_join_ != 0) {
    commons::log(commons::kLogError, "%s: Try to connect a connection which is in state %u", kTag,
                 static_cast<unsigned>(state));
    return errorResult(kErrInvalidState);
  }
  base::BaseContext* base_context = base_context_.load();
  bool no_app_id = base_context == nullptr || base_context->appId().empty();
  if (token.empty() && no_app_id) {
    commons::log(commons::kLogError, "%s: API call to join: both token and App ID are empty", kTag);
    return errorResult(kErrInvalidArgument);
  }
  if (!isValidChannelName(channel_id)) {
    commons::log(commons::kLogError, "%s: API call to join: Invalid channel id", kTag);
    return errorResult(kErrInvalidChannelName);
  }
  if (!context_) return errorResult(kErrNotReady);
  bool numeric = call != nullptr ? call->compatibleMode() : !use_string_uid;
  if (!user_id.empty() && !isValidUserId(user_id, numeric)) {
    commons::log(commons::kLogError, "%s: API call to join: Invalid uid %s", kTag,
                 commons::maskTokenForLog(user_id).c_str());
    return errorResult(kErrInvalidUserId);
  }
  commons::log(commons::kLogInfo, "%s: API call to connect '%s' uid '%s'", kTag, channel_id,
               commons::maskTokenForLog(user_id).c_str());
  return 0;
}

void RtcConnectionImpl::joinTask(const std::string& channel_id, const std::string& user_id,
                                 const std::string& token) {
  QOVIX_DCHECK_ON_WORKER(majorWorker());
  CallContext* call = currentCallContext();
  if (call == nullptr) return;
  // A probe of the last mile would compete with the call for it.
  call->getCallParameterHelper().stopLastmileProbeTest();
  state_.exchange(kStateConnecting);
  JoinParams params;
  params.startTick = static_cast<int64_t>(now());
  params.key = token;
  params.channelName = channel_id;
  params.userAccount = user_id;
  params.uid = 0;
  params.useStringUid = services_.useStringUid && services_.useStringUid();
  {
    commons::MutexLock lock(&mutex_);
    channel_id_ = channel_id;
    local_user_id_ = user_id;
  }
  noteJoinStarted();
  registerMediaControl(call);
  if (services_.refreshNetworkInfo) services_.refreshNetworkInfo();
  base::BaseContext* base_context = base_context_.load();
  if (params.key.empty() && base_context != nullptr) params.key = base_context->appId();
  // What the last call left to report (its report statistics) goes now,
  // and the new call's report statistics start from zero.
  if (IReportService* reports = context_ ? context_->getReportService() : nullptr) {
    reports->RunPendingCallback();
  }
  int result = call->joinChannel(params);
  context_->notification()->onApiCallResult(result, "rtc.api.join_channel", nullptr);
}

int RtcConnectionImpl::disconnect() {
  QOVIX_API_TRACE(this, nullptr);
  // Decided on the major worker: a join a connect has queued there either
  // has run (and is left here) or is withdrawn before it starts.
  return runTask(QOVIX_FROM_HERE, [this] {
    pending_join_ = 0;
    int32_t state = state_.load();
    if (state == kStateDisconnected) return 0;
    // Connected: the call engine moves the state on as the call ends.
    if (state != kStateConnected) state_.exchange(kStateDisconnected);
    return leaveTask();
  });
}

int RtcConnectionImpl::leaveTask() {
  QOVIX_DCHECK_ON_WORKER(majorWorker());
  CallContext* call = currentCallContext();
  int result = call != nullptr ? call->leaveChannel() : errorResult(kErrLeaveChannelRejected);
  first_audio_sent_ = false;
  first_video_sent_ = false;
  if (context_) context_->notification()->onApiCallResult(result, "rtc.api.leave_channel", nullptr);
  if (services_.releaseIdleFrameBuffers) services_.releaseIdleFrameBuffers();
  return 0;
}

int RtcConnectionImpl::renewToken(const char* token) {
  if (token == nullptr) {
    QOVIX_API_TRACE(this, "token:\"%s\"", "");
    return errorResult(kErrInvalidArgument);
  }
  std::string text = token;
  QOVIX_API_TRACE(this, "token:\"%s\"", commons::maskTokenForLog(text).c_str());
  return runTask(QOVIX_FROM_HERE, [this, &text] {
    ICallManager* manager = currentCallManager();
    // The links have nothing to do with an empty token.
    if (manager != nullptr && !text.empty()) manager->renewToken(text);
    return 0;
  });
}

int RtcConnectionImpl::registerObserver(IRtcConnectionObserver* observer) {
  QOVIX_API_TRACE(this, "observer:%p", static_cast<void*>(observer));
  if (observer == nullptr) return errorResult(kErrInvalidArgument);
  event_proxy_->registerObserver(observer);
  // Copied under the relay's lock, delivered with no lock held.
  if (services_.errorRelay) {
    std::vector<util::GlobalErrorEvent> stored = services_.errorRelay->storedEvents();
    if (!stored.empty()) event_proxy_->replayErrors(observer, std::move(stored));
  }
  return 0;
}

int RtcConnectionImpl::unregisterObserver(IRtcConnectionObserver* observer) {
  QOVIX_API_TRACE(this, "observer:%p", static_cast<void*>(observer));
  if (observer == nullptr) return errorResult(kErrInvalidArgument);
  return event_proxy_->unregisterObserver(observer);
}

void RtcConnectionImpl::addToDiagnostics() {
  if (!services_.diagnosticService) return;
  std::shared_ptr<DiagnosticService> diagnostics = services_.diagnosticService();
  // A rejoin finds it registered already, which keeps the one record.
  if (diagnostics) static_cast<void>(diagnostics->addConnection(this));
}

ILocalUser* RtcConnectionImpl::currentLocalUser() const {
  return local_user_ ? local_user_->localUser() : nullptr;
}

int RtcConnectionImpl::addDiagnosticCommandObserver(uint32_t observer_id) {
  return runTask(QOVIX_FROM_HERE, [this, observer_id] {
    ILocalUser* user = currentLocalUser();
    return user != nullptr ? user->addDiagCommandObserver(observer_id)
                           : errorResult(kErrInvalidState);
  });
}

int RtcConnectionImpl::removeDiagnosticCommandObserver(uint32_t observer_id) {
  return runTask(QOVIX_FROM_HERE, [this, observer_id] {
    ILocalUser* user = currentLocalUser();
    return user != nullptr ? user->removeDiagCommandObserver(observer_id)
                           : errorResult(kErrInvalidState);
  });
}

int RtcConnectionImpl::startAudioDump(const char* location, const char* uuid, const char* passwd,
                                      int64_t duration_ms, bool auto_upload) {
  return runTask(QOVIX_FROM_HERE, [&] {
    ILocalUser* user = currentLocalUser();
    return user != nullptr ? user->startAudioDump(location, uuid, passwd, duration_ms, auto_upload)
                           : errorResult(kErrInvalidState);
  });
}

int RtcConnectionImpl::stopAudioDump(const char* location) {
  return runTask(QOVIX_FROM_HERE, [this, location] {
    ILocalUser* user = currentLocalUser();
    return user != nullptr ? user->stopAudioDump(location) : errorResult(kErrInvalidState);
  });
}

CallContext* RtcConnectionImpl::currentCallContext() const {
  return context_ ? context_->callContext() : nullptr;
}

ICallManager* RtcConnectionImpl::currentCallManager() const {
  CallContext* call = currentCallContext();
  return call != nullptr ? call->getCallManager() : nullptr;
}

// Accessors.

TConnectionInfo RtcConnectionImpl::getConnectionInfo() {
  TConnectionInfo info;
  info.id = conn_id_;
  info.state = state_.load();
  commons::MutexLock lock(&mutex_);
  info.channelId = channel_id_;
  info.localUserId = local_user_id_;
  return info;
}

int RtcConnectionImpl::resetLocalUserForLeave() {
  return runTask(QOVIX_FROM_HERE, [this] {
    if (local_user_) local_user_->resetForLeave();
    return 0;
  });
}

void RtcConnectionImpl::setLocalUserId(user_id_t user_id) {
  std::string text = user_id != nullptr ? user_id : "";
  QOVIX_API_TRACE(this, "userId:\"%s\"", commons::maskTokenForLog(text).c_str());
  commons::MutexLock lock(&mutex_);
  local_user_id_ = text;
}

std::string RtcConnectionImpl::localUserId() const {
  commons::MutexLock lock(&mutex_);
  return local_user_id_;
}

void RtcConnectionImpl::setChannelId(const std::string& channel_id) {
  commons::MutexLock lock(&mutex_);
  channel_id_ = channel_id;
}

std::string RtcConnectionImpl::channelId() const {
  commons::MutexLock lock(&mutex_);
  return channel_id_;
}

RtcConnectionConfigurationEx RtcConnectionImpl::storedConfiguration() const {
  commons::MutexLock lock(&mutex_);
  return config_;
}

CallContext* RtcConnectionImpl::getCallContext() {
  CallContext* call = nullptr;
  runTask(QOVIX_FROM_HERE, [this, &call] {
    call = context_ ? context_->callContext() : nullptr;
    return 0;
  });
  return call;
}

CallParameterHelper* RtcConnectionImpl::getCallParameterHelper() {
  CallParameterHelper* helper = nullptr;
  runTask(QOVIX_FROM_HERE, [this, &helper] {
    CallContext* call = context_ ? context_->callContext() : nullptr;
    helper = call != nullptr ? &call->getCallParameterHelper() : nullptr;
    return 0;
  });
  return helper;
}

std::shared_ptr<commons::BaseWorker> RtcConnectionImpl::getMajorWorker() const {
  return majorWorker();
}

bool RtcConnectionImpl::getUidByUserAccount(const char* account, uint32_t* uid) {
  CallContext* call = context_ ? context_->callContext() : nullptr;
  uint32_t value =
      call != nullptr ? call->getUidByUserAccount(account != nullptr ? account : "") : 0;
  if (uid != nullptr) *uid = value;
  return value != 0;
}

bool RtcConnectionImpl::getUserAccountByUid(uint32_t uid, std::string* account) {
  CallContext* call = context_ ? context_->callContext() : nullptr;
  std::string value = call != nullptr ? call->getUserAccountByUid(uid) : std::string();
  bool found = !value.empty();
  if (account != nullptr) *account = std::move(value);
  return found;
}

uint32_t RtcConnectionImpl::getLocalUid() {
  CallContext* call = context_ ? context_->callContext() : nullptr;
  return call != nullptr ? call->getLocalUid() : 0;
}

bool RtcConnectionImpl::isLocalUserUid(uint32_t uid) {
  std::string account;
  if (!getUserAccountByUid(uid, &account)) return false;
  return account == localUserId();
}

// Forwarders.

bool RtcConnectionImpl::hasConnectionWorker() { return context_ && context_->worker() != nullptr; }

void RtcConnectionImpl::forwardClientRoleChanged(int32_t old_role, int32_t new_role) {
  if (context_) context_->notification()->onClientRoleChanged(old_role, new_role);
}

void RtcConnectionImpl::reportApiCallResult(int code, const char* api, const char* result) {
  if (context_) context_->notification()->onApiCallResult(code, api, result);
}

int RtcConnectionImpl::setParameters(const char* text, bool store_unmatched, bool quiet) {
  if (text == nullptr) return errorResult(kErrInvalidArgument);
  commons::JsonDocument document;
  if (!document.parse(text) || !document.isObject()) return errorResult(kErrInvalidArgument);
  // The items live on the major worker.
  return runTask(QOVIX_FROM_HERE, [this, &document, store_unmatched, quiet]() -> int {
    if (!context_) return errorResult(kErrNotInitialized);
    return context_->parameterEngine()->setParameters(context_->notification(), document,
                                                      store_unmatched, quiet);
  });
}

int RtcConnectionImpl::getParameters(const char* keys, commons::JsonDocument& output) {
  return runTask(QOVIX_FROM_HERE, [this, keys, &output]() -> int {
    if (!context_) return errorResult(kErrNotInitialized);
    return context_->parameterEngine()->getParameters(keys, output);
  });
}

base::ParameterHelper* RtcConnectionImpl::getParameterHelper() {
  // Null until the connection has a call context, as the call's own helper.
  return getCallParameterHelper() != nullptr ? parameter_helper_.get() : nullptr;
}

void RtcConnectionImpl::setEngineStopping(bool stopping) {
  if (context_) context_->notification()->setEngineStopping(stopping);
}

int RtcConnectionImpl::addEventTarget(IRtcEngineEventHandler* target, bool flag) {
  return context_ && context_->notification()->addEventTarget(target, flag) ? 1 : 0;
}

int RtcConnectionImpl::removeEventTarget(IRtcEngineEventHandler* target) {
  return context_ && context_->notification()->removeEventTarget(target) ? 1 : 0;
}

void RtcConnectionImpl::setContextValue(int32_t value) {
  if (context_) context_->setExternalEncryption(value);
}

bool RtcConnectionImpl::isProfileZeroOrTwo() {
  if (!context_) return false;
  commons::JsonDocument values;
  if (context_->parameterEngine()->getParameters("[\"rtc.channel_profile\"]", values) != 0) {
    return false;
  }
  int32_t profile = values.getInt("rtc.channel_profile", -1);
  return profile == 0 || profile == 2;
}

void RtcConnectionImpl::updateNetworkInfo(const base::NetworkInfo& info) {
  QOVIX_DCHECK_ON_WORKER(majorWorker());
  base::BaseContext* base_context = base_context_.load();
  if (base_context == nullptr) return;
  const std::shared_ptr<base::NetworkMonitor>& monitor = base_context->networkMonitor();
  if (monitor) monitor->onNetworkChanged(info);
}

int RtcConnectionImpl::createDataStream(int* stream_id, bool reliable, bool ordered) {
  QOVIX_API_TRACE(this, nullptr);
  if (stream_id == nullptr) return errorResult(kErrInvalidArgument);
  // Only reliable-and-ordered and unreliable-and-unordered streams exist.
  if (reliable != ordered) return errorResult(kErrNotSupported);
  uint16_t id = 0;
  int result = runTask(QOVIX_FROM_HERE, [this, &id, reliable, ordered] {
    if (!context_) return errorResult(kErrNotInitialized);
    id = data_streams_.allocate(reliable, ordered);
    return 0;
  });
  if (result != 0) return result;
  if (id == 0) {
    commons::log(commons::kLogError, "failed to allocate stream id");
    return errorResult(kErrNoStreamId);
  }
  *stream_id = id;
  return 0;
}

int RtcConnectionImpl::sendStreamMessage(int stream_id, const char* data, size_t length) {
  QOVIX_API_TRACE(this, nullptr);
  if (data == nullptr || length == 0) return errorResult(kErrInvalidArgument);
  if (length > kMaxStreamMessageBytes) return errorResult(kErrMessageTooLong);
  // Ids are 16 bits; anything wider names no stream.
  if (stream_id <= 0 || stream_id > 0xFFFF) return errorResult(kErrInvalidArgument);
  const auto id = static_cast<uint16_t>(stream_id);
  uint32_t sequence = 0;
  int result = data_streams_.admitMessage(id, length, &sequence);
  if (result != 0) return result;
  std::string payload(data, length);
  return runTask(QOVIX_FROM_HERE, [this, id, sequence, &payload] {
    CallContext* call = currentCallContext();
    if (call == nullptr) return errorResult(kErrNotInitialized);
    // Audiences of the live profiles send nothing.
    const int32_t profile = call->parameters().misc.channelProfile.value();
    if ((profile == 1 || profile == 5) && call->getClientRole() == kClientRoleAudience) {
      reportApiCallResult(kErrNoPermission, "rtc.api.send_stream_message", nullptr);
      return errorResult(kErrNoPermission);
    }
    ICallManager* manager = call->getCallManager();
    if (call->callState() == CallState::kCall && manager != nullptr) {
      return manager->sendStreamMessage(id, sequence, payload);
    }
    reportApiCallResult(kErrNotConnected, "rtc.api.send_stream_message", nullptr);
    return errorResult(kErrNotConnected);
  });
}

int RtcConnectionImpl::startEchoTest() {
  return runTask(QOVIX_FROM_HERE, [this] {
    CallContext* call = currentCallContext();
    return call != nullptr ? call->startEchoTest() : errorResult(kErrNotInitialized);
  });
}

int RtcConnectionImpl::stopEchoTest() {
  return runTask(QOVIX_FROM_HERE, [this] {
    CallContext* call = currentCallContext();
    return call != nullptr ? call->stopEchoTest() : errorResult(kErrNotInitialized);
  });
}

// Relays.

int RtcConnectionImpl::registerNetworkObserver(INetworkObserver* observer) {
  if (observer == nullptr) return errorResult(kErrInvalidArgument);
  network_observers_->addObserver(observer);
  return 0;
}

int RtcConnectionImpl::unregisterNetworkObserver(INetworkObserver* observer) {
  if (observer == nullptr) return errorResult(kErrInvalidArgument);
  network_observers_->removeObserver(observer);
  return 0;
}

void RtcConnectionImpl::notifyNetworkObservers(const int* value) {
  if (value == nullptr || !network_observers_) return;
  NetworkInfo info;
  info.videoEncoderTargetBitrateBps = *value;
  int result = network_observers_->asyncNotify(QOVIX_FROM_HERE, [info](INetworkObserver* observer) {
    observer->onNetworkInfoUpdated(info);
  });
  if (result != 0) {
    commons::log(commons::kLogError, "%s: failed to post task to callback worker",
                 "[MODULE_RTC_CB]");
  }
}

void RtcConnectionImpl::onBandwidthUpdated(const int* value) {
  if (value == nullptr || *value <= 0) return;
  int last = last_bandwidth_.load();
  do {
    if (last == *value) return;
  } while (!last_bandwidth_.compare_exchange_weak(last, *value));
  notifyNetworkObservers(value);
}

void RtcConnectionImpl::onError(int code, const char* message) {
  eventTarget()->onError(code, message);
  if (context_) context_->notification()->onError(code, message);
}

void RtcConnectionImpl::onGlobalError(int32_t code, const std::string& message) {
  onError(code, message.c_str());
}

// State, statistics and reports.

void RtcConnectionImpl::setConnectionState(int32_t state) {
  QOVIX_API_TRACE(this, "state: %d", state);
  runTask(QOVIX_FROM_HERE, [this, state] {
    state_.exchange(state);
    if (state == kStateConnected && connected_time_ == 0) {
      connected_time_ = now();
      reportPreviousCrash();
    }
    return 0;
  });
}

void RtcConnectionImpl::setLastCallStats(const CallStatsRecord& stats) {
  commons::MutexLock lock(&mutex_);
  last_stats_ = stats;
}

LastCallStatsEx RtcConnectionImpl::getLastCallStatsEx() {
  runTask(QOVIX_FROM_HERE, [this] {
    commons::MutexLock lock(&mutex_);
    fillTimingFields(last_stats_);
    return 0;
  });
  LastCallStatsEx result;
  {
    commons::MutexLock lock(&mutex_);
    result.stats = last_stats_;
  }
  result.callContext = getCallContext();
  return result;
}

CallStatsRecord RtcConnectionImpl::getLastCallStats() { return getLastCallStatsEx().stats; }

void RtcConnectionImpl::fillTimingFields(CallStatsRecord& stats) {
  stats.connectionId = static_cast<int32_t>(conn_id_);
  bool joined = join_start_time_ != 0;
  stats.joinToConnectedMs = joined ? difference(connected_time_, join_start_time_) : 0;
  stats.joinToFirstAudioMs = joined ? difference(first_audio_time_, join_start_time_) : 0;
  stats.joinToFirstVideoPacketMs =
      joined ? difference(first_video_packet_time_, join_start_time_) : 0;
  stats.joinToFirstCleanVideoPacketMs =
      joined ? difference(first_clean_video_packet_time_, join_start_time_) : 0;
  stats.flaggedVideoPackets = static_cast<int32_t>(static_cast<uint32_t>(flagged_video_packets_));
  stats.reserved = 0;
  LocalVideoTiming timing;
  if (local_user_ && unmute_all_video_time_ != 0) timing = local_user_->getLocalVideoTiming();
  bool unmuted = unmute_all_video_time_ != 0;
  stats.unmuteToFirstVideoPacketMs =
      unmuted ? difference(first_video_packet_time_, unmute_all_video_time_) : 0;
  stats.unmuteToFirstCleanVideoPacketMs =
      unmuted ? difference(first_clean_video_packet_time_, unmute_all_video_time_) : 0;
  stats.unmuteToLocalVideoTime7Ms =
      unmuted ? difference(static_cast<uint64_t>(timing.times[6]), unmute_all_video_time_) : 0;
  stats.unmuteToLocalVideoTime8Ms =
      unmuted ? difference(static_cast<uint64_t>(timing.times[7]), unmute_all_video_time_) : 0;
}

int RtcConnectionImpl::reportPravikCounters(const int* ids, const int* values, int count,
                                            user_id_t user_id) {
  if (ids == nullptr || values == nullptr || count <= 0) return errorResult(kErrInvalidArgument);
  std::vector<CounterPair> counters;
  counters.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) counters.push_back({ids[i], values[i]});
  std::string account = user_id != nullptr ? user_id : "";
  return runTask(QOVIX_FROM_HERE, [this, &counters, &account] {
    CallContext* call = context_ ? context_->callContext() : nullptr;
    if (call == nullptr) return errorResult(kErrInvalidArgument);
    uint32_t uid = call->getUidByUserAccount(account);
    if (uid == 0) return errorResult(kErrInvalidArgument);
    if (call->callState() == CallState::kCall) {
      call->pravikCounterSignal.emit(uid, counters);
      return 0;
    }
    commons::log(commons::kLogError, "failed to report Pravik counters");
    return errorResult(kErrInvalidState);
  });
}

void RtcConnectionImpl::reportPreviousCrash() {
  IConfigService* config = services_.configService ? services_.configService() : nullptr;
  if (config == nullptr) return;
  bool dump_enabled = config->getTdsValue(kDumpPolicyPlan, 0, kEnableDumpKey) == "true";
  bool upload_enabled = config->getTdsValue(kDumpPolicyPlan, 0, kEnableDumpUploadKey) == "true";
  // Kept for the crash handler, which must not ask a worker at crash time.
  commons::setCrashDumpSwitches(
      dump_enabled, config->getTdsValue(kDumpPolicyPlan, 0, kEnableDumpFileKey) == "true");
  if (!dump_enabled) return;
  std::shared_ptr<commons::CacheStorage> storage =
      services_.openCacheStorage ? services_.openCacheStorage() : nullptr;
  if (!storage) return;
  if (!base::BaseContext::takeRecordedCrash(storage.get())) return;
  commons::log(commons::kLogInfo, "%s: crash event need report", kTag);

  std::string info_text;
  std::string context_text;
  if (!commons::readString(storage.get(), util::kCrashInfoTable, util::kCrashInfoKey, &info_text,
                           nullptr)) {
    info_text.clear();
  }
  if (!commons::readString(storage.get(), util::kCrashInfoTable, util::kCrashContextKey,
                           &context_text, nullptr)) {
    context_text.clear();
  }
  CrashEventRecord record;
  record.info.fromJson(info_text);
  record.context.fromJson(context_text);
  // The record leaves the app id out (it is a credential): the crashed
  // call was this application's.
  base::BaseContext* base_context = baseContext();
  if (record.context.appId.empty() && base_context != nullptr) {
    record.context.appId = base_context->appId();
  }
  record.info.isDumpFile = isOwnDumpFile(record.info.dumpFile, record.info.crashId);
  if (!record.info.isDumpFile && !record.info.dumpFile.empty()) {
    commons::log(commons::kLogWarning, "%s: crash dump not usable: %s", kTag,
                 commons::maskTokenForLog(record.info.dumpFile).c_str());
  }

  CallContext* call = context_ ? context_->callContext() : nullptr;
  if (call != nullptr) call->crashReportSignal.emit(record);
  if (!record.info.isDumpFile || !upload_enabled) return;
  if (record.info.crashId.empty()) {
    commons::log(commons::kLogInfo, "%s: crash id not found", kTag);
    return;
  }
  if (call == nullptr) return;
  DebugCommand command;
  command.command = "collect.dump";
  command.commandId = record.info.crashId;
  command.flag = false;
  command.parameters["dump_file"] = record.info.dumpFile;
  command.parameters["crash_id"] = record.info.crashId;
  call->debugCommandSignal.emit(command);
}

bool RtcConnectionImpl::isOwnDumpFile(const std::string& path, const std::string& crash_id) const {
  // The path comes from a record on the device: it counts only as our own
  // dump, never as a way to have another file collected and uploaded.
  std::string folder = realPath(services_.logFolder ? services_.logFolder() : std::string());
  std::string resolved = realPath(path);
  if (folder.empty() || resolved.empty()) return false;
  if (resolved != folder + "/" + crash_id + kDumpSuffix) return false;
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info;
  bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  ::close(fd);
  return regular;
}

// Timing hooks.

void RtcConnectionImpl::noteJoinStarted() {
  QOVIX_DCHECK_ON_WORKER(majorWorker());
  join_start_time_ = now();
  connected_time_ = 0;
  first_audio_time_ = 0;
  // Every user's first packet of this join takes the full road again.
  receive_port_.removeAllAudio();
  receive_port_.removeAllVideo();
  first_video_packet_time_ = 0;
  first_clean_video_packet_time_ = 0;
}

void RtcConnectionImpl::noteRemoteAudioPacket() {
  if (first_audio_time_ == 0) first_audio_time_ = now();
}

void RtcConnectionImpl::noteRemoteVideoPacket(bool flagged) {
  if (first_video_packet_time_ == 0) first_video_packet_time_ = now();
  if (first_clean_video_packet_time_ != 0) return;
  if (flagged) {
    ++flagged_video_packets_;
  } else {
    first_clean_video_packet_time_ = now();
  }
}

void RtcConnectionImpl::noteMuteAllRemoteVideo(bool mute) {
  if (mute) {
    // The first packets after it are noted again, on the full road.
    receive_port_.removeAllVideo();
    first_video_packet_time_ = 0;
    first_clean_video_packet_time_ = 0;
  } else {
    unmute_all_video_time_ = now();
  }
}

}  // namespace rtc
}  // namespace qovix
