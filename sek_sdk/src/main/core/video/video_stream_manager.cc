#include "sek_sdk/src/main/core/video/video_stream_manager.h"

#include <algorithm>
#include <random>
#include <utility>

#include "media_engine2/webrtc/rtc_base/ref_count.h"
#include "sek_sdk/src/engine_adapter/base/media_receive_port.h"
#include "sek_sdk/src/main/core/video/video_frame_metadata_observer.h"
#include "sek_sdk/src/main/core/video/video_local_track_control_packet.h"
#include "sek_sdk/src/main/core/video/video_local_track_encoded_image.h"
#include "sek_sdk/src/utils/errors/error_code.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/runtime/utilities_context.h"
#include "sek_sdk/src/utils/system/clock.h"
#include "sek_sdk/src/utils/thread/thread_pool.h"
#include "sek_sdk_private/src/call_engine/call_report_records.h"
#include "sek_sdk_private/src/call_engine/call_signals.h"

namespace qovix {
namespace rtc {
namespace {

constexpr const char* kPacketTag = "[video_stream_manager]";

int32_t low32(int64_t value) {
  return static_cast<int32_t>(static_cast<uint64_t>(value) & 0xffffffffu);
}

std::string syncGroupOf(uint32_t uid) { return "qovix_avsync_" + std::to_string(uid); }

// "true" / "false"; anything else: unset.
std::optional<bool> boolText(const std::string& text) {
  if (text == "true") return true;
  if (text == "false") return false;
  return std::nullopt;
}

// A decimal integer that fits int32; anything else is ignored.
std::optional<int32_t> decimalText(const std::string& text) {
  if (text.empty() || text.size() > 11) return std::nullopt;
  size_t at = text[0] == '-' ? 1 : 0;
  if (at == text.size()) return std::nullopt;
  int64_t value = 0;
  for (; at < text.size(); ++at) {
    if (text[at] < '0' || text[at] > '9') return std::nullopt;
    value = value * 10 + (text[at] - '0');
  }
  if (text[0] == '-') value = -value;
  if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(value);
}

}  // namespace

// What the tracks call; holds the manager weakly so a track that outlives
// it reports into nothing.
class VideoStreamManager::ObserverPart : public IVideoTrackObserver {
 public:
  explicit ObserverPart(std::weak_ptr<VideoStreamManager> manager) : manager_(std::move(manager)) {}
  void onLocalVideoStateChanged(int32_t track_id, int32_t state, int32_t error,
                                int32_t time_ms) override {
    if (auto m = manager_.lock()) m->onLocalVideoStateChanged(track_id, state, error, time_ms);
  }
  void onRemoteVideoStateChanged(uid_t uid, int32_t state, int32_t reason,
                                 int32_t time_ms) override {
    if (auto m = manager_.lock()) m->onRemoteVideoStateChanged(uid, state, reason, time_ms);
  }
  void onFirstVideoFrameRendered(uid_t uid, int32_t width, int32_t height,
                                 int32_t time_ms) override {
    if (auto m = manager_.lock()) m->onFirstVideoFrameRendered(uid, width, height, time_ms);
  }
  void onFirstVideoFrameDecoded(uid_t uid, int32_t width, int32_t height,
                                int32_t time_ms) override {
    if (auto m = manager_.lock()) m->onFirstVideoFrameDecoded(uid, width, height, time_ms);
  }

