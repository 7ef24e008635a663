#include "sek_sdk/src/main/engine/rtc_engine_impl.h"

#include "sek_sdk/src/main/core/platform_startup.h"
#include "sek_sdk/src/utils/errors/error_code.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <cjson/cJSON.h>
#include "sek_sdk/src/facilities/stats_events/reporter/stats_service_settings.h"
#include "sek_sdk/src/main/base_context/audio_session_store.h"
#include "sek_sdk/src/main/base_context/base_context.h"
#include "sek_sdk/src/main/base_context/service_configuration.h"
#include "sek_sdk/src/main/core/audio/audio_device_manager.h"
#include "sek_sdk/src/main/core/channel_name.h"
#include "sek_sdk/src/main/core/connection_media/connection_media.h"
#include "sek_sdk/src/main/core/diag_uploader_service.h"
#include "sek_sdk/src/main/core/extension_control.h"
#include "sek_sdk/src/main/core/live_stream_impl.h"
#include "sek_sdk/src/main/core/media_node_factory.h"
#include "sek_sdk/src/main/core/qovix_service_impl.h"
#include "sek_sdk/src/main/core/rtc_globals.h"
#include "sek_sdk/src/main/core/sdk_exports.h"
#include "sek_sdk/src/main/core/video/video_frame_observer.h"
#include "sek_sdk/src/main/engine/builtin_extensions.h"
#include "sek_sdk/src/main/engine/channel_manager.h"
#include "sek_sdk/src/main/engine/local_track_manager.h"
#include "sek_sdk/src/main/engine/major_task.h"
#include "sek_sdk/src/main/engine/media_engine.h"
#include "sek_sdk/src/main/engine/media_player_manager.h"
#include "sek_sdk/src/main/engine/video_options_json.h"
#include "sek_sdk/src/utils/log/api_call_tracer.h"
#include "sek_sdk/src/utils/log/log_redaction.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/net/deployment/deployment_settings.h"

