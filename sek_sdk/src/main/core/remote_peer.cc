#include "sek_sdk/src/main/core/remote_peer.h"

#include <algorithm>
#include <utility>

#include "sek_sdk/src/utils/log/log_redaction.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/packer/packer.h"
#include "sek_sdk/src/utils/system/clock.h"
#include "sek_sdk_private/src/call_engine/call_context.h"
#include "sek_sdk_private/src/call_engine/receive_stats/peer_receive_window.h"
#include "sek_sdk_private/src/call_types/call_manager_interface.h"
#include "sek_sdk_private/src/call_types/engine_notification_interface.h"

namespace qovix {
namespace rtc {
namespace {

constexpr char kTag[] = "[PEER]";
constexpr int64_t kVideoCacheAgeMs = 5000;
constexpr int kVideoCacheKeyFrameRetries = 5;
constexpr int64_t kRefusedStreamLogIntervalMs = 5000;
constexpr uint8_t kCodecsWithoutDuplicateCheck[] = {98, 99, 100};

const char* offlineReasonText(int32_t reason) {
  switch (reason) {
    case 0:
      return "quit";
    case 1:
      return "dropped";
    case 2:
      return "become audience";
    default:
      return "unknown";
  }
}

bool liveProfile(CallContext& context) {
  int32_t profile = context.parameters().misc.channelProfile.value();
  return profile == 0 || profile == 2;
}

}  // namespace

// PeerFlags.

bool PeerFlags::get(int key) const {
  if (key < 0 || key > kMaxKey) return false;
  return values_[static_cast<size_t>(key)].value_or(false);
}

bool PeerFlags::set(int key, bool value) {
  if (key < 0 || key > kMaxKey) return false;
  std::optional<bool>& slot = values_[static_cast<size_t>(key)];
  if (slot.has_value() && *slot == value) return false;
  slot = value;
  return true;
}

// PeerSubscription.

PeerSubscription::PeerSubscription(int32_t scope, bool audio, bool video, uint8_t stream_type,
                                   ChangeCallback callback)
    : scope_(scope),
      audio_(audio),
      video_(video),
      stream_type_(stream_type),
      callback_(std::move(callback)) {
  int32_t initial = code();
  if (initial != 0 && callback_) callback_(0, initial, scope_);
}

template <typename T>
bool PeerSubscription::write(std::optional<T>& slot, T value) {
  if (slot.has_value() && *slot == value) return false;
  int32_t old_code = code();
  slot = value;
  int32_t new_code = code();
  if (new_code != old_code && callback_) callback_(old_code, new_code, scope_);
  return true;
}

bool PeerSubscription::setAudio(bool wanted) { return write(audio_, wanted); }
bool PeerSubscription::setVideo(bool wanted) { return write(video_, wanted); }
bool PeerSubscription::setStreamType(uint8_t type) { return write(stream_type_, type); }

int32_t PeerSubscription::code() const {
  int32_t result = audio_.value_or(false) ? kAudio : 0;
  if (video_.value_or(false)) result |= stream_type_.value_or(0) == 1 ? kVideoType1 : kVideoOther;
  return result;
}

// StreamStateTracker.

void StreamStateTracker::set(int32_t value, int64_t now_ms) {
  if (value == state) return;
  state = value;
  changedMs = now_ms;
  if (value == 3) stopReason = 1;
  if (value == 4) stopReason = 2;
}

// RemotePeer.

RemotePeer::RemotePeer(CallContext& context, const std::string& user_id,
                       commons::BaseWorker* worker, commons::TickSource tick)
    : context_(context),
      worker_(worker),
      tick_(commons::tickSourceOr(std::move(tick))),
      user_id_(user_id),
      uid_(context.getUidByUserAccount(user_id)),
      // The uid is known before the first announcement, so that event names
      // the user too.
      subscription_(kScope, !context.parameters().audio.mutePeers.value(),
                    !context.parameters().video.mutePeers.value(),
                    context.parameters().video.setRemoteDefaultVideoStreamType.value() == 1 ? 1 : 0,
                    [this](int32_t old_code, int32_t new_code, int32_t scope) {
                      context_.peerSubscriptionChangedSignal.emit(uid_, old_code, new_code, scope);
                    }),
      audio_window_(kAudioWindowMs, tick_),
      sequenced_window_(0, tick_),
      owner_(std::this_thread::get_id()) {
  audio_state_.changedMs = wallMs();
  video_state_.changedMs = audio_state_.changedMs;
  video_stream_kind_ = subscription_.streamType().value_or(0);
  audio_stats_.init(context_);
  video_stats_.init(context_);
}

RemotePeer::~RemotePeer() = default;

int64_t RemotePeer::wallMs() { return static_cast<int64_t>(commons::nowMs()); }

uint32_t RemotePeer::elapsedMs() const {
  int64_t elapsed = static_cast<int64_t>(tick_()) - context_.callStartTime();
  return static_cast<uint32_t>(std::max<int64_t>(0, elapsed));
}

bool RemotePeer::checkThread() const {
  if (std::this_thread::get_id() == owner_) return true;
  commons::log(commons::kLogError, "%s peer %s used off its worker", kTag,
               commons::maskTokenForLog(user_id_).c_str());
  return false;
}

int RemotePeer::setOnline() {
  if (online_.exchange(true)) return 0;
  commons::log(commons::kLogInfo, "%s peer %s is online", kTag,
               commons::maskTokenForLog(user_id_).c_str());
  if (!audio_state_.active()) flags_.set(kFlagFirstAudio, false);
  context_.remoteAudioStateSignal.emit(uid_, !audio_state_.active());
  if (!video_state_.active()) flags_.set(kFlagFirstVideo, false);
  context_.remoteVideoStateSignal.emit(uid_, !video_state_.active());
  context_.peerOnlineSignal.emit(uid_, elapsedMs());
  return 0;
}

int RemotePeer::setOffline(int32_t reason) {
  online_.exchange(false);
  const char* text = offlineReasonText(reason);
  commons::log(commons::kLogInfo, "%s peer %s is offline", kTag,
               commons::maskTokenForLog(user_id_).c_str());
  context_.peerOfflineSignal.emit(uid_, std::string(text), reason);
  return 0;
}

bool RemotePeer::admitState(StreamStateTracker& tracker, int64_t now_ms) {
  if (tracker.state == 1) tracker.set(2, now_ms);
  return tracker.state == 2;
}

void RemotePeer::updateStreamFlag(uint8_t flags) {
  if ((flags & kPacketNoStreamFlag) != 0) return;
  if (flags_.set(kFlagStreamFlag, (flags & kPacketStreamFlag) != 0)) {
    audio_stats_.resetRate();
    video_stats_.resetRate();
  }
}

PeerReceiveWindow& RemotePeer::receiveWindow() {
  if (!receive_window_) {
    receive_window_ =
        std::make_unique<PeerReceiveWindow>(context_, uid_, kReceiveWindowSize, worker_, tick_);
    if (receive_delay_ms_) receive_window_->updateRtt(*receive_delay_ms_);
  }
  return *receive_window_;
}

int32_t RemotePeer::audioFilters(uint16_t seq, uint32_t send_ts, int64_t receive_ms,
                                 bool check_duplicate) {
  if (context_.parameters().network.newKem.value()) return 0;
  PeerReceiveWindow& window = receiveWindow();
  uint64_t receive = static_cast<uint64_t>(std::max<int64_t>(0, receive_ms));
  int32_t duplicate = check_duplicate ? audio_window_.checkPacket(seq, receive) : 0;
  int32_t windowed = window.onAudioPacket(seq, send_ts, receive);
  return duplicate + windowed;
}

void RemotePeer::firstAudio(uint32_t uid, uint8_t codec) {
  if (flags_.get(kFlagFirstAudio)) return;
  flags_.set(kFlagFirstAudio, true);
  uint32_t elapsed = elapsedMs();
  commons::log(commons::kLogInfo, "%s onTracerFirstRemoteAudio uid %u codec %d elapsed %d", kTag,
               uid, codec, static_cast<int>(elapsed));
  FirstRemoteInfo info;
  info.uid = uid;
  info.codec = codec;
  info.elapsedMs = elapsed;
  context_.firstRemoteAudioSignal.emit(uid, info);
}

int32_t RemotePeer::onAudioPacket(RemoteAudioPacket& packet) {
  checkThread();
  last_activity_ms_ = packet.receiveMs;
  if (!isOnline()) setOnline();
  if (!admitState(audio_state_, wallMs())) return 1;
  updateStreamFlag(packet.flags);
  const uint8_t* begin = std::begin(kCodecsWithoutDuplicateCheck);
  const uint8_t* end = std::end(kCodecsWithoutDuplicateCheck);
  bool check_duplicate = std::find(begin, end, packet.codec) == end;
  int32_t verdict = audioFilters(packet.seq, packet.sendTs, packet.receiveMs, check_duplicate);
  if (verdict != 0) return verdict;
  audio_stats_.onAudioPacket(packet.seq, static_cast<uint16_t>(packet.sendTs),
                             static_cast<uint64_t>(packet.receiveMs), packet.payloadLength);
  firstAudio(packet.uid, packet.codec);
  packet.flags |= kPacketAccepted;
  return 0;
}

int32_t RemotePeer::onAudioPacketEx(const MediaAudioPacket& packet) {
  checkThread();
  last_activity_ms_ = packet.receiveMs;
  if (!isOnline()) setOnline();
  if (!admitState(audio_state_, wallMs())) return 1;
  updateStreamFlag(packet.mark);
  int32_t verdict = audioFilters(packet.seq, packet.stamp, packet.receiveMs, true);
  if (verdict != 0) return verdict;
  audio_stats_.onAudioPacket(packet.seq, static_cast<uint16_t>(packet.stamp),
                             static_cast<uint64_t>(packet.receiveMs),
                             static_cast<uint32_t>(packet.payload.size()));
  // The second form names no codec.
  firstAudio(packet.uid, 0);
  return 0;
}

bool RemotePeer::unifiedVideoPath() const {
  CallParameters& parameters = context_.parameters();
  int32_t profile = parameters.misc.channelProfile.value();
  return context_.isUnifiedCommunication() ||
         parameters.misc.forceUnifiedCommunicationMode.value() || profile == 1 || profile == 5;
}

std::unique_ptr<VideoStreamCache> RemotePeer::makeVideoCache(uint8_t kind) {
  return std::make_unique<VideoStreamCache>(static_cast<VideoStreamCacheSink*>(this), kind, uid_,
                                            kVideoCacheAgeMs, kVideoCacheKeyFrameRetries, 0,
                                            worker_, tick_);
}

void RemotePeer::updateVideoStreamKind(uint8_t kind) {
  if (video_cache_ && video_cache_->streamNo() != kind) video_cache_ = makeVideoCache(kind);
  std::optional<uint8_t> wanted = subscription_.streamType();
  if (wanted.has_value() && *wanted == kind && kind != video_stream_kind_) {
    if (liveProfile(context_) && video_window_) {
      video_window_ = std::make_unique<SequenceWindow>(0, tick_);
    }
    video_stats_.resetRate();
  }
  video_stream_kind_ = kind;
}

int32_t RemotePeer::onVideoPacket(const RemoteVideoPacket& packet) {
  checkThread();
  if (!isOnline()) setOnline();
  last_activity_ms_ = packet.media.receiveMs;
  if ((packet.flags & kPacketNoStreamFlag) != 0 && packet.streamKind() != video_stream_kind_) {
    return 1;
  }
  updateVideoStreamKind(packet.streamKind());
  updateStreamFlag(packet.flags);
  if (!admitState(video_state_, wallMs())) return 1;
  if (!flags_.get(kFlagFirstVideo)) {
    flags_.set(kFlagFirstVideo, true);
    uint32_t elapsed = elapsedMs();
    commons::log(commons::kLogInfo, "%s onTracerFirstRemoteVideo uid %u codec %d elapsed %d", kTag,
                 packet.media.uid, packet.codec, static_cast<int>(elapsed));
    FirstRemoteInfo info;
    info.uid = packet.media.uid;
    info.codec = packet.codec;
    info.elapsedMs = elapsed;
    context_.firstRemoteVideoSignal.emit(packet.media.uid, info);
  }
  const MediaVideoPacket& media = packet.media;
  auto feed = [&] {
    video_stats_.onVideoPacket(static_cast<uint16_t>(media.seq), static_cast<uint16_t>(media.aux),
                               static_cast<uint64_t>(std::max<int64_t>(0, media.receiveMs)),
                               static_cast<uint32_t>(media.payload.size()));
  };
  if (context_.parameters().network.newKem.value()) {
    feed();
    return 0;
  }
  if (unifiedVideoPath()) {
    if (!video_cache_) video_cache_ = makeVideoCache(packet.streamKind());
    if (video_cache_->onVideoPacket(media)) return 1;
    if ((packet.flags2 & kPacketCachedOnly) != 0) return 0;
    feed();
    return 0;
  }
  if (!video_window_) video_window_ = std::make_unique<SequenceWindow>(0, tick_);
  int32_t verdict =
      video_window_->checkPacket(static_cast<uint16_t>(media.seq),
                                 static_cast<uint64_t>(std::max<int64_t>(0, media.receiveMs)));
  if (verdict != 0) return verdict;
  feed();
  return 0;
}

int32_t RemotePeer::onSequencedPacket(const RemoteSequencedPacket& packet) {
  checkThread();
  if (!isOnline()) setOnline();
  last_activity_ms_ = packet.receiveMs;
  return sequenced_window_.checkPacket(
      packet.seq, static_cast<uint64_t>(std::max<int64_t>(0, packet.receiveMs)));
}

void RemotePeer::logRefusedStream(uint16_t stream_id) {
  int64_t now = static_cast<int64_t>(tick_());
  if (refused_stream_log_ms_ >= 0 && now - refused_stream_log_ms_ < kRefusedStreamLogIntervalMs) {
    return;
  }
  refused_stream_log_ms_ = now;
  commons::log(commons::kLogWarning, "%s peer %u data stream %d refused: %zu streams open", kTag,
               uid_, static_cast<int>(stream_id), data_streams_.size());
}

RemotePeer::DataStream* RemotePeer::dataStream(uint16_t stream_id) {
  auto found = data_streams_.find(stream_id);
  if (found != data_streams_.end()) return &found->second;
  if (data_streams_.size() >= kMaxDataStreams) {
    logRefusedStream(stream_id);
    return nullptr;
  }
  DataStream& stream = data_streams_[stream_id];
  stream.receiver = std::make_unique<DataStreamReceiver>(static_cast<DataStreamSink*>(this), uid_,
                                                         stream_id, tick_);
  stream.stats.init(context_.getPeerManager());
  return &stream;
}

int32_t RemotePeer::onDataStreamPacket(const DataStreamPacket& packet) {
  checkThread();
  if (!isOnline()) setOnline();
  if (packet.payload.empty()) {
    data_streams_.erase(packet.streamId);
    return 1;
  }
  if (!flags_.get(kFlagFirstDataStream)) {
    flags_.set(kFlagFirstDataStream, true);
    uint32_t elapsed = elapsedMs();
    commons::log(commons::kLogInfo,
                 "%s onTracerFirstRemoteDataStream uid %u streamId %d elapsed %d", kTag, packet.uid,
                 static_cast<int>(packet.streamId), static_cast<int>(elapsed));
    FirstRemoteInfo info;
    info.uid = packet.uid;
    info.streamId = packet.streamId;
    info.elapsedMs = elapsed;
    context_.firstRemoteDataStreamSignal.emit(packet.uid, info);
  }
  DataStream* stream = dataStream(packet.streamId);
  if (stream == nullptr) return 1;
  last_activity_ms_ = packet.receiveMs;
  int32_t verdict = stream->receiver->onPacket(packet);
  stream->stats.onPacket(packet);
  return verdict;
}

int32_t RemotePeer::onDataStreamPacketEx(const ConvertedDataStreamPacket& packet) {
  checkThread();
  if (!isOnline()) setOnline();
  DataStream* stream = dataStream(packet.streamId);
  if (stream == nullptr) return 1;
  last_activity_ms_ = packet.receiveMs;
  int32_t verdict = stream->receiver->onConvertedPacket(packet);
  DataStreamPacket counted;
  counted.uid = packet.uid;
  counted.seq = packet.seq;
  counted.streamId = packet.streamId;
  counted.sendTs = packet.sendTs;
  counted.receiveMs = packet.receiveMs;
  counted.payloadLength = static_cast<uint16_t>(std::min<size_t>(packet.payload.size(), 0xFFFF));
  stream->stats.onPacket(counted);
  return verdict;
}

void RemotePeer::audioStep() {
  if (!audio_state_.active()) flags_.set(kFlagFirstAudio, false);
  context_.remoteAudioStateSignal.emit(uid_, !audio_state_.active());
}

void RemotePeer::videoStep() {
  if (!video_state_.active()) flags_.set(kFlagFirstVideo, false);
  context_.remoteVideoStateSignal.emit(uid_, !video_state_.active());
}

bool RemotePeer::setAudioPublished(bool published) {
  checkThread();
  if (audio_state_.state != 3) setAudioState(published ? 2 : 4);
  if (!flags_.set(kFlagAudioPublished, published)) return false;
  commons::log(commons::kLogInfo, "%s peer %u has %s audio", kTag, uid_,
               published ? "published" : "unpublished");
  context_.remoteAudioPublishedSignal.emit(uid_, !published);
  audioStep();
  return true;
}

bool RemotePeer::setVideoPublished(bool published) {
  checkThread();
  if (video_state_.state != 3) setVideoState(published ? 2 : 4);
  if (!flags_.set(kFlagVideoPublished, published)) return false;
  commons::log(commons::kLogInfo, "%s peer %u has %s video", kTag, uid_,
               published ? "published" : "unpublished");
  context_.remoteVideoPublishedSignal.emit(uid_, !published);
  videoStep();
  return true;
}

bool RemotePeer::setVideoEnabled(bool enabled) {
  checkThread();
  if (!flags_.set(kFlagVideoEnabled, enabled)) return false;
  commons::log(commons::kLogInfo, "%s peer %u has %s video", kTag, uid_,
               enabled ? "enabled" : "disabled");
  context_.remoteVideoEnabledSignal.emit(uid_, enabled);
  videoStep();
  return true;
}

bool RemotePeer::setLocalVideoEnabled(bool enabled) {
  checkThread();
  if (!flags_.set(kFlagLocalVideoEnabled, enabled)) return false;
  commons::log(commons::kLogInfo, "%s peer %u has %s local video", kTag, uid_,
               enabled ? "enabled" : "disabled");
  context_.remoteLocalVideoEnabledSignal.emit(uid_, enabled);
  videoStep();
  return true;
}

int32_t RemotePeer::subscriptionCode() const {
  int32_t code = subscription_.code();
  uint32_t local = context_.localStreamState().effectiveFlags();
  int32_t result = 0;
  if ((code & PeerSubscription::kAudio) != 0 && (local & kReceiveAudio) != 0) {
    result |= PeerSubscription::kAudio;
  }
  if ((local & (kReceiveVideoType1 | kReceiveVideoOtherType)) != 0) {
    result |= code & (PeerSubscription::kVideoType1 | PeerSubscription::kVideoOther);
  }
  return result;
}

bool RemotePeer::setAudioSubscribed(bool wanted, int32_t /*scope*/) {
  checkThread();
  int32_t before = subscriptionCode();
  if (!subscription_.setAudio(wanted)) context_.remoteAudioSubscriptionSignal.emit(uid_, !wanted);
  setAudioState(wanted ? 1 : 3);
  audioStep();
  if (subscriptionCode() != before) context_.localStreamState().notify();
  return true;
}

bool RemotePeer::setVideoSubscribed(bool wanted, int32_t /*scope*/) {
  checkThread();
  int32_t before = subscriptionCode();
  if (!subscription_.setVideo(wanted)) context_.remoteVideoSubscriptionSignal.emit(uid_, !wanted);
  setVideoState(wanted ? 1 : 3);
  videoStep();
  if (subscriptionCode() != before) context_.localStreamState().notify();
  return true;
}

void RemotePeer::setVideoStreamType(uint8_t type, int32_t /*scope*/) {
  checkThread();
  int32_t before = subscriptionCode();
  if (subscription_.setStreamType(type)) context_.remoteVideoStreamSignal.emit(uid_, type);
  if (subscriptionCode() == before) return;
  // The relay is asked for the other stream.
  context_.localStreamState().notify();
  context_.videoStreamChangeRequestSignal.emit(type);
}

bool RemotePeer::audioSubscription(bool& wanted) const {
  if (!subscription_.audio()) return false;
  wanted = *subscription_.audio();
  return true;
}

bool RemotePeer::videoSubscription(bool& wanted) const {
  if (!subscription_.video()) return false;
  wanted = *subscription_.video();
  return true;
}

bool RemotePeer::videoStreamTypeWanted(uint8_t& type) const {
  if (!subscription_.streamType()) return false;
  type = *subscription_.streamType();
  return true;
}

void RemotePeer::setReceiveDelay(int32_t ms) {
  receive_delay_ms_ = ms;
  if (receive_window_) receive_window_->updateRtt(ms);
}

void RemotePeer::updateVideoInfo(uint32_t quality_sample, uint16_t width, uint16_t height,
                                 uint16_t fps) {
  quality_ = quality_ * 7 + quality_sample;
  width_ = width;
  height_ = height;
  fps_ = fps;
}

uint16_t RemotePeer::delayEstimateMs() const {
  return static_cast<uint16_t>(context_.linkValue() / 2 + peer_rtt_ms_);
}

void RemotePeer::tick(uint64_t now_ms, bool minute_mark) {
  checkThread();
  audio_window_.houseKeeping(now_ms, minute_mark);
  if (video_window_) video_window_->houseKeeping(now_ms, minute_mark);
  sequenced_window_.houseKeeping(now_ms, minute_mark);
  for (auto& entry : data_streams_) {
    entry.second.receiver->houseKeeping(static_cast<int64_t>(now_ms), minute_mark);
  }
}

bool RemotePeer::isIdle(uint64_t now_ms, int64_t threshold_ms) const {
  // Whole 64-bit times: the difference of their low words wraps every 49 days.
  if (last_activity_ms_ == 0) return false;
  return static_cast<int64_t>(now_ms) - last_activity_ms_ > threshold_ms;
}

void RemotePeer::reportListenerStats(uint64_t now_ms) {
  checkThread();
  ListenerStats audio;
  ListenerStats video;
  bool have_audio = audio_stats_.calculateRate(now_ms, uid_, audio);
  if (have_audio) {
    commons::log(commons::kLogDebug,
                 "%s onListenerStat uid=%d, audioJitter95=%d, audioJitter100=%d", kTag,
                 static_cast<int>(uid_), audio.jitter95, audio.jitter100);
    context_.audioListenerStatsSignal.emit(uid_, audio);
  }
  bool have_video = video_stats_.calculateRate(now_ms, uid_, video);
  if (have_video) {
    commons::log(commons::kLogDebug,
                 "%s onListenerStat uid=%d, videoJitter95=%d, videoJitter100=%d", kTag,
                 static_cast<int>(uid_), video.jitter95, video.jitter100);
    context_.videoListenerStatsSignal.emit(uid_, video);
  }
  if (have_audio || have_video) {
    context_.listenerStatsDetailSignal.emit(uid_, have_audio ? audio.jitter95 : -1,
                                            have_video ? video.jitter95 : -1,
                                            have_video ? video.jitter100 : -1);
  }
  for (auto& entry : data_streams_) {
    StreamReceiveStats stats;
    if (entry.second.stats.calculate(static_cast<int64_t>(now_ms), uid_, stats)) {
      context_.dataStreamListenerStatsSignal.emit(uid_, entry.first, stats);
    }
  }
}

std::vector<std::string> RemotePeer::buildRexferRequests(uint32_t cid, uint32_t local_uid,
                                                         uint32_t peer_uid, uint16_t stream_id,
                                                         const std::vector<uint32_t>& missing,
                                                         uint32_t time_ms) {
  std::vector<std::string> messages;
  for (size_t first = 0; first < missing.size(); first += kMaxRexferPerMessage) {
    size_t count = std::min(kMaxRexferPerMessage, missing.size() - first);
    commons::Packer packer;
    packer.putUint16(kRexferServerType).putUint16(kRexferUri);
    packer.putUint32(cid).putUint32(local_uid).putUint32(peer_uid).putUint16(stream_id);
    packer.putUint16(static_cast<uint16_t>(count));
    for (size_t i = first; i < first + count; ++i) packer.putUint32(missing[i]);
    packer.putUint32(time_ms);
    if (packer.finish() != 0) break;
    messages.push_back(packer.packed());
  }
  return messages;
}

void RemotePeer::sendDataStreamRetransmitRequests(uint64_t now_ms) {
  checkThread();
  const int64_t now = static_cast<int64_t>(now_ms);
  const int64_t wait_ms = peer_rtt_ms_ < 34 ? 100 : 3 * static_cast<int64_t>(peer_rtt_ms_);
  std::vector<uint16_t> flushed;
  for (auto& entry : data_streams_) {
    DataStreamReceiver& receiver = *entry.second.receiver;
    if (receiver.checkGiveUp(now)) {
      flushed.push_back(entry.first);
      continue;
    }
    // The receiver hands out a few due numbers per call; what passes the
    // per-pass cap stays due for the next pass.
    std::vector<uint32_t> missing;
    std::vector<uint32_t> batch;
    while (missing.size() < kMaxRexferPerPass && receiver.collectRexfer(now, wait_ms, batch) > 0) {
      missing.insert(missing.end(), batch.begin(), batch.end());
      batch.clear();
    }
    if (missing.empty()) continue;
    ICallManager* manager = context_.getCallManager();
    if (manager == nullptr) continue;
    for (const std::string& message :
         buildRexferRequests(context_.channelId(), context_.getLocalUid(), uid_, entry.first,
                             missing, static_cast<uint32_t>(tick_()))) {
      manager->sendServerMessage(message);
    }
  }
  for (uint16_t stream_id : flushed) data_streams_.erase(stream_id);
}

void RemotePeer::onDataStreamAck(uint16_t stream_id, uint32_t seq) {
  auto found = data_streams_.find(stream_id);
  if (found != data_streams_.end()) found->second.receiver->onLatestSeq(seq);
}

bool RemotePeer::checkAudioLoss(uint32_t channel, uint16_t seq, std::set<uint16_t>& missing) {
  return audio_window_.detectLoss(seq, channel, missing);
}

void RemotePeer::deliverStreamMessage(uint32_t uid, uint16_t stream_id,
                                      const std::string& payload) {
  IRtcEngineNotification* notification = context_.getNotification();
  if (notification != nullptr) {
    notification->onStreamMessage(uid, stream_id, payload.data(), payload.size());
  }
}

void RemotePeer::onStreamMessageError(uint32_t uid, uint16_t stream_id, int code, int missed,
                                      int cached) {
  context_.streamMessageErrorSignal.emit(uid, stream_id, code, missed, cached);
}

void RemotePeer::requestVideoRetransmission(uint32_t uid, int64_t now_ms,
                                            const std::vector<uint16_t>& seqs,
                                            uint8_t /*stream_no*/) {
  ICallManager* manager = context_.getCallManager();
  if (manager != nullptr) manager->requestRetransmission(uid, static_cast<uint32_t>(now_ms), seqs);
}

void RemotePeer::setMinimumPlayoutDelay(int32_t delay_ms) {
  context_.minPlayoutDelaySignal.emit(delay_ms);
}

}  // namespace rtc
}  // namespace qovix