 private:
  std::weak_ptr<VideoStreamManager> manager_;
};

void VideoStreamManager::LayeredInt::set(int layer, int32_t value) {
  layers[layer] = value;
  for (int i = 6; i >= 0; --i) {
    if (layers[i]) effective = *layers[i];
  }
}

std::shared_ptr<VideoStreamManager> VideoStreamManager::create(VideoStreamManagerConfig config) {
  std::shared_ptr<VideoStreamManager> manager(new VideoStreamManager(std::move(config)));
  manager->observer_ = std::make_shared<ObserverPart>(manager);
  manager->runOnMajor([&manager] {
    manager->initialise();
    return 0;
  });
  return manager;
}

VideoStreamManager::VideoStreamManager(VideoStreamManagerConfig config)
    : config_(std::move(config)),
      connection_(config_.connection),
      notifier_(config_.notifier),
      metadata_observers_(commons::ObserverManager<IMetadataObserver>::create()) {}

void VideoStreamManager::initialise() {
  // Connection ids repeat across services; the serial keeps each
  // connection's pair its own.
  static std::atomic<uint32_t> serial{0};
  const int32_t id = connection_ != nullptr ? connection_->connectionId() : 0;
  worker_key_ = "Conn" + std::to_string(id) + "." + std::to_string(++serial);
  control_remote_track_ = qovix_refptr<RemoteVideoTrackCtrlPacketImpl>(
      new ::rtc::RefCountedObject<RemoteVideoTrackCtrlPacketImpl>());
  if (config_.makeNetworkSink) sink_ = config_.makeNetworkSink();
  if (sink_) sink_->start();
  delay_max_.set(4, -1);
  delay_min_.set(4, -1);
  // Streams an earlier manager of the connection held lead to its tracks.
  releasePortUsers();
  if (config_.receivePort != nullptr)
    config_.receivePort->setVideoSynchronizer(config_.synchronizer);
  decideHardwareDecoding();
  // A new remote configuration may change the decision.
  if (connection_ != nullptr) {
    std::weak_ptr<VideoStreamManager> weak = weak_from_this();
    config_observer_ = connection_->registerConfigObserver([weak] {
      if (std::shared_ptr<VideoStreamManager> manager = weak.lock()) {
        manager->decideHardwareDecoding();
      }
    });
  }
}

VideoStreamManager::~VideoStreamManager() {
  // Every track lets go of the nodes before they go.
  runOnMajor([this] {
    if (connection_ != nullptr && config_observer_ != 0) {
      connection_->unregisterConfigObserver(config_observer_);
    }
    call_subscriber_.disconnectAllSignals();
    detachAll();
    if (config_.receivePort != nullptr) config_.receivePort->setVideoSynchronizer(nullptr);
    // Tracks attached to the sink by others let go of it too.
    if (sink_) sink_->goAway();
    if (sink_) sink_->stop();
    sink_.reset();
    control_remote_track_ = nullptr;
    first_decoded_timers_.clear();
    return 0;
  });
}

int VideoStreamManager::runOnMajor(const std::function<int()>& task) {
  std::shared_ptr<commons::BaseWorker> worker = commons::majorWorker();
  if (!worker) return task();
  commons::SyncCallResult result = worker->syncCall(QOVIX_FROM_HERE, task);
  return result.ran() ? result.value : -1;
}

int64_t VideoStreamManager::now() const {
  return config_.clock ? static_cast<int64_t>(config_.clock())
                       : static_cast<int64_t>(commons::tickMs());
}

int32_t VideoStreamManager::elapsedOf(int64_t time_ms) {
  const int64_t start = connection_ != nullptr ? connection_->callStartMs() : 0;
  const int32_t elapsed = low32(time_ms) - low32(start);
  return std::max(elapsed, 0);
}

uint32_t VideoStreamManager::randomNonZero() {
  uint32_t value = 0;
  while (value == 0) {
    if (config_.random) {
      value = config_.random();
      if (value == 0) value = 1;
    } else {
      std::random_device device;
      value = device();
    }
  }
  return value;
}

std::string VideoStreamManager::workerKey() const { return worker_key_; }

int32_t VideoStreamManager::trackIdOf(ILocalVideoTrack* track) const {
  auto* local = dynamic_cast<LocalVideoTrackImpl*>(track);
  if (local != nullptr) return local->trackId();
  // Tracks without an id of their own (the packet tracks) are keyed by a
  // value that no counted track id reaches.
  return -static_cast<int32_t>(reinterpret_cast<uintptr_t>(track) & 0x3fffffff) - 1;
}

// ---- Publishing ----

LocalVideoAttachRecord VideoStreamManager::localAttachRecord() {
  LocalVideoAttachRecord record;
  record.sink = sink_;
  record.engineCall = engine_call_;
  if (connection_ == nullptr) return record;
  record.localUid = connection_->localUid();
  record.connectionId = connection_->connectionId();
  record.callContext = connection_->callContext();
  record.connectionProfile = connection_->connectionProfile();
  record.rsfecMinLevel = connection_->rsfecMinLevel();
  record.callParameterFlag = connection_->callParameterFlag();
  record.connectionFlag = record.connectionProfile != 3 && connection_->connectionFlag();
  return record;
}

int VideoStreamManager::publishVideo(const qovix_refptr<ILocalVideoTrack>& track) {
  if (!track) {
    commons::log(commons::kLogError, "%s: publish video fail, invalid parameter", kTag);
    return errorResult(kErrInvalidArgument);
  }
  if (role_.load() == 2) {
    commons::log(commons::kLogError, "%s: publish video fail, audience can not publish anything",
                 kTag);
    return errorResult(kErrInvalidState);
  }
  qovix_refptr<ILocalVideoTrack> held = track;
  return runOnMajor([this, &held] { return publishStep(held, false); });
}

void VideoStreamManager::dropLocalTrack(const qovix_refptr<ILocalVideoTrack>& track) {
  local_stats_.erase(trackIdOf(track.get()));
  if (connection_ != nullptr) connection_->detachLocalTrack(track.get(), 0);
  if (auto* control = dynamic_cast<LocalVideoTrackControlPacketImpl*>(track.get())) {
    control->detach();
  }
  if (auto* packets = dynamic_cast<LocalVideoTrackPacketImpl*>(track.get())) packets->detach();
  if (auto* local = dynamic_cast<LocalVideoTrackImpl*>(track.get())) {
    // Its state 0 still reaches the application before the observer goes.
    if (local->isAttached()) local->detach(sink_.get(), kVideoDetachUnpublished);
    local->unregisterTrackObserver(observer_.get());
  }
}

int VideoStreamManager::publishStep(const qovix_refptr<ILocalVideoTrack>& track, bool control) {
  if (!control && !published_.empty()) {
    commons::log(commons::kLogFatal, "%s: only one video track can be published.", kTag);
    return errorResult(kErrFailed);
  }
  commons::log(commons::kLogInfo, "%s: Publish local video track %p", kTag,
               static_cast<void*>(track.get()));
  const int32_t id = trackIdOf(track.get());
  auto existing = published_.find(id);
  if (existing != published_.end()) {
    qovix_refptr<ILocalVideoTrack> old = existing->second;
    dropLocalTrack(old);
    published_.erase(existing);
    if (control_track_ == old) control_track_ = nullptr;
  }
  const LocalVideoAttachRecord record = localAttachRecord();
  // The answers are logged by the track and the connection: a track that
  // could not attach stays published, as the application asked.
  if (auto* local = dynamic_cast<LocalVideoTrackImpl*>(track.get())) local->attach(record);
  if (auto* packets = dynamic_cast<LocalVideoTrackControlPacketImpl*>(track.get())) {
    packets->attach(sink_.get());
  }
  // The connection builds send pipelines of encoded video; the control and
  // media packet tracks send straight through the sink.
  auto* media_packets = dynamic_cast<LocalVideoTrackPacketImpl*>(track.get());
  if (media_packets != nullptr) media_packets->attach(sink_.get());
  if (connection_ != nullptr && !control && media_packets == nullptr) {
    connection_->attachLocalTrack(track.get(), record);
  }
  if (control) {
    control_track_ = track;
    return 0;
  }
  if (auto* local = dynamic_cast<LocalVideoTrackImpl*>(track.get())) {
    local->registerTrackObserver(observer_);
  }
  if (connection_ != nullptr) connection_->muteLocalVideo(false);
  published_.emplace(id, track);
  return 0;
}

int VideoStreamManager::unpublishVideo(const qovix_refptr<ILocalVideoTrack>& track) {
  if (!track) {
    commons::log(commons::kLogError, "%s: unpublish video fail, invalid parameter", kTag);
    return errorResult(kErrInvalidArgument);
  }
  qovix_refptr<ILocalVideoTrack> held = track;
  return runOnMajor([this, &held] {
    commons::log(commons::kLogInfo, "%s: Unpublish local video track %p", kTag,
                 static_cast<void*>(held.get()));
    if (connection_ != nullptr) connection_->muteLocalVideo(true);
    dropLocalTrack(held);
    auto it = published_.find(trackIdOf(held.get()));
    if (it != published_.end() && it->second == held) {
      published_.erase(it);
    } else if (control_track_ == held) {
      control_track_ = nullptr;
    }
    return 0;
  });
}

int VideoStreamManager::attachToMediaEngine(std::weak_ptr<IVideoStreamBuilder> call) {
  return runOnMajor([this, &call] {
    if (source_) return 0;
    engine_call_ = call;
    if (config_.makeNetworkSource) source_ = config_.makeNetworkSource(call);
    if (source_) source_->start();
    return 0;
  });
}

void VideoStreamManager::publishControlPacketTrack() {
  runOnMajor([this] {
    stopTracks();
    qovix_refptr<ILocalVideoTrack> track =
        config_.makeControlPacketTrack
            ? config_.makeControlPacketTrack(control_sender_)
            : qovix_refptr<ILocalVideoTrack>(
                  LocalVideoTrackControlPacketImpl::create(control_sender_));
    if (track) publishStep(track, true);
    if (control_remote_track_) {
      control_remote_track_->attach({source_, sink_, engine_call_, false, 0}, 4);
    }
    return 0;
  });
}

void VideoStreamManager::stopTracks() {
  runOnMajor([this] {
    std::vector<uint32_t> uids;
    for (const auto& entry : remote_) uids.push_back(entry.first);
    for (uint32_t uid : uids) removeRemoteTracks(uid, kReasonStopped);
    if (control_remote_track_) control_remote_track_->detach({source_, sink_, 0}, kReasonStopped);
    if (control_track_) {
      qovix_refptr<ILocalVideoTrack> track = control_track_;
      dropLocalTrack(track);
      auto it = published_.find(trackIdOf(track.get()));
      if (it != published_.end() && it->second == track) published_.erase(it);
      control_track_ = nullptr;
    }
    return 0;
  });
}

int VideoStreamManager::detachAll() {
  return runOnMajor([this] {
    while (!published_.empty()) {
      qovix_refptr<ILocalVideoTrack> track = published_.begin()->second;
      dropLocalTrack(track);
      if (control_track_ == track) control_track_ = nullptr;
      published_.erase(published_.begin());
    }
    stopTracks();
    releasePortUsers();
    if (source_) {
      source_->stop();
      source_.reset();
    }
    return 0;
  });
}

int VideoStreamManager::getTrackCount() {
  return runOnMajor(
      [this] { return static_cast<int>(remote_.size()) + static_cast<int>(published_.size()); });
}

int VideoStreamManager::getPublishedStreamCount() {
  return runOnMajor([this] {
    if (published_.size() > 1) {
      commons::log(commons::kLogFatal,
                   "%s: published video track count[%d] is abnormal: expected <= 1.", kTag,
                   static_cast<int>(published_.size()));
      return errorResult(kErrFailed);
    }
    if (published_.empty()) return 0;
    auto* local = dynamic_cast<LocalVideoTrackImpl*>(published_.begin()->second.get());
    return local != nullptr ? local->getStreamCount() : 1;
  });
}

int64_t VideoStreamManager::getLocalPublishTime() {
  int64_t out = 0;
  runOnMajor([this, &out] {
    out = local_publish_time_;
    return 0;
  });
  return out;
}

void VideoStreamManager::setPrerendererSmoothingOff(bool off) {
  runOnMajor([this, off] {
    prerenderer_smoothing_off_ = off;
    return 0;
  });
}

void VideoStreamManager::setTransportPacketObserver(
    std::function<void(const ReceivedVideoPacket&)> observer) {
  runOnMajor([this, &observer] {
    packet_observer_ = std::move(observer);
    // While it is set every packet takes the full road, where it sees them.
    releasePortUsers();
    return 0;
  });
}

int VideoStreamManager::registerMediaControlPacketReceiver(IMediaControlPacketReceiver* receiver) {
  return runOnMajor([this, receiver] {
    return control_remote_track_ ? control_remote_track_->registerControlPacketReceiver(receiver)
                                 : errorResult(kErrInvalidState);
  });
}

int VideoStreamManager::unregisterMediaControlPacketReceiver(
    IMediaControlPacketReceiver* receiver) {
  return runOnMajor([this, receiver] {
    return control_remote_track_ ? control_remote_track_->unregisterControlPacketReceiver(receiver)
                                 : errorResult(kErrInvalidState);
  });
}

IMediaControlPacketSender* VideoStreamManager::getMediaControlPacketSender() {
  return control_sender_.get();
}

void VideoStreamManager::applyKeyFrameInterval(int32_t seconds) {
  runOnMajor([this, seconds] {
    if (key_frame_interval_applied_) return 0;
    for (const auto& entry : published_) {
      std::vector<VideoOptions> options;
      if (entry.second->getVideoOptions(&options) != 0 || options.empty()) continue;
      VideoOptions first = options.front();
      const int64_t rate = first.frame_rate ? static_cast<int64_t>(*first.frame_rate) : 15;
      // Computed wide and clamped: a huge frame rate must not wrap.
      const int64_t interval = std::min<int64_t>(rate * seconds, INT32_MAX);
      first.key_frame_interval = static_cast<decltype(first.key_frame_interval)::value_type>(
          std::max<int64_t>(interval, 0));
      entry.second->setVideoOptions(first, 2);
      key_frame_interval_applied_ = true;
    }
    return 0;
  });
}

void VideoStreamManager::applyEncoderTargetBitrate(int32_t kbps) {
  if (kbps <= 0) return;
  runOnMajor([this, kbps] {
    VideoOptions options;
    const int32_t bps = static_cast<int32_t>(std::min<int64_t>(int64_t{kbps} * 1000, INT32_MAX));
    options.target_bitrate = bps;
    options.max_bitrate = bps;
    for (const auto& entry : published_)
      entry.second->setVideoOptions(options, kEncoderTargetLayer);
    return 0;
  });
}

// ---- Receiving ----

int VideoStreamManager::parseVideoPacket(const ReceivedVideoPacket& packet, VideoPacketInfo* info) {
  const int parsed = parseVideoPacketHeader(packet, info);
  if (parsed == kVideoPacketShort) return errorResult(kErrFailed);
  if (parsed == kVideoPacketInvalid) {
    if (invalid_packet_log_.allow()) {
      commons::log(commons::kLogError, "%s %s drop an invalid packet", kPacketTag,
                   "parseVideoPacket");
    }
    return errorResult(kErrFailed);
  }
  if (parsed == kVideoPacketRefusedType) {
    if (refused_type_log_.allow()) {
      commons::log(commons::kLogError, "%s %s drop the packet with payload type: %d", kPacketTag,
                   "parseVideoPacket", static_cast<int>(info->payloadType));
    }
    return errorResult(kErrFailed);
  }
  info->userId = connection_ != nullptr ? connection_->userIdOf(packet.uid) : std::string();
  return 0;
}

int VideoStreamManager::onVideoPacket(const ReceivedVideoPacket& packet) {
  return runOnMajor([this, &packet] {
    if (packet_observer_) packet_observer_(packet);
    VideoPacketInfo info;
    if (parseVideoPacket(packet, &info) != 0) return errorResult(kErrFailed);
    if (createNewVideoTrackIfNeeded(packet, info) != 0) return errorResult(kErrFailed);
    if (!source_) return errorResult(kErrFailed);
    ReceivedPacketInfo delivery = receivedPacketInfoOf(
        packet, syncGroupOf(packet.uid), deliveredPlayoutDelayMin(info.uid), delay_max_.effective);
    if (connection_ != nullptr && connection_->syncEnabled()) {
      connection_->onSyncPacket(packet.uid, packet.syncStamp, packet.payload);
    }
    if (config_.synchronizer) {
      config_.synchronizer->onVideoPacket(packet.uid, static_cast<uint64_t>(packet.syncStamp),
                                          reinterpret_cast<const uint8_t*>(packet.payload.data()),
                                          packet.payload.size());
    }
    source_->deliverRtpPacket(packet.payload, deliveryKindOf(packet.kind), &delivery);
    return 0;
  });
}

void VideoStreamManager::holdInReceivePort(const ReceivedVideoPacket& packet) {
  runOnMajor([this, &packet] {
    MediaReceivePort* port = config_.receivePort;
    // What the port does not do for a packet: show it to the packet
    // observer, hand it to the connection's sync, or check a blocked SSRC.
    if (port == nullptr || port->hasVideoStream(packet.uid) || packet_observer_ || !source_ ||
        blocked_.count(packet.uid) != 0 || (connection_ != nullptr && connection_->syncEnabled())) {
      return 0;
    }
    VideoPacketInfo info;
    if (parseVideoPacketHeader(packet, &info) != kVideoPacketOk) return 0;
    auto user = remote_.find(info.uid);
    if (user == remote_.end()) return 0;
    auto it = user->second.find(info.ssrc);
    if (it == user->second.end() || !it->second) return 0;
    // The track the packet was delivered by, not one it made way for: the
    // port's packets come by the same road, so carry the same stream type.
    VideoTrackInfo track_info;
    it->second->getTrackInfo(track_info);
    const uint8_t track_type = track_payload_types_[it->second.get()];
    if (track_info.streamType != info.streamType ||
        !payloadTypesAgree(info.payloadType, track_type)) {
      return 0;
    }
    VideoReceiveStream stream;
    stream.ssrc = info.ssrc;
    stream.payloadType = track_type;
    stream.syncGroup = syncGroupOf(info.uid);
    stream.playoutMinMs = deliveredPlayoutDelayMin(info.uid);
    stream.playoutMaxMs = delay_max_.effective;
    stream.delivery = source_;
    port->setVideoStream(info.uid, std::move(stream));
    return 0;
  });
}

void VideoStreamManager::releasePortUser(uint32_t uid) {
  if (config_.receivePort != nullptr) config_.receivePort->removeVideoUser(uid);
}

void VideoStreamManager::releasePortUsers() {
  if (config_.receivePort != nullptr) config_.receivePort->removeAllVideo();
}

bool VideoStreamManager::ssrcBlocked(uint32_t uid, uint32_t ssrc) {
  auto entry = blocked_.find(uid);
  if (entry == blocked_.end()) return false;
  BlockedSsrcs& blocked = entry->second;
  auto it = blocked.expiry.find(ssrc);
  if (it != blocked.expiry.end() && it->second > now()) return blocked.flag;
  if (it != blocked.expiry.end()) blocked.expiry.erase(it);
  // Drop whatever else has expired too, so the table only shrinks here.
  for (auto e = blocked.expiry.begin(); e != blocked.expiry.end();) {
    e = e->second <= now() ? blocked.expiry.erase(e) : std::next(e);
  }
  blocked.flag = true;
  if (blocked.expiry.empty()) blocked_.erase(entry);
  return false;
}

void VideoStreamManager::blockSsrc(uint32_t uid, uint32_t ssrc) {
  BlockedSsrcs& blocked = blocked_[uid];
  blocked.flag = false;
  releasePortUser(uid);
  if (blocked.expiry.count(ssrc) == 0 && blocked.expiry.size() >= kMaxBlockedSsrcsPerUser) {
    auto first = std::min_element(blocked.expiry.begin(), blocked.expiry.end(),
                                  [](const auto& a, const auto& b) { return a.second < b.second; });
    blocked.expiry.erase(first);
  }
  blocked.expiry[ssrc] = now() + kSsrcBlockMs;
}

size_t VideoStreamManager::blockedSsrcCount(uint32_t uid) {
  size_t count = 0;
  runOnMajor([this, uid, &count] {
    auto it = blocked_.find(uid);
    count = it == blocked_.end() ? 0 : it->second.expiry.size();
    return 0;
  });
  return count;
}

int VideoStreamManager::createNewVideoTrackIfNeeded(const ReceivedVideoPacket& packet,
                                                    const VideoPacketInfo& info) {
  if (ssrcBlocked(info.uid, info.ssrc)) {
    if (invalid_packet_log_.allow()) {
      commons::log(commons::kLogInfo, "Invalid ssrc, uid: %u, ssrc: %u.", info.uid, info.ssrc);
    }
    return errorResult(kErrFailed);
  }
  auto user = remote_.find(info.uid);
  if (user != remote_.end()) {
    auto it = user->second.find(info.ssrc);
    if (it != user->second.end() && it->second) {
      VideoTrackInfo track_info;
      it->second->getTrackInfo(track_info);
      uint8_t track_type = 0;
      // The track's payload type is its configured one.
      track_type = track_payload_types_[it->second.get()];
      if (track_info.streamType == info.streamType &&
          payloadTypesAgree(info.payloadType, track_type)) {
        return 0;
      }
    }
  }
  if (isRedundancyPayloadType(info.payloadType)) {
    commons::log(commons::kLogInfo, "%s %s do not subscribe on a fec payload %d", kPacketTag,
                 "createNewVideoTrackIfNeeded", static_cast<int>(info.payloadType));
    return 0;
  }
  const uint32_t uid = connection_ != nullptr ? connection_->uidOfUserAccount(info.userId) : 0;
  if (uid == 0) {
    commons::log(commons::kLogWarning, "%s: uid not found for user account:%s", kTag,
                 info.userId.c_str());
    return errorResult(kErrFailed);
  }
  (void)packet;
  startFirstDecodedTimer(uid);
  const bool encoded_only = connection_->encodedFrameOnly(uid);
  if (!createRemoteTrack(uid, info, encoded_only)) {
    if (create_failed_log_.allow()) {
      commons::log(commons::kLogError, "%s: can not create remote track for uid %u", kTag, uid);
    }
    return 0;
  }
  return 0;
}

bool VideoStreamManager::createRemoteTrack(uint32_t uid, const VideoPacketInfo& info,
                                           bool encoded_only) {
  if (remote_.count(uid) != 0) removeRemoteTracks(uid, kReasonStopped);
  decideHardwareDecoding();
  RemoteVideoTrackConfig config;
  config.info.ownerUid = info.uid;
  config.info.trackId = static_cast<int>(info.trackId);
  config.info.connectionId = connection_->connectionId();
  config.info.streamType = info.streamType;
  config.info.codecType = info.codecType;
  config.info.encodedFrameOnly = encoded_only;
  config.localSsrc = randomNonZero();
  config.ssrc = info.ssrc;
  config.payloadType = info.payloadType;
  config.genericFormat = info.genericFormat ? 1 : 0;
  config.syncGroup = syncGroupOf(info.uid);
  config.connectionValue = connection_->connectionProfile();
  config.videoOptions = video_options_.effective();
  config.decoderFlag1 = prerenderer_smoothing_off_ ? 1 : 0;
  config.decoderFlag2 = info.flag6 ? 1 : 0;
  config.workerKey = workerKey();
  config.synchronizer = config_.synchronizer;
  qovix_refptr<RemoteVideoTrackImpl> track;
  if (config_.makeRemoteTrack) {
    track = config_.makeRemoteTrack(config, encoded_only);
  } else if (encoded_only) {
    track = qovix_refptr<RemoteVideoTrackImpl>(
        new ::rtc::RefCountedObject<RemoteVideoTrackImageImpl>(config));
  } else {
    track = qovix_refptr<RemoteVideoTrackImpl>(
        new ::rtc::RefCountedObject<RemoteVideoTrackImpl>(config));
  }
  if (!track) return false;
  remote_[uid][info.ssrc] = track;
  track_payload_types_[track.get()] = info.payloadType;
  track->registerTrackObserver(observer_);
  commons::log(commons::kLogInfo, "%s: of uid %d ssrc %d track %p is created.", kTag,
               static_cast<int>(uid), static_cast<int>(info.ssrc), static_cast<void*>(track.get()));
  if (metadata_observers_->size() > 0) {
    qovix_refptr<VideoFrameMetadataObserver> metadata = VideoFrameMetadataObserver::create(
        metadata_observers_, info.uid, static_cast<uint64_t>(config.info.connectionId),
        static_cast<uint64_t>(info.codecType));
    metadata->setEnabled(true);
    track->addVideoFilter(metadata, POSITION_POST_CAPTURER);
  }
  const int32_t reason = connection_->peerState(info.userId) == 1 ? 4 : 6;
  RemoteVideoTrackAttachInfo attach{source_, sink_, engine_call_, config_.registerPacketObserver,
                                    connection_->callContext()};
  if (!track->attach(attach, reason)) {
    removeRemoteTrack(uid, info.ssrc, 0);
    return false;
  }
  VideoTrackInfo track_info;
  track->getTrackInfo(track_info);
  const std::string user_id = info.userId;
  qovix_refptr<IRemoteVideoTrack> handed = track;
  post([user_id, track_info, handed](ILocalUserObserver* o) {
    o->onUserVideoTrackSubscribed(user_id.c_str(), track_info, handed);
  });
  return true;
}

int VideoStreamManager::removeRemoteTracks(uint32_t uid, int32_t reason) {
  return runOnMajor([this, uid, reason] {
    auto user = remote_.find(uid);
    if (user == remote_.end()) return 0;
    std::vector<uint32_t> ssrcs;
    for (const auto& entry : user->second) ssrcs.push_back(entry.first);
    for (uint32_t ssrc : ssrcs) removeRemoteTrack(uid, ssrc, reason);
    return 0;
  });
}

int VideoStreamManager::removeRemoteTrack(uint32_t uid, uint32_t ssrc, int32_t reason) {
  auto user = remote_.find(uid);
  if (user == remote_.end()) return 0;
  auto it = user->second.find(ssrc);
  if (it == user->second.end()) return 0;
  qovix_refptr<RemoteVideoTrackImpl> track = it->second;
  if (!track) return errorResult(kErrInvalidArgument);
  track->detach({source_, sink_, 0}, reason);
  user->second.erase(it);
  commons::log(commons::kLogInfo, "%s: remove track of uid %u, ssrc %u.", kTag, uid, ssrc);
  if (user->second.empty()) {
    remote_.erase(user);
    // The next track's first picture shows at once again.
    role_delay_users_.erase(uid);
  }
  track->unregisterTrackObserver(observer_.get());
  track_payload_types_.erase(track.get());
  releasePortUser(uid);
  if (reason == kReasonRemoteMuted) blockSsrc(uid, ssrc);
  return 0;
}

qovix_refptr<RemoteVideoTrackImpl> VideoStreamManager::remoteTrack(uint32_t uid, uint32_t ssrc) {
  qovix_refptr<RemoteVideoTrackImpl> out;
  runOnMajor([&] {
    auto user = remote_.find(uid);
    if (user == remote_.end()) return 0;
    auto it = user->second.find(ssrc);
    if (it != user->second.end()) out = it->second;
    return 0;
  });
  return out;
}

std::vector<qovix_refptr<RemoteVideoTrackImpl>> VideoStreamManager::remoteTracks() {
  std::vector<qovix_refptr<RemoteVideoTrackImpl>> out;
  runOnMajor([&] {
    for (const auto& user : remote_) {
      for (const auto& entry : user.second) {
        if (entry.second) out.push_back(entry.second);
      }
    }
    return 0;
  });
  return out;
}

void VideoStreamManager::collectStatistics(bool report) {
  std::vector<qovix_refptr<ILocalVideoTrack>> local;
  runOnMajor([&] {
    for (const auto& entry : published_) {
      if (entry.second) local.push_back(entry.second);
    }
    return 0;
  });
  for (const qovix_refptr<ILocalVideoTrack>& track : local) {
    LocalVideoTrackStats stats;
    if (!track->getStatistics(stats)) continue;
    // Kept only while the track is still the one published under its id:
    // one unpublished meanwhile leaves nothing behind.
    runOnMajor([&] {
      const int32_t id = trackIdOf(track.get());
      auto it = published_.find(id);
      if (it != published_.end() && it->second == track) local_stats_[id] = stats;
      return 0;
    });
    if (!report) continue;
    post([track, stats](ILocalUserObserver* o) { o->onLocalVideoTrackStatistics(track, stats); });
  }
  std::unordered_map<const RemoteVideoTrackImpl*, RemoteVideoTrackStats> remote_stats;
  for (const qovix_refptr<RemoteVideoTrackImpl>& track : remoteTracks()) {
    RemoteVideoTrackStats stats;
    const bool answered = track->getStatistics(stats);
    // What the track gave is its last statistics, even when incomplete.
    remote_stats[track.get()] = stats;
    if (!answered || !report) continue;
    qovix_refptr<IRemoteVideoTrack> handed = track;
    post(
        [handed, stats](ILocalUserObserver* o) { o->onRemoteVideoTrackStatistics(handed, stats); });
  }
  runOnMajor([&] {
    remote_stats_ = std::move(remote_stats);
    return 0;
  });
}

void VideoStreamManager::reportVideoStatus() {
  runOnMajor([this] {
    VideoStatusRecord status;
    if (!published_.empty()) {
      if (auto* local = dynamic_cast<LocalVideoTrackImpl*>(published_.begin()->second.get())) {
        status.localWidth = local->getConfiguredWidth();
        status.localHeight = local->getConfiguredHeight();
        status.localEnabled = local->isEnabled();
      }
    }
    for (const auto& user : remote_) {
      const RemoteVideoTrackStats* fastest = nullptr;
      for (const auto& entry : user.second) {
        auto it = remote_stats_.find(entry.second.get());
        if (it == remote_stats_.end()) continue;
        // The later one wins a tie.
        if (fastest == nullptr || it->second.values[RemoteVideoTrackStats::kReceivedBitrate] >=
                                      fastest->values[RemoteVideoTrackStats::kReceivedBitrate]) {
          fastest = &it->second;
        }
      }
      if (fastest == nullptr) continue;
      using S = RemoteVideoTrackStats;
      VideoStatusRecord::Remote& remote =
          status.remote[static_cast<uint32_t>(fastest->values[S::kUid])];
      remote.width = static_cast<int16_t>(fastest->values[S::kWidth]);
      remote.height = static_cast<int16_t>(fastest->values[S::kHeight]);
      remote.decoderOutputFrameRate =
          static_cast<int16_t>(fastest->values[S::kDecoderOutputFrameRate]);
    }
    video_status_ = status;
    if (connection_ != nullptr) connection_->reportVideoStatus(video_status_);
    return 0;
  });
}

void VideoStreamManager::requestLowStreamUsers() {
  runOnMajor([this] {
    if (connection_ == nullptr) return 0;
    for (const auto& user : remote_) {
      for (const auto& entry : user.second) {
        VideoTrackInfo info;
        if (!entry.second || !entry.second->getTrackInfo(info) || info.streamType != 1) continue;
        bool enabled = false;
        if (!connection_->peerLocalVideoEnabled(user.first, &enabled) || enabled) continue;
        connection_->requestUserStream(connection_->userIdOf(user.first));
      }
    }
    return 0;
  });
}

void VideoStreamManager::getVideoStatus(VideoStatusRecord* out) {
  if (out == nullptr) return;
  runOnMajor([this, out] {
    *out = video_status_;
    return 0;
  });
}

std::unordered_map<uint32_t, RemoteVideoTrackExtendedStats>
VideoStreamManager::getRemoteVideoStatistics() {
  std::vector<std::pair<uint32_t, qovix_refptr<RemoteVideoTrackImpl>>> firsts;
  runOnMajor([&] {
    for (const auto& user : remote_) {
      if (!user.second.empty() && user.second.begin()->second) {
        firsts.emplace_back(user.first, user.second.begin()->second);
      }
    }
    return 0;
  });
  std::unordered_map<uint32_t, RemoteVideoTrackExtendedStats> out;
  for (const auto& entry : firsts) entry.second->getExtendedStatistics(out[entry.first]);
  return out;
}

VideoStreamStatistics VideoStreamManager::getVideoStreamStatistics() {
  VideoStreamStatistics out;
  runOnMajor([&] {
    if (published_.empty()) return 0;
    auto it = local_stats_.find(published_.begin()->first);
    if (it == local_stats_.end()) return 0;
    const LocalVideoTrackStats& stats = it->second;
    // The sent rate is every stream's total in bit/s.
    out.sentBitrateKbps = stats.entryValueHSum / 1000;
    out.sentFrameRate = stats.majorValueC;
    out.encodedWidth = stats.encodedWidth;
    out.encodedHeight = stats.encodedHeight;
    return 0;
  });
  return out;
}

void VideoStreamManager::registerMetadataObserver(IMetadataObserver* observer) {
  if (observer != nullptr) metadata_observers_->addObserver(observer);
}

int VideoStreamManager::unregisterMetadataObserver(IMetadataObserver* observer) {
  return observer != nullptr ? metadata_observers_->removeObserver(observer) : 0;
}

void VideoStreamManager::deliverRtcp(const std::string& bytes, bool feedback) {
  if (source_) source_->deliverRtcpPacket(bytes, feedback);
}

int VideoStreamManager::onVideoRtcpPacket(int32_t kind, const std::string& bytes) {
  return runOnMajor([this, kind, &bytes] {
    if (kind == 0) {
      deliverRtcp(bytes, false);
      return 0;
    }
    if (connection_ != nullptr && connection_->connectionProfile() != 0) return 0;
    for (const std::string& part : rebuildCompoundRtcp(bytes, kMaxRtcpLength)) {
      deliverRtcp(part, false);
    }
    return 0;
  });
}

int VideoStreamManager::onVideoRtcpFeedback(const std::string& bytes) {
  return runOnMajor([this, &bytes] {
    deliverRtcp(bytes, true);
    return 0;
  });
}

void VideoStreamManager::handleIntraRequest(uint32_t uid, int32_t type) {
  const int64_t t = now();
  if (type == 1 && intra_request_seen_ && t - last_intra_request_ms_ < kIntraRequestIntervalMs) {
    return;
  }
  intra_request_seen_ = true;
  last_intra_request_ms_ = t;
  std::vector<uint32_t> ssrcs;
  for (const auto& entry : published_) {
    if (connection_ == nullptr) break;
    for (uint32_t ssrc : connection_->localTrackSsrcs(entry.second.get())) {
      if (ssrc != 0) ssrcs.push_back(ssrc);
    }
  }
  commons::log(commons::kLogInfo, "received intra request from %u.", uid);
  post([](ILocalUserObserver* o) { o->onIntraRequestReceived(); });
  const uint32_t sender = randomNonZero();
  for (uint32_t ssrc : ssrcs) deliverRtcp(buildPictureLossIndication(sender, ssrc), false);
}

void VideoStreamManager::onLinkRejoined() {
  runOnMajor([this] {
    // Whatever went out or came in through the lost link is gone: each
    // published stream starts the new link with a key frame (its own, so
    // the receivers' requests keep their pace), each remote one drops what
    // it held and waits for its sender's.
    commons::log(commons::kLogInfo, "%s: link rejoined, restarting video from key frames", kTag);
    for (const auto& entry : published_) {
      if (auto* local = dynamic_cast<LocalVideoTrackImpl*>(entry.second.get())) {
        local->sendKeyFrame();
      }
    }
    for (const auto& user : remote_) {
      for (const auto& entry : user.second) {
        if (entry.second) entry.second->restartFromKeyFrame();
      }
    }
    return 0;
  });
}

void VideoStreamManager::requestLocalKeyFrame(uint32_t uid) {
  runOnMajor([this, uid] {
    handleIntraRequest(uid, 1);
    return 0;
  });
}

int VideoStreamManager::onVideoReportPacket(uint32_t uid, int32_t type, const std::string& bytes) {
  return runOnMajor([this, uid, type, &bytes] {
    switch (type) {
      case 1:
      case 3:
        handleIntraRequest(uid, type);
        break;
      case 4: {
        if (engine_call_.expired() || connection_ == nullptr) break;
        MediaFeedbackReport report;
        if (readMediaFeedbackReport(bytes, &report) != 0) {
          if (report_log_.allow()) {
            commons::log(commons::kLogWarning,
                         "%s: drop a media feedback report of %u bytes from %u", kTag,
                         static_cast<unsigned>(bytes.size()), uid);
          }
          break;
        }
        for (const auto& entry : published_) {
          std::vector<uint32_t> ssrcs = connection_->localTrackSsrcs(entry.second.get());
          if (ssrcs.empty() || ssrcs[0] == 0) continue;
          connection_->deliverSenderFeedback(ssrcs[0], uid, report.value, report.data);
        }
        break;
      }
      case 100:
      case 101:
      case 102:
        deliverRtcp(bytes, false);
        break;
      case 200:
        deliverRtcp(bytes, true);
        break;
      default:
        break;
    }
    return 0;
  });
}

void VideoStreamManager::forwardVideoFeedback(uint32_t uid, const VideoFeedbackReport& report) {
  runOnMajor([this, uid, &report] {
    if (source_ == nullptr || engine_call_.expired() || connection_ == nullptr) return 0;
    for (const auto& entry : published_) {
      const std::vector<uint32_t> ssrcs = connection_->localTrackSsrcs(entry.second.get());
      if (ssrcs.empty() || ssrcs[0] == 0) continue;
      connection_->applySenderRate(ssrcs[0], uid, bandwidthFeedbackOf(report));
      break;
    }
    return 0;
  });
}

int VideoStreamManager::subscribeAllVideo(int32_t stream_type) {
  return runOnMajor([this, stream_type] {
    commons::log(commons::kLogInfo, "%s: %s (%d)", kTag, "subscribeAllVideo", stream_type);
    if (connection_ != nullptr) connection_->setRemoteDefaultVideoStreamType(stream_type);
    return 0;
  });
}

int VideoStreamManager::unsubscribeVideo(const char* user_id) {
  if (user_id == nullptr) return errorResult(kErrInvalidArgument);
  const std::string id = user_id;
  return runOnMajor([this, &id] {
    commons::log(commons::kLogInfo, "%s: Unsubscribe video of uid %s", kTag, id.c_str());
    const uint32_t uid = connection_ != nullptr ? connection_->uidOfUserAccount(id) : 0;
    first_decoded_timers_.erase(uid);
    if (uid != 0) removeRemoteTracks(uid, kReasonStopped);
    return 0;
  });
}

int VideoStreamManager::unsubscribeAllVideo() {
  return runOnMajor([this] {
    commons::log(commons::kLogInfo, "%s: Unsubscribe all video.", kTag);
    std::vector<uint32_t> uids;
    for (const auto& entry : remote_) uids.push_back(entry.first);
    for (uint32_t uid : uids) removeRemoteTracks(uid, kReasonStopped);
    return 0;
  });
}

void VideoStreamManager::onUserOffline(uint32_t uid) {
  runOnMajor([this, uid] {
    removeRemoteTracks(uid, kReasonOffline);
    // A user who left keeps nothing here.
    blocked_.erase(uid);
    first_decoded_timers_.erase(uid);
    return 0;
  });
}

void VideoStreamManager::setPlayoutDelayMax(int32_t ms) {
  runOnMajor([this, ms] {
    delay_max_.set(4, ms);
    releasePortUsers();
    return 0;
  });
}

void VideoStreamManager::setPlayoutDelayMin(int32_t ms) {
  runOnMajor([this, ms] {
    delay_min_.set(4, ms);
    releasePortUsers();
    return 0;
  });
}

void VideoStreamManager::setRolePlayoutDelayMin(int32_t ms) {
  runOnMajor([this, ms] {
    role_delay_min_ = ms;
    releasePortUsers();
    return 0;
  });
}

int32_t VideoStreamManager::effectivePlayoutDelayMin() const {
  if (delay_min_.effective >= 0 || role_delay_min_ < 0) return delay_min_.effective;
  return delay_max_.effective >= 0 ? std::min(role_delay_min_, delay_max_.effective)
                                   : role_delay_min_;
}

int32_t VideoStreamManager::deliveredPlayoutDelayMin(uint32_t uid) const {
  // A user joining a call waits for the first picture, not for a smoothing
  // hold on it; the frames after it are held from then on.
  if (role_delay_users_.count(uid) == 0) return delay_min_.effective;
  return effectivePlayoutDelayMin();
}

int32_t VideoStreamManager::playoutDelayMax() {
  return runOnMajor([this] { return delay_max_.effective; });
}

int32_t VideoStreamManager::playoutDelayMin() {
  return runOnMajor([this] { return effectivePlayoutDelayMin(); });
}

VideoOptions VideoStreamManager::effectiveVideoOptions() {
  VideoOptions out;
  runOnMajor([this, &out] {
    out = video_options_.effective();
    return 0;
  });
  return out;
}

void VideoStreamManager::decideHardwareDecoding() {
  runOnMajor([this] {
    if (connection_ == nullptr) return 0;
    if (auto value = decimalText(connection_->remoteConfig("rtc.video.playout_delay_max"))) {
      delay_max_.set(2, *value);
      releasePortUsers();
    }
    if (auto value = decimalText(connection_->remoteConfig("rtc.video.playout_delay_min"))) {
      delay_min_.set(2, *value);
      releasePortUsers();
    }
    const std::string user = connection_->userParameter("engine.video.enable_hw_decoder");
    if (!user.empty()) {
      const std::optional<bool> on = boolText(user);
      commons::log(commons::kLogInfo, "%s: user parameter value found for hw decoder : %d", kTag,
                   on ? static_cast<int>(*on) : -1);
      VideoOptions options;
      options.enable_hw_decoder = on;
      video_options_.layer(4) = options;
    }
    VideoOptions remote;
    const std::string cds = connection_->remoteConfig("engine.video.enable_hw_decoder");
    if (auto on = boolText(cds)) {
      remote.enable_hw_decoder = on;
      commons::log(commons::kLogInfo, "%s: CDS value found for hw decoder : %s", kTag,
                   *on ? "true" : "false");
    } else if (auto tds = boolText(
                   connection_->tagValue("tag.video_codec", "engine.video.enable_hw_decoder"))) {
      remote.enable_hw_decoder = tds;
      commons::log(commons::kLogInfo, "%s: TDS value found for hw decoder : %s", kTag,
                   *tds ? "true" : "false");
    } else {
      commons::log(commons::kLogInfo, "%s: no TDS value found for hw decoder", kTag);
    }
    video_options_.layer(2) = remote;
    video_options_.recompute();
    return 0;
  });
}

// ---- Events ----

void VideoStreamManager::onLocalVideoStateChanged(int32_t track_id, int32_t state, int32_t error,
                                                  int32_t time_ms) {
  runOnMajor([=] {
    auto it = published_.find(track_id);
    if (it == published_.end()) return 0;
    qovix_refptr<ILocalVideoTrack> track = it->second;
    post([track, state, error](ILocalUserObserver* o) {
      o->onLocalVideoTrackStateChanged(track, state, error);
    });
    if (state == kLocalVideoStateEncoding) {
      const int elapsed = elapsedOf(time_ms);
      post([track, elapsed](ILocalUserObserver* o) {
        o->onVideoTrackPublishSuccess(track, elapsed);
      });
      local_publish_time_ = time_ms;
    } else {
      local_publish_time_ = 0;
    }
    return 0;
  });
}

void VideoStreamManager::onRemoteVideoStateChanged(uid_t uid, int32_t state, int32_t reason,
                                                   int32_t time_ms) {
  runOnMajor([=] {
    auto user = remote_.find(uid);
    if (user == remote_.end() || connection_ == nullptr) return 0;
    const std::string user_id = connection_->userIdOf(uid);
    const int elapsed = elapsedOf(time_ms);
    for (size_t i = 0; i < user->second.size(); ++i) {
      post([user_id, state, reason, elapsed](ILocalUserObserver* o) {
        o->onUserVideoTrackStateChanged(user_id.c_str(), state, reason, elapsed);
      });
    }
    return 0;
  });
}

void VideoStreamManager::onFirstVideoFrameRendered(uid_t uid, int32_t width, int32_t height,
                                                   int32_t time_ms) {
  runOnMajor([=] {
    if (connection_ != nullptr) {
      connection_->emitFirstRemoteVideoFrame(uid, width, height, elapsedOf(time_ms), false);
    }
    return 0;
  });
}

void VideoStreamManager::onFirstVideoFrameDecoded(uid_t uid, int32_t width, int32_t height,
                                                  int32_t time_ms) {
  runOnMajor([=] {
    role_delay_users_.insert(uid);
    releasePortUser(uid);
    if (connection_ == nullptr) return 0;
    connection_->emitFirstRemoteVideoFrame(uid, width, height, elapsedOf(time_ms), true);
    first_decoded_timers_.erase(uid);
    FirstDecodedRecord& record = first_decoded_.lookup(uid);
    const int64_t t = now();
    record.joinElapsed = t - connection_->joinSuccessMs();
    record.decodedElapsed = elapsedOf(t);
    commons::log(commons::kLogDebug, "%s: report first video decoded event", kTag);
    reportFirstVideoDecoded(uid, false);
    return 0;
  });
}

void VideoStreamManager::startFirstDecodedTimer(uint32_t uid) {
  const int64_t limit = connection_->callParameter("rtc.join_to_first_decoded_timeout", 8000);
  const int64_t fallback = connection_->callParameter("rtc.first_frame_decoded_timeout", 5000);
  const int64_t delay =
      firstDecodedTimerDelayMs(now() - connection_->joinSuccessMs(), limit, fallback);
  if (delay < 0) {
    onFirstDecodedTimeout(uid);
    return;
  }
  std::shared_ptr<commons::BaseWorker> worker = commons::majorWorker();
  first_decoded_timers_.erase(uid);
  if (!worker) return;
  std::weak_ptr<VideoStreamManager> weak = weak_from_this();
  commons::IoTimerPtr timer = worker->createTimer(
      [weak, uid] {
        if (auto manager = weak.lock()) manager->onFirstDecodedTimeout(uid);
      },
      static_cast<uint64_t>(delay), false);
  if (!timer) return;
  // A one-shot timer waits for start(); this runs on the worker that owns it.
  timer->start(static_cast<uint64_t>(delay));
  first_decoded_timers_[uid] = std::move(timer);
}

bool VideoStreamManager::hasFirstDecodedTimer(uint32_t uid) {
  return runOnMajor([this, uid] { return first_decoded_timers_.count(uid) != 0 ? 1 : 0; }) == 1;
}

void VideoStreamManager::onFirstDecodedTimeout(uint32_t uid) {
  runOnMajor([this, uid] {
    if (connection_ == nullptr) return 0;
    // The timer may be the one running this task: release it afterwards.
    auto it = first_decoded_timers_.find(uid);
    commons::IoTimerPtr done;
    if (it != first_decoded_timers_.end()) {
      done = std::move(it->second);
      first_decoded_timers_.erase(it);
    }
    FirstDecodedRecord& record = first_decoded_timeouts_.lookup(uid);
    const int64_t t = now();
    record.timeoutElapsed = elapsedOf(t);
    record.decodedElapsed = record.timeoutElapsed;
    record.joinElapsed = t - connection_->joinSuccessMs();
    commons::log(commons::kLogDebug, "%s: report first video decoded timeout event", kTag);
    reportFirstVideoDecoded(uid, true);
    std::shared_ptr<commons::BaseWorker> worker = commons::majorWorker();
    if (done && worker) {
      auto* raw = done.release();
      worker->asyncCall(QOVIX_FROM_HERE, [raw] { commons::IoTimerPtr drop(raw); });
    }
    return 0;
  });
}

void VideoStreamManager::reportFirstVideoDecoded(uint32_t uid, bool timeout) {
  auto stat = peer_publish_elapsed_.find(uid);
  if (stat == peer_publish_elapsed_.end()) {
    commons::log(commons::kLogInfo,
                 "%s: no publish stat message received from peer, postpone report first frame "
                 "drawn event",
                 kTag);
    (timeout ? first_decoded_timeouts_ : first_decoded_).lookup(uid);
    return;
  }
  TrackInfoTable& table = timeout ? first_decoded_timeouts_ : first_decoded_;
  FirstDecodedRecord& record = table.lookup(uid);
  record.uid = uid;
  record.peerPublishElapsed = stat->second;
  record.publishAvailable = record.peerPublishElapsed >= record.joinElapsed;
  CallSignals* signals = connection_->callSignals();
  if (signals != nullptr) {
    PeerFirstFrameRecord out;
    out.uid = record.uid;
    out.publishDuration = record.peerPublishElapsed;
    out.joinSuccessElapse = record.joinElapsed;
    out.firstFrameElapse = record.decodedElapsed;
    out.timeout = record.timeoutElapsed;
    out.publishKnown = record.publishAvailable;
    if (timeout) {
      signals->peerFirstVideoTimeoutSignal.emit(out);
    } else {
      signals->peerFirstVideoDecodedSignal.emit(out);
    }
  }
  commons::log(commons::kLogDebug,
               "%s: first drawn event: uid:%u, peer pub elapse:%lld, drawn elapse:%lld, publish "
               "avaliable:%d",
               kTag, uid, static_cast<long long>(record.peerPublishElapsed),
               static_cast<long long>(record.decodedElapsed),
               static_cast<int>(record.publishAvailable));
  table.erase(uid);
}

void VideoStreamManager::onPeerPublishStat(uint32_t uid, int64_t publish_elapsed_ms) {
  runOnMajor([=] {
    peer_publish_elapsed_[uid] = publish_elapsed_ms;
    if (first_decoded_.contains(uid)) {
      commons::log(commons::kLogDebug, "%s: report first video decoded event", kTag);
      reportFirstVideoDecoded(uid, false);
    }
    if (first_decoded_timeouts_.contains(uid)) {
      commons::log(commons::kLogDebug, "%s: report first video decoded timeout event", kTag);
      reportFirstVideoDecoded(uid, true);
    }
    return 0;
  });
}

void VideoStreamManager::remoteVideoChanged(uint32_t uid, bool remove, int32_t media_info,
                                            bool value) {
  runOnMajor([=] {
    if (remove) removeRemoteTracks(uid, kReasonRemoteMuted);
    const std::string user_id = connection_ != nullptr ? connection_->userIdOf(uid) : "";
    post([user_id, media_info, value](ILocalUserObserver* o) {
      o->onUserInfoUpdated(user_id.c_str(), media_info, value);
    });
    return 0;
  });
}

void VideoStreamManager::connectRemoteVideoSignals() {
  runOnMajor([this] {
    call_subscriber_.disconnectAllSignals();
    CallSignals* signals = connection_ != nullptr ? connection_->callSignals() : nullptr;
    if (signals == nullptr) return 0;
    // The subscriber is this manager's: every connection ends with it.
    signals->remoteVideoPublishedSignal.connect(
        &call_subscriber_, [this](uint32_t uid, bool muted) { onMuteRemoteVideo(uid, muted); });
    signals->remoteVideoEnabledSignal.connect(
        &call_subscriber_,
        [this](uint32_t uid, bool enabled) { onEnableRemoteVideo(uid, enabled); });
    signals->remoteLocalVideoEnabledSignal.connect(
        &call_subscriber_,
        [this](uint32_t uid, bool enabled) { onEnableRemoteLocalVideo(uid, enabled); });
    return 0;
  });
}

void VideoStreamManager::disconnectRemoteVideoSignals() {
  runOnMajor([this] {
    call_subscriber_.disconnectAllSignals();
    return 0;
  });
}

void VideoStreamManager::onMuteRemoteVideo(uint32_t uid, bool mute) {
  commons::log(commons::kLogInfo, "%s: uid:%u mute video, start to deatch remote video track.",
               kTag, uid);
  remoteVideoChanged(uid, mute, 1, mute);
}

void VideoStreamManager::onEnableRemoteVideo(uint32_t uid, bool enable) {
  commons::log(commons::kLogInfo, "%s: %s (%u, %d)", kTag, "onEnableRemoteVideo", uid,
               static_cast<int>(enable));
  remoteVideoChanged(uid, !enable, 4, enable);
}

void VideoStreamManager::onEnableRemoteLocalVideo(uint32_t uid, bool enable) {
  commons::log(commons::kLogInfo, "%s: %s (%d)", kTag, "onEnableRemoteLocalVideo",
               static_cast<int>(enable));
  remoteVideoChanged(uid, !enable, 8, enable);
}

void VideoStreamManager::updateRemoteVideoStreamInfo(
    const std::unordered_map<uint32_t, uint8_t>& levels, uint8_t total) {
  for (const auto& entry : levels) {
    UserVideoStreamInfo info;
    info.uid = entry.first;
    const uint8_t level = entry.second;
    info.streamType = level == 0 ? 1 : 0;
    info.currentDownscaleLevel =
        (level == 0 || level == total) ? 0 : static_cast<uint8_t>(total - level);
    info.totalDownscaleLevelCounts = static_cast<uint8_t>(total - 1);
    post([info](ILocalUserObserver* o) { o->onRemoteVideoStreamInfoUpdated(info); });
  }
}

}  // namespace rtc
}  // namespace qovix