namespace qovix {
namespace rtc {
namespace {

// queryInterface: the engine itself, no new object.
constexpr int kEngineSelfInterfaceId = 44221;
constexpr int kMaxOutputBitrateKbps = 30000;
constexpr uint32_t kDebugLogFilter = 0x080F;
constexpr size_t kAppIdLength = 32;
constexpr int kRouteSpeakerphone = 3;

std::string textOf(const char* text) { return text != nullptr ? text : ""; }

// Tokens show only their first and last characters.
std::string maskedToken(const char* token) {
  if (token == nullptr) return "";
  const size_t length = strlen(token);
  if (length <= 2) return "****";
  return std::string(1, token[0]) + "****" + token[length - 1];
}

// Adds the application's own TLS roots (and the name its servers'
// certificates carry) to the process's deployment record; roots already
// there are not added twice.
void installApplicationTrust(const RtcEngineContextEx& context) {
  if (context.tlsRootCertificates == nullptr || context.tlsRootCertificates[0] == '\0') return;
  commons::DeploymentSettings settings = commons::DeploymentSettings::current();
  const std::string roots = context.tlsRootCertificates;
  if (settings.tlsRootCertificates.find(roots) == std::string::npos) {
    if (!settings.tlsRootCertificates.empty() && settings.tlsRootCertificates.back() != '\n') {
      settings.tlsRootCertificates += '\n';
    }
    settings.tlsRootCertificates += roots;
  }
  if (context.tlsServerName != nullptr && context.tlsServerName[0] != '\0') {
    settings.tlsServerName = context.tlsServerName;
  }
  commons::log(commons::kLogInfo, "application TLS roots installed (%zu bytes), server name %s",
               roots.size(), settings.tlsServerName.c_str());
  commons::DeploymentSettings::install(settings);
}

RtcEngineContextEx widened(const RtcEngineContext& context) {
  RtcEngineContextEx wide;
  wide.eventHandler = context.eventHandler;
  wide.appId = context.appId;
  wide.context = context.context;
  wide.enableAudio = context.enableAudio;
  wide.enableVideo = context.enableVideo;
  wide.channelProfile = context.channelProfile;
  wide.audioScenario = context.audioScenario;
  wide.areaCode = static_cast<int>(context.areaCode);
  wide.reserved = context.reserved;
  wide.isExHandler = false;
  wide.useStringUid = false;
  wide.maxOutputBitrateKpbs = kMaxOutputBitrateKbps;
  return wide;
}

}  // namespace

RtcEngine* makeRtcEngine() { return new RtcEngineImpl(); }

RtcEngineImpl::RtcEngineImpl()
    : local_video_filters_(std::make_unique<ExtensionFilterRegistry>(
          [this] { return service_ != nullptr ? service_->getExtensionControl() : nullptr; })) {
  stored_context_.enableAudio = true;
  stored_context_.enableVideo = false;
  stored_context_.channelProfile = 1;
  stored_context_.areaCode = -1;
  stored_context_.useStringUid = true;
  stored_context_.maxOutputBitrateKpbs = kMaxOutputBitrateKbps;
}

RtcEngineImpl::~RtcEngineImpl() {
  commons::log(commons::kLogInfo, "engine destructor");
  stopService();
}

// Life cycle.

int RtcEngineImpl::initialize(const RtcEngineContext& context) {
  QOVIX_API_TRACE(this, "context:(eventHandler:%p, context:%p, enableAudio:%d, enableVideo:%d)",
                  static_cast<void*>(context.eventHandler), context.context, context.enableAudio,
                  context.enableVideo);
  return initializeEx(widened(context));
}

int RtcEngineImpl::initialize(const RtcEngineContext2& context) {
  QOVIX_API_TRACE(this, "context:(eventHandler:%p, context:%p, enableAudio:%d, enableVideo:%d)",
                  static_cast<void*>(context.eventHandler), context.context, context.enableAudio,
                  context.enableVideo);
  RtcEngineContext full;
  full.eventHandler = context.eventHandler;
  full.appId = context.appId;
  full.context = context.context;
  full.areaCode = context.areaCode;
  // The short form always starts with audio only, in the live profile.
  RtcEngineContextEx wide = widened(full);
  wide.useStringUid = true;
  return initializeEx(wide);
}

int RtcEngineImpl::initializeEx(const RtcEngineContextEx& context) {
  QOVIX_API_TRACE(this,
                  "context:(isExHandler:%d, useStringUid:%d, forceAlternativeNetworkEngine:%d, "
                  "connectionId:%d, maxOutputBitrateKpbs:%d, channelProfile:%d, audioScenario:%d, "
                  "areaCode:%u)",
                  context.isExHandler, context.useStringUid, context.forceAlternativeNetworkEngine,
                  static_cast<int>(context.connectionId), context.maxOutputBitrateKpbs,
                  context.channelProfile, context.audioScenario,
                  static_cast<unsigned>(context.areaCode));
  if (context.appId == nullptr || strlen(context.appId) != kAppIdLength)
    return errorResult(kErrInvalidAppId);
  if (context.eventHandler == nullptr) return errorResult(kErrInvalidArgument);
  commons::log(commons::kLogInfo,
               "API call to initializeEx : forceAlternativeNetworkEngine %d, connectionId %d, "
               "maxOutputBitrateKpbs %d, channelProfile %d, audioScenario:%d",
               context.forceAlternativeNetworkEngine, static_cast<int>(context.connectionId),
               context.maxOutputBitrateKpbs, context.channelProfile, context.audioScenario);
  if (initialized_.load()) return 0;
  // Before the service starts, so that its first links already trust them.
  installApplicationTrust(context);
  int result = startService(context);
  if (result == 0) {
    stored_context_ = context;
    // Used once above; the caller's texts need not outlive the call.
    stored_context_.tlsRootCertificates = nullptr;
    stored_context_.tlsServerName = nullptr;
  }
  return result;
}

int RtcEngineImpl::startService(const RtcEngineContextEx& context) {
  QOVIX_API_TRACE(this,
                  "context:(isExHandler:%d, useStringUid:%d, forceAlternativeNetworkEngine:%d, "
                  "connectionId:%d, maxOutputBitrateKpbs:%d)",
                  context.isExHandler, context.useStringUid, context.forceAlternativeNetworkEngine,
                  static_cast<int>(context.connectionId), context.maxOutputBitrateKpbs);
  if (initialized_.load()) return 0;
  int result = createService(context);
  if (result != 0) return result;
  base::QovixService::logSdkVersion();
  setChannelProfile(context.channelProfile);
  std::shared_ptr<commons::BaseWorker> major = processMajorWorker();
  std::shared_ptr<IChannelConnection> connection = defaultConnection();
  if (!major || !connection) return 0;
  return major->asyncCall(QOVIX_FROM_HERE, [connection] {
    connection->reportApiCallResult(0, "rtc.api.start_engine", nullptr);
  });
}

int RtcEngineImpl::createService(const RtcEngineContextEx& context) {
  commons::log(commons::kLogInfo, "create qovix service, enableAudio:%d, enableVideo:%d",
               context.enableAudio, context.enableVideo);
  // What the platform starts with (the product library's makers and, on a
  // desktop, its folders), once per process.
  runPlatformStartup();
  // The engine sits above the service and the media engine: it gives them
  // the real media makers where nobody has installed others.
  installConnectionMedia();
  // Without it a registered video frame observer would never see a frame.
  if (!mediaNodeMakers().observableSink) installObservableSinkMaker();
  // Each local user gets its diagnostics uploader, through which the call's
  // debug commands act; debug mode stays off until the application enables
  // it.
  if (!localUserServices().makeDiagUploader) installDiagUploaderService();
  base::QovixService* service = base::QovixService::create();
  if (service == nullptr) return errorResult(kErrNotInitialized);
  base::QovixServiceConfigEx config;
  config.enableAudioProcessor = true;
  config.enableAudioDevice = true;
  config.enableVideo = true;
  config.context = context.context;
  config.appId = context.appId;
  config.audioScenario = context.audioScenario;
  // The service takes text user ids only once an account join or
  // registration asks for them; the context's flag is about callbacks.
  config.bitrateConstraints.min_bitrate_bps = 0;
  config.bitrateConstraints.start_bitrate_bps = 300000;
  config.bitrateConstraints.max_bitrate_bps = context.maxOutputBitrateKpbs * 1000;
  config.areaCode = static_cast<uint32_t>(context.areaCode);
  if (service->initializeEx(config) != 0) {
    commons::log(commons::kLogError, "Failed to initialize qovix service");
    service->release();
    return errorResult(kErrNotInitialized);
  }
  service_ = service;
  // The engine's own filters and sinks; a control that has the name
  // already (another engine of the process put it there) keeps its own.
  if (IExtensionControl* control = service->getExtensionControl()) {
    control->addProvider(kBuiltinExtensionVendor, createBuiltinVideoExtensionProvider());
  }
  qovix_refptr<IMediaNodeFactory> factory = service->getMediaNodeFactory();
  if (!factory) {
    commons::log(commons::kLogError, "Failed to initialize qovix service");
    service_ = nullptr;
    service->release();
    return errorResult(kErrNotInitialized);
  }
  // The service's and the device manager's reports go to the handler the
  // engine starts with.
  observer_handler_.store(context.eventHandler);
  observer_pass_through_.store(context.isExHandler);
  // The audio session starts with the scenario's preset (a scenario without
  // one is logged and left at the default).
  service->setAudioSessionPreset(context.audioScenario);
  service->registerQovixServiceObserver(this);
  initialized_.store(true);
  runOnMajor(QOVIX_FROM_HERE, [&] {
    default_options_ = ChannelMediaOptions();
    default_options_.publishCamera = false;
    default_options_.publishAudio = true;
    default_options_.publishScreen = false;
    default_options_.publishCustomVideo = false;
    default_options_.publishEncodedVideo = false;
    default_options_.autoSubscribeAudio = context.enableAudio;
    default_options_.autoSubscribeVideo = context.enableVideo;
    default_options_.clientRoleType = 2;
    default_options_.channelProfile = context.channelProfile;
    return 0;
  });
  // The players come from the maker the player layer installed (none
  // without it).
  media_player_manager_ = MediaPlayerManager::create(engineMediaPlayerMaker(), context.eventHandler,
                                                     context.isExHandler);
  media_player_manager_->setEffectFinishedCallback(
      [this](int sound_id) { unpublishAudioEffect(sound_id); });
  local_track_manager_ =
      std::make_unique<LocalTrackManager>(service, media_player_manager_.get(), factory);
  channel_manager_ = std::make_unique<ChannelManager>(
      serviceConnectionMaker(service), local_track_manager_.get(), media_player_manager_.get(),
      [service] { return service->getExtensionControl(); });
  const Status connection = createDefaultConnection(context);
  if (!connection.isOk()) {
    commons::log(commons::kLogError, "Failed to create the main connection: %d",
                 connection.result());
    // Nothing started stays: the engine is left as before initialisation.
    stopService();
    return connection.result();
  }
  // The route reports come through the service's audio device manager; the
  // engine gives the service the real one where nobody installed another.
  if (!serviceTrackMakers().audioDeviceManager) installAudioDeviceManagerMaker();
  audio_device_manager_ = service->createAudioDeviceManager();
  if (audio_device_manager_) audio_device_manager_->registerObserver(this);
  // The service always runs with video, so the loudspeaker is the default.
  if (!default_route_set_by_app_.load()) default_audio_route_.store(kRouteSpeakerphone);
  return 0;
}

Status RtcEngineImpl::createDefaultConnection(const RtcEngineContextEx& context) {
  JoinChannelArgs args;
  conn_id_t id = 0;
  runOnMajor(QOVIX_FROM_HERE, [&] {
    args.clientRoleType = default_options_.clientRoleType.value_or(2);
    args.options.channelProfile = default_options_.channelProfile;
    return 0;
  });
  args.eventHandler = context.eventHandler;
  args.connectionId = &id;
  args.passThrough = context.isExHandler;
  args.isMainChannel = true;
  const Status made = channel_manager_->createConnection(args);
  if (!made.isOk()) return made;
  std::shared_ptr<IChannelConnection> connection = channel_manager_->getMainConnection();
  if (!connection || connection->localUser() == nullptr) return kErrNotInitialized;
  runOnMajor(QOVIX_FROM_HERE, [&] {
    default_connection_id_ = id;
    default_connection_ = connection;
    return 0;
  });
  return Status::ok();
}

int RtcEngineImpl::stopService() {
  QOVIX_API_TRACE(this, "waitForAll:%d", 0);
  if (!initialized_.exchange(false)) return 0;
  // An effect may end on the major worker while the players go, or later
  // when someone still holds them: it must find no engine to call back.
  if (media_player_manager_) media_player_manager_->setEffectFinishedCallback(nullptr);
  // No report reaches the engine once these return, so nothing below is
  // touched by a late one.
  if (audio_device_manager_) {
    audio_device_manager_->unregisterObserver(this);
    audio_device_manager_ = nullptr;
  }
  if (service_ != nullptr) service_->unregisterQovixServiceObserver(this);
  observer_handler_.store(nullptr);
  {
    // Its live stream goes on the major worker, before the connection.
    commons::MutexLock lock(&live_stream_mutex_);
    live_stream_proxy_.reset();
  }
  runOnMajor(QOVIX_FROM_HERE, [&] {
    default_connection_.reset();
    screen_track_ = nullptr;
    return 0;
  });
  // The manager waits for its proxies' tasks on the major worker, so it is
  // torn down from here, before the tracks it publishes.
  channel_manager_.reset();
  if (local_track_manager_) {
    local_track_manager_->cleanupLocalMediaTracks();
    local_track_manager_.reset();
  }
  media_player_manager_.reset();
  if (service_ != nullptr) {
    service_->release();
    service_ = nullptr;
  }
  // Nothing queued for the handlers before this point may run after it.
  std::shared_ptr<commons::BaseWorker> callbacks = commons::processCallbackWorker();
  if (callbacks)
    callbacks->syncCall(
        QOVIX_FROM_HERE, [] { return 0; }, -1);
  return 0;
}

int RtcEngineImpl::queryInterface(int id, void** out) {
  QOVIX_API_TRACE(this, "iid:%d, inter:%p", id, static_cast<void*>(out));
  if (!initialized_.load()) return errorResult(kErrNotInitialized);
  if (out == nullptr) return errorResult(kErrInvalidArgument);
  *out = nullptr;
  if (id == kMediaEngineInterfaceId) {
    *out = static_cast<IMediaEngine*>(new MediaEngine(this));
    return 0;
  }
  if (id == kEngineSelfInterfaceId) {
    *out = static_cast<RtcEngine*>(this);
    return 0;
  }
  return errorResult(kErrInvalidArgument);
}

int RtcEngineImpl::registerAudioFrameObserver(IAudioFrameObserver* observer) {
  QOVIX_API_TRACE(this, "observer:%p", static_cast<void*>(observer));
  if (!initialized_.load()) return errorResult(kErrNotInitialized);
  channel_manager_->registerAudioFrameObserver(observer);
  return 0;
}

int RtcEngineImpl::setExternalAudioSource(bool enabled, int sample_rate, int channels,
                                          int source_number) {
  QOVIX_API_TRACE(this, "enabled:%d, sampleRate:%d, channels:%d, sourceNumber:%d", enabled,
                  sample_rate, channels, source_number);
  if (!initialized_.load()) return errorResult(kErrNotInitialized);
  runOnMajor(QOVIX_FROM_HERE, [&] {
    mixing_replaced_microphone_ = false;
    default_options_.publishCustomAudio = enabled;
    return 0;
  });
  // A refused source number is a positive answer: the options changed.
  return channel_manager_->setSourceNumber(source_number) ? 0 : 2;
}

int RtcEngineImpl::setExternalVideoSource(bool enabled, bool use_texture, bool encoded) {
  QOVIX_API_TRACE(this, "enabled:%d, useTexture:%d, encoded:%d", enabled, use_texture, encoded);
  if (!initialized_.load()) return errorResult(kErrNotInitialized);
  // Takes effect at the next join.
  return runOnMajor(QOVIX_FROM_HERE, [&] {
    default_options_.publishCamera = !enabled;
    default_options_.publishCustomVideo = enabled && !encoded;
    default_options_.publishEncodedVideo = enabled && encoded;
    return 0;
  });
}

void RtcEngineImpl::release(bool sync) {
  QOVIX_API_TRACE(this, "sync:%d", sync);
  // The teardown waits for the major and the callback workers, so it runs
  // on the caller's thread, which must be neither.
  delete this;
}

const char* RtcEngineImpl::getVersion(int* build) { return getQovixSdkVersion(build); }

const char* RtcEngineImpl::getErrorDescription(int code) {
  return getQovixSdkErrorDescription(code);
}

void RtcEngineImpl::updateMainMediaOptions(const ChannelMediaOptions& only) {
  static_cast<void>(channel_manager_->updateMediaOptions(0, only));
}

std::shared_ptr<IChannelConnection> RtcEngineImpl::defaultConnection() {
  std::shared_ptr<IChannelConnection> connection;
  runOnMajor(QOVIX_FROM_HERE, [&] {
    connection = default_connection_;
    return 0;
  });
  return connection;
}

ChannelMediaOptions RtcEngineImpl::defaultMediaOptions() {
  ChannelMediaOptions options;
  runOnMajor(QOVIX_FROM_HERE, [&] {
    options = default_options_;
    return 0;
  });
  return options;
}

std::string RtcEngineImpl::deviceId() const {
  // Read from the platform once, when the service started.
  base::BaseContext* context = service_ != nullptr ? service_->getBaseContext() : nullptr;
  return context != nullptr ? context->device() : std::string();
}

void RtcEngineImpl::report(int result, const char* api) {
  std::shared_ptr<IChannelConnection> connection = defaultConnection();
  if (connection) connection->reportApiCallResult(result, api, nullptr);
}

// Event handlers.

bool RtcEngineImpl::registerEventHandler(IRtcEngineEventHandler* handler) {
  QOVIX_API_TRACE(this, "eventHandler:%p", static_cast<void*>(handler));
  if (!initialized_.load() || handler == nullptr) return false;
  std::shared_ptr<commons::BaseWorker> major = processMajorWorker();
  if (!major) return false;
  // One more entry of the default connection's fan-out: a handler added
  // twice hears every event twice, as typed callbacks.
  return major->asyncCall(QOVIX_FROM_HERE, [this, handler] {
    if (default_connection_) default_connection_->addEventHandler(handler);
  }) == 0;
}

bool RtcEngineImpl::unregisterEventHandler(IRtcEngineEventHandler* handler) {
  QOVIX_API_TRACE(this, "eventHandler:%p", static_cast<void*>(handler));
  if (!initialized_.load()) return false;
  if (handler == nullptr) return true;
  // Removed before this returns (the fan-out is walked on the major
  // worker), so the application may free the handler right after.
  runOnMajor(QOVIX_FROM_HERE, [this, handler] {
    if (default_connection_) default_connection_->removeEventHandler(handler);
    return 0;
  });
  return true;
}

// Channels.

int RtcEngineImpl::joinChannel(const char* token, const char* channel_id, const char* info,
                               uint32_t uid) {
  (void)info;
  return joinChannel(token, channel_id, uid, defaultMediaOptions());
}

int RtcEngineImpl::joinChannel(const char* token, const char* channel_id, uint32_t uid,
                               const ChannelMediaOptions& options) {
  return joinMain(token, channel_id, uid, nullptr, options);
}

int RtcEngineImpl::joinChannelWithUserAccount(const char* token, const char* channel_id,
                                              const char* user_account) {
  return joinChannelWithUserAccount(token, channel_id, user_account, defaultMediaOptions());
}

int RtcEngineImpl::joinChannelWithUserAccount(const char* token, const char* channel_id,
                                              const char* user_account,
                                              const ChannelMediaOptions& options) {
  if (!initialized_.load()) return errorResult(kErrNotInitialized);
  if (user_account == nullptr || user_account[0] == '\0') return errorResult(kErrInvalidArgument);
  service_->setUseStringUid(true);
  return joinMain(token, channel_id, 0, user_account, options);
}

int RtcEngineImpl::joinMain(const char* token, const char* channel_id, uint32_t uid,
                            const char* user_id, const ChannelMediaOptions& options) {
  const std::string account =
      user_id != nullptr ? commons::maskTokenForLog(user_id) : std::string();
  QOVIX_API_TRACE(this, "token:\"%s\", channelId:\"%s\", uid:\"%u\", userId:\"%s\", options:[%s]",
                  maskedToken(token).c_str(), textOf(channel_id).c_str(), uid, account.c_str(),
                  options.toString().c_str());
  if (!initialized_.load()) return errorResult(kErrNotInitialized);
  if (!isValidChannelName(channel_id)) {
    commons::log(commons::kLogError, "API call to join channel: Invalid channel name");
    return errorResult(kErrInvalidChannelName);
  }
  if ((token == nullptr || token[0] == '\0') && service_->getAppId().empty()) {
    commons::log(commons::kLogError, "API call to join: Invalid app id or token");
    return errorResult(kErrInvalidArgument);
  }
  if (qovix_refptr<ILocalVideoTrack> camera = local_track_manager_->cameraTrack()) {
    for (const qovix_refptr<IVideoFilter>& filter : local_video_filters_->listExtensionFilters()) {
      commons::log(commons::kLogInfo, "add extension filter %p", static_cast<void*>(filter.get()));
      camera->addVideoFilter(filter, POSITION_POST_CAPTURER);
    }
  }
  int build = 0;
  const char* version = getVersion(&build);
  commons::log(commons::kLogInfo, "sdk build %d, version %s, build time %s-%s, device id %s", build,
               version, __DATE__, __TIME__, deviceId().c_str());
  JoinChannelArgs args;
  runOnMajor(QOVIX_FROM_HERE, [&] {
    default_options_ = options;
    channel_id_ = channel_id;
    args.connectionId = &default_connection_id_;
    return 0;
  });
  args.token = token;
  args.channelId = channel_id;
  args.uid = uid;
  args.userId = user_id;
  args.clientRoleType = 2;
  args.options = options;
  args.eventHandler = stored_context_.eventHandler;
  args.passThrough = stored_context_.isExHandler;
  args.isMainChannel = true;
  // Route changes matter from the first join on.
  if (base::AudioSessionStore* store = sessionStore()) store->startAudioRoutingMonitoring();
  const int result = channel_manager_->doJoinChannel(args).result();
  report(result, "rtc.api.join_channel");
  commons::log(commons::kLogInfo, "API call to join channel id %s user id %u result %d", channel_id,
               uid, result);
  return result;
}

int RtcEngineImpl::joinChannelEx(const char* token, const char* channel_id, uint32_t uid,
                                 const ChannelMediaOptions& options,
                                 IRtcEngineEventHandler* handler, conn_id_t* connection_id) {
  return joinEx(token, channel_id, uid, nullptr, options, handler, connection_id);
}

int RtcEngineImpl::joinChannelWithUserAccountEx(const char* token, const char* channel_id,
                                                const char* user_account,
                                                const ChannelMediaOptions& options,
                                                IRtcEngineEventHandler* handler,
                                                conn_id_t* connection_id) {
  if (user_account == nullptr || user_account[0] == '\0') return errorResult(kErrInvalidArgument);
  return joinEx(token, channel_id, 0, user_account, options, handler, connection_id);
}

int RtcEngineImpl::joinEx(const char* token, const char* channel_id, uint32_t uid,
                          const char* user_id, const ChannelMediaOptions& options,
                          IRtcEngineEventHandler* handler, conn_id_t* connection_id) {
  QOVIX_API_TRACE(this,
                  "token:%s, channelId:%s, uid:%u, options:[%s], eventHandler:%p, "
                  "connectionId:%p",
                  maskedToken(token).c_str(), textOf(channel_id).c_str(), uid,
                  options.toString().c_str(), static_cast<void*>(handler),
                  static_cast<void*>(connection_id));
  if (!initialized_.load()) return errorResult(kErrNotInitialized);
  if (handler == nullptr || connection_id == nullptr) {
    commons::log(commons::kLogError, "API call to join ex: Invalid event handler or connection id");
    return errorResult(kErrInvalidArgument);
  }
  if (!isValidChannelName(channel_id)) {
    commons::log(commons::kLogError, "API call to join channel: Invalid channel name");
    return errorResult(kErrInvalidChannelName);
  }
  commons::log(commons::kLogInfo, "API call to join ex channel '%s' uid '%u' deviceid '%s'",
               channel_id, uid, deviceId().c_str());
  JoinChannelArgs args;
  args.token = token;
  args.channelId = channel_id;
  args.uid = uid;
  args.userId = user_id;
  args.clientRoleType = 2;
  args.options = options;
  args.eventHandler = handler;
  args.connectionId = connection_id;
  args.passThrough = stored_context_.isExHandler;
  args.isMainChannel = false;
  if (base::AudioSessionStore* store = sessionStore()) store->startAudioRoutingMonitoring();
  const int result = channel_manager_->doJoinChannel(args).result();
  report(result, "rtc.api.join_ex_channel");
  commons::log(commons::kLogInfo, "API call to join ex channel %s connectionId %d result %d",
               channel_id, static_cast<int>(*connection_id), result);
  return result;
}

int RtcEngineImpl::updateChannelMediaOptions(const ChannelMediaOptions& options,
                                             conn_id_t connection_id) {
  if (!initialized_.load()) return errorResult(kErrNotInitialized);
  return channel_manager_->updateMediaOptions(connection_id, options).result();
}

int RtcEngineImpl::leaveChannel() { return leaveChannel(LeaveChannelOptions()); }

int RtcEngineImpl::leaveChannel(const LeaveChannelOptions& options) {
  QOVIX_API_TRACE(this, nullptr);
  if (!initialized_.load()) return errorResult(kErrNotInitialized);
  // Route changes stop mattering with the call (the join started them).
  if (base::AudioSessionStore* store = sessionStore()) store->stopAudioRoutingMonitoring();
  // The mixing would otherwise play on, and publish into the next call
  // (an engine without a mixing player has nothing to stop).
  if (options.stopAudioMixing && media_player_manager_->mixingPlayerId() >= 0) stopAudioMixing();
  std::string channel;
  conn_id_t id = 0;
  runOnMajor(QOVIX_FROM_HERE, [&] {
    channel = channel_id_;
    id = default_connection_id_;
    return 0;
  });
  const int result = channel_manager_->doLeaveChannel(channel.c_str(), id, options).result();
  report(result, "rtc.api.leave_channel");
  channel_manager_->leaveExChannels();
  commons::log(commons::kLogInfo, "API call to leave channel result %d", result);
  return result;
}

int RtcEngineImpl::leaveChannelEx(const char* channel_id, conn_id_t connection_id) {
  QOVIX_API_TRACE(this, "channelId:\"%s\", connectionId:%d", textOf(channel_id).c_str(),
                  static_cast<int>(connection_id));
  if (!initialized_.load()) return errorResult(kErrNotInitialized);
  if (!isValidChannelName(channel_id)) {
    commons::log(commons::kLogError, "API call to join channel: Invalid channel name");
    return errorResult(kErrInvalidChannelName);
  }
  return channel_manager_->doLeaveChannel(channel_id, connection_id, LeaveChannelOptions())
      .result();
}

int RtcEngineImpl::renewToken(const char* token) {
  QOVIX_API_TRACE(this, "token:\"%s\"", maskedToken(token).c_str());
  if (token == nullptr || token[0] == '\0') return errorResult(kErrInvalidArgument);
  if (!initialized_.load()) return errorResult(kErrNotInitialized);
  std::shared_ptr<IChannelConnection> connection = defaultConnection();
  if (!connection || connection->info().state == 1) return 0;
  conn_id_t id = 0;
  runOnMajor(QOVIX_FROM_HERE, [&] {
    id = default_connection_id_;
    return 0;
  });
  return channel_manager_->renewToken(id, token).result();
}

int RtcEngineImpl::setChannelProfile(int profile) {
  QOVIX_API_TRACE(this, "profile:%d", profile);
  runOnMajor(QOVIX_FROM_HERE, [&] {
    default_options_.channelProfile = profile;
    return 0;
  });
  if ((profile == 1 || profile == 5) && !default_route_set_by_app_.load()) {
    default_audio_route_.store(kRouteSpeakerphone);
  }
  if (!initialized_.load()) return errorResult(kErrNotInitialized);
  if (audio_device_manager_)
    audio_device_manager_->setDefaultAudioRouting(default_audio_route_.load());
  if (base::AudioSessionStore* store = sessionStore()) {
    store->sendEvent(base::kAudioRoutingEventChannelProfile, profile);
  }
  return setParameterText("{\"rtc.channel_profile\":" + std::to_string(profile) + "}");
}

bool RtcEngineImpl::isSpeakerphoneEnabled() {
  base::AudioSessionStore* store = sessionStore();
  return store != nullptr && store->isSpeakerphoneEnabled();
}

base::AudioSessionStore* RtcEngineImpl::sessionStore() const {
  return service_ != nullptr ? service_->getAudioSessionStore() : nullptr;
}

int RtcEngineImpl::setClientRole(int role) {
  QOVIX_API_TRACE(this, "role:%d", role);
  if (!initialized_.load()) return errorResult(kErrNotInitialized);
  int current = 0;
  runOnMajor(QOVIX_FROM_HERE, [&] {
    current = default_options_.clientRoleType.value_or(0);
    return 0;
  });
  if (role == current) {
    // The application still hears which role it has.
    if (std::shared_ptr<IChannelConnection> connection = defaultConnection()) {
      runOnMajor(QOVIX_FROM_HERE, [&] {
        connection->reportClientRoleChanged(role, role);
        return 0;
      });
    }
    commons::log(commons::kLogWarning, "API call to setClientRole : Already %d", role);
    return 0;
  }
  ChannelMediaOptions only_role;
  only_role.clientRoleType = role;
  updateMainMediaOptions(only_role);
  if (role == 2) {
    // An audience publishes nothing: the microphone and the camera stop
    // (while the role is still broadcaster, which is what lets them stop).
    const int audio_result = enableLocalAudioInternal(false, false);
    const int video_result = enableLocalVideoInternal(false, false);
    commons::log(commons::kLogInfo,
                 "API call to setClientRole role %d: enable local audio result %d, enable local "
                 "video result %d",
                 role, audio_result, video_result);
    runOnMajor(QOVIX_FROM_HERE, [&] {
      default_options_.clientRoleType = 2;
      return 0;
    });
  } else if (role == 1) {
    runOnMajor(QOVIX_FROM_HERE, [&] {
      default_options_.clientRoleType = 1;
      return 0;
    });
    // Outside a call the join's own options decide.
    if (mainConnectionState() != 1) {
      const int audio_result = enableLocalAudioInternal(true, false);
      // The camera comes back only where the main channel publishes it: a
      // broadcaster of an audio-only call never has its camera opened.
      bool camera_wanted = false;
      runOnMajor(QOVIX_FROM_HERE, [&] {
        camera_wanted = default_options_.publishCamera.value_or(false);
        return 0;
      });
      const int video_result = camera_wanted ? enableLocalVideoInternal(true, false) : 0;
      commons::log(commons::kLogInfo,
                   "API call to setClientRole role %d: enable local audio result %d, enable "
                   "local video result %d",
                   role, audio_result, video_result);
    }
  } else {
    return errorResult(kErrInvalidArgument);
  }
  report(0, "rtc.api.set_client_role");
  return 0;
}

int RtcEngineImpl::getConnectionState(conn_id_t connection_id) {
  QOVIX_API_TRACE(this, "connectionId:%d", static_cast<int>(connection_id));
  if (!initialized_.load()) return 5;
  // One hop to the major worker for the lookup and the read (the manager's
  // own lookup runs inline there).
  bool found = false;
  int state = 1;
  runOnMajor(QOVIX_FROM_HERE, [&] {
    conn_id_t id = connection_id;
    std::shared_ptr<IChannelConnection> connection = channel_manager_->getConnection(&id);
    if (!connection) return 0;
    found = true;
    state = connection->info().state;
    return 0;
  });
  if (!found) {
    commons::log(commons::kLogWarning,
                 "get connection state fail (RtcEngine Initialized: true, Connection Exists: "
                 "false)");
  }
  return state;
}

int RtcEngineImpl::registerLocalUserAccount(const char* app_id, const char* user_account) {
  if (!initialized_.load()) return errorResult(kErrNotInitialized);
  QOVIX_API_TRACE(this, "appId:\"%s\", userAccount:\"%s\"",
                  commons::maskTokenForLog(textOf(app_id)).c_str(),
                  commons::maskTokenForLog(textOf(user_account)).c_str());
  if (service_ == nullptr) return errorResult(kErrInvalidState);
  service_->setUseStringUid(true);
  service_->registerLocalUserAccount(app_id, user_account);
  return 0;
}

int RtcEngineImpl::getUserInfoByUserAccount(const char* user_account, UserInfo* info,
                                            conn_id_t connection_id) {
  if (!initialized_.load()) return errorResult(kErrNotInitialized);
  QOVIX_API_TRACE(this, "userAccount:\"%s\"",
                  commons::maskTokenForLog(textOf(user_account)).c_str());
  return channel_manager_->getUserInfoByUserAccount(user_account, info, connection_id).result();
}

int RtcEngineImpl::getUserInfoByUid(uint32_t uid, UserInfo* info, conn_id_t connection_id) {
  if (!initialized_.load()) return errorResult(kErrNotInitialized);
  QOVIX_API_TRACE(this, "uid:%u", uid);
  return channel_manager_->getUserInfoByUid(uid, info, connection_id).result();
}

// Parameters and logging.

int RtcEngineImpl::setParameterText(const std::string& json) {
  std::shared_ptr<commons::BaseWorker> major = processMajorWorker();
  ChannelManager* channels = channel_manager_.get();
  if (!major) {
    channels->setParameters(json.c_str());
    return 0;
  }
  return major->asyncCall(QOVIX_FROM_HERE,
                          [channels, json] { channels->setParameters(json.c_str()); });
}

int RtcEngineImpl::setParameters(const char* parameters) {
  if (parameters == nullptr) {
    commons::log(commons::kLogError, "nullptr parameters in RtcEngine::setParameters()");
    return errorResult(kErrInvalidArgument);
  }
  // The trace redacts secrets in the text.
  QOVIX_API_TRACE(this, "parameters: %s", parameters);
  if (!initialized_.load()) return errorResult(kErrNotInitialized);
  if (parameters[0] == '\0') {
    commons::log(commons::kLogError, "invalid parameters string in RtcEngine::setParameters()");
    return errorResult(kErrInvalidArgument);
  }
  // Parsed once; each engine-level key acts on its own value only.
  cJSON* root = cJSON_Parse(parameters);
  if (root == nullptr || !cJSON_IsObject(root)) {
    cJSON_Delete(root);
    commons::log(commons::kLogError, "invalid parameters string in RtcEngine::setParameters()");
    return errorResult(kErrInvalidArgument);
  }
  const std::string text = parameters;
  if (cJSON_GetObjectItemCaseSensitive(root, "rtc.priority_kem_list") != nullptr) {
    channel_manager_->setPriorityKemListParameters(text);
  }
  if (cJSON_GetObjectItemCaseSensitive(root, "rtc.kem_list") != nullptr) {
    channel_manager_->setKemListParameters(text);
  }
  const bool debug_log = cJSON_GetObjectItemCaseSensitive(root, "rtc.enable_debug_log") != nullptr;
  // The debug-log key ends the list: the audio switches after it do not act.
  applyEngineParameters(root, !debug_log);
  const bool crash =
      cJSON_GetObjectItemCaseSensitive(root, "rtc.crash_for_test_purpose") != nullptr;
  cJSON_Delete(root);
  if (debug_log) return setLogLevelEx(kDebugLogFilter);
  // The crash hook of the crash reporting is not honoured; its text goes no
  // further.
  if (crash) return 0;
  return setParameterText(text);
}

int RtcEngineImpl::getParameters(const char* key, char* out, size_t size) {
  QOVIX_API_TRACE(this, "key:\"%s\"", textOf(key).c_str());
  if (!initialized_.load()) return errorResult(kErrNotInitialized);
  if (key == nullptr || key[0] == '\0' || out == nullptr || size == 0)
    return errorResult(kErrInvalidArgument);
  std::shared_ptr<IChannelConnection> connection = defaultConnection();
  if (!connection) return errorResult(kErrNotInitialized);
  std::string answer;
  const int result = connection->getParameters(key, &answer);
  if (result != 0) return result;
  commons::log(commons::kLogInfo, "[rp] res: %s ", commons::redactForLog(answer).c_str());
  if (answer.size() + 1 > size) return errorResult(kErrInvalidArgument);
  memcpy(out, answer.c_str(), answer.size() + 1);
  return 0;
}

// Neither video-option call writes an API trace line.
int RtcEngineImpl::setVideoOptionsJson(const char* json) {
  if (!initialized_.load()) return errorResult(kErrNotInitialized);
  if (!channel_manager_) {
    commons::log(commons::kLogError, "channel manager is not available");
    return errorResult(kErrFailed);
  }
  VideoOptions options;
  readVideoOptionsJson(json, &options);
  return channel_manager_->setVideoOptions(options).result();
}

int RtcEngineImpl::getVideoOptionsJson(char* buffer, size_t size) {
  if (!initialized_.load()) return errorResult(kErrNotInitialized);
  if (buffer == nullptr || size == 0 || !local_track_manager_) return errorResult(kErrFailed);
  qovix_refptr<ILocalVideoTrack> camera = local_track_manager_->cameraTrack();
  if (!camera) return errorResult(kErrFailed);
  std::vector<VideoOptions> options;
  const int result = camera->getVideoOptions(&options);
  if (result != 0) return result;
  if (options.empty()) return errorResult(kErrFailed);
  const std::string text = writeVideoOptionsJson(options.front());
  // Whole and terminated, or nothing.
  if (text.size() + 1 > size) return errorResult(kErrInvalidArgument);
  memcpy(buffer, text.c_str(), text.size());
  memset(buffer + text.size(), 0, size - text.size());
  return 0;
}

VideoOptions RtcEngineImpl::storedVideoOptions() {
  return channel_manager_ ? channel_manager_->getVideoOptions() : VideoOptions();
}

int RtcEngineImpl::setLogFile(const char* file_path) {
  QOVIX_API_TRACE(this, "filePath:\"%s\"", textOf(file_path).c_str());
  if (!initialized_.load()) return errorResult(kErrNotInitialized);
  if (file_path == nullptr || file_path[0] == '\0') return errorResult(kErrInvalidArgument);
  return commons::setLogFile(file_path, commons::kDefaultLogFileSize);
}

int RtcEngineImpl::setLogFilter(unsigned filter) {
  QOVIX_API_TRACE(this, "filter:%d", static_cast<int>(filter));
  if (!initialized_.load()) return errorResult(kErrNotInitialized);
  commons::setLogFilter(filter & 0x0F);
  return 0;
}

int RtcEngineImpl::setLogFileSize(unsigned file_size_in_kbytes) {
  QOVIX_API_TRACE(this, "fileSizeInKBytes:%d", static_cast<int>(file_size_in_kbytes));
  if (!initialized_.load()) return errorResult(kErrNotInitialized);
  commons::setLogFileSize(file_size_in_kbytes);
  return 0;
}

int RtcEngineImpl::setLogLevelEx(unsigned filter) {
  QOVIX_API_TRACE(this, "filter:%d", static_cast<int>(filter));
  if (!initialized_.load()) return errorResult(kErrNotInitialized);
  commons::setLogFilter(filter & ~static_cast<unsigned>(commons::kLogApiTrace));
  return 0;
}

int RtcEngineImpl::enableRemoteDumps(bool enabled) {
  QOVIX_API_TRACE(this, "enabled:%d", enabled);
  if (!initialized_.load()) return errorResult(kErrNotInitialized);
  // Kept by the process globals, so a later diagnostic service has it too.
  RtcGlobals::instance().enableRemoteDumps(enabled);
  // The statistics service's audio dumps follow the same consent.
  StatsServiceSettings settings = statsServiceSettings();
  settings.allowAudioDumps = enabled;
  setStatsServiceSettings(settings);
  return 0;
}

int RtcEngineImpl::enableStatsService(bool enabled, const char* secret) {
  // The secret stays out of the trace.
  QOVIX_API_TRACE(this, "enabled:%d", enabled);
  if (!initialized_.load()) return errorResult(kErrNotInitialized);
  StatsServiceSettings settings;
  if (enabled) {
    if (secret == nullptr || strlen(secret) < StatsServiceSettings::kMinSecretSize) {
      return errorResult(kErrInvalidArgument);
    }
    settings.enabled = true;
    settings.secret = secret;
  }
  settings.allowAudioDumps = RtcGlobals::instance().remoteDumpsEnabled();
  setStatsServiceSettings(settings);
  return 0;
}

int RtcEngineImpl::writeLog(int level, const char* text) {
  if (!initialized_.load()) return errorResult(kErrNotInitialized);
  if (text == nullptr) return errorResult(kErrInvalidArgument);
  switch (level) {
    case commons::kLogInfo:
    case commons::kLogWarning:
    case commons::kLogError:
    case commons::kLogFatal:
    case commons::kLogDebug:
    case 0x8000:
      commons::logText(static_cast<uint32_t>(level), text);
      return 0;
    default:
      return errorResult(kErrInvalidArgument);
  }
}

// Publishing to CDN.

LiveStreamProxy* RtcEngineImpl::makeLiveStreamProxy() {
  std::shared_ptr<IChannelConnection> connection = defaultConnection();
  if (service_ == nullptr || !connection || !connection->rtcConnection()) return nullptr;
  // The engine sits above both the service and the live stream object: it
  // gives the service its maker when nobody has.
  if (!serviceTrackMakers().liveStream) installLiveStreamMaker();
  qovix_refptr<ILiveStream> live_stream =
      service_->createLiveStream(connection->rtcConnection(), service_->getAppId().c_str());
  if (!live_stream) return nullptr;
  live_stream_proxy_ = std::make_unique<LiveStreamProxy>(
      std::move(live_stream), connection,
      commons::ObserverManager<IRtcEngineEventHandler>::create(), stored_context_.isExHandler);
  return live_stream_proxy_.get();
}

int RtcEngineImpl::addPublishStreamUrl(const char* url, bool transcoding_enabled) {
  if (!initialized_.load()) return errorResult(kErrNotInitialized);
  if (url == nullptr || url[0] == '\0') return errorResult(kErrInvalidArgument);
  commons::log(commons::kLogInfo, "API call to add publish %s stream url",
               transcoding_enabled ? "mix" : "raw");
  commons::MutexLock lock(&live_stream_mutex_);
  LiveStreamProxy* proxy = live_stream_proxy_ ? live_stream_proxy_.get() : makeLiveStreamProxy();
  if (proxy == nullptr) return errorResult(kErrNotInitialized);
  proxy->registerEventHandler(stored_context_.eventHandler);
  return proxy->addPublishStreamUrl(url, transcoding_enabled);
}

int RtcEngineImpl::removePublishStreamUrl(const char* url) {
  if (!initialized_.load()) return errorResult(kErrNotInitialized);
  if (url == nullptr || url[0] == '\0') return errorResult(kErrInvalidArgument);
  commons::log(commons::kLogInfo, "API call to unpublish");
  commons::MutexLock lock(&live_stream_mutex_);
  if (!live_stream_proxy_) {
    commons::log(commons::kLogInfo, "No url published yet");
    return 0;
  }
  return live_stream_proxy_->removePublishStreamUrl(url);
}

int RtcEngineImpl::setLiveTranscoding(const LiveTranscoding& transcoding) {
  if (!initialized_.load()) return errorResult(kErrNotInitialized);
  commons::log(commons::kLogInfo, "API call to update transcoding");
  commons::MutexLock lock(&live_stream_mutex_);
  LiveStreamProxy* proxy = live_stream_proxy_ ? live_stream_proxy_.get() : makeLiveStreamProxy();
  if (proxy == nullptr) return errorResult(kErrNotInitialized);
  proxy->registerEventHandler(stored_context_.eventHandler);
  return proxy->setLiveTranscoding(transcoding);
}

}  // namespace rtc
}  // namespace qovix
