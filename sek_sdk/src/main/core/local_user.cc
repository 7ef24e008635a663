#include "sek_sdk/src/main/core/local_user.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "sek_sdk/src/engine_adapter/base/media_packet_records.h"
#include "sek_sdk/src/engine_adapter/base/packet_filter.h"
#include "sek_sdk/src/facilities/event_bus/connection_switch_event.h"
#include "sek_sdk/src/facilities/event_bus/event_bus.h"
#include "sek_sdk/src/facilities/event_bus/event_bus_events.h"
#include "sek_sdk/src/facilities/stats_events/reporter/process_report_sinks.h"
#include "sek_sdk/src/facilities/stats_events/reporter/stats_collector.h"
#include "sek_sdk/src/main/core/peer_manager.h"
#include "sek_sdk/src/main/core/rtc_connection.h"
#include "sek_sdk/src/utils/errors/error_code.h"
#include "sek_sdk/src/utils/file/file_utils.h"
#include "sek_sdk/src/utils/log/api_call_tracer.h"
#include "sek_sdk/src/utils/log/log_redaction.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/sync/sync_primitives.h"
#include "sek_sdk/src/utils/system/clock.h"
#include "sek_sdk/src/utils/thread/base_worker.h"
#include "sek_sdk/src/utils/thread/task_location.h"
#include "sek_sdk_private/src/call_engine/call_context.h"
#include "sek_sdk_private/src/call_engine/relay_receive/packet_receivers.h"
#include "sek_sdk_private/src/call_types/call_manager_interface.h"
#include "sek_sdk_private/src/call_types/call_types.h"

namespace qovix {
namespace rtc {
namespace {

constexpr char kTag[] = "[LUR]";
constexpr int32_t kRoleBroadcaster = 1;
constexpr int32_t kRoleAudience = 2;
// Connection states as TConnectionInfo reports them.
constexpr int32_t kUserConnectionDisconnected = 1;
constexpr int32_t kUserConnectionConnected = 3;
// Records kept for users never seen online; past it a subscription call for
// another such user is refused.
constexpr int32_t kMaxOfflineRecords = static_cast<int32_t>(PeerManager::kMaxMappedPeers);

commons::Mutex& servicesMutex() {
  static commons::Mutex* mutex = new commons::Mutex();
  return *mutex;
}

LocalUserServices& installedServices() {
  static LocalUserServices* services = new LocalUserServices();
  return *services;
}

std::string textOf(const char* text) { return text != nullptr ? text : ""; }

bool holdsIdZero(const CapabilityMap& set, uint8_t type) {
  auto it = set.types.find(type);
  if (it == set.types.end()) return false;
  return std::any_of(it->second.begin(), it->second.end(),
                     [](const CapabilityEntry& entry) { return entry.id == 0; });
}

// Where a frame dump is taken, and what its start and stop answer.
enum class DumpKind { kApm, kFrame, kUnsupported, kNone };

DumpKind dumpKindOf(const std::string& location) {
  if (location == "apm") return DumpKind::kApm;
  if (location == "filter" || location == "mixed") return DumpKind::kUnsupported;
  static const char* const kFrameLocations[] = {
      "record_origin", "pre_apm_proc", "pre_send_proc", "enc", "dec", "play", "playback_mixer"};
  for (const char* name : kFrameLocations) {
    if (location == name) return DumpKind::kFrame;
  }
  return DumpKind::kNone;
}

bool isDumpLocation(const std::string& location) {
  const std::vector<std::string>& names = audioDumpLocations();
  return std::find(names.begin(), names.end(), location) != names.end();
}

// A regular file (never through a link) and its size.
bool regularFileSize(const std::string& path, int64_t* size) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  *size = static_cast<int64_t>(info.st_size);
  return true;
}

bool somethingAt(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0;
}

}  // namespace

const std::vector<std::string>& audioDumpLocations() {
  static const std::vector<std::string>* names = new std::vector<std::string>{
      "record_origin", "pre_apm_proc", "apm",        "pre_send_proc",  "filter",
      "enc",           "tx_mixer",     "at_record",  "atw_record",     "dec",
      "mixed",         "play",         "rx_mixer",   "playback_mixer", "pcm_source_playback_mixer",
      "pre_play_proc", "at_playout",   "atw_playout"};
  return *names;
}

bool validAudioSubscriptionOptions(const AudioSubscriptionOptions& options) {
  const bool valid = (options.numberOfChannels == 1 || options.numberOfChannels == 2) &&
                     options.sampleRateHz != 0 &&
                     options.bytesPerSample == 2 * options.numberOfChannels;
  if (!valid) {
    commons::log(commons::kLogWarning,
                 "%s: Invalid audio subscription parameter, numberOfChannels %zu, sampleRateHz "
                 "%u, bytesPerSample %zu",
                 kTag, options.numberOfChannels, options.sampleRateHz, options.bytesPerSample);
  }
  return valid;
}

AudioEngineChoice chooseAudioEngine(bool enable_recording_or_playout,
                                    const AudioSubscriptionOptions& options) {
  AudioEngineChoice choice;
  choice.enableAudioProcessor = true;
  if (enable_recording_or_playout) {
    choice.enableAudioDevice = true;
  } else if (validAudioSubscriptionOptions(options)) {
    choice.pullMode = true;
    choice.sampleRateHz = options.sampleRateHz;
    choice.numberOfChannels = options.numberOfChannels;
  }
  return choice;
}

void setLocalUserServices(LocalUserServices services) {
  commons::MutexLock lock(&servicesMutex());
  installedServices() = std::move(services);
}

LocalUserServices localUserServices() {
  commons::MutexLock lock(&servicesMutex());
  return installedServices();
}

// The local user's receive hub: every timed peer packet of another user
// goes to the peer manager's sequenced route, so that a peer-state
// broadcast brings that user online, and received audio and video tell it
// their sender is there, so that a user already in the channel is known at
// its first media rather than at its next broadcast. Never consumes: the
// call manager goes on with the packet. It holds the peer manager itself:
// the local user's connection side attaches the manager after the hub is
// installed, and a copy of the owner's reference per packet would cost two
// atomic steps on the major worker's hottest road.
// Thread: the major worker.
class ReceiveHub : public IPacketFilter<const PeerPacketRecord>,
                   public IPacketFilter<AudioPacketList>,
                   public IPacketFilter<AudioPacketRecord>,
                   public IPacketFilter<const VideoPacketRecord> {
 public:
  explicit ReceiveHub(std::shared_ptr<PeerManager> peers) : peers_(std::move(peers)) {}
  void setPeers(std::shared_ptr<PeerManager> peers) { peers_ = std::move(peers); }
  int filter(const PeerPacketRecord& packet) override {
    if (!peers_) return 0;
    RemoteSequencedPacket sequenced;
    sequenced.uid = packet.uid;
    sequenced.seq = packet.firstWord;
    sequenced.receiveMs = static_cast<int64_t>(packet.receiveMs);
    peers_->onSequencedPacket(sequenced);
    return 0;
  }
  int filter(AudioPacketList& packets) override { return mediaFrom(packets.uid); }
  int filter(AudioPacketRecord& packet) override { return mediaFrom(packet.uid); }
  int filter(const VideoPacketRecord& packet) override { return mediaFrom(packet.uid); }

  void install(MediaReceivers& receivers) {
    receivers.hubPeer = this;
    receivers.hubAudioBatch = this;
    receivers.hubAudio = this;
    receivers.hubVideo = this;
  }
  // Takes out what of the hub `receivers` still holds.
  void remove(MediaReceivers& receivers) {
    if (receivers.hubPeer == this) receivers.hubPeer = nullptr;
    if (receivers.hubAudioBatch == this) receivers.hubAudioBatch = nullptr;
    if (receivers.hubAudio == this) receivers.hubAudio = nullptr;
    if (receivers.hubVideo == this) receivers.hubVideo = nullptr;
  }

 private:
  int mediaFrom(uint32_t uid) {
    if (peers_) peers_->onMediaFrom(uid);
    return 0;
  }

  std::shared_ptr<PeerManager> peers_;
};

// The local user's subscription to the track bitrate-range events; the bus
// holds it weakly. Major worker.
class TrackBitrateListener : public commons::EventHandler<TrackBitrateRangeEvent> {
 public:
  explicit TrackBitrateListener(LocalUserImpl* owner) : owner_(owner) {}
  void onEvent(const TrackBitrateRangeEvent& event) override {
    if (owner_ != nullptr) owner_->onTrackBitrateRange(event);
  }
  void clear() { owner_ = nullptr; }

