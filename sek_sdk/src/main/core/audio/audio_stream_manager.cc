#include "sek_sdk/src/main/core/audio/audio_stream_manager.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "media_engine2/qovix/modules/audio_processing/logging/apm_data_dumper.h"
#include "media_engine2/webrtc/rtc_base/crc32.h"
#include "sek_sdk/src/engine_adapter/base/audio_codec_tables.h"
#include "sek_sdk/src/engine_adapter/base/audio_packet_delivery.h"
#include "sek_sdk/src/main/core/connection_local_user.h"
#include "sek_sdk/src/main/core/rtc_connection.h"
#include "sek_sdk/src/utils/errors/error_code.h"
#include "sek_sdk/src/utils/log/api_call_tracer.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/packer/packer.h"
#include "sek_sdk/src/utils/runtime/utilities_context.h"
#include "sek_sdk/src/utils/system/clock.h"
#include "sek_sdk/src/utils/thread/task_location.h"
#include "sek_sdk_private/src/call_engine/call_context.h"
#include "sek_sdk_private/src/call_engine/call_stats_record.h"
#include "sek_sdk_private/src/call_types/peer_manager_interface.h"

namespace qovix {
namespace rtc {
namespace {

// The audio layer's major-worker call for the operations that answer a
// Status (a refused task is the worker's own code, as there).
Status statusOnMajorWorker(const std::function<Status()>& task) {
  return Status::fromResult(runOnMajorWorker([&] { return task().result(); }));
}

constexpr int32_t kRoleAudience = 2;
constexpr uint16_t kReceiveReportServerType = 1;
constexpr uint16_t kReceiveReportUri = 35;
constexpr uint16_t kReceiveReportPeriodMs = 2000;
// The unknown-account warning of packet routing, at most once per period.
constexpr int64_t kUnknownAccountLogMs = 2000;
constexpr size_t kMaxDumpPathLength = 1024;
// The options' layer the application's audio options take, where the
// scenario strategy reads them.
constexpr int kApplicationOptionsLayer = 4;
// The application's explicit settings again, above the scenario's layer (3):
// what the application asked for wins over the scenario's defaults.
constexpr int kApplicationOverrideLayer = 1;
// The only codec the transmit profile may keep across a peer's codec change.
constexpr int kFullBandCodec = 122;
constexpr const char* kOptionsHandler = "onSetAudioOptions";

ILocalAudioTrackEx* extensionOf(const qovix_refptr<ILocalAudioTrack>& track) {
  return dynamic_cast<ILocalAudioTrackEx*>(track.get());
}

bool validChannels(size_t channels) { return channels == 1 || channels == 2; }

}  // namespace

// A remote user's decoded frames before mixing: the synchroniser learns
// when each plays (the anchor of the user's video render times), and the
// application's observer, when given, sees them. Called by the user's
// receive stream on the playout thread.
class BeforeMixingFrameSink : public IAudioFrameSink {
 public:
  BeforeMixingFrameSink(uint32_t uid, uint32_t ssrc,
                        std::shared_ptr<AudioVideoSynchronizer> synchronizer,
                        std::shared_ptr<AudioFrameObserverWrapper> wrapper)
      : uid_(uid),
        ssrc_(ssrc),
        synchronizer_(std::move(synchronizer)),
        wrapper_(std::move(wrapper)) {}

  void onFrame(const webrtc::AudioFrame& frame) override {
    // The synchroniser's local times are the wall clock's.
    const int64_t now = static_cast<int64_t>(commons::nowMs());
    if (synchronizer_) synchronizer_->onAudioFramePlayed(uid_, ssrc_, now);
    if (!wrapper_) return;
    IAudioFrameObserver::AudioFrame out;
    out.samplesPerChannel = static_cast<int32_t>(frame.samples_per_channel_);
    out.channels = static_cast<int32_t>(frame.num_channels_);
    out.bytesPerSample = 2 * out.channels;
    out.samplesPerSec = frame.sample_rate_hz_;
    // The wrapper only reads the samples (each observer gets a copy).
    out.buffer = const_cast<int16_t*>(frame.ReadSamples());
    out.renderTimeMs = now;
    wrapper_->onFrameBeforeMixing(uid_, out);
  }
  bool toApplication() const { return wrapper_ != nullptr; }

