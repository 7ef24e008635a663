#include "sek_sdk/src/main/engine/channel_manager.h"

#include <atomic>
#include <utility>
#include <vector>

#include "sek_sdk/src/main/core/qovix_service_impl.h"
#include "sek_sdk/src/main/engine/major_task.h"
#include "sek_sdk/src/utils/errors/error_code.h"
#include "sek_sdk/src/utils/log/log_redaction.h"
#include "sek_sdk/src/utils/log/logger.h"

namespace qovix {
namespace rtc {
namespace {

constexpr char kTag[] = "[CHM]";

ChannelMediaOptions onlyAutoSubscribeAudio(bool value) {
  ChannelMediaOptions options;
  options.autoSubscribeAudio = value;
  return options;
}

ChannelMediaOptions onlyAutoSubscribeVideo(bool value) {
  ChannelMediaOptions options;
  options.autoSubscribeVideo = value;
  return options;
}

}  // namespace

ChannelConnectionMaker serviceConnectionMaker(base::QovixService* service) {
  return [service](const RtcConnectionConfigurationEx& config) {
    return service != nullptr ? wrapChannelConnection(service->createRtcConnectionEx(config))
                              : nullptr;
  };
}

ChannelManager::ChannelManager(ChannelConnectionMaker maker, LocalTrackManager* local_track_manager,
                               MediaPlayerManager* media_player_manager,
                               ExtensionFilterRegistry::ControlSource extension_control)
    : maker_(std::move(maker)),
      local_track_manager_(local_track_manager),
      media_player_manager_(media_player_manager),
      filters_(extension_control ? std::move(extension_control)
                                 : [] { return static_cast<IExtensionControl*>(nullptr); }),
      alive_(std::make_shared<int>(0)),
      alive_weak_(alive_) {}

ChannelManager::~ChannelManager() {
  Proxies taken;
  doOnMajor(QOVIX_FROM_HERE, [&] {
    alive_.reset();
    taken.swap(connections_);
  });
  // On this thread: unregistering waits for event calls in flight, which may
  // themselves wait for the major worker.
  for (auto& entry : taken) {
    ChannelProxySafe* proxy = entry.second.get();
    std::shared_ptr<IChannelConnection> connection = proxy->connection();
    if (connection) {
      ILocalUser* user = connection->localUser();
      if (user != nullptr) user->unregisterLocalUserObserver(proxy);
      connection->unregisterObserver(proxy);
      connection->unregisterNetworkObserver(proxy);
    }
    static_cast<void>(proxy->safeLeaveChannel(LeaveChannelOptions()));
    entry.second.reset();
  }
  doOnMajor(QOVIX_FROM_HERE, [&] {
    main_connection_.reset();
    priority_kem_list_parameters_.clear();
    kem_list_parameters_.clear();
  });
}

Status ChannelManager::onMajor(const commons::Location& where,
                               const std::function<Status()>& task) {
  return statusOnMajor(where, [&] {
    const Status status = task();
    refreshPushTable();
    return status;
  });
}

void ChannelManager::doOnMajor(const commons::Location& where, const std::function<void()>& task) {
  // A refused task has nothing to answer: what it would have changed stays.
  runOnMajor(where, [&] {
    task();
    refreshPushTable();
    return 0;
  });
}

Status ChannelManager::readOnMajor(const commons::Location& where,
                                   const std::function<Status()>& task) {
  return statusOnMajor(where, task);
}

void ChannelManager::peekOnMajor(const commons::Location& where,
                                 const std::function<void()>& task) {
  runOnMajor(where, [&] {
    task();
    return 0;
  });
}

const ChannelProxy::PushSenders* ChannelManager::PushTable::find(conn_id_t id) const {
  if (id == 0) id = mainId;
  auto it = senders.find(id);
  return it != senders.end() ? &it->second : nullptr;
}

void ChannelManager::refreshPushTable() {
  auto table = std::make_shared<PushTable>();
  table->mainId = main_connection_ ? main_connection_->id() : 0;
  for (const auto& entry : connections_) table->senders[entry.first] = entry.second->pushSenders();
  std::atomic_store(&push_table_, std::shared_ptr<const PushTable>(std::move(table)));
}

std::shared_ptr<const ChannelManager::PushTable> ChannelManager::pushTable() const {
  return std::atomic_load(&push_table_);
}

void ChannelManager::onPushStateChanged() {
  std::shared_ptr<commons::BaseWorker> major = processMajorWorker();
  std::weak_ptr<int> alive = alive_weak_;
  auto task = [this, alive] {
    if (alive.lock()) refreshPushTable();
  };
  if (!major) {
    task();
    return;
  }
  major->asyncCall(QOVIX_FROM_HERE, task);
}

ChannelProxySafe* ChannelManager::exact(conn_id_t id) {
  auto it = connections_.find(id);
  return it != connections_.end() ? it->second.get() : nullptr;
}

ChannelProxySafe* ChannelManager::byId(conn_id_t id) {
  if (id == 0 && main_connection_) id = main_connection_->id();
  return exact(id);
}

Status ChannelManager::createConnection(const JoinChannelArgs& args) {
  return onMajor(QOVIX_FROM_HERE, [&]() -> Status { return createConnectionLocked(args); });
}

Status ChannelManager::createConnectionLocked(const JoinChannelArgs& args) {
  RtcConnectionConfigurationEx config;
  config.autoSubscribeAudio = true;
  config.autoSubscribeVideo = true;
  config.enableAudioRecordingOrPlayout = args.options.enableAudioRecordingOrPlayout.value_or(true);
  config.maxSendBitrate = -1;
  config.minPort = 0;
  config.maxPort = 0;
  config.clientRoleType = args.clientRoleType;
  config.channelProfile = args.options.channelProfile.value_or(1);
  config.clientType = 0;
  std::shared_ptr<IChannelConnection> connection = maker_ ? maker_(config) : nullptr;
  if (!connection) {
    commons::log(commons::kLogError, "%s create rtc connection failed", kTag);
    return kErrFailed;
  }
  const conn_id_t id = connection->id();
  if (args.connectionId != nullptr) *args.connectionId = id;
  if (args.isMainChannel) main_connection_ = connection;
  ChannelProxyDeps deps;
  deps.localTrackManager = local_track_manager_;
  deps.channelManager = this;
  deps.mediaPlayerManager = media_player_manager_;
  deps.encodedImageReceiver = encoded_image_receiver_;
  deps.videoFrameObserver = video_frame_observer_;
  auto proxy = std::make_unique<ChannelProxySafe>(deps, connection, args.eventHandler,
                                                  args.passThrough, args.isMainChannel);
  connection->registerObserver(proxy.get());
  connection->registerNetworkObserver(proxy.get());
  ILocalUser* user = connection->localUser();
  if (user != nullptr) user->registerLocalUserObserver(proxy.get());
  if (user != nullptr && metadata_observer_ != nullptr) {
    user->registerVideoStreamObserver(metadata_observer_);
  }
  connections_[id] = std::move(proxy);
  commons::log(commons::kLogInfo,
               "%s create rtc is pass thru mode %d is main channel %d connection id %u", kTag,
               args.passThrough ? 1 : 0, args.isMainChannel ? 1 : 0, id);
  return Status::ok();
}

conn_id_t ChannelManager::mainIdFor(const JoinChannelArgs& args) {
  return args.isMainChannel && main_connection_ ? main_connection_->id() : 0;
}

Status ChannelManager::doJoinChannel(const JoinChannelArgs& args) {
  return onMajor(QOVIX_FROM_HERE, [&]() -> Status {
    // Without a place for the id, a main-channel join means the main
    // connection.
    conn_id_t created = mainIdFor(args);
    JoinChannelArgs join = args;
    if (join.connectionId == nullptr) join.connectionId = &created;
    if (!join.isMainChannel) {
      const Status made = createConnectionLocked(join);
      if (!made.isOk()) return made;
    }
    const conn_id_t id = *join.connectionId;
    ChannelProxySafe* proxy = exact(id);
    if (proxy == nullptr) return kErrInvalidArgument;
    proxy->setSourceNumber(source_number_);
    ILocalUser* user = proxy->getLocalUser();
    if (user != nullptr) {
      AudioEncoderConfiguration audio;
      audio.audioProfile = audio_profile_;
      user->setAudioEncoderConfiguration(audio);
    }
    std::shared_ptr<IChannelConnection> connection = proxy->connection();
    if (connection) {
      if (!priority_kem_list_parameters_.empty()) {
        connection->setParameters(priority_kem_list_parameters_.c_str());
      }
      if (!kem_list_parameters_.empty()) connection->setParameters(kem_list_parameters_.c_str());
    }
    if (user != nullptr) {
      if (join.isMainChannel) {
        if (playback_.set) {
          user->setPlaybackAudioFrameParameters(playback_.channels, playback_.sampleRateHz);
        }
        if (recording_.set) {
          user->setRecordingAudioFrameParameters(recording_.channels, recording_.sampleRateHz);
        }
        if (mixed_.set) user->setMixedAudioFrameParameters(mixed_.channels, mixed_.sampleRateHz);
      }
      if (before_mixing_.set) {
        user->setPlaybackAudioFrameBeforeMixingParameters(before_mixing_.channels,
                                                          before_mixing_.sampleRateHz);
      }
      if (audio_frame_observer_ != nullptr) user->registerAudioFrameObserver(audio_frame_observer_);
    }
    const bool publish_audio = join.options.publishAudio.value_or(false);
    commons::log(commons::kLogInfo,
                 "%s doJoinChannel_ publishAudioTrack %d, ear_monitoring_connection_id 0x%x", kTag,
                 publish_audio ? 1 : 0, ear_monitor_connection_id_);
    const Status result = proxy->doJoinChannel(join);
    if (publish_audio && ear_monitor_connection_id_ == kNoConnection) {
      commons::log(commons::kLogInfo, "%s Set in ear monitor", kTag);
      static_cast<void>(proxy->enableInEarMonitoring(in_ear_monitoring_enabled_,
                                                     in_ear_monitoring_include_audio_filter_));
      if (in_ear_monitoring_volume_ != -1) {
        static_cast<void>(proxy->setInEarMonitoringVolume(in_ear_monitoring_volume_));
      }
      ear_monitor_connection_id_ = id;
    }
    if (encoded_image_receiver_ != nullptr) {
      static_cast<void>(proxy->registerVideoEncodedImageReceiver(encoded_image_receiver_));
    }
    // User ids may be user accounts: the log shows them masked.
    commons::log(commons::kLogInfo,
                 "%s channel id %s, uid:%u, user id %s, ear monitor connection id %u, do join "
                 "channel result %d",
                 kTag, join.channelId != nullptr ? join.channelId : "", join.uid,
                 commons::maskTokenForLog(join.userId != nullptr ? join.userId : "").c_str(),
                 ear_monitor_connection_id_, result.result());
    return result;
  });
}

Status ChannelManager::doLeaveLocked(ChannelProxySafe* proxy, conn_id_t id,
                                     const LeaveChannelOptions& options) {
  ILocalUser* user = proxy->getLocalUser();
  if (user != nullptr && audio_frame_observer_ != nullptr) {
    user->unregisterAudioFrameObserver(audio_frame_observer_);
  }
  const Status result = proxy->leaveChannel(options);
  static_cast<void>(proxy->unregisterVideoEncodedImageReceiver());
  if (id == ear_monitor_connection_id_) {
    // The leave's answer is the caller's; no monitor to switch off is fine.
    static_cast<void>(enableInEarMonitoringLocked(false, in_ear_monitoring_include_audio_filter_));
    ear_monitor_connection_id_ = kNoConnection;
  }
  return result;
}

Status ChannelManager::doLeaveChannel(const char* channel_id, conn_id_t id,
                                      const LeaveChannelOptions& options) {
  return onMajor(QOVIX_FROM_HERE, [&]() -> Status {
    commons::log(commons::kLogInfo,
                 "%s Do leave channel id %s, connection id %u, ear monitor conn id %u", kTag,
                 channel_id != nullptr ? channel_id : "", id, ear_monitor_connection_id_);
    ChannelProxySafe* proxy = exact(id);
    if (proxy == nullptr) return kErrInvalidArgument;
    return doLeaveLocked(proxy, id, options);
  });
}

void ChannelManager::leaveExChannels() {
  doOnMajor(QOVIX_FROM_HERE, [&] {
    for (auto& entry : connections_) {
      if (entry.second->isMainChannel()) continue;
      // Each Ex connection leaves on its own; one refusing does not keep
      // the others in their channels.
      static_cast<void>(doLeaveLocked(entry.second.get(), entry.first, LeaveChannelOptions()));
    }
  });
}

Status ChannelManager::updateMediaOptions(conn_id_t id, const ChannelMediaOptions& options) {
  return onMajor(QOVIX_FROM_HERE, [&]() -> Status {
    ChannelProxySafe* proxy = byId(id);
    return proxy != nullptr ? proxy->updateMediaOptions(options) : Status(kErrInvalidArgument);
  });
}

Status ChannelManager::renewToken(conn_id_t id, const char* token) {
  // On the major worker like every other operation: the map is only read
  // there.
  return onMajor(QOVIX_FROM_HERE, [&]() -> Status {
    if (token == nullptr || token[0] == '\0') return kErrInvalidArgument;
    ChannelProxySafe* proxy = exact(id);
    if (proxy == nullptr || !proxy->connection()) return kErrInvalidArgument;
    return Status::fromResult(proxy->connection()->renewToken(token));
  });
}

std::shared_ptr<IChannelConnection> ChannelManager::getConnection(conn_id_t* id) {
  std::shared_ptr<IChannelConnection> result;
  peekOnMajor(QOVIX_FROM_HERE, [&] {
    if (id == nullptr) return;
    if (*id == 0 && main_connection_) *id = main_connection_->id();
    ChannelProxySafe* proxy = exact(*id);
    if (proxy != nullptr) result = proxy->connection();
  });
  return result;
}

std::shared_ptr<IChannelConnection> ChannelManager::getMainConnection() {
  std::shared_ptr<IChannelConnection> result;
  peekOnMajor(QOVIX_FROM_HERE, [&] { result = main_connection_; });
  return result;
}

std::shared_ptr<commons::ObserverManager<IRtcEngineEventHandler>> ChannelManager::eventHandlers(
    conn_id_t id) {
  std::shared_ptr<commons::ObserverManager<IRtcEngineEventHandler>> result;
  peekOnMajor(QOVIX_FROM_HERE, [&] {
    ChannelProxySafe* proxy = byId(id);
    if (proxy != nullptr) result = proxy->eventHandlers();
  });
  return result;
}

void ChannelManager::setParameters(const char* text) {
  doOnMajor(QOVIX_FROM_HERE, [&] {
    for (auto& entry : connections_) {
      if (entry.second->connection()) entry.second->connection()->setParameters(text);
    }
  });
}

void ChannelManager::setPriorityKemListParameters(const std::string& text) {
  doOnMajor(QOVIX_FROM_HERE, [&] { priority_kem_list_parameters_ = text; });
}

void ChannelManager::setKemListParameters(const std::string& text) {
  doOnMajor(QOVIX_FROM_HERE, [&] { kem_list_parameters_ = text; });
}

Status ChannelManager::enableLoopbackRecording(conn_id_t id, bool enabled) {
  return onMajor(QOVIX_FROM_HERE, [&]() -> Status {
    ChannelProxySafe* proxy = byId(id);
    return proxy != nullptr ? proxy->enableLoopbackRecording(enabled) : Status(kErrInvalidArgument);
  });
}

Status ChannelManager::setVideoEncoderConfiguration(const VideoEncoderConfiguration& config,
                                                    conn_id_t id) {
  return onMajor(QOVIX_FROM_HERE, [&]() -> Status {
    if (config.dimensions.width <= 0 || config.dimensions.height <= 0 || config.frameRate <= 0 ||
        config.bitrate < -1 || static_cast<uint32_t>(config.orientationMode) > 2) {
      return kErrInvalidArgument;
    }
    ChannelProxySafe* proxy = byId(id);
    if (proxy == nullptr) {
      commons::log(commons::kLogError, "fail to setVideoEncoderConfig, can't find channel for %u",
                   id);
      return kErrInvalidArgument;
    }
    return proxy->setVideoEncoderConfiguration(config);
  });
}

Status ChannelManager::setVideoOptions(const VideoOptions& options) {
  return onMajor(QOVIX_FROM_HERE, [&]() -> Status {
    mergeVideoOptions(&video_options_, options);
    return Status::ok();
  });
}

VideoOptions ChannelManager::getVideoOptions() {
  VideoOptions copy;
  peekOnMajor(QOVIX_FROM_HERE, [&] { copy = video_options_; });
  return copy;
}

Status ChannelManager::setupRemoteVideo(conn_id_t id, uint32_t uid, void* view) {
  return onMajor(QOVIX_FROM_HERE, [&]() -> Status {
    ChannelProxySafe* proxy = byId(id);
    if (proxy == nullptr) return kErrInvalidArgument;
    static_cast<void>(proxy->setupRemoteVideo(uid, view));
    return Status::ok();
  });
}

Status ChannelManager::setRemoteRenderMode(conn_id_t id, uint32_t uid, int mode) {
  return onMajor(QOVIX_FROM_HERE, [&]() -> Status {
    ChannelProxySafe* proxy = byId(id);
    return proxy != nullptr ? proxy->setRemoteRenderMode(uid, mode) : Status(kErrInvalidArgument);
  });
}

Status ChannelManager::muteRemoteAudioStream(conn_id_t id, const char* user_id, bool mute) {
  return onMajor(QOVIX_FROM_HERE, [&]() -> Status {
    ChannelProxySafe* proxy = byId(id);
    return proxy != nullptr ? proxy->muteRemoteAudioStream(user_id, mute)
                            : Status(kErrInvalidArgument);
  });
}

Status ChannelManager::muteRemoteVideoStream(conn_id_t id, const char* user_id, bool mute) {
  return onMajor(QOVIX_FROM_HERE, [&]() -> Status {
    ChannelProxySafe* proxy = byId(id);
    return proxy != nullptr ? proxy->muteRemoteVideoStream(user_id, mute)
                            : Status(kErrInvalidArgument);
  });
}

void ChannelManager::setAudioDisabled(bool disabled) {
  doOnMajor(QOVIX_FROM_HERE, [&] {
    for (auto& entry : connections_) {
      static_cast<void>(entry.second->updateMediaOptions(onlyAutoSubscribeAudio(!disabled)));
    }
  });
}

void ChannelManager::setVideoDisabled(bool disabled) {
  doOnMajor(QOVIX_FROM_HERE, [&] {
    for (auto& entry : connections_) {
      static_cast<void>(entry.second->updateMediaOptions(onlyAutoSubscribeVideo(!disabled)));
    }
  });
}

Status ChannelManager::setFrameParameters(const commons::Location& where, FrameParameters* stored,
                                          conn_id_t id, int channels, int rate,
                                          int (ILocalUser::*apply)(size_t, uint32_t)) {
  return onMajor(where, [&]() -> Status {
    stored->set = true;
    stored->channels = channels;
    stored->sampleRateHz = rate;
    if (id == kNoConnection || channels < 0 || rate < 0) return Status::ok();
    ChannelProxySafe* proxy = exact(id);
    ILocalUser* user = proxy != nullptr ? proxy->getLocalUser() : nullptr;
    if (user != nullptr) {
      (user->*apply)(static_cast<size_t>(channels), static_cast<uint32_t>(rate));
    }
    return Status::ok();
  });
}

Status ChannelManager::setPlaybackAudioFrameParameters(conn_id_t id, int channels, int rate) {
  return setFrameParameters(QOVIX_FROM_HERE, &playback_, id, channels, rate,
                            &ILocalUser::setPlaybackAudioFrameParameters);
}

Status ChannelManager::setRecordingAudioFrameParameters(conn_id_t id, int channels, int rate) {
  return setFrameParameters(QOVIX_FROM_HERE, &recording_, id, channels, rate,
                            &ILocalUser::setRecordingAudioFrameParameters);
}

Status ChannelManager::setMixedAudioFrameParameters(conn_id_t id, int channels, int rate) {
  return setFrameParameters(QOVIX_FROM_HERE, &mixed_, id, channels, rate,
                            &ILocalUser::setMixedAudioFrameParameters);
}

Status ChannelManager::setPlaybackAudioFrameBeforeMixingParameters(conn_id_t id, int channels,
                                                                   int rate) {
  return onMajor(QOVIX_FROM_HERE, [&]() -> Status {
    before_mixing_.set = true;
    before_mixing_.channels = channels;
    before_mixing_.sampleRateHz = rate;
    if (channels < 0 || rate < 0) return Status::ok();
    for (auto& entry : connections_) {
      if (id != kNoConnection && entry.first != id) continue;
      ILocalUser* user = entry.second->getLocalUser();
      if (user != nullptr) {
        user->setPlaybackAudioFrameBeforeMixingParameters(static_cast<size_t>(channels),
                                                          static_cast<uint32_t>(rate));
      }
    }
    return Status::ok();
  });
}

void ChannelManager::registerAudioFrameObserver(IAudioFrameObserver* observer) {
  doOnMajor(QOVIX_FROM_HERE, [&] {
    IAudioFrameObserver* previous = audio_frame_observer_;
    audio_frame_observer_ = observer;
    for (auto& entry : connections_) {
      ILocalUser* user = entry.second->getLocalUser();
      if (user == nullptr) continue;
      if (observer != nullptr) {
        user->registerAudioFrameObserver(observer);
      } else if (previous != nullptr) {
        user->unregisterAudioFrameObserver(previous);
      }
    }
  });
}

void ChannelManager::setAudioProfile(int profile) {
  doOnMajor(QOVIX_FROM_HERE, [&] {
    audio_profile_ = profile;
    for (auto& entry : connections_) {
      ILocalUser* user = entry.second->getLocalUser();
      if (user == nullptr) continue;
      AudioEncoderConfiguration audio;
      audio.audioProfile = profile;
      user->setAudioEncoderConfiguration(audio);
    }
  });
}

bool ChannelManager::setSourceNumber(int count) {
  bool stored = false;
  doOnMajor(QOVIX_FROM_HERE, [&] {
    if (count < 0) {
      commons::log(commons::kLogWarning, "%s set source number fail. source number %d", kTag,
                   count);
      return;
    }
    source_number_ = count;
    stored = true;
  });
  return stored;
}

Status ChannelManager::enableInEarMonitoringLocked(bool enabled, bool include_audio_filter) {
  commons::log(commons::kLogInfo, "%s enableInEarMonitoring enabled %d, includeAudioFilter %d",
               kTag, enabled ? 1 : 0, include_audio_filter ? 1 : 0);
  in_ear_monitoring_enabled_ = enabled;
  in_ear_monitoring_include_audio_filter_ = include_audio_filter;
  if (ear_monitor_connection_id_ == kNoConnection) return Status::ok();
  ChannelProxySafe* proxy = exact(ear_monitor_connection_id_);
  if (proxy == nullptr) return kErrInvalidArgument;
  static_cast<void>(proxy->enableInEarMonitoring(enabled, include_audio_filter));
  return Status::ok();
}

Status ChannelManager::enableInEarMonitoring(bool enabled, bool include_audio_filter) {
  return onMajor(QOVIX_FROM_HERE,
                 [&] { return enableInEarMonitoringLocked(enabled, include_audio_filter); });
}

Status ChannelManager::setInEarMonitoringVolume(int volume) {
  return onMajor(QOVIX_FROM_HERE, [&]() -> Status {
    in_ear_monitoring_volume_ = volume;
    if (!connections_.empty())
      static_cast<void>(connections_.begin()->second->setInEarMonitoringVolume(volume));
    return Status::ok();
  });
}

conn_id_t ChannelManager::earMonitorConnectionId() {
  conn_id_t id = kNoConnection;
  peekOnMajor(QOVIX_FROM_HERE, [&] { id = ear_monitor_connection_id_; });
  return id;
}

Status ChannelManager::pushAudioFrame(const PushAudioFrame& frame, int source_id, conn_id_t id) {
  std::shared_ptr<const PushTable> table = pushTable();
  const ChannelProxy::PushSenders* senders = table ? table->find(id) : nullptr;
  if (senders == nullptr) {
    commons::log(commons::kLogWarning, "%s not find audio frame sender connection id %u", kTag, id);
    return kErrInvalidArgument;
  }
  return ChannelProxy::pushAudioFrameTo(*senders, frame, source_id);
}

Status ChannelManager::pushVideoFrame(const util::ExternalVideoFrame& frame, conn_id_t id) {
  std::shared_ptr<const PushTable> table = pushTable();
  const ChannelProxy::PushSenders* senders = table ? table->find(id) : nullptr;
  if (senders == nullptr) {
    commons::log(commons::kLogWarning, "not find video frame sender connection id %u", id);
    return kErrInvalidArgument;
  }
  return ChannelProxy::pushVideoFrameTo(*senders, frame);
}

Status ChannelManager::pushVideoFrameEx(const webrtc::VideoFrame& frame, conn_id_t id) {
  std::shared_ptr<const PushTable> table = pushTable();
  const ChannelProxy::PushSenders* senders = table ? table->find(id) : nullptr;
  if (senders == nullptr) {
    commons::log(commons::kLogWarning, "not find video frame sender connection id %u", id);
    return kErrInvalidArgument;
  }
  return ChannelProxy::pushVideoFrameExTo(*senders, frame);
}

Status ChannelManager::pushEncodedVideoImage(const uint8_t* buffer, size_t length,
                                             const EncodedVideoFrameInfo& info, conn_id_t id) {
  return onMajor(QOVIX_FROM_HERE, [&]() -> Status {
    ChannelProxySafe* proxy = byId(id);
    if (proxy == nullptr) {
      commons::log(commons::kLogWarning, "%s not find encoded video frame sender connection id %u",
                   kTag, id);
      return kErrInvalidArgument;
    }
    return proxy->pushEncodedVideoImage(buffer, length, info);
  });
}

Status ChannelManager::registerVideoEncodedImageReceiver(IVideoEncodedImageReceiver* receiver) {
  return onMajor(QOVIX_FROM_HERE, [&]() -> Status {
    if (video_frame_observer_ != nullptr) {
      commons::log(commons::kLogError, "%s has registered raw frame observer!", kTag);
      return kErrFailed;
    }
    encoded_image_receiver_ = receiver;
    for (auto& entry : connections_)
      static_cast<void>(entry.second->registerVideoEncodedImageReceiver(receiver));
    return Status::ok();
  });
}

Status ChannelManager::registerVideoFrameObserver(IVideoFrameObserver* observer) {
  return onMajor(QOVIX_FROM_HERE, [&]() -> Status {
    if (encoded_image_receiver_ != nullptr) {
      commons::log(commons::kLogError, "%s has registered encoded image receiver!", kTag);
      return kErrFailed;
    }
    video_frame_observer_ = observer;
    for (auto& entry : connections_)
      static_cast<void>(entry.second->registerVideoFrameObserver(observer));
    return Status::ok();
  });
}

Status ChannelManager::registerMediaMetadataObserver(IMetadataObserver* observer) {
  return onMajor(QOVIX_FROM_HERE, [&]() -> Status {
    metadata_observer_ = observer;
    ILocalUser* user = main_connection_ ? main_connection_->localUser() : nullptr;
    if (user != nullptr) user->registerVideoStreamObserver(observer);
    return Status::ok();
  });
}

Status ChannelManager::createDataStream(int* stream_id, bool reliable, bool ordered, conn_id_t id) {
  return onMajor(QOVIX_FROM_HERE, [&]() -> Status {
    ChannelProxySafe* proxy = byId(id);
    if (proxy == nullptr) {
      commons::log(commons::kLogWarning, "%s not find connection id %u for creating send stream",
                   kTag, id);
      return kErrInvalidArgument;
    }
    return proxy->createDataStream(stream_id, reliable, ordered);
  });
}

Status ChannelManager::enableEncryption(conn_id_t id, bool enabled,
                                        const EncryptionConfig& config) {
  return onMajor(QOVIX_FROM_HERE, [&]() -> Status {
    ChannelProxySafe* proxy = byId(id);
    if (proxy == nullptr) return kErrInvalidArgument;
    return Status::fromResult(proxy->connection()->enableEncryption(enabled, config));
  });
}

Status ChannelManager::sendCustomReportMessage(conn_id_t id, const char* report_id,
                                               const char* category, const char* event,
                                               const char* label, int value) {
  return onMajor(QOVIX_FROM_HERE, [&]() -> Status {
    ChannelProxySafe* proxy = byId(id);
    if (proxy == nullptr) return kErrInvalidArgument;
    return Status::fromResult(
        proxy->connection()->sendCustomReportMessage(report_id, category, event, label, value));
  });
}

Status ChannelManager::sendStreamMessage(int stream_id, const char* data, size_t length,
                                         conn_id_t id) {
  return onMajor(QOVIX_FROM_HERE, [&]() -> Status {
    ChannelProxySafe* proxy = byId(id);
    if (proxy == nullptr) {
      commons::log(commons::kLogWarning, "%s not find connection id %u for send stream message",
                   kTag, id);
      return kErrInvalidArgument;
    }
    return proxy->sendStreamMessage(stream_id, data, length);
  });
}

Status ChannelManager::getUserInfoByUserAccount(const char* account, UserInfo* info, conn_id_t id) {
  return readOnMajor(QOVIX_FROM_HERE, [&]() -> Status {
    ChannelProxySafe* proxy = byId(id);
    return proxy != nullptr ? proxy->getUserInfoByUserAccount(account, info)
                            : Status(kErrInvalidArgument);
  });
}

Status ChannelManager::getUserInfoByUid(uint32_t uid, UserInfo* info, conn_id_t id) {
  return readOnMajor(QOVIX_FROM_HERE, [&]() -> Status {
    ChannelProxySafe* proxy = byId(id);
    return proxy != nullptr ? proxy->getUserInfoByUid(uid, info) : Status(kErrInvalidArgument);
  });
}

bool ChannelManager::isAudioPublished() {
  bool published = false;
  peekOnMajor(QOVIX_FROM_HERE, [&] {
    for (auto& entry : connections_) published = published || entry.second->isAudioPublished();
  });
  return published;
}

bool ChannelManager::isCameraPublished() {
  bool published = false;
  peekOnMajor(QOVIX_FROM_HERE, [&] {
    for (auto& entry : connections_) published = published || entry.second->isCameraPublished();
  });
  return published;
}

bool ChannelManager::isScreenPublished() {
  bool published = false;
  peekOnMajor(QOVIX_FROM_HERE, [&] {
    for (auto& entry : connections_) published = published || entry.second->isScreenPublished();
  });
  return published;
}

void ChannelManager::onLeaveFinished(conn_id_t id) {
  if (id == 0) return;
  std::shared_ptr<commons::BaseWorker> major = processMajorWorker();
  std::weak_ptr<int> alive = alive_weak_;
  auto task = [this, alive, id] {
    if (!alive.lock()) return;
    ChannelProxySafe* proxy = exact(id);
    if (proxy != nullptr) static_cast<void>(proxy->cleanupAfterLeave());
  };
  if (!major) {
    task();
    return;
  }
  major->asyncCall(QOVIX_FROM_HERE, task);
}

}  // namespace rtc
}  // namespace qovix