 private:
  LocalUserImpl* owner_;
};

// LocalUserImpl.

LocalUserImpl::LocalUserImpl(const LocalUserConfig& config,
                             std::function<std::shared_ptr<PeerManager>()> peers)
    : connection_(config.connection),
      worker_(config.worker),
      call_(config.callContext),
      role_(config.clientRole),
      observers_(commons::ObserverManager<ILocalUserObserver>::create()),
      synchronizer_(createAudioVideoSynchronizer()),
      peers_(std::move(peers)),
      config_(config),
      services_(localUserServices()) {
  runOnMajor(QOVIX_FROM_HERE, [this] { return initialize(); });
}

LocalUserImpl::~LocalUserImpl() {
  bool ran = false;
  if (worker_ != nullptr) {
    ran = worker_
              ->syncCall(QOVIX_FROM_HERE,
                         [this] {
                           teardownTask();
                           return 0;
                         })
              .ran();
  }
  // A worker that has stopped runs nothing more: the teardown runs here.
  if (!ran) teardownTask();
  disconnectAllSignals();
}

int LocalUserImpl::runOnMajor(const commons::Location& location, const std::function<int()>& task) {
  if (worker_ == nullptr) return task();
  commons::SyncCallResult result = worker_->syncCall(location, task);
  return result.valueOr(-7);
}

int64_t LocalUserImpl::nowMs() const {
  if (services_.clock) return services_.clock();
  return static_cast<int64_t>(commons::tickMs());
}

uint32_t LocalUserImpl::localUid() {
  return connection_ != nullptr ? connection_->getLocalUid() : 0;
}

int LocalUserImpl::initialize() {
  if (initialized_.load()) return errorResult(kErrAlreadyInUse);
  runOnMajor(QOVIX_FROM_HERE, [this] {
    initializeTask();
    return 0;
  });
  initialized_.exchange(true);
  return 0;
}

void LocalUserImpl::initializeTask() {
  // The statistics dump lists the synchroniser's users while this user
  // lives.
  if (std::shared_ptr<StatsCollector> collector = processStatsCollector()) {
    stats_collector_ = collector;
    collector->addUserAvSync(synchronizer_.get());
  }
  tick_timer_.reset();
  if (worker_ != nullptr) {
    tick_timer_ = worker_->createTimer([this] { runTick(); }, kTickIntervalMs, true);
  }
  last_video_report_ms_ = nowMs();

  StreamManagerConfig stream_config;
  stream_config.connection = connection_;
  stream_config.enableAudioRecordingOrPlayout = config_.enableAudioRecordingOrPlayout;
  stream_config.audioSubscriptionOptions = config_.audioSubscriptionOptions;
  stream_config.recvType = config_.recvType;
  stream_config.audioEngine =
      chooseAudioEngine(config_.enableAudioRecordingOrPlayout, config_.audioSubscriptionOptions);
  stream_config.synchronizer = synchronizer_;
  stream_config.observers = observers_;
  if (services_.makeVideoStreamManager) {
    video_ = services_.makeVideoStreamManager(stream_config);
    if (video_) video_->setRole(role_.load());
  }
  audio_.reset();
  if (services_.makeAudioStreamManager) {
    audio_ = services_.makeAudioStreamManager(stream_config);
    if (audio_) audio_->setRole(role_.load());
  }

  if (call_ != nullptr) {
    receive_hub_ = std::make_unique<ReceiveHub>(peerManager());
    MediaReceivers receivers = call_->mediaReceivers();
    receive_hub_->install(receivers);
    call_->setMediaReceivers(receivers);
  }
  registerProtocolEventHandlers();
  if (call_ != nullptr && services_.makeDiagUploader) {
    diag_uploader_ = services_.makeDiagUploader(this, call_);
  }
  updatePublishStatTimer();

  registry_listener_ = std::make_shared<TrackBitrateListener>(this);
  std::shared_ptr<commons::EventBus> bus = commons::processEventBus();
  if (bus && worker_ != nullptr) {
    bus->subscribe(commons::kEventTrackBitrateRange, registry_listener_,
                   worker_->shared_from_this());
  }
}

void LocalUserImpl::teardownTask() {
  commons::log(commons::kLogInfo, "%s: %p destroying", kTag, static_cast<void*>(this));
  if (std::shared_ptr<StatsCollector> collector = stats_collector_.lock()) {
    collector->removeUserAvSync(synchronizer_.get());
  }
  stats_collector_.reset();
  if (registry_listener_) {
    // Deliveries already queued find no owner.
    registry_listener_->clear();
    registry_listener_.reset();
  }
  tick_timer_.reset();
  publish_stat_timer_.reset();
  while (!running_frame_dumps_.empty()) {
    std::vector<std::string> files;
    stopAudioFrameDumpTask(running_frame_dumps_.begin()->first, &files);
  }
  diag_uploader_.reset();
  unregisterProtocolEventHandlers();
  if (call_ != nullptr && receive_hub_) {
    MediaReceivers receivers = call_->mediaReceivers();
    receive_hub_->remove(receivers);
    call_->setMediaReceivers(receivers);
  }
  video_.reset();
  audio_.reset();
  releaseEngineCall();
}

// The periodic tick.

void LocalUserImpl::runTick() {
  if (audio_) audio_->pollTracks();
  int64_t now = nowMs();
  bool report_tick = false;
  if (now - last_track_report_ms_ >= kReportIntervalMs) {
    last_track_report_ms_ = now;
    report_tick = true;
  }
  bool connected =
      connection_ != nullptr && connection_->getConnectionInfo().state == kUserConnectionConnected;
  bool report = report_tick && connected;
  if (audio_) audio_->pollTrackInfoAndNotify(report);
  if (video_) {
    video_->pollTracks(report);
    if (report) video_->reportStep();
  }
  if (now - last_video_report_ms_ >= kReportIntervalMs) {
    if (video_) video_->periodicStatistics();
    last_video_report_ms_ = now;
  }
}

// Connect and disconnect.

void LocalUserImpl::onConnect() {
  runOnMajor(QOVIX_FROM_HERE, [this] {
    ensureEngineCall();
    if (video_) video_->connectionStarted();
    setAudioVolumeIndicationParameters(500, 3);
    return 0;
  });
}

void LocalUserImpl::onDisconnect() {
  runOnMajor(QOVIX_FROM_HERE, [this] {
    if (video_) video_->connectionStopped();
    if (audio_) audio_->connectionStopped();
    releaseEngineCallIfIdle(true);
    return 0;
  });
}

// The engine call.

void LocalUserImpl::ensureEngineCall() {
  if (engine_call_ || !services_.makeEngineCall) return;
  EngineCallConfig call_config;
  call_config.transport = connection_;
  call_config.enableAudio = config_.enableAudioProcessor;
  call_config.enableVideo = config_.enableVideo;
  call_config.minBitrateBps = config_.value0;
  call_config.startBitrateBps = config_.value300000;
  call_config.maxBitrateBps = config_.value22800000;
  call_config.transportType = config_.ccType;
  // The call's video resend switch covers the media engine's own NACK too.
  call_config.videoNack = call_ == nullptr || call_->parameters().network.videoResend.value();
  std::shared_ptr<IEngineCall> call = services_.makeEngineCall(call_config);
  if (!call) return;
  const bool per_track = config_.ccType == 3;
  std::vector<std::string> ids;
  if (per_track) {
    ids = {"audio_stream_track_id", "video_major_stream_track_id", "video_minor_stream_track_id"};
  }
  uint64_t key = call->setBitrateSplit(per_track, ids);
  if (per_track) track_bitrate_split_ = key;
  engine_call_ = std::move(call);
  if (video_) video_->setEngineCall(engine_call_);
  if (audio_) audio_->setEngineCall(engine_call_, !per_track);
}

void LocalUserImpl::releaseEngineCallIfIdle(bool force) {
  if ((audio_ && audio_->hasPublishedTrack()) || (video_ && video_->hasPublishedTrack())) return;
  if (!force && connection_ != nullptr &&
      connection_->getConnectionInfo().state != kUserConnectionDisconnected) {
    return;
  }
  if (audio_) audio_->releaseEngineResources();
  if (video_) video_->releaseEngineResources();
  releaseEngineCall();
}

void LocalUserImpl::releaseEngineCall() {
  if (!engine_call_) return;
  engine_call_->setNetworkState(kEngineMediaVideo, 1);
  engine_call_->setNetworkState(kEngineMediaAudio, 1);
  engine_call_.reset();
  track_bitrate_split_ = 0;
}

void LocalUserImpl::onTrackBitrateRange(const TrackBitrateRangeEvent& event) {
  if (track_bitrate_split_ == 0 || event.splitKey != track_bitrate_split_) return;
  if (call_ != nullptr) call_->localUserEventSignal.emit(event.minKbps, event.maxKbps);
}

// Publishing.

int LocalUserImpl::publishAudio(qovix_refptr<ILocalAudioTrack> audio_track) {
  QOVIX_API_TRACE(this, "audioTrack:%p", static_cast<void*>(audio_track.get()));
  return runOnMajor(QOVIX_FROM_HERE, [this, &audio_track] {
    ensureEngineCall();
    if (!audio_) return audio_track ? -8 : -2;
    return audio_->publish(audio_track).result();
  });
}

int LocalUserImpl::unpublishAudio(qovix_refptr<ILocalAudioTrack> audio_track) {
  QOVIX_API_TRACE(this, "audioTrack:%p", static_cast<void*>(audio_track.get()));
  return runOnMajor(QOVIX_FROM_HERE, [this, &audio_track] {
    int result =
        audio_ ? audio_->unpublish(audio_track).result()
               : (audio_track ? errorResult(kErrInvalidState) : errorResult(kErrInvalidArgument));
    releaseEngineCallIfIdle(false);
    return result;
  });
}

int LocalUserImpl::publishVideo(qovix_refptr<ILocalVideoTrack> video_track) {
  QOVIX_API_TRACE(this, "videoTrack:%p", static_cast<void*>(video_track.get()));
  return runOnMajor(QOVIX_FROM_HERE, [this, &video_track] {
    ensureEngineCall();
    if (!video_) return video_track ? -8 : -2;
    return video_->publish(video_track);
  });
}

int LocalUserImpl::unpublishVideo(qovix_refptr<ILocalVideoTrack> video_track) {
  QOVIX_API_TRACE(this, "videoTrack:%p", static_cast<void*>(video_track.get()));
  return runOnMajor(QOVIX_FROM_HERE, [this, &video_track] {
    int result = video_ ? video_->unpublish(video_track) : (video_track ? -8 : -2);
    releaseEngineCallIfIdle(false);
    return result;
  });
}

void LocalUserImpl::updatePublishStatTimer() {
  if (role_.load() != kRoleBroadcaster) {
    publish_stat_timer_.reset();
    return;
  }
  if (publish_stat_timer_ || worker_ == nullptr) return;
  publish_stat_timer_ =
      worker_->createTimer([this] { runPublishStatTick(); }, kPublishStatIntervalMs, true);
  commons::log(commons::kLogDebug, "%s: start media publish stat broadcast timer", kTag);
}

void LocalUserImpl::runPublishStatTick() {
  MediaPublishStatMessage message;
  int64_t now = nowMs();
  int64_t audio_start = audio_ ? audio_->publicationStartMs() : 0;
  int64_t video_start = video_ ? video_->publicationStartMs() : 0;
  auto audio_ms = static_cast<uint32_t>(audio_start != 0 ? now - audio_start : 0);
  auto video_ms = static_cast<uint32_t>(video_start != 0 ? now - video_start : 0);
  message.values.emplace_back(0, static_cast<int32_t>(audio_ms));
  message.values.emplace_back(1, static_cast<int32_t>(video_ms));
  commons::log(commons::kLogDebug, "local publish stat - audio pub time:%u, video pub time:%u",
               audio_ms, video_ms);
  if (call_ != nullptr) call_->publishStatsSignal.emit(message);
}

// Subscriptions.

bool LocalUserImpl::subscriptionAllowed(const std::string& user_id) {
  std::shared_ptr<PeerManager> peers = peerManager();
  if (!peers || peers->findPeer(user_id)) return true;
  int32_t offline = static_cast<int32_t>(peers->peerCount()) - peers->onlineCount();
  if (offline < kMaxOfflineRecords) return true;
  if (!cap_logged_) {
    cap_logged_ = true;
    commons::log(commons::kLogWarning,
                 "%s: too many users never seen online have subscription records; "
                 "refusing more",
                 kTag);
  }
  return false;
}

int LocalUserImpl::subscribeAudio(user_id_t user_id) {
  QOVIX_API_TRACE(this, "userId:\"%s\"", commons::maskTokenForLog(textOf(user_id)).c_str());
  if (user_id == nullptr) return errorResult(kErrInvalidArgument);
  std::string id = user_id;
  return runOnMajor(QOVIX_FROM_HERE, [this, &id] {
    commons::log(commons::kLogInfo, "%s: %u subscribe audio of uid:%s", kTag, localUid(),
                 commons::maskTokenForLog(id).c_str());
    std::shared_ptr<PeerManager> peers = peerManager();
    if (!peers || !subscriptionAllowed(id)) return errorResult(kErrFailed);
    return peers->subscribeAudio(id);
  });
}

int LocalUserImpl::unsubscribeAudio(user_id_t user_id) {
  QOVIX_API_TRACE(this, "userId:\"%s\"", commons::maskTokenForLog(textOf(user_id)).c_str());
  if (user_id == nullptr) return errorResult(kErrInvalidArgument);
  std::string id = user_id;
  return runOnMajor(QOVIX_FROM_HERE, [this, &id] {
    commons::log(commons::kLogInfo, "%s: %u unsubscribe audio of uid:%s", kTag, localUid(),
                 commons::maskTokenForLog(id).c_str());
    std::shared_ptr<PeerManager> peers = peerManager();
    if (!peers || !subscriptionAllowed(id)) return errorResult(kErrFailed);
    int result = peers->unsubscribeAudio(id);
    return audio_ ? audio_->unsubscribe(id).result() : result;
  });
}

int LocalUserImpl::subscribeAllAudio() {
  QOVIX_API_TRACE(this, nullptr);
  return runOnMajor(QOVIX_FROM_HERE, [this] {
    commons::log(commons::kLogInfo, "%s: %u subscribe all audio", kTag, localUid());
    std::shared_ptr<PeerManager> peers = peerManager();
    return peers ? peers->subscribeAllAudio() : -1;
  });
}

int LocalUserImpl::unsubscribeAllAudio() {
  QOVIX_API_TRACE(this, nullptr);
  return runOnMajor(QOVIX_FROM_HERE, [this] {
    commons::log(commons::kLogInfo, "%s: %u unsubscribe all audio", kTag, localUid());
    std::shared_ptr<PeerManager> peers = peerManager();
    int result = peers ? peers->unsubscribeAllAudio() : -1;
    return audio_ ? audio_->unsubscribeAll().result() : result;
  });
}

int LocalUserImpl::subscribeVideo(user_id_t user_id, const VideoSubscriptionOptions& options) {
  QOVIX_API_TRACE(this, "userId:\"%s\", subscriptionOptions:(type:%d, encodedFrameOnly:%d)",
                  commons::maskTokenForLog(textOf(user_id)).c_str(), options.type,
                  options.encodedFrameOnly);
  if (user_id == nullptr) return errorResult(kErrInvalidArgument);
  std::string id = user_id;
  return runOnMajor(QOVIX_FROM_HERE, [this, &id, &options] {
    commons::log(commons::kLogInfo, "%s: %u subscribe video of uid:%s", kTag, localUid(),
                 commons::maskTokenForLog(id).c_str());
    std::shared_ptr<PeerManager> peers = peerManager();
    if (!peers || !subscriptionAllowed(id)) return errorResult(kErrFailed);
    return peers->subscribeVideo(id, options);
  });
}

int LocalUserImpl::unsubscribeVideo(user_id_t user_id) {
  QOVIX_API_TRACE(this, "userId:\"%s\"", commons::maskTokenForLog(textOf(user_id)).c_str());
  if (user_id == nullptr) return errorResult(kErrInvalidArgument);
  std::string id = user_id;
  return runOnMajor(QOVIX_FROM_HERE, [this, &id] {
    commons::log(commons::kLogInfo, "%s: %u unsubscribe video of uid:%s", kTag, localUid(),
                 commons::maskTokenForLog(id).c_str());
    std::shared_ptr<PeerManager> peers = peerManager();
    if (!peers || !subscriptionAllowed(id)) return errorResult(kErrFailed);
    int result = peers->unsubscribeVideo(id, VideoSubscriptionOptions());
    return video_ ? video_->unsubscribe(id) : result;
  });
}

int LocalUserImpl::subscribeAllVideo(const VideoSubscriptionOptions& options) {
  QOVIX_API_TRACE(this, "subscriptionOptions:(type:%d, encodedFrameOnly:%d)", options.type,
                  options.encodedFrameOnly);
  return runOnMajor(QOVIX_FROM_HERE, [this, &options] {
    commons::log(commons::kLogInfo, "%s: %u subscribe all Video", kTag, localUid());
    if (video_) video_->subscribeAllVideo(options);
    if (audio_) audio_->setAllVideoEncodedFrameOnly(options.encodedFrameOnly);
    std::shared_ptr<PeerManager> peers = peerManager();
    return peers ? peers->subscribeAllVideo(options) : -1;
  });
}

int LocalUserImpl::unsubscribeAllVideo() {
  QOVIX_API_TRACE(this, nullptr);
  return runOnMajor(QOVIX_FROM_HERE, [this] {
    commons::log(commons::kLogInfo, "%s: %u unsubscribe all video", kTag, localUid());
    if (video_) video_->unsubscribeAll();
    if (audio_) audio_->setAllVideoEncodedFrameOnly(false);
    std::shared_ptr<PeerManager> peers = peerManager();
    return peers ? peers->unsubscribeAllVideo(VideoSubscriptionOptions()) : -1;
  });
}

// Role and audio settings.

void LocalUserImpl::setUserRole(int32_t role) {
  QOVIX_API_TRACE(this, "role:%d", role);
  role_.exchange(role);
  runOnMajor(QOVIX_FROM_HERE, [this, role] {
    commons::log(commons::kLogInfo, "%s: Change user:%u role to %d.", kTag, localUid(), role);
    if (connection_ != nullptr) connection_->setUserRole(role);
    if (video_) video_->setRole(role);
    if (audio_) audio_->setRole(role);
    updatePublishStatTimer();
    return 0;
  });
}

int32_t LocalUserImpl::getUserRole() {
  QOVIX_API_TRACE(this, nullptr);
  int32_t role = kRoleAudience;
  runOnMajor(QOVIX_FROM_HERE, [this, &role] {
    if (connection_ != nullptr) role = connection_->getUserRole();
    return 0;
  });
  return role;
}

int LocalUserImpl::setAudioEncoderConfiguration(const AudioEncoderConfiguration& config) {
  QOVIX_API_TRACE(this, "config:(audioProfile:%d)", config.audioProfile);
  if (config.audioProfile > 6) return errorResult(kErrNotSupported);
  return audio_ ? audio_->setAudioEncoderConfiguration(config).result()
                : errorResult(kErrInvalidState);
}

bool LocalUserImpl::getLocalAudioStatistics(LocalAudioDetailedStats& stats) {
  QOVIX_API_TRACE(this, nullptr);
  return audio_ ? audio_->getLocalAudioStatistics(stats) : false;
}

int LocalUserImpl::adjustPlaybackSignalVolume(int volume) {
  QOVIX_API_TRACE(this, "volume:\"%d\"", volume);
  return audio_ ? audio_->adjustPlaybackSignalVolume(volume).result()
                : errorResult(kErrInvalidState);
}

int LocalUserImpl::getPlaybackSignalVolume(int* volume) {
  QOVIX_API_TRACE(this, "volume:\"%p\"", static_cast<void*>(volume));
  if (volume == nullptr) return errorResult(kErrInvalidArgument);
  int value = 0;
  int result =
      audio_ ? audio_->getPlaybackSignalVolume(&value).result() : errorResult(kErrInvalidState);
  *volume = value;
  return result;
}

bool LocalUserImpl::pullMixedAudioPcmData(void* payload, AudioPcmDataInfo& info) {
  QOVIX_API_TRACE_LIMITED(this,
                          "payload_data:%p, audioFrameInfo:(sampleCount:%zu, samplesOut:%zu, "
                          "elapsedTimeMs:%lld, ntpTimeMs:%lld)",
                          payload, info.sampleCount, info.samplesOut,
                          static_cast<long long>(info.elapsedTimeMs),  // NOLINT(runtime/int)
                          static_cast<long long>(info.ntpTimeMs));     // NOLINT(runtime/int)
  if (!initialized_.load() || !audio_) return false;
  // The caller's buffer holds sampleCount frames of the subscription format.
  const size_t channels = config_.audioSubscriptionOptions.numberOfChannels;
  size_t capacity = 0;
  if (channels != 0 && info.sampleCount <= SIZE_MAX / channels / sizeof(int16_t)) {
    capacity = info.sampleCount * channels * sizeof(int16_t);
  }
  return audio_->pullMixedAudioPcmData(payload, capacity, info);
}

int LocalUserImpl::setPlaybackAudioFrameParameters(size_t channels, uint32_t sample_rate_hz) {
  QOVIX_API_TRACE(this, "numberOfChannels:%zu, sampleRateHz:%u", channels, sample_rate_hz);
  return audio_ ? audio_->setPlaybackAudioFrameParameters(channels, sample_rate_hz).result()
                : errorResult(kErrInvalidState);
}

int LocalUserImpl::setRecordingAudioFrameParameters(size_t channels, uint32_t sample_rate_hz) {
  QOVIX_API_TRACE(this, "numberOfChannels:%zu, sampleRateHz:%u", channels, sample_rate_hz);
  return audio_ ? audio_->setRecordingAudioFrameParameters(channels, sample_rate_hz).result()
                : errorResult(kErrInvalidState);
}

int LocalUserImpl::setMixedAudioFrameParameters(size_t channels, uint32_t sample_rate_hz) {
  QOVIX_API_TRACE(this, "numberOfChannels:%zu, sampleRateHz:%u", channels, sample_rate_hz);
  return audio_ ? audio_->setMixedAudioFrameParameters(channels, sample_rate_hz).result()
                : errorResult(kErrInvalidState);
}

int LocalUserImpl::setPlaybackAudioFrameBeforeMixingParameters(size_t channels,
                                                               uint32_t sample_rate_hz) {
  QOVIX_API_TRACE(this, "numberOfChannels:%zu, sampleRateHz:%u", channels, sample_rate_hz);
  return audio_ ? audio_->setPlaybackAudioFrameBeforeMixingParameters(channels, sample_rate_hz)
                      .result()
                : errorResult(kErrInvalidState);
}

int LocalUserImpl::registerAudioFrameObserver(IAudioFrameObserver* observer) {
  QOVIX_API_TRACE(this, "observer:%p", static_cast<void*>(observer));
  if (observer == nullptr) return errorResult(kErrInvalidArgument);
  return audio_ ? audio_->registerAudioFrameObserver(observer).result()
                : errorResult(kErrInvalidState);
}

int LocalUserImpl::unregisterAudioFrameObserver(IAudioFrameObserver* observer) {
  QOVIX_API_TRACE(this, "observer:%p", static_cast<void*>(observer));
  if (observer == nullptr) return errorResult(kErrInvalidArgument);
  return audio_ ? audio_->unregisterAudioFrameObserver(observer).result()
                : errorResult(kErrInvalidState);
}

int LocalUserImpl::setAudioVolumeIndicationParameters(int interval_ms, int smooth) {
  QOVIX_API_TRACE(this, "intervalInMS:%d, smooth:%d", interval_ms, smooth);
  return audio_ ? audio_->setAudioVolumeIndicationParameters(interval_ms, smooth).result()
                : errorResult(kErrInvalidState);
}

int LocalUserImpl::setChannelProfile(int32_t profile) {
  if (!initialized_.load()) return errorResult(kErrInvalidState);
  return runOnMajor(QOVIX_FROM_HERE, [this, profile] {
    if (audio_) audio_->setChannelProfile(profile);
    return 0;
  });
}

// Observers, statistics and packet hooks.

int LocalUserImpl::registerLocalUserObserver(ILocalUserObserver* observer) {
  QOVIX_API_TRACE(this, "observer:%p", static_cast<void*>(observer));
  if (!initialized_.load()) return errorResult(kErrInvalidState);
  if (observer == nullptr) return errorResult(kErrInvalidArgument);
  observers_->addObserver(observer);
  return 0;
}

int LocalUserImpl::unregisterLocalUserObserver(ILocalUserObserver* observer) {
  QOVIX_API_TRACE(this, "observer:%p", static_cast<void*>(observer));
  if (!initialized_.load()) return errorResult(kErrInvalidState);
  if (observer == nullptr) return errorResult(kErrInvalidArgument);
  // Waits only for a notification of this observer running on another
  // thread; from inside its own callback it returns at once.
  observers_->removeObserver(observer);
  return 0;
}

IMediaControlPacketSender* LocalUserImpl::getMediaControlPacketSender() {
  QOVIX_API_TRACE(this, nullptr);
  return video_ ? video_->getMediaControlPacketSender() : nullptr;
}

int LocalUserImpl::registerMediaControlPacketReceiver(IMediaControlPacketReceiver* receiver) {
  QOVIX_API_TRACE(this, "ctrlPacketReceiver: %p", static_cast<void*>(receiver));
  if (receiver == nullptr) return errorResult(kErrInvalidArgument);
  return video_ ? video_->registerMediaControlPacketReceiver(receiver) : -8;
}

int LocalUserImpl::unregisterMediaControlPacketReceiver(IMediaControlPacketReceiver* receiver) {
  QOVIX_API_TRACE(this, "ctrlPacketReceiver: %p", static_cast<void*>(receiver));
  if (receiver == nullptr) return errorResult(kErrInvalidArgument);
  return video_ ? video_->unregisterMediaControlPacketReceiver(receiver) : -8;
}

int LocalUserImpl::sendAudioRecord(const ConnectionAudioPacket& record, uint16_t value) {
  if (!initialized_.load() || !audio_) return errorResult(kErrInvalidState);
  return audio_->sendAudioRecord(record, value).result();
}

int LocalUserImpl::sendVideoRecord(const ConnectionVideoPacket& record) {
  if (!initialized_.load() || !video_) return errorResult(kErrInvalidState);
  return video_->sendVideoRecord(record);
}

void* LocalUserImpl::queryEngineCall(int a, int b, int c, int d) {
  void* answer = nullptr;
  runOnMajor(QOVIX_FROM_HERE, [&] {
    if (engine_call_) answer = engine_call_->query(a, b, c, d);
    return 0;
  });
  return answer;
}

void LocalUserImpl::applyNetworkEstimate(int64_t bps, float loss_fraction) {
  if (engine_call_ && bps > 0) engine_call_->setNetworkEstimate(bps, loss_fraction);
}

void LocalUserImpl::applyPlayoutDelays(int32_t audio_ms, int32_t video_ms) {
  runOnMajor(QOVIX_FROM_HERE, [this, audio_ms, video_ms] {
    commons::log(commons::kLogInfo, "%s: %p playout delays audio %d ms, video %d ms", kTag,
                 static_cast<void*>(this), audio_ms, video_ms);
    if (audio_) audio_->setMinimumPlayoutDelay(std::max(audio_ms, 0));
    if (video_) video_->setRolePlayoutDelayMinMs(video_ms);
    return 0;
  });
}

void LocalUserImpl::setVideoEncoderTargetBitrate(int32_t kbps) {
  runOnMajor(QOVIX_FROM_HERE, [this, kbps] {
    if (video_) video_->setEncoderTargetBitrate(kbps);
    return 0;
  });
}

LocalVideoTiming LocalUserImpl::getLocalVideoTiming() {
  LocalVideoTiming timing;
  runOnMajor(QOVIX_FROM_HERE, [this, &timing] {
    if (video_) timing = video_->videoTiming();
    return 0;
  });
  return timing;
}

void LocalUserImpl::onVideoSendInfo(int32_t kind, const VideoSendInfo& info) {
  runOnMajor(QOVIX_FROM_HERE, [this, kind, &info] {
    if (video_) video_->onVideoSendInfo(kind, info);
    return 0;
  });
}

void LocalUserImpl::onLinkRejoined() {
  runOnMajor(QOVIX_FROM_HERE, [this] {
    if (video_) video_->onLinkRejoined();
    return 0;
  });
}

int LocalUserImpl::sendStreamMessage(uint16_t stream_id, const char* data, size_t length) {
  if (!initialized_.load()) return errorResult(kErrInvalidState);
  if (connection_ == nullptr) return errorResult(kErrNotInitialized);
  return connection_->sendStreamMessage(stream_id, data, length);
}

int LocalUserImpl::sendVideoInfoRecord(const VideoReportPacketRecord& record) {
  if (!initialized_.load() || !video_) return errorResult(kErrInvalidState);
  return video_->sendVideoInfoRecord(record);
}

int LocalUserImpl::sendUserControlMessage(const char* user_account) {
  std::string account = textOf(user_account);
  return runOnMajor(QOVIX_FROM_HERE, [this, &account] { return sendIntraRequest(account); });
}

int LocalUserImpl::sendIntraRequest(const std::string& user_id) {
  if (call_ == nullptr) return errorResult(kErrFailed);
  const uint32_t uid = call_->getUidByUserAccount(user_id);
  if (uid == 0) return errorResult(kErrFailed);
  ICallManager* manager = call_->getCallManager();
  if (manager == nullptr) return 0;
  // The video report of type 1 that asks the user for a key frame.
  static const char kPayload[] = {'\xa0', 0, 3, 0, 0, 0, 0, 0};
  manager->sendVideoReportPacket(1, uid, std::string(kPayload, sizeof(kPayload)));
  return 0;
}

int LocalUserImpl::getAudioOptions(AudioOptions* options) {
  return audio_ ? audio_->getAudioOptions(options).result() : errorResult(kErrFailed);
}

int LocalUserImpl::setAudioOptions(const AudioOptions& options) {
  if (!initialized_.load()) return errorResult(kErrInvalidState);
  return runOnMajor(QOVIX_FROM_HERE, [this, &options] {
    return audio_ ? audio_->setAudioOptions(options).result() : errorResult(kErrFailed);
  });
}

int LocalUserImpl::registerTransportPacketObserver(ITransportPacketObserver* observer) {
  QOVIX_API_TRACE(this, "observer:%p", static_cast<void*>(observer));
  if (!initialized_.load()) return errorResult(kErrInvalidState);
  if (observer == nullptr) return errorResult(kErrInvalidArgument);
  setTransportPacketObserver(observer);
  return 0;
}

void LocalUserImpl::setTransportPacketObserver(ITransportPacketObserver* observer) {
  runOnMajor(QOVIX_FROM_HERE, [this, observer] {
    // Received packets are shown by the stream managers, sent ones by the
    // call's send paths.
    if (audio_) audio_->setTransportPacketObserver(observer);
    if (video_) video_->setTransportPacketObserver(observer);
    if (call_ != nullptr) call_->setTransportPacketObserver(observer);
    return 0;
  });
}

int LocalUserImpl::setAudioEngineOption(const void* option) {
  if (!initialized_.load()) return errorResult(kErrInvalidState);
  return audio_ ? audio_->setAudioEngineOption(option).result() : errorResult(kErrFailed);
}

int LocalUserImpl::setAudioEngineParameter(int value) {
  if (!initialized_.load()) return errorResult(kErrInvalidState);
  return audio_ ? audio_->setAudioEngineParameter(value).result() : errorResult(kErrFailed);
}

void LocalUserImpl::getVideoStreamStatistics(VideoStreamStatistics& stats) {
  runOnMajor(QOVIX_FROM_HERE, [this, &stats] {
    if (video_) video_->getStatistics(stats);
    return 0;
  });
}

int LocalUserImpl::getLocalVideoStatistics(LocalVideoStatisticsRecord& out) {
  runOnMajor(QOVIX_FROM_HERE, [this, &out] {
    out = LocalVideoStatisticsRecord();
    if (video_) video_->firstLocalStatistics(out);
    return 0;
  });
  return 0;
}

int LocalUserImpl::getPublishedVideoState() {
  return runOnMajor(QOVIX_FROM_HERE, [this] {
    if (!video_) return 0;
    int state = video_->publishedTrackState();
    if (state == -1) {
      commons::log(commons::kLogFatal,
                   "%s: published video track count is abnormal: expected <= 1.", kTag);
    }
    return state;
  });
}

void LocalUserImpl::onConnectionSendRecord(uint8_t kind, int32_t first, int32_t second) {
  runOnMajor(QOVIX_FROM_HERE, [this, kind, first, second] {
    if (!engine_call_) return 0;
    if (kind == 0) engine_call_->recordValue(first);
    if (kind == 2) engine_call_->recordFeedback(first, second);
    return 0;
  });
}

void LocalUserImpl::registerVideoStreamObserver(IVideoStreamObserver* observer) {
  runOnMajor(QOVIX_FROM_HERE, [this, observer] {
    if (video_ && observer != nullptr) video_->registerVideoStreamObserver(observer);
    return 0;
  });
}

void LocalUserImpl::unregisterVideoStreamObserver(IVideoStreamObserver* observer) {
  runOnMajor(QOVIX_FROM_HERE, [this, observer] {
    if (video_ && observer != nullptr) video_->unregisterVideoStreamObserver(observer);
    return 0;
  });
}

// Call-context handlers and capabilities.

void LocalUserImpl::registerProtocolEventHandlers() {
  if (call_ != nullptr) {
    call_->joinSuccessSignal.connect(this, [this](uint32_t) { onJoinSuccess(); });
    call_->leaveChannelSignal.connect(this, [this] { onLeaveChannel(); });
    call_->peerOfflineSignal.connect(this, [this](uint32_t uid, const std::string&,
                                                  int32_t reason) { onUserOffline(uid, reason); });
    call_->peerOnlineSignal.connect(this, [this](uint32_t uid, uint32_t elapsed) {
      onUserOnline(uid, static_cast<int32_t>(std::min<uint32_t>(elapsed, INT32_MAX)));
    });
    call_->localCapabilityQuerySignal.connect(
        this, [this](CapabilityMap& out) { onQueryLocalCapabilities(out); });
    call_->remoteCapabilityChangeSignal.connect(
        this, [this](const CapabilityMap& set) { onRemoteCapabilitiesChanged(set); });
    call_->publishStatsReceivedSignal.connect(
        this,
        [this](uint32_t uid, const PeerPublishStats& stats) { onPeerPublishStats(uid, stats); });
  }
  if (audio_) audio_->registerCallContextHandlers();
  if (video_) video_->registerCallContextHandlers();
}

void LocalUserImpl::unregisterProtocolEventHandlers() {
  if (call_ != nullptr) {
    call_->joinSuccessSignal.disconnect(this);
    call_->leaveChannelSignal.disconnect(this);
    call_->peerOfflineSignal.disconnect(this);
    call_->peerOnlineSignal.disconnect(this);
    call_->localCapabilityQuerySignal.disconnect(this);
    call_->remoteCapabilityChangeSignal.disconnect(this);
    call_->publishStatsReceivedSignal.disconnect(this);
  }
  if (audio_) audio_->unregisterCallContextHandlers();
  if (video_) video_->unregisterCallContextHandlers();
}

void LocalUserImpl::excludeCapability(uint8_t type, uint8_t id) {
  runOnMajor(QOVIX_FROM_HERE, [this, type, id] {
    std::vector<uint8_t>& ids = excluded_capabilities_[type];
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
    return 0;
  });
}

void LocalUserImpl::onQueryLocalCapabilities(CapabilityMap& out) {
  struct CodecSupport {
    bool l16 = false, g722 = false, opus = false, silk = false, kiro = false, aac = true,
         jc1 = false, vp8 = true, evp = false, h264 = true, h265 = false;
  } codecs;
  out.types.clear();
  auto build = [this](uint8_t type,
                      std::initializer_list<std::pair<uint8_t, const char*>> entries) {
    std::vector<CapabilityEntry> list;
    auto excluded = excluded_capabilities_.find(type);
    for (const auto& entry : entries) {
      if (excluded != excluded_capabilities_.end() &&
          std::find(excluded->second.begin(), excluded->second.end(), entry.first) !=
              excluded->second.end()) {
        continue;
      }
      list.push_back(CapabilityEntry{entry.first, entry.second});
    }
    return list;
  };
  auto append = [](std::vector<CapabilityEntry>& to, std::vector<CapabilityEntry> from) {
    to.insert(to.end(), from.begin(), from.end());
  };

  out.types[0] =
      build(0, {{0, "COMMUNICATION"}, {1, "BROADCASTING"}, {2, "UNIFIED_COMMUNICATION"}});

  std::vector<CapabilityEntry> audio;
  if (codecs.l16) append(audio, build(1, {{0, "L16"}}));
  if (codecs.g722) append(audio, build(1, {{1, "G722"}}));
  if (codecs.opus) append(audio, build(1, {{2, "OPUS"}, {3, "OPUS2ch"}}));
  if (codecs.silk) append(audio, build(1, {{4, "SILK"}}));
  if (codecs.kiro) append(audio, build(1, {{5, "KIRO"}}));
  if (codecs.aac) {
    append(audio, build(1, {{6, "AACLC"}, {7, "AACLC2ch"}, {8, "HEAAC"}, {9, "HEAAC2ch"}}));
  }
  if (codecs.jc1) append(audio, build(1, {{10, "JC1"}}));
  if (!audio.empty()) out.types[1] = audio;

  std::vector<CapabilityEntry> video;
  if (codecs.vp8) append(video, build(2, {{1, "VP8"}}));
  if (codecs.evp) append(video, build(2, {{0, "EVP"}}));
  if (codecs.h264) append(video, build(2, {{2, "E264"}, {3, "H264"}}));
  if (codecs.h265) append(video, build(2, {{4, "H265"}}));
  if (!video.empty()) out.types[2] = video;

  if (codecs.h264) out.types[3] = build(3, {{0, "INTRAREQUEST"}, {2, "HIGHPROFILE"}});
  out.types[4] = build(4, {{0, "NONE"}, {1, "ULP"}, {2, "RS"}});
  out.types[5] = build(5, {{0, "WEBINTEROP"}});
  bool two_byte = call_ == nullptr || call_->parameters().video.enableTwoByteRtpExtension.value();
  if (two_byte) out.types[8] = build(8, {{0, "TWOBYTES"}});
}

void LocalUserImpl::onRemoteCapabilitiesChanged(const CapabilityMap& set) {
  if (!holdsIdZero(set, 3) && video_) video_->applyKeyFrameFallback(2);
  if (holdsIdZero(set, 8)) return;
  std::shared_ptr<commons::EventBus> bus = commons::processEventBus();
  if (!bus || connection_ == nullptr) return;
  ConnectionSwitchEvent event;
  event.flag = false;
  event.connectionId = static_cast<uint64_t>(connection_->getConnId());
  bus->post(kConnectionSwitchEventKey, event);
}

void LocalUserImpl::onPeerPublishStats(uint32_t uid, const PeerPublishStats& stats) {
  if (video_) video_->onPeerPublishStats(uid, stats);
  if (audio_) audio_->onPeerPublishStats(uid, stats);
}

// Presence.

void LocalUserImpl::onJoinSuccess() {
  runOnMajor(QOVIX_FROM_HERE, [this] {
    if (audio_) audio_->pollTrackInfoAndNotify(true);
    last_track_report_ms_ = nowMs();
    return 0;
  });
}

void LocalUserImpl::onLeaveChannel() {
  runOnMajor(QOVIX_FROM_HERE, [this] {
    commons::log(commons::kLogInfo, "%s: Leave channel, start to detach remote tracks", kTag);
    onDisconnect();
    return 0;
  });
}

void LocalUserImpl::onUserOnline(uint32_t uid, int32_t elapsed_ms) {
  runOnMajor(QOVIX_FROM_HERE, [this, uid, elapsed_ms] {
    commons::log(commons::kLogInfo, "%s: uid %u is online", kTag, uid);
    if (audio_) audio_->onUserOnline(uid, elapsed_ms);
    if (video_) video_->onUserOnline(uid, elapsed_ms);
    return 0;
  });
}

void LocalUserImpl::onUserOffline(uint32_t uid, int32_t reason) {
  runOnMajor(QOVIX_FROM_HERE, [this, uid, reason] {
    commons::log(commons::kLogInfo, "%s: uid %u is offline, start to detach remote tracks", kTag,
                 uid);
    if (audio_) audio_->onUserOffline(uid, reason);
    if (video_) video_->onUserOffline(uid, reason);
    return 0;
  });
}

// Playout.

int LocalUserImpl::setVideoPlayoutDelayMaxMs(int ms) {
  if (!initialized_.load()) return errorResult(kErrInvalidState);
  return runOnMajor(QOVIX_FROM_HERE, [this, ms] {
    commons::log(commons::kLogInfo, "%s: set video play out delay max ms %d with user priority",
                 kTag, ms);
    if (video_) video_->setPlayoutDelayMaxMs(ms);
    return 0;
  });
}

int LocalUserImpl::setVideoPlayoutDelayMinMs(int ms) {
  if (!initialized_.load()) return errorResult(kErrInvalidState);
  return runOnMajor(QOVIX_FROM_HERE, [this, ms] {
    commons::log(commons::kLogInfo, "%s: set video play out delay min ms %d with user priority",
                 kTag, ms);
    if (video_) video_->setPlayoutDelayMinMs(ms);
    return 0;
  });
}

int LocalUserImpl::setPrerendererSmooth(bool enabled) {
  if (!initialized_.load()) return errorResult(kErrInvalidState);
  return runOnMajor(QOVIX_FROM_HERE, [this, enabled] {
    commons::log(commons::kLogInfo, "%s: set prerenderer smooth %d", kTag, enabled ? 1 : 0);
    if (video_) video_->setPrerendererSmoothOff(!enabled);
    return 0;
  });
}

// Audio dumps.

std::string LocalUserImpl::audioDumpFileName(const std::string& location) {
  // Only the fixed names: the location never becomes part of a path.
  if (!isDumpLocation(location)) return std::string();
  std::string folder = services_.logFolder ? services_.logFolder() : commons::getLogFolder();
  if (folder.empty()) return std::string();
  std::string id = std::to_string(connection_ != nullptr ? connection_->getConnId() : 0);
  std::string base =
      location == "apm" ? "aec_dump.pb." + id : "audio_dump_" + location + "_" + id + ".pb";
  return commons::joinPath(folder, base);
}

int LocalUserImpl::startAudioFrameDump(const std::string& location, int64_t max_size_bytes) {
  return runOnMajor(QOVIX_FROM_HERE, [this, &location, max_size_bytes] {
    if (!audio_) return errorResult(kErrInvalidState);
    // Callers expect 0 for any text; other texts name no file.
    if (!isDumpLocation(location)) return 0;
    if (running_frame_dumps_.count(location) != 0) {
      commons::log(commons::kLogWarning, "%s: %p Dump audio frame at %s is still running", kTag,
                   static_cast<void*>(this), location.c_str());
      return errorResult(kErrFailed);
    }
    std::string path = audioDumpFileName(location);
    // A file already there is never replaced or removed: the manager's
    // start fails on it.
    const bool fresh = !path.empty() && !somethingAt(path);
    DumpKind kind = dumpKindOf(location);
    if (kind == DumpKind::kApm) {
      if (path.empty() || !audio_->startAecDump(path, max_size_bytes)) {
        commons::log(commons::kLogWarning, "%s: %p Dump apm failed", kTag,
                     static_cast<void*>(this));
        return errorResult(kErrFailed);
      }
      running_frame_dumps_[location].push_back(path);
      created_dump_files_[path] = fresh;
      return 0;
    }
    int result = 0;
    if (kind == DumpKind::kFrame) {
      result = path.empty() ? errorResult(kErrFailed)
                            : audio_->startFrameDump(location, path, max_size_bytes).result();
    } else if (kind == DumpKind::kUnsupported) {
      result = -4;
    }
    running_frame_dumps_[location].push_back(path);
    created_dump_files_[path] = fresh && kind == DumpKind::kFrame;
    return result;
  });
}

int LocalUserImpl::stopAudioFrameDump(const std::string& location,
                                      std::vector<std::string>* files) {
  return runOnMajor(QOVIX_FROM_HERE,
                    [this, &location, files] { return stopAudioFrameDumpTask(location, files); });
}

int LocalUserImpl::stopAudioFrameDumpTask(const std::string& location,
                                          std::vector<std::string>* files) {
  if (!audio_) {
    // Without a manager nothing can run: forget what is recorded.
    running_frame_dumps_.erase(location);
    return errorResult(kErrInvalidState);
  }
  auto running = running_frame_dumps_.find(location);
  if (running == running_frame_dumps_.end()) return 0;
  int result = 0;
  switch (dumpKindOf(location)) {
    case DumpKind::kApm:
      result = audio_->stopAecDump().result();
      break;
    case DumpKind::kFrame:
      result = audio_->stopFrameDump(location).result();
      break;
    case DumpKind::kUnsupported:
      result = -4;
      break;
    case DumpKind::kNone:
      break;
  }
  for (const std::string& path : running->second) {
    if (path.empty()) continue;
    auto created = created_dump_files_.find(path);
    const bool ours = created != created_dump_files_.end() && created->second;
    if (created != created_dump_files_.end()) created_dump_files_.erase(created);
    int64_t size = 0;
    if (!regularFileSize(path, &size)) continue;
    if (size > 0) {
      if (files != nullptr) files->push_back(path);
    } else if (ours) {
      unlink(path.c_str());
    }
  }
  // `location` may be the key erased here (the teardown passes it): it is
  // not read after the erase.
  running_audio_dumps_.erase(location);
  running_frame_dumps_.erase(running);
  return result;
}

int LocalUserImpl::addDiagCommandObserver(uint32_t id) {
  return runOnMajor(QOVIX_FROM_HERE, [this, id] {
    if (diag_uploader_ && id != 0) diag_uploader_->AddCommandObserver(id);
    return 0;
  });
}

int LocalUserImpl::removeDiagCommandObserver(uint32_t id) {
  return runOnMajor(QOVIX_FROM_HERE, [this, id] {
    if (diag_uploader_) diag_uploader_->RemoveCommandObserver(id);
    return 0;
  });
}

int LocalUserImpl::startAudioDump(const char* location, const char* uuid, const char* passwd,
                                  int64_t duration_ms, bool auto_upload) {
  if (location == nullptr || uuid == nullptr || *location == '\0' || *uuid == '\0' ||
      duration_ms <= 0 || duration_ms > kMaxAudioDumpMs) {
    return errorResult(kErrInvalidArgument);
  }
  DiagDebugCommand command;
  command.name = "dump.audio.pcm";
  command.uuid = uuid;
  command.flag = 1;
  command.parameters["location"] = location;
  command.parameters["action"] = "start";
  // Goes to the uploader's command only; never logged.
  if (passwd != nullptr && *passwd != '\0') command.parameters["passwd"] = passwd;
  command.parameters["duration"] = std::to_string(duration_ms);
  command.parameters["auto_upload"] = auto_upload ? "true" : "false";
  std::string where = location;
  return runOnMajor(QOVIX_FROM_HERE, [this, &where, &command, auto_upload] {
    if (running_audio_dumps_.count(where) != 0) {
      commons::log(commons::kLogWarning, "%s: %p Dump audio frame at %s is still running", kTag,
                   static_cast<void*>(this), where.c_str());
      return errorResult(kErrInvalidState);
    }
    if (!diag_uploader_) {
      commons::log(commons::kLogWarning, "%s: Cannot dump audio frame at %s, no diagnostic", kTag,
                   where.c_str());
      return errorResult(kErrInvalidState);
    }
    running_audio_dumps_[where] = AudioDumpRequest{auto_upload, command.uuid};
    diag_uploader_->ForwardDebugCommand(command);
    return 0;
  });
}

int LocalUserImpl::stopAudioDump(const char* location) {
  std::string where = textOf(location);
  return runOnMajor(QOVIX_FROM_HERE, [this, &where] {
    auto running = running_audio_dumps_.find(where);
    if (running == running_audio_dumps_.end()) {
      commons::log(commons::kLogWarning, "%s: %p Dump audio frame at %s has not been running", kTag,
                   static_cast<void*>(this), where.c_str());
      return errorResult(kErrInvalidState);
    }
    if (!diag_uploader_) {
      commons::log(commons::kLogWarning, "%s: Cannot stop dump audio frame at %s, no diagnostic",
                   kTag, where.c_str());
      return errorResult(kErrInvalidState);
    }
    DiagDebugCommand command;
    command.name = "dump.audio.pcm";
    command.uuid = running->second.uuid;
    command.flag = 1;
    command.parameters["location"] = where;
    command.parameters["action"] = "stop";
    command.parameters["duration"] = "300";
    command.parameters["auto_upload"] = running->second.autoUpload ? "true" : "false";
    running_audio_dumps_.erase(running);
    diag_uploader_->ForwardDebugCommand(command);
    return 0;
  });
}

void LocalUserImpl::setReceivePeerManager(std::shared_ptr<PeerManager> peers) {
  runOnMajor(QOVIX_FROM_HERE, [this, &peers] {
    if (receive_hub_) receive_hub_->setPeers(std::move(peers));
    return 0;
  });
}

// ConnectionLocalUserImpl.

ConnectionLocalUserImpl::ConnectionLocalUserImpl(const LocalUserConfig& config)
    : user_(std::make_unique<LocalUserImpl>(config, [this] { return peerManager(); })) {}

ConnectionLocalUserImpl::~ConnectionLocalUserImpl() = default;

void ConnectionLocalUserImpl::attachPeerManager(std::shared_ptr<PeerManager> manager) {
  IConnectionLocalUser::attachPeerManager(manager);
  user_->setReceivePeerManager(std::move(manager));
}

std::unique_ptr<IConnectionLocalUser> makeLocalUserImpl(const LocalUserConfig& config) {
  return std::make_unique<ConnectionLocalUserImpl>(config);
}

void installLocalUserImpl() { setLocalUserMaker(makeLocalUserImpl); }

}  // namespace rtc
}  // namespace qovix