 private:
  const uint32_t uid_;
  const uint32_t ssrc_;
  const std::shared_ptr<AudioVideoSynchronizer> synchronizer_;
  const std::shared_ptr<AudioFrameObserverWrapper> wrapper_;
};

uint32_t audioSsrcOf(uint32_t channel_number, uint32_t uid) {
  uint8_t bytes[8];
  for (int i = 0; i < 4; ++i) {
    bytes[i] = static_cast<uint8_t>(channel_number >> (8 * i));
    bytes[4 + i] = static_cast<uint8_t>(uid >> (8 * i));
  }
  return ::rtc::Crc32Update(0, bytes, sizeof(bytes));
}

std::string packAudioReceiveReport(const AudioReceiveReport& report) {
  const uint16_t spread =
      report.networkMinimum == 0xFFFF
          ? 0
          : static_cast<uint16_t>(report.networkMaximum - report.networkMinimum);
  // The length field before these is written by finish().
  commons::Packer packer(AudioReceiveReport::kBytes);
  packer.putUint16(kReceiveReportServerType)
      .putUint16(kReceiveReportUri)
      .putUint32(report.channelNumber)
      .putUint32(report.localUid)
      .putUint32(report.remoteUid)
      .putUint32(report.networkMinimum)
      .putUint16(spread)
      .putUint16(kReceiveReportPeriodMs)
      .putUint64(report.periodStartMs)
      .putUint16(0)
      .putUint16(report.trackDelay)
      .putUint16(report.ratioPercentage)
      .putUint16(0);
  if (packer.finish() != 0) return std::string();
  return packer.packed();
}

AudioReceiveReport audioReceiveReportOf(const RemoteAudioTrackStats& stats, uint32_t channel_number,
                                        uint32_t local_uid, uint32_t uid, int64_t now_ms) {
  AudioReceiveReport report;
  report.channelNumber = channel_number;
  report.localUid = local_uid;
  report.remoteUid = uid;
  report.networkMinimum = stats.networkMinimum;
  report.networkMaximum = stats.networkMaximum;
  report.periodStartMs = static_cast<uint64_t>(now_ms - kReceiveReportPeriodMs);
  // The wire has 16 bits for each; larger figures say as much as they can.
  report.trackDelay = static_cast<uint16_t>(std::min<int64_t>(
      std::max<int64_t>(stats.trackDelay, 0), std::numeric_limits<uint16_t>::max()));
  report.ratioPercentage = static_cast<uint16_t>(std::min<int64_t>(
      std::max<int64_t>(stats.ratioPercentage, 0), std::numeric_limits<uint16_t>::max()));
  return report;
}

bool unpackAudioReceiveReport(const std::string& bytes, AudioReceiveReport* report) {
  if (report == nullptr || bytes.size() != AudioReceiveReport::kBytes) return false;
  commons::Unpacker in(bytes.data(), bytes.size());
  AudioReceiveReport out;
  const uint16_t length = in.getUint16();
  const uint16_t server = in.getUint16();
  const uint16_t uri = in.getUint16();
  out.channelNumber = in.getUint32();
  out.localUid = in.getUint32();
  out.remoteUid = in.getUint32();
  const uint32_t minimum = in.getUint32();
  const uint16_t spread = in.getUint16();
  const uint16_t period = in.getUint16();
  out.periodStartMs = in.getUint64();
  const uint16_t first_zero = in.getUint16();
  out.trackDelay = in.getUint16();
  out.ratioPercentage = in.getUint16();
  const uint16_t last_zero = in.getUint16();
  if (!in.ok() || length != AudioReceiveReport::kBytes || server != kReceiveReportServerType ||
      uri != kReceiveReportUri || period != kReceiveReportPeriodMs || minimum > 0xFFFF ||
      first_zero != 0 || last_zero != 0) {
    return false;
  }
  out.networkMinimum = static_cast<uint16_t>(minimum);
  if (out.networkMinimum == 0xFFFF) {
    if (spread != 0) return false;
    out.networkMaximum = 0;
  } else {
    if (spread > 0xFFFF - out.networkMinimum) return false;
    out.networkMaximum = static_cast<uint16_t>(out.networkMinimum + spread);
  }
  *report = out;
  return true;
}

AudioStreamManager::AudioStreamManager(const AudioStreamManagerConfig& config)
    : config_(config),
      notifier_(config.base.observers),
      frame_wrapper_(std::make_shared<AudioFrameObserverWrapper>()),
      played_tap_(std::make_shared<PlayedFrameTap>(frame_wrapper_)) {}

AudioStreamManager::~AudioStreamManager() {
  if (route_) *route_ = nullptr;
  // The port's streams call back through the route, and their tracks go
  // with this manager.
  if (port_ != nullptr) {
    port_->removeAllAudio();
    port_->setAudioSynchronizer(nullptr);
    port_->setAudioPayloadHook(nullptr);
  }
  if (alive_) *alive_ = nullptr;
  first_decoded_timers_.clear();
  if (config_.engine && tx_mixer_attached_) config_.engine->detachTxMixer();
  tx_mixer_attached_ = false;
  for (Published& entry : published_) {
    if (ILocalAudioTrackEx* ex = extensionOf(entry.track)) {
      ex->detach(ILocalAudioTrackEx::MANAGER_DESTROYED);
    }
  }
  published_.clear();
  std::vector<uint32_t> uids;
  for (const auto& entry : remote_tracks_) uids.push_back(entry.first);
  for (uint32_t uid : uids) static_cast<void>(detachRemoteAudioTrack(uid, kReasonUnsubscribed));
  for (const std::string& location : running_dumps_) {
    if (config_.engine) config_.engine->detachDump(location);
  }
  running_dumps_.clear();
  if (aec_dump_running_ && config_.engine) config_.engine->stopAecDump();
  // The engine may outlive the manager: its taps must not reach the
  // application's observer any more.
  if (observer_registered_ && config_.engine) config_.engine->setFrameTaps(nullptr, nullptr);
  // Dumps hold the queue too; it ends with the last of them.
  dump_queue_.reset();
}

int64_t AudioStreamManager::nowMs() const {
  if (config_.clock) return config_.clock();
  return static_cast<int64_t>(commons::tickMs());
}

// Publishing.

void AudioStreamManager::setRole(int32_t role) {
  if (role == role_.load()) return;
  if (role == kRoleAudience && !published_.empty()) {
    commons::log(commons::kLogWarning,
                 "%s: change role from broadcaster to audience while audio track published", kTag);
  }
  role_.exchange(role);
}

Status AudioStreamManager::publish(const qovix_refptr<ILocalAudioTrack>& track) {
  if (!track) {
    commons::log(commons::kLogError, "%s: fail, not valid track", kTag);
    return kErrInvalidArgument;
  }
  if (role_.load() == kRoleAudience) {
    commons::log(commons::kLogError, "%s: fail, audience can not publish anything", kTag);
    return kErrInvalidState;
  }
  const uint32_t source_id = config_.connection ? audioSsrcOf(config_.connection->channelNumber(),
                                                              config_.connection->localUid())
                                                : 0;
  commons::log(commons::kLogInfo, "%s: Publish local audio track %p", kTag,
               static_cast<void*>(track.get()));
  auto found = std::find_if(published_.begin(), published_.end(),
                            [&](const Published& p) { return p.track == track; });
  if (found != published_.end()) {
    commons::log(commons::kLogError, "%s: fail, already published", kTag);
    return kErrAlreadyInUse;
  }
  if (config_.engine && config_.engine->processorNode()) {
    if (published_.empty()) {
      config_.engine->applyAudioProfile(audio_profile_);
      config_.engine->attachTxMixer();
      tx_mixer_attached_ = true;
    }
  } else {
    commons::log(commons::kLogWarning, "%s no audio processor available", kTag);
  }
  if (published_.empty()) publication_start_ms_ = std::max<int64_t>(nowMs(), 1);
  published_.push_back(Published{track, false});
  if (config_.connection) config_.connection->muteLocalAudio(false);
  if (ILocalAudioTrackEx* ex = extensionOf(track)) {
    ex->attach(
        config_.audioState,
        config_.engine ? config_.engine->networkSinkNode() : std::shared_ptr<AudioNodeBase>(),
        source_id);
    // Tracks that bring their own audio send it straight into the engine.
    ex->takeEngineInput(config_.engine.get());
  }
  return Status::ok();
}

Status AudioStreamManager::unpublish(const qovix_refptr<ILocalAudioTrack>& track) {
  if (!track) {
    commons::log(commons::kLogError, "%s: unpublish audio fail, invalid audio track", kTag);
    return kErrInvalidArgument;
  }
  commons::log(commons::kLogInfo, "%s: Unpublish local audio track %p", kTag,
               static_cast<void*>(track.get()));
  auto found = std::find_if(published_.begin(), published_.end(),
                            [&](const Published& p) { return p.track == track; });
  if (found == published_.end()) {
    commons::log(commons::kLogError, "%s: fail, not published", kTag);
    return kErrInvalidArgument;
  }
  published_.erase(found);
  if (ILocalAudioTrackEx* ex = extensionOf(track)) ex->detach(ILocalAudioTrackEx::UNPUBLISH);
  unpublished_[track.get()] = track;
  if (published_.empty()) {
    publication_start_ms_ = 0;
    if (config_.connection) config_.connection->muteLocalAudio(true);
    if (tx_mixer_attached_ && config_.engine) config_.engine->detachTxMixer();
    tx_mixer_attached_ = false;
  }
  return Status::ok();
}

void AudioStreamManager::setEngineCall(std::weak_ptr<IEngineCall> call, bool with_default_split) {
  (void)with_default_split;
  if (call.expired() || nodes_started_ || !config_.engine) return;
  nodes_started_ = config_.engine->startNodes();
}

void AudioStreamManager::connectionStopped() {
  // Leaving: every remote user goes, publish success is reported afresh.
  std::vector<uint32_t> uids;
  for (const auto& entry : remote_tracks_) uids.push_back(entry.first);
  for (uint32_t uid : uids) static_cast<void>(detachRemoteAudioTrack(uid, kReasonUnsubscribed));
  if (remote_tracks_.empty()) volume_interval_ms_.exchange(0);
  for (Published& entry : published_) entry.reported = false;
}

void AudioStreamManager::releaseEngineResources() {
  if (!config_.engine) return;
  if (tx_mixer_attached_) config_.engine->detachTxMixer();
  tx_mixer_attached_ = false;
  if (nodes_started_) config_.engine->stopNodes();
  nodes_started_ = false;
}

// Remote tracks.

bool AudioStreamManager::knowsUid(uint32_t uid) const {
  return remote_tracks_.count(uid) != 0 || remote_ssrcs_.count(uid) != 0 ||
         peer_stats_.count(uid) != 0 || first_decoded_.contains(uid) || online_.count(uid) != 0 ||
         detached_tracks_.count(uid) != 0;
}

uint32_t AudioStreamManager::remoteSsrc(uint32_t uid) const {
  auto it = remote_ssrcs_.find(uid);
  return it == remote_ssrcs_.end() ? 0 : it->second;
}

int AudioStreamManager::onAudioPacket(IncomingAudioPacket& packet, uint32_t hint, int mode) {
  normaliseBareHeader(&packet);
  // The observer may change the payload in place; a refused packet is
  // dropped, so it needs no copy of its own.
  if (packet_observer_ != nullptr && !packet_observer_->onReceiveAudioPacket(packet.payload)) {
    return 0;
  }
  uint32_t ssrc = hint;
  auto track = remote_tracks_.find(packet.uid);
  if (track != remote_tracks_.end()) {
    ssrc = remoteSsrc(packet.uid);
  } else {
    if (mode < 0 || (hint == 0 && mode == 0)) {
      ssrc = config_.connection ? audioSsrcOf(config_.connection->channelNumber(), packet.uid) : 0;
    }
    // A track that could not be made is not found below: the packet drops.
    static_cast<void>(createAndAttachRemoteAudioTrack(packet.uid, ssrc, packet.payloadType));
    track = remote_tracks_.find(packet.uid);
  }
  RemoteAudioTrackImpl* target = track != remote_tracks_.end() ? track->second.get() : nullptr;
  if (ssrc != 0 && config_.engine && config_.engine->deliverPacket(packet, ssrc) &&
      target != nullptr) {
    reportDecodingOnPacket(packet.uid, target);
  }
  return 0;
}

void AudioStreamManager::reportDecodingOnPacket(uint32_t uid, RemoteAudioTrackImpl* track) {
  if (track->packetsSeen()) return;
  RemoteAudioTrackStats stats;
  if (!track->getStatistics(stats) || !track->packetsSeen()) return;
  // A user whose account is not known yet, or a connection not up, is left
  // to the tick, which knows what to do with its changes.
  std::string account;
  if (!config_.connection || !config_.connection->connected() ||
      !config_.connection->userAccountOf(uid, &account)) {
    return;
  }
  reportRemoteChanges(uid, account, track, true);
}

void AudioStreamManager::onConnectionAudioPacket(AudioPacketRecord& packet) {
  // The sender's 16-bit send time: the synchroniser's audio timeline.
  if (config_.base.synchronizer) {
    config_.base.synchronizer->onAudioPacket(packet.uid, packet.timestamp);
  }
  const uint32_t uid = packet.uid;
  IncomingAudioPacket incoming = incomingAudioPacketOf(std::move(packet));
  onAudioPacket(incoming, 0, -1);
  setPortStream(uid);
}

void AudioStreamManager::setPortStream(uint32_t uid) {
  if (port_ == nullptr || !config_.engine || port_->hasAudioStream(uid)) return;
  auto track = remote_tracks_.find(uid);
  const uint32_t ssrc = remoteSsrc(uid);
  if (track == remote_tracks_.end() || ssrc == 0) return;
  AudioReceiveStream stream;
  stream.ssrc = ssrc;
  stream.delivery = config_.engine->packetDelivery();
  if (stream.delivery.expired()) return;
  if (!track->second->packetsSeen()) {
    stream.onDelivered = [route = route_, uid] {
      return *route != nullptr && (*route)->reportDeliveredToPort(uid);
    };
  }
  port_->setAudioStream(uid, std::move(stream));
}

bool AudioStreamManager::reportDeliveredToPort(uint32_t uid) {
  auto track = remote_tracks_.find(uid);
  if (track == remote_tracks_.end()) return false;
  reportDecodingOnPacket(uid, track->second.get());
  return !track->second->packetsSeen();
}

void AudioStreamManager::updatePortPayloadHook() {
  if (port_ == nullptr) return;
  if (packet_observer_ == nullptr) {
    port_->setAudioPayloadHook(nullptr);
    return;
  }
  ITransportPacketObserver* observer = packet_observer_;
  port_->setAudioPayloadHook(
      [observer](std::string& payload) { return observer->onReceiveAudioPacket(payload); });
}

void AudioStreamManager::routeConnectionAudio(RtcConnectionImpl* connection) {
  if (connection == nullptr) return;
  if (route_) *route_ = nullptr;
  route_ = std::make_shared<AudioStreamManager*>(this);
  if (port_ != nullptr) port_->removeAllAudio();
  port_ = connection->mediaReceivePort();
  port_->removeAllAudio();
  port_->setAudioSynchronizer(config_.base.synchronizer);
  updatePortPayloadHook();
  // Both the handler and this manager live on the major worker.
  ReceivePacketHandler handler;
  handler.audioPacketHandler = [route = route_](AudioPacketRecord& packet) {
    if (*route != nullptr) (*route)->onConnectionAudioPacket(packet);
  };
  // The video stream manager's members stay.
  connection->mergeReceivePacketHandler(std::move(handler));
}

Status AudioStreamManager::createAndAttachRemoteAudioTrack(uint32_t uid, uint32_t ssrc,
                                                           uint8_t codec) {
  std::string account;
  if (!config_.connection || !config_.connection->userAccountOf(uid, &account)) {
    // Every packet of such a user lands here: say it now and then.
    const int64_t now = nowMs();
    if (unknown_account_logged_ms_ < 0 ||
        now - unknown_account_logged_ms_ >= kUnknownAccountLogMs) {
      unknown_account_logged_ms_ = now;
      commons::log(commons::kLogWarning, "%s: (attach)user account not found for uid:%u", kTag,
                   uid);
    }
    return kErrFailed;
  }
  std::shared_ptr<IAudioProcessorNode> processor =
      config_.engine ? config_.engine->processorNode() : nullptr;
  const bool peer = config_.connection->remotePeerFlag(account);
  qovix_refptr<RemoteAudioTrackImpl> track(
      new ::rtc::RefCountedObject<RemoteAudioTrackImpl>(processor, peer));
  webrtc::Transport* rtcp = config_.engine ? config_.engine->networkSinkTransport() : nullptr;
  // Named by the uid, as the user's video stream and the audio packets name
  // it: a group named by the account would never pair the two for lip sync.
  const std::string sync_group = "qovix_avsync_" + std::to_string(uid);
  if (!track->attach(config_.connection->localUid(), ssrc, codec, sync_group, rtcp,
                     config_.base.recvType)) {
    return kErrFailed;
  }
  commons::log(commons::kLogInfo, "%s: of uid %d ssrc %u track %p is created by local user.", kTag,
               static_cast<int>(uid), ssrc, static_cast<void*>(track.get()));
  remote_tracks_[uid] = track;
  remote_ssrcs_[uid] = ssrc;
  attachBeforeMixingSink(uid, before_mixing_params_set_.load());
  markSubscribed(true);
  startFirstDecodedTimer(uid);
  QOVIX_API_TRACE_CALLBACK("onUserAudioTrackSubscribed", this, "userId:\"%s\", track:%p",
                           account.c_str(), static_cast<void*>(track.get()));
  qovix_refptr<IRemoteAudioTrack> held(track.get());
  notifier_.post(QOVIX_FROM_HERE, [account, held](ILocalUserObserver* observer) {
    observer->onUserAudioTrackSubscribed(account.c_str(), held.get());
  });
  return Status::ok();
}

Status AudioStreamManager::detachRemoteAudioTrack(uint32_t uid, int reason) {
  auto found = remote_tracks_.find(uid);
  if (found != remote_tracks_.end()) {
    commons::log(commons::kLogInfo, "%s: of uid %d is removed from local user.", kTag,
                 static_cast<int>(uid));
    qovix_refptr<RemoteAudioTrackImpl> track = found->second;
    remote_tracks_.erase(found);
    if (port_ != nullptr) port_->removeAudioUser(uid);
    if (remote_tracks_.empty()) markSubscribed(false);
    if (config_.base.synchronizer) config_.base.synchronizer->removeUser(uid);
    track->detach(reason);
    track->setReceiveAudioSink(nullptr);
    before_mixing_sinks_.erase(uid);
    frame_wrapper_->removeUser(uid);
    detached_tracks_[uid][track.get()] = track;
    return Status::ok();
  }
  if (!config_.connection || !config_.connection->connected()) return Status::ok();
  std::string account;
  if (!config_.connection->userAccountOf(uid, &account)) {
    commons::log(commons::kLogWarning, "%s: (detach)user account not found for uid:%u", kTag, uid);
    return kErrFailed;
  }
  postUserState(account, 0, reason, nowMs());
  return Status::ok();
}

void AudioStreamManager::postUserState(const std::string& account, int state, int reason,
                                       int64_t time_ms) {
  const int64_t start = config_.connection ? config_.connection->callStartMs() : 0;
  const int64_t elapsed = std::max<int64_t>(0, time_ms - start);
  const int elapsed_ms = static_cast<int>(std::min<int64_t>(elapsed, INT32_MAX));
  notifier_.post(QOVIX_FROM_HERE, [account, state, reason, elapsed_ms](ILocalUserObserver* o) {
    o->onUserAudioTrackStateChanged(account.c_str(), state, reason, elapsed_ms);
  });
}

Status AudioStreamManager::unsubscribe(const std::string& user_id) {
  commons::log(commons::kLogInfo, "%s: Unsubscribe audio of uid:%s", kTag, user_id.c_str());
  const uint32_t uid = config_.connection ? config_.connection->uidOf(user_id) : 0;
  if (uid == 0) return Status::ok();
  return detachRemoteAudioTrack(uid, kReasonUnsubscribed);
}

Status AudioStreamManager::unsubscribeAll() {
  std::vector<uint32_t> uids;
  for (const auto& entry : remote_tracks_) uids.push_back(entry.first);
  for (uint32_t uid : uids) static_cast<void>(detachRemoteAudioTrack(uid, kReasonUnsubscribed));
  return Status::ok();
}

void AudioStreamManager::forgetUser(uint32_t uid) {
  remote_ssrcs_.erase(uid);
  peer_stats_.erase(uid);
  first_decoded_.erase(uid);
  first_decoded_timeouts_.erase(uid);
  first_decoded_timers_.erase(uid);
  remote_stats_.erase(uid);
  online_.erase(uid);
  unknown_logged_.erase(uid);
}

void AudioStreamManager::onUserOnline(uint32_t uid, int32_t elapsed_ms) {
  (void)elapsed_ms;
  online_.insert(uid);
  remote_stats_[uid] = std::make_shared<RemoteAudioStatsAccumulator>(uid, nowMs());
}

RemoteAudioStatsAccumulator& AudioStreamManager::remoteStatsOf(uint32_t uid) {
  std::shared_ptr<RemoteAudioStatsAccumulator>& stats = remote_stats_[uid];
  if (!stats) stats = std::make_shared<RemoteAudioStatsAccumulator>(uid, nowMs());
  return *stats;
}

void AudioStreamManager::onUserOffline(uint32_t uid, int32_t reason) {
  (void)reason;
  static_cast<void>(detachRemoteAudioTrack(uid, kReasonOffline));
  // Nothing of a user that left may outlive it; its last state changes are
  // still reported from the detached set.
  forgetUser(uid);
}

void AudioStreamManager::onPeerPublishStats(uint32_t uid, const PeerPublishStats& stats) {
  peer_stats_[uid] = stats;
  if (first_decoded_.contains(uid)) {
    commons::log(commons::kLogDebug, "%s: report first audio decoded event", kTag);
    reportFirstAudioDecoded(uid, false);
  }
  if (first_decoded_timeouts_.contains(uid)) {
    commons::log(commons::kLogDebug, "%s: report first audio decoded timeout event", kTag);
    reportFirstAudioDecoded(uid, true);
  }
}

// First decoded audio.

void AudioStreamManager::startFirstDecodedTimer(uint32_t uid) {
  if (!config_.connection) return;
  const int64_t since_join = nowMs() - config_.connection->joinSuccessMs();
  const int64_t delay =
      firstDecodedTimerDelayMs(since_join, config_.connection->joinToFirstDecodedTimeoutMs(),
                               config_.connection->firstDecodedTimeoutMs());
  first_decoded_timers_.erase(uid);
  if (delay < 0) {
    onFirstDecodedTimeout(uid);
    return;
  }
  std::shared_ptr<commons::BaseWorker> worker = commons::majorWorker();
  if (!worker) return;
  if (!alive_) alive_ = std::make_shared<AudioStreamManager*>(this);
  // The cell is cleared by the destructor, which also drops the timers.
  std::weak_ptr<AudioStreamManager*> route = alive_;
  commons::IoTimerPtr timer = worker->createTimer(
      [route, uid] {
        std::shared_ptr<AudioStreamManager*> cell = route.lock();
        if (cell && *cell != nullptr) (*cell)->onFirstDecodedTimeout(uid);
      },
      static_cast<uint64_t>(delay), false);
  if (!timer) return;
  // A one-shot timer waits for start(); this runs on the worker that owns it.
  timer->start(static_cast<uint64_t>(delay));
  first_decoded_timers_[uid] = std::move(timer);
}

void AudioStreamManager::onFirstDecodedTimeout(uint32_t uid) {
  // The timer may be the one running this call: release it afterwards.
  auto it = first_decoded_timers_.find(uid);
  if (it != first_decoded_timers_.end()) {
    commons::IoTimer* done = it->second.release();
    first_decoded_timers_.erase(it);
    std::shared_ptr<commons::BaseWorker> worker = commons::majorWorker();
    if (worker) {
      worker->asyncCall(QOVIX_FROM_HERE, [done] { commons::IoTimerPtr drop(done); });
    } else {
      commons::IoTimerPtr drop(done);
    }
  }
  if (!config_.connection) return;
  const int64_t now = nowMs();
  FirstDecodedRecord& record = first_decoded_timeouts_.lookup(uid);
  record.timeoutElapsed = std::max<int64_t>(0, now - config_.connection->callStartMs());
  record.joinElapsed = now - config_.connection->joinSuccessMs();
  commons::log(commons::kLogDebug, "%s: report first audio decoded timeout event", kTag);
  reportFirstAudioDecoded(uid, true);
}

void AudioStreamManager::reportFirstAudioDecoded(uint32_t uid, bool timeout) {
  TrackInfoTable& table = timeout ? first_decoded_timeouts_ : first_decoded_;
  auto stats = peer_stats_.find(uid);
  if (stats == peer_stats_.end()) {
    commons::log(commons::kLogInfo,
                 "%s: no publish stat message received from peer, postpone report first frame "
                 "drawn event",
                 kTag);
    table.lookup(uid);
    return;
  }
  FirstDecodedRecord& record = table.lookup(uid);
  record.uid = uid;
  // Key 0 of the peer's publish statistics: how long its audio has been
  // published.
  record.peerPublishElapsed = stats->second.key0;
  record.publishAvailable = record.peerPublishElapsed >= record.joinElapsed;
  PeerFirstFrameRecord out;
  out.uid = record.uid;
  out.publishDuration = record.peerPublishElapsed;
  out.joinSuccessElapse = record.joinElapsed;
  out.firstFrameElapse = record.decodedElapsed;
  out.timeout = record.timeoutElapsed;
  out.publishKnown = record.publishAvailable;
  commons::log(commons::kLogDebug,
               "%s: first frame decoded event: uid:%u, peer pub elapse:%lld, drawn elapse:%lld, "
               "publish avaliable:%d",
               kTag, uid, static_cast<long long>(record.peerPublishElapsed),
               static_cast<long long>(record.decodedElapsed),
               static_cast<int>(record.publishAvailable));
  table.erase(uid);
  CallSignals* signals = config_.connection ? config_.connection->callSignals() : nullptr;
  if (signals == nullptr) return;
  if (timeout) {
    signals->peerFirstAudioTimeoutSignal.emit(out);
  } else {
    signals->peerFirstAudioDecodedSignal.emit(out);
  }
}

int AudioStreamManager::onMuteRemoteAudio(uint32_t uid, bool mute) {
  commons::log(commons::kLogInfo, "%s: uid:%d mute audio, start to detach remote audio track.",
               kTag, static_cast<int>(uid));
  std::string account;
  if (config_.connection) config_.connection->userAccountOf(uid, &account);
  if (mute) static_cast<void>(detachRemoteAudioTrack(uid, kReasonMuted));
  {
    QOVIX_API_TRACE_CALLBACK("onUserInfoUpdated", this, "userId:\"%s\", msg:%d, mute:%d",
                             account.c_str(), 0, mute ? 1 : 0);
    notifier_.post(QOVIX_FROM_HERE, [account, mute](ILocalUserObserver* observer) {
      observer->onUserInfoUpdated(account.c_str(), 0, mute);
    });
  }
  if (mute) {
    remoteStatsOf(uid).mute(nowMs());
  } else {
    remoteStatsOf(uid).unmute(nowMs());
  }
  return 0;
}

void AudioStreamManager::registerCallContextHandlers() {
  CallSignals* signals = config_.connection ? config_.connection->callSignals() : nullptr;
  if (signals == nullptr) return;
  // Once: a second registration must not report every mute twice.
  call_subscriber_.disconnectAllSignals();
  signals->remoteAudioPublishedSignal.connect(
      &call_subscriber_, [this](uint32_t uid, bool muted) { onMuteRemoteAudio(uid, muted); });
  // The byte names the peer's codec; any change is looked at the same way.
  signals->callManagerEventSignal.connect(&call_subscriber_,
                                          [this](int32_t) { onAudioCodecChanged(); });
  signals->serverSyncSignal.connect(&call_subscriber_,
                                    [this](const QualityRecord& r) { onAudioFeedback(r); });
  signals->audioOptionsSignal.connect(
      &call_subscriber_, [this](const commons::JsonDocument& d) { onSetAudioOptions(d); });
}

void AudioStreamManager::onAudioCodecChanged() {
  if (published_.empty() || !config_.engine) return;
  if (payloadTypeForAudioProfile(config_.engine->mixerAudioProfile()) == kFullBandCodec) return;
  runOnMajorWorker([this] {
    if (config_.engine->mixerAudioProfile() == 0) return 0;
    audio_profile_ = 0;
    config_.engine->applyAudioProfile(0);
    config_.engine->attachTxMixer();
    tx_mixer_attached_ = true;
    return 0;
  });
}

void AudioStreamManager::onAudioFeedback(const QualityRecord& record) {
  if (published_.empty() || !config_.engine || !config_.engine->hasBitrateAllocator()) return;
  config_.engine->foldAudioFeedback(record.transportValues[0], record.transportValues[1]);
}

void AudioStreamManager::onSetAudioOptions(const commons::JsonDocument& document) {
  AudioOptions options;
  if (!ParseAudioStateJson(document, &options)) {
    commons::log(commons::kLogWarning, "%s: there is no valid option in %s", kTag, kOptionsHandler);
    return;
  }
  if (!setAudioOptions(options).isOk()) {
    commons::log(commons::kLogError, "%s: fail to set audio option in %s", kTag, kOptionsHandler);
  }
}

std::shared_ptr<IAudioOptionsManager> AudioStreamManager::optionsManager() const {
  if (config_.optionsManager) return config_.optionsManager();
  std::shared_ptr<IAudioTrackEngine> engine = audioTrackEngine();
  return engine ? engine->optionsManager() : nullptr;
}

Status AudioStreamManager::setAudioOptions(const AudioOptions& options) {
  return statusOnMajorWorker([this, &options]() -> Status {
    std::shared_ptr<IAudioOptionsManager> manager = optionsManager();
    if (!manager) return kErrFailed;
    // The override first: the scenario applied with the caller's layer then
    // never switches back what the application just set.
    if (manager->applyLayer(kApplicationOverrideLayer, options) != 0) return kErrFailed;
    return manager->applyLayer(kApplicationOptionsLayer, options) == 0 ? Status::ok()
                                                                       : Status(kErrFailed);
  });
}

// The audio options say whether any remote audio is subscribed (the scenario
// strategies read it): set with the first remote track, cleared with the last.
void AudioStreamManager::markSubscribed(bool subscribed) {
  std::shared_ptr<IAudioOptionsManager> manager = optionsManager();
  if (!manager) return;
  if (manager->currentOptions().has_subscribed_stream.value_or(false) == subscribed) return;
  AudioOptions change;
  change.has_subscribed_stream = subscribed;
  manager->applyLayer(kApplicationOptionsLayer, change);
}

Status AudioStreamManager::getAudioOptions(AudioOptions* options) {
  if (options == nullptr) return kErrFailed;
  return statusOnMajorWorker([this, options]() -> Status {
    std::shared_ptr<IAudioOptionsManager> manager = optionsManager();
    if (!manager) return kErrFailed;
    *options = manager->currentOptions();
    return Status::ok();
  });
}

void AudioStreamManager::unregisterCallContextHandlers() {
  call_subscriber_.disconnectAllSignals();
}

void AudioStreamManager::setTransportPacketObserver(ITransportPacketObserver* observer) {
  packet_observer_ = observer;
  updatePortPayloadHook();
}

// Polling.

void AudioStreamManager::reportLocalChanges(const qovix_refptr<ILocalAudioTrack>& track,
                                            bool only_stopped) {
  ILocalAudioTrackEx* ex = extensionOf(track);
  if (ex == nullptr) return;
  for (const TrackStateChange& change : ex->stateLog().takeChanges()) {
    if (only_stopped && change.state != 0) continue;
    const int state = change.state;
    const int error = change.error;
    // An unpublished track's last word is not traced; a published one's is.
    if (!only_stopped) {
      QOVIX_API_TRACE_CALLBACK("onLocalAudioTrackStateChanged", this,
                               "track:%p, state:%d, error:%d", static_cast<void*>(track.get()),
                               state, error);
    }
    notifier_.post(QOVIX_FROM_HERE, [track, state, error](ILocalUserObserver* observer) {
      observer->onLocalAudioTrackStateChanged(track.get(), state, error);
    });
  }
}

void AudioStreamManager::pollTrackInfoAndNotify(bool report) {
  for (const auto& entry : unpublished_) reportLocalChanges(entry.second, true);
  unpublished_.clear();

  LocalAudioDetailedStats stats;
  const bool have_stats = getLocalAudioStatistics(stats);
  const bool connected = config_.connection && config_.connection->connected();
  updateEnabledTracks();
  for (Published& entry : published_) {
    reportLocalChanges(entry.track, false);
    if (!entry.reported && have_stats && stats.bytesSent != 0 && connected) {
      entry.reported = true;
      publish_success_ms_ = nowMs();
      qovix_refptr<ILocalAudioTrack> held = entry.track;
      notifier_.post(QOVIX_FROM_HERE, [held](ILocalUserObserver* observer) {
        observer->onAudioTrackPublishSuccess(held.get());
      });
    }
  }

  if (report && !published_.empty()) reportLocalStatistics(stats);

  std::map<uint32_t, std::map<const void*, qovix_refptr<RemoteAudioTrackImpl>>> taken;
  taken.swap(detached_tracks_);
  for (const auto& entry : remote_tracks_) taken[entry.first][entry.second.get()] = entry.second;
  for (const auto& user : taken) {
    std::string account;
    if (!config_.connection || !config_.connection->userAccountOf(user.first, &account)) {
      // Only this user waits for its account; the others are still told.
      if (unknown_logged_.insert(user.first).second) {
        commons::log(commons::kLogWarning, "%s: string uid not found for remote uid: %u", kTag,
                     user.first);
      }
      // Its changes stay with the track for a later poll.
      auto current = remote_tracks_.find(user.first);
      for (const auto& track : user.second) {
        if (current == remote_tracks_.end() || current->second != track.second) {
          detached_tracks_[user.first].insert(track);
        }
      }
      continue;
    }
    unknown_logged_.erase(user.first);
    for (const auto& track : user.second) {
      reportRemoteChanges(user.first, account, track.second.get(), connected);
      // Asking for the statistics notes the first decoded audio (reported
      // on the next poll) and the level the volume report reads.
      RemoteAudioStatsAccumulator& accumulator = remoteStatsOf(user.first);
      RemoteAudioTrackStats stats;
      stats.networkMinimum = 0xFFFF;
      if (track.second->getStatistics(stats)) accumulator.update(stats);
      if (!report) continue;
      accumulator.report(stats, nowMs(), config_.connection->peerDelay(user.first));
      track.second->reportedStatistics() = stats;
      qovix_refptr<IRemoteAudioTrack> held(track.second.get());
      notifier_.post(QOVIX_FROM_HERE, [held, stats](ILocalUserObserver* observer) {
        observer->onRemoteAudioStatsReport(held.get(), stats);
      });
      sendAudioReceiveReport(user.first, stats);
    }
  }
}

void AudioStreamManager::reportRemoteChanges(uint32_t uid, const std::string& account,
                                             RemoteAudioTrackImpl* track, bool connected) {
  for (const TrackStateChange& change : track->stateLog().takeChanges()) {
    if (!connected) continue;
    {
      const int64_t elapsed =
          std::max<int64_t>(0, change.timeMs - config_.connection->callStartMs());
      QOVIX_API_TRACE_CALLBACK(
          "onUserAudioTrackStateChanged", this, "track:%p, state:%d, error:%d, elapsed:%d",
          static_cast<void*>(track), static_cast<int>(change.state), static_cast<int>(change.error),
          static_cast<int>(std::min<int64_t>(elapsed, std::numeric_limits<int32_t>::max())));
      postUserState(account, change.state, change.error, change.timeMs);
    }
    if (change.state != 2) continue;
    first_decoded_timers_.erase(uid);
    FirstDecodedRecord& record = first_decoded_.lookup(uid);
    const int64_t now = nowMs();
    record.joinElapsed = now - config_.connection->joinSuccessMs();
    record.decodedElapsed = std::max<int64_t>(0, now - config_.connection->callStartMs());
    commons::log(commons::kLogDebug, "%s: report first audio decoded event", kTag);
    reportFirstAudioDecoded(uid, false);
  }
}

void AudioStreamManager::updateEnabledTracks() {
  if (published_.empty()) return;
  if (config_.connection && config_.connection->localAudioMuted()) return;
  int32_t enabled = 0;
  for (const Published& entry : published_) {
    if (entry.track->isEnabled()) ++enabled;
  }
  CallSignals* signals = config_.connection ? config_.connection->callSignals() : nullptr;
  if (signals != nullptr) {
    if (enabled == 0 && enabled_tracks_ != 0) signals->localAudioDisabledSignal.emit(1);
    if (enabled != 0 && enabled_tracks_ == 0) signals->localAudioDisabledSignal.emit(0);
  }
  enabled_tracks_ = enabled;
}

void AudioStreamManager::sendAudioReceiveReport(uint32_t uid, const RemoteAudioTrackStats& stats) {
  CallSignals* signals = config_.connection ? config_.connection->callSignals() : nullptr;
  if (signals == nullptr) return;
  const std::string packed = packAudioReceiveReport(audioReceiveReportOf(
      stats, config_.connection->channelNumber(), config_.connection->localUid(), uid, nowMs()));
  if (packed.empty()) return;
  signals->audioReceiveReportSignal.emit(packed, 0, 0, static_cast<uint32_t>(stats.impairedTime),
                                         static_cast<uint32_t>(stats.impairedTimePercentage));
}

// Statistics, volume and options.

void AudioStreamManager::reportLocalStatistics(const LocalAudioDetailedStats& stats) {
  const int64_t now = nowMs();
  const int64_t elapsed = now - last_send_sample_ms_;
  const int64_t sent = stats.bytesSent - last_sent_bytes_;
  LocalAudioStats out;
  if (last_send_sample_ms_ != 0 && elapsed > 0 && sent > 0) {
    out.sentBitrate = static_cast<int32_t>(std::min<int64_t>(sent * 8 / elapsed, INT32_MAX));
  }
  last_send_sample_ms_ = now;
  last_sent_bytes_ = stats.bytesSent;
  if (config_.engine) {
    config_.engine->sendFormat(&out.numChannels, &out.sentSampleRate, &out.payloadType);
  }
  notifier_.post(QOVIX_FROM_HERE,
                 [out](ILocalUserObserver* observer) { observer->onLocalAudioStatsReport(out); });
}

bool AudioStreamManager::getLocalAudioStatistics(LocalAudioDetailedStats& stats) {
  return config_.engine && config_.engine->localStatistics(&stats);
}

Status AudioStreamManager::setAudioEncoderConfiguration(const AudioEncoderConfiguration& config) {
  commons::log(commons::kLogInfo, "%s: setAudioEncoderConfiguration, profile is %d", kTag,
               config.audioProfile);
  return statusOnMajorWorker([this, config]() -> Status {
    audio_profile_ = config.audioProfile;
    if (config_.engine) config_.engine->applyAudioProfile(audio_profile_);
    return Status::ok();
  });
}

Status AudioStreamManager::adjustPlaybackSignalVolume(int volume) {
  return statusOnMajorWorker([this, volume]() -> Status {
    return config_.engine ? Status::fromResult(config_.engine->adjustPlaybackSignalVolume(volume))
                          : Status(kErrFailed);
  });
}

Status AudioStreamManager::getPlaybackSignalVolume(int* volume) {
  if (volume == nullptr) return kErrInvalidArgument;
  return statusOnMajorWorker([this, volume]() -> Status {
    return config_.engine ? Status::fromResult(config_.engine->getPlaybackSignalVolume(volume))
                          : Status(kErrFailed);
  });
}

void AudioStreamManager::setMinimumPlayoutDelay(int delay_ms) {
  if (config_.engine) config_.engine->setMinimumPlayoutDelay(delay_ms);
}

Status AudioStreamManager::setAudioVolumeIndicationParameters(int interval_ms, int smooth) {
  (void)smooth;
  const int interval = interval_ms < 10 ? 0 : interval_ms;
  runOnMajorWorker([this, interval] {
    commons::log(commons::kLogInfo, "%s: set Audio Volume Indication Parameters, interval %d", kTag,
                 interval);
    volume_interval_ms_.exchange(interval);
    // The next tick reports at once.
    last_volume_report_ms_.exchange(nowMs() - interval);
    return 0;
  });
  return Status::ok();
}

void AudioStreamManager::updateVolumeReport() {
  const int32_t interval = volume_interval_ms_.load();
  if (interval == 0) return;
  const int64_t now = nowMs();
  if (now - last_volume_report_ms_.load() < interval) return;
  last_volume_report_ms_.exchange(now);

  // Copies only: the observers run later, on the callback worker.
  struct Entry {
    uint32_t uid;
    std::string userId;
    uint32_t volume;
  };
  const auto post = [this](const std::vector<Entry>& entries, int32_t total) {
    notifier_.post(QOVIX_FROM_HERE, [entries, total](ILocalUserObserver* observer) {
      std::vector<AudioVolumeReportEntry> report;
      for (const Entry& entry : entries) {
        AudioVolumeReportEntry out;
        out.uid = entry.uid;
        out.userId = entry.userId.c_str();
        out.volume = entry.volume;
        report.push_back(out);
      }
      observer->onVolumeReport(report.data(), static_cast<uint32_t>(report.size()), total);
    });
  };
  std::vector<Entry> remote;
  uint64_t sum = 0;
  for (const auto& track : remote_tracks_) {
    std::string account;
    if (config_.connection) config_.connection->userAccountOf(track.first, &account);
    int volume = 0;
    if (track.second->getPlayoutVolume(&volume) != 0 || volume < 0) volume = 0;
    remote.push_back(Entry{track.first, account, static_cast<uint32_t>(volume)});
    sum += static_cast<uint64_t>(volume);
  }
  const int32_t total = remote.empty() ? 0 : static_cast<int32_t>(sum / remote.size());
  post(remote, total);
  const int32_t local = config_.engine ? std::max(0, config_.engine->sendVolume()) : 0;
  post({Entry{0, "0", static_cast<uint32_t>(local)}}, local);
}

Status AudioStreamManager::setAudioEngineOption(const void* option) {
  (void)option;
  return kErrFailed;
}

Status AudioStreamManager::setAudioEngineParameter(int value) {
  (void)value;
  return kErrFailed;
}

Status AudioStreamManager::sendAudioRecord(const ConnectionAudioPacket& record, uint16_t value) {
  ConnectionAudioPacket copy = record;
  return statusOnMajorWorker([this, &copy, value]() -> Status {
    return config_.connection ? Status::fromResult(config_.connection->sendAudioRecord(copy, value))
                              : Status(kErrInvalidState);
  });
}

// Frame formats and pulling.

bool AudioStreamManager::validSubscriptionOptions() const {
  return validAudioSubscriptionOptions(config_.base.audioSubscriptionOptions);
}

bool AudioStreamManager::pullMixedAudioPcmData(void* payload, size_t capacity_bytes,
                                               AudioPcmDataInfo& info) {
  if (config_.base.enableAudioRecordingOrPlayout) return false;
  if (!validSubscriptionOptions()) {
    commons::log(commons::kLogWarning,
                 "%s: Invalid audio subscription options when pull mixed audio pcm data", kTag);
    return false;
  }
  if (!config_.engine) {
    commons::log(commons::kLogWarning, "%s: Invalid audio transport when pull mixed audio pcm data",
                 kTag);
    return false;
  }
  if (before_mixing_params_set_.load() || playback_params_set_.load()) {
    commons::log(commons::kLogWarning,
                 "%s: User audio data is observed when pull mixed audio pcm data", kTag);
    return false;
  }
  const size_t channels = config_.base.audioSubscriptionOptions.numberOfChannels;
  // Counted in size_t, never past 1 s of 48 kHz stereo nor the buffer.
  if (info.sampleCount > kMaxPullSamples / channels) return false;
  const size_t count = channels * info.sampleCount;
  if (count * sizeof(int16_t) > capacity_bytes) return false;
  if (count != 0 && payload == nullptr) return false;
  if (!config_.engine->pullPlayout(static_cast<int16_t*>(payload), count)) return false;
  info.samplesOut = count;
  return true;
}

Status AudioStreamManager::setPlaybackAudioFrameParameters(size_t channels, uint32_t rate) {
  if (!validChannels(channels) || rate == 0) {
    commons::log(commons::kLogWarning, "%s: Invalid numberOfChannels %zu, sampleRateHz %u", kTag,
                 channels, rate);
    return kErrFailed;
  }
  runOnMajorWorker([this, channels, rate] {
    const auto count = static_cast<int32_t>(channels);
    frame_wrapper_->setPlaybackParameters(2 * count, count, static_cast<int32_t>(rate));
    if (!config_.base.enableAudioRecordingOrPlayout && !before_mixing_params_set_.load() &&
        config_.engine) {
      config_.engine->setPlayoutFormat(rate, channels);
    }
    playback_params_set_.store(true);
    return 0;
  });
  return Status::ok();
}

Status AudioStreamManager::setCaptureSideFormat(size_t channels, uint32_t rate,
                                                void (AudioFrameObserverWrapper::*set)(int32_t,
                                                                                       int32_t,
                                                                                       int32_t)) {
  if (!config_.base.enableAudioRecordingOrPlayout) return kErrFailed;
  if (!validChannels(channels)) {
    commons::log(commons::kLogWarning, "%s: Invalid numberOfChannels %zu", kTag, channels);
    return kErrFailed;
  }
  runOnMajorWorker([this, channels, rate, set] {
    const auto count = static_cast<int32_t>(channels);
    (frame_wrapper_.get()->*set)(2 * count, count, static_cast<int32_t>(rate));
    return 0;
  });
  return Status::ok();
}

Status AudioStreamManager::setRecordingAudioFrameParameters(size_t channels, uint32_t rate) {
  return setCaptureSideFormat(channels, rate, &AudioFrameObserverWrapper::setRecordingParameters);
}

Status AudioStreamManager::setMixedAudioFrameParameters(size_t channels, uint32_t rate) {
  return setCaptureSideFormat(channels, rate, &AudioFrameObserverWrapper::setMixedParameters);
}

Status AudioStreamManager::setPlaybackAudioFrameBeforeMixingParameters(size_t channels,
                                                                       uint32_t rate) {
  if (!validChannels(channels)) {
    commons::log(commons::kLogWarning, "%s: Invalid numberOfChannels %zu", kTag, channels);
    return kErrFailed;
  }
  runOnMajorWorker([this, channels, rate] {
    const auto count = static_cast<int32_t>(channels);
    frame_wrapper_->setPlaybackBeforeMixingParameters(2 * count, count, static_cast<int32_t>(rate));
    if (!config_.base.enableAudioRecordingOrPlayout && !playback_params_set_.load() &&
        config_.engine) {
      config_.engine->setPlayoutFormat(rate, channels);
    }
    before_mixing_params_set_.store(true);
    return 0;
  });
  return Status::ok();
}

Status AudioStreamManager::registerAudioFrameObserver(IAudioFrameObserver* observer) {
  const bool allowed =
      observer != nullptr && (config_.base.enableAudioRecordingOrPlayout ||
                              before_mixing_params_set_.load() || playback_params_set_.load());
  if (!allowed) {
    commons::log(commons::kLogWarning,
                 "%s: Register audio frame observer failed: enable audio recording or playoput "
                 "%d,user audio data observed %d, observer %p",
                 kTag, config_.base.enableAudioRecordingOrPlayout ? 1 : 0,
                 before_mixing_params_set_.load() ? 1 : 0, static_cast<void*>(observer));
    return kErrFailed;
  }
  return statusOnMajorWorker([this, observer]() -> Status {
    // The first observer opens the engine's taps on the pushed and played
    // audio; a replacement keeps them.
    if (frame_wrapper_->setObserver(observer) && config_.engine) {
      config_.engine->setFrameTaps(frame_wrapper_, played_tap_);
    }
    observer_registered_ = true;
    commons::log(commons::kLogInfo, "%s: Register audio frame observer completed.", kTag);
    if (before_mixing_params_set_.load()) {
      for (const auto& entry : remote_tracks_) {
        if (remote_ssrcs_.count(entry.first) != 0) attachBeforeMixingSink(entry.first, true);
      }
    }
    return Status::ok();
  });
}

Status AudioStreamManager::unregisterAudioFrameObserver(IAudioFrameObserver* observer) {
  const bool allowed =
      observer != nullptr && (config_.base.enableAudioRecordingOrPlayout ||
                              before_mixing_params_set_.load() || playback_params_set_.load());
  if (!allowed) return kErrFailed;
  return statusOnMajorWorker([this, observer]() -> Status {
    dropBeforeMixingSinks();
    if (frame_wrapper_->removeObserver(observer)) {
      observer_registered_ = false;
      if (config_.engine) config_.engine->setFrameTaps(nullptr, nullptr);
    }
    return Status::ok();
  });
}

void AudioStreamManager::attachBeforeMixingSink(uint32_t uid, bool to_application) {
  auto track = remote_tracks_.find(uid);
  if (track == remote_tracks_.end()) return;
  auto sink = std::make_unique<BeforeMixingFrameSink>(
      uid, remoteSsrc(uid), config_.base.synchronizer,
      to_application ? frame_wrapper_ : std::shared_ptr<AudioFrameObserverWrapper>());
  track->second->setReceiveAudioSink(sink.get());
  // The old sink is no longer called once the track holds the new one.
  before_mixing_sinks_[uid] = std::move(sink);
}

bool AudioStreamManager::hasBeforeMixingSink(uint32_t uid) const {
  auto found = before_mixing_sinks_.find(uid);
  return found != before_mixing_sinks_.end() && found->second->toApplication();
}

void AudioStreamManager::dropBeforeMixingSinks() {
  for (const auto& entry : remote_tracks_) attachBeforeMixingSink(entry.first, false);
}

// Dumps.

std::shared_ptr<::rtc::TaskQueue> AudioStreamManager::dumpQueue() {
  if (!dump_queue_) {
    dump_queue_ =
        std::make_shared<::rtc::TaskQueue>(AudioDumpFile::kQueueName, ::rtc::TaskQueue::kLow);
  }
  return dump_queue_;
}

void AudioStreamManager::releaseDumpQueue() {
  if (dump_count_ > 0) --dump_count_;
  if (dump_count_ == 0) dump_queue_.reset();
}

namespace {

// Each dump point's own failure text; the played and playback-mixer dumps
// name their file.
void logDumpFailure(const std::string& location, const std::string& path) {
  const char* const tag = AudioStreamManager::kTag;
  if (location == "record_origin") {
    commons::log(commons::kLogWarning, "%s: Create record origin dump failed", tag);
  } else if (location == "pre_apm_proc") {
    commons::log(commons::kLogWarning, "%s: Create preapm processing dump failed", tag);
  } else if (location == "pre_send_proc") {
    commons::log(commons::kLogWarning, "%s: Create presend processing dump failed", tag);
  } else if (location == "enc") {
    commons::log(commons::kLogWarning, "%s: Create audio encoder dump failed", tag);
  } else if (location == "dec") {
    commons::log(commons::kLogWarning, "%s: Create audio decoder dump failed", tag);
  } else {
    commons::log(commons::kLogWarning, "%s: Create audio frame dump %s failed", tag, path.c_str());
  }
}

}  // namespace

Status AudioStreamManager::startFrameDump(const std::string& location, const std::string& path,
                                          int64_t max_size_bytes) {
  if (!config_.engine) return kErrFailed;
  if (running_dumps_.count(location) != 0) return kErrFailed;
  if (location == "dec" && !nodes_started_) return kErrInvalidState;
  // Dumps live only in the log folder, under their plain name.
  const std::string folder = config_.logFolder;
  const size_t slash = path.find_last_of('/');
  const std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  ++dump_count_;
  std::unique_ptr<AudioDumpFile> dump;
  if (!folder.empty() && dir == folder) {
    dump = AudioDumpFile::create(folder, name, max_size_bytes, dumpQueue());
  }
  if (!dump) {
    logDumpFailure(location, path);
    releaseDumpQueue();
    return kErrFailed;
  }
  const Status result = Status::fromResult(config_.engine->attachDump(location, std::move(dump)));
  if (!result.isOk()) {
    releaseDumpQueue();
    return result;
  }
  running_dumps_.insert(location);
  return Status::ok();
}

Status AudioStreamManager::stopFrameDump(const std::string& location) {
  if (location == "dec" && !nodes_started_) return kErrInvalidState;
  if (running_dumps_.erase(location) == 0) return Status::ok();
  if (config_.engine) config_.engine->detachDump(location);
  releaseDumpQueue();
  return Status::ok();
}

bool AudioStreamManager::startAecDump(const std::string& path, int64_t max_size_bytes) {
  if (!config_.engine || aec_dump_running_) return false;
  // The data dumper keeps the folder in a 1024-character buffer.
  if (path.size() >= kMaxDumpPathLength) return false;
  ++dump_count_;
  if (!config_.engine->startAecDump(path, max_size_bytes, dumpQueue())) {
    commons::log(commons::kLogWarning, "%s: Create aec dump failed", kTag);
    releaseDumpQueue();
    return false;
  }
  commons::log(commons::kLogInfo, "%s: startAecDump file[%s] successfully", kTag, path.c_str());
  // The processing module's own signal dumps go beside the log.
  if (webrtc::ApmDataDumper::setDumpDirectory(commons::getLogFolder())) {
    webrtc::ApmDataDumper::setDumpingEnabled(true);
  }
  aec_dump_running_ = true;
  return true;
}

Status AudioStreamManager::stopAecDump() {
  if (!aec_dump_running_) return Status::ok();
  aec_dump_running_ = false;
  if (config_.engine) config_.engine->stopAecDump();
  webrtc::ApmDataDumper::setDumpingEnabled(false);
  releaseDumpQueue();
  return Status::ok();
}

namespace {

// The manager's view of a connection (major worker).
class ConnectionView : public IAudioStreamConnection {
 public:
  explicit ConnectionView(RtcConnectionImpl* connection) : connection_(connection) {}
  uint32_t localUid() override { return connection_ ? connection_->getLocalUid() : 0; }
  uint32_t channelNumber() override {
    CallContext* call = connection_ ? connection_->getCallContext() : nullptr;
    return call != nullptr ? call->channelId() : 0;
  }
  bool userAccountOf(uint32_t uid, std::string* account) override {
    return connection_ != nullptr && connection_->getUserAccountByUid(uid, account);
  }
  uint32_t uidOf(const std::string& account) override {
    uint32_t uid = 0;
    if (connection_ == nullptr || !connection_->getUidByUserAccount(account.c_str(), &uid)) {
      return 0;
    }
    return uid;
  }
  bool connected() override {
    return connection_ != nullptr && connection_->getConnectionInfo().state == kConnectedState;
  }
  void muteLocalAudio(bool mute) override {
    if (connection_) connection_->muteLocalAudio(mute);
  }
  int sendAudioRecord(const ConnectionAudioPacket& record, uint16_t value) override {
    return connection_ ? connection_->sendAudioPacket(record, value) : -8;
  }
  // The peer record's mode is not reachable from the connection alone.
  bool remotePeerFlag(const std::string& account) override {
    (void)account;
    return false;
  }
  int64_t callStartMs() override {
    CallContext* call = connection_ ? connection_->getCallContext() : nullptr;
    return call != nullptr ? call->callStartTime() : 0;
  }
  // The call manager stores its join-success tick in the call context; an
  // application expects "join" to mean the last successful (re)join, so a
  // rejoin restarts the first-decoded clock.
  int64_t joinSuccessMs() override {
    CallContext* call = connection_ ? connection_->getCallContext() : nullptr;
    return call != nullptr ? call->joinTime() : 0;
  }
  int64_t joinToFirstDecodedTimeoutMs() override {
    CallContext* call = connection_ ? connection_->getCallContext() : nullptr;
    return call != nullptr ? call->parameters().misc.joinToFirstDecodedTimeout.value() : 8000;
  }
  int64_t firstDecodedTimeoutMs() override {
    CallContext* call = connection_ ? connection_->getCallContext() : nullptr;
    return call != nullptr ? call->parameters().misc.firstFrameDecodedTimeout.value() : 5000;
  }
  CallSignals* callSignals() override {
    return connection_ ? connection_->getCallContext() : nullptr;
  }
  uint16_t peerDelay(uint32_t uid) override {
    return peerDelayOf(connection_ ? connection_->getCallContext() : nullptr, uid);
  }
  bool localAudioMuted() override {
    return localAudioMutedIn(connection_ ? connection_->getCallContext() : nullptr);
  }

 private:
  static constexpr int32_t kConnectedState = 3;
  RtcConnectionImpl* const connection_;
};

}  // namespace

uint16_t peerDelayOf(CallContext* call, uint32_t uid) {
  std::shared_ptr<IPeerManager> peers = call != nullptr ? call->getPeerManager() : nullptr;
  uint16_t delay = 0;
  if (!peers || !peers->delayEstimate(uid, delay)) return 0;
  return delay;
}

bool localAudioMutedIn(CallContext* call) {
  return call != nullptr && call->parameters().audio.muteMe.value();
}

std::shared_ptr<IAudioStreamConnection> makeAudioStreamConnection(RtcConnectionImpl* connection) {
  return std::make_shared<ConnectionView>(connection);
}

void installAudioStreamManager(AudioStreamEngineMaker engine_maker) {
  LocalUserServices services = localUserServices();
  std::function<std::string()> folder = services.logFolder;
  services.makeAudioStreamManager =
      [folder, engine_maker = std::move(engine_maker)](const StreamManagerConfig& base) {
        AudioStreamManagerConfig config;
        config.base = base;
        config.connection = makeAudioStreamConnection(base.connection);
        if (engine_maker) config.engine = engine_maker(base);
        if (std::shared_ptr<IAudioTrackEngine> engine = audioTrackEngine()) {
          config.audioState = engine->audioState();
        }
        config.logFolder = folder ? folder() : commons::getLogFolder();
        auto manager = std::make_unique<AudioStreamManager>(config);
        // With an engine, received audio has somewhere to go.
        if (config.engine) manager->routeConnectionAudio(base.connection);
        return std::unique_ptr<IAudioStreamManager>(std::move(manager));
      };
  setLocalUserServices(services);
}

}  // namespace rtc
}  // namespace qovix
