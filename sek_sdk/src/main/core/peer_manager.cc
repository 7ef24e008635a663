#include "sek_sdk/src/main/core/peer_manager.h"

#include <set>
#include <utility>

#include "sek_sdk/src/main/core/error_code.h"
#include "sek_sdk/src/main/core/remote_peer.h"
#include "sek_sdk/src/utils/io_engine/network_engine.h"
#include "sek_sdk/src/utils/json/json_document.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/thread/base_worker.h"
#include "sek_sdk_private/src/call_engine/call_context.h"
#include "sek_sdk_private/src/call_engine/relay_receive/data_stream_receiver.h"
#include "sek_sdk_private/src/call_engine/user_account_manager.h"
#include "sek_sdk_private/src/call_types/call_manager_interface.h"
#include "sek_sdk_private/src/call_types/call_parameter_items.h"
#include "sek_sdk_private/src/call_types/local_stream_state.h"

namespace qovix {
namespace rtc {
namespace {

constexpr char kTag[] = "[PM]";
constexpr uint32_t kStateAudioOff = 0x001;
constexpr uint32_t kStateVideoOff = 0x002;
constexpr uint32_t kStateVideoEnabled = 0x010;
constexpr uint32_t kStateLocalVideoEnabled = 0x100;
constexpr uint32_t kStateUnifiedMode = 0x220;
constexpr int32_t kClientTypeUnified = 3;

// Data streams 1 to 6, and every stream with bit 0x2000, come through the
// first form.
bool routedStream(uint16_t stream_id) {
  if ((stream_id & 0x2000) != 0) return true;
  return static_cast<uint16_t>((stream_id & 0x3FFF) - 1) <= 5;
}

}  // namespace

// The peer manager as a receive hook of the call's data streams.
// Thread: the major worker, like the manager.
class PeerDataStreamHook : public IDataStreamHook {
 public:
  explicit PeerDataStreamHook(PeerManager& peers) : peers_(peers) {}
  ~PeerDataStreamHook() override = default;

  int onStreamMessage(const DataStreamMessage& message) override {
    DataStreamPacket packet;
    packet.uid = message.uid;
    packet.seq = message.sequence;
    packet.payloadLength = static_cast<uint16_t>(message.payload.size());
    packet.sendTs = message.timeWord;
    packet.receiveMs = static_cast<int64_t>(message.receiveMs);
    packet.kind = static_cast<uint32_t>(message.origin);
    packet.payload = message.payload;
    packet.streamId = static_cast<uint16_t>(message.streamWord);
    return peers_.onDataStreamPacket(packet);
  }
  int onStreamSync(const DataStreamMessage& message) override {
    return message.payload.empty() ? 1 : 0;
  }

 private:
  PeerManager& peers_;
};

PeerManager::PeerManager(CallContext* context, bool auto_subscribe_audio, bool auto_subscribe_video,
                         commons::BaseWorker* worker, commons::TickSource tick)
    : context_(context),
      worker_(worker),
      tick_(commons::tickSourceOr(std::move(tick))),
      auto_subscribe_audio_(auto_subscribe_audio),
      auto_subscribe_video_(auto_subscribe_video),
      last_minute_mark_ms_(static_cast<int64_t>(tick_())),
      owner_(std::this_thread::get_id()) {
  context_->joinSuccessSignal.connect(this, [this](uint32_t) { startTimers(); });
}

PeerManager::~PeerManager() {
  retransmit_timer_.reset();
  stats_timer_.reset();
  by_uid_.clear();
  peers_.clear();
}

bool PeerManager::checkThread() const {
  if (std::this_thread::get_id() == owner_) return true;
  commons::log(commons::kLogError, "%s peer manager used off its worker", kTag);
  return false;
}

template <typename Fn>
void PeerManager::forEachPeer(Fn&& fn) {
  // A copy: a peer's events may reach code that changes the table.
  std::vector<std::shared_ptr<RemotePeer>> peers;
  peers.reserve(peers_.size());
  for (auto& entry : peers_) peers.push_back(entry.second);
  for (auto& peer : peers) fn(*peer);
}

void PeerManager::startTimers() {
  checkThread();
  if (worker_ == nullptr) return;
  if (!stats_timer_) {
    stats_timer_ = worker_->createTimer([this] { runStatsPass(); }, kStatsIntervalMs, true);
  }
  if (!retransmit_timer_) {
    retransmit_timer_ =
        worker_->createTimer([this] { runRetransmitPass(); }, kRetransmitIntervalMs, true);
  }
}

// Peers.

std::shared_ptr<RemotePeer> PeerManager::findPeer(const std::string& user_id) const {
  auto found = peers_.find(user_id);
  return found != peers_.end() ? found->second : nullptr;
}

std::shared_ptr<RemotePeer> PeerManager::findPeerByUid(uint32_t uid) const {
  // Peers of accounts the call does not know yet have uid 0: no uid query
  // names them.
  if (uid == 0) return nullptr;
  auto found = by_uid_.find(uid);
  return found != by_uid_.end() ? found->second : nullptr;
}

std::shared_ptr<RemotePeer> PeerManager::getOrCreatePeer(const std::string& user_id) {
  checkThread();
  std::shared_ptr<RemotePeer> peer = findPeer(user_id);
  if (peer) return peer;
  peer = std::make_shared<RemotePeer>(*context_, user_id, worker_, tick_);
  peers_.emplace(user_id, peer);
  if (peer->uid() != 0) by_uid_.emplace(peer->uid(), peer);
  peer->setAudioSubscribed(auto_subscribe_audio_, RemotePeer::kScope);
  peer->setVideoSubscribed(auto_subscribe_video_, RemotePeer::kScope);
  peer->setEncodedOnly(encoded_only_all_);
  if (peers_.size() > kMaxMappedPeers || !context_->compatibleMode()) {
    context_->localStreamState().update();
  }
  return peer;
}

std::shared_ptr<RemotePeer> PeerManager::getOrCreatePeerByUid(uint32_t uid) {
  std::shared_ptr<RemotePeer> peer = findPeerByUid(uid);
  if (peer) return peer;
  std::string account = context_->getUserAccountByUid(uid);
  if (account.empty()) return nullptr;
  return getOrCreatePeer(account);
}

void PeerManager::removeIfIdle(uint32_t uid) {
  std::shared_ptr<RemotePeer> peer = findPeerByUid(uid);
  if (peer) removeIfIdle(peer);
}

void PeerManager::removeIfIdle(const std::shared_ptr<RemotePeer>& peer) {
  if (peer->isOnline()) return;
  bool audio = false;
  bool video = false;
  peer->audioSubscription(audio);
  peer->videoSubscription(video);
  if (audio != auto_subscribe_audio_ || video != auto_subscribe_video_) return;
  peers_.erase(peer->userId());
  auto indexed = by_uid_.find(peer->uid());
  if (indexed != by_uid_.end() && indexed->second == peer) by_uid_.erase(indexed);
}

void PeerManager::sweep() {
  checkThread();
  std::multimap<uint32_t, std::shared_ptr<RemotePeer>> offline;
  for (const auto& entry : peers_) {
    if (!entry.second->isOnline()) offline.emplace(entry.second->uid(), entry.second);
  }
  for (const auto& entry : offline) removeIfIdle(entry.second);
}

void PeerManager::clear() {
  checkThread();
  departed_.clear();
  by_uid_.clear();
  peers_.clear();
  auto_subscribe_audio_ = true;
  auto_subscribe_video_ = true;
}

// Queries.

int32_t PeerManager::onlineCount() {
  int32_t count = 0;
  for (const auto& entry : peers_) count += entry.second->isOnline() ? 1 : 0;
  return count;
}

bool PeerManager::isPeerOnline(uint32_t uid) {
  std::shared_ptr<RemotePeer> peer = findPeerByUid(uid);
  return peer && peer->isOnline();
}

bool PeerManager::delayEstimate(uint32_t uid, uint16_t& delay_ms) {
  std::shared_ptr<RemotePeer> peer = findPeerByUid(uid);
  if (!peer) return false;
  delay_ms = peer->delayEstimateMs();
  return true;
}

bool PeerManager::videoStreamKind(uint32_t uid, uint8_t& kind) {
  std::shared_ptr<RemotePeer> peer = findPeerByUid(uid);
  if (!peer) return false;
  kind = peer->videoStreamKind();
  return true;
}

bool PeerManager::streamType(uint32_t uid, int32_t& type) {
  std::shared_ptr<RemotePeer> peer = findPeerByUid(uid);
  if (!peer) return false;
  type = peer->streamType();
  return true;
}

bool PeerManager::videoStreamTypeWanted(uint32_t uid, uint8_t& type) {
  std::shared_ptr<RemotePeer> peer = findPeerByUid(uid);
  return peer && peer->videoStreamTypeWanted(type);
}

size_t PeerManager::getRemoteUsers(std::vector<RemoteUserRecord>& users) {
  checkThread();
  for (const auto& entry : peers_) {
    const RemotePeer& peer = *entry.second;
    users.push_back({peer.userId(), peer.isAudioPublished(), peer.isVideoPublished()});
  }
  return users.size();
}

bool PeerManager::getUserInfo(uint32_t uid, RemoteUserRecord& info) {
  std::shared_ptr<RemotePeer> peer = findPeerByUid(uid);
  if (!peer) return false;
  info = {peer->userId(), peer->isAudioPublished(), peer->isVideoPublished()};
  return true;
}

bool PeerManager::subscriptionCode(uint32_t uid, int32_t& code) {
  std::shared_ptr<RemotePeer> peer = findPeerByUid(uid);
  if (!peer) return false;
  code = peer->subscriptionCode();
  return true;
}

bool PeerManager::getSubscriptionCodes(std::map<uint32_t, int32_t>& codes) {
  if (peers_.size() > kMaxMappedPeers) return false;
  for (const auto& entry : peers_) codes[entry.second->uid()] = entry.second->subscriptionCode();
  return !codes.empty();
}

bool PeerManager::collectStreamTypes(std::unordered_map<uint32_t, uint32_t>& masks) {
  if (peers_.size() > kMaxMappedPeers) return false;
  LocalStreamState& state = context_->localStreamState();
  const uint32_t full = state.defaultFlags();
  const uint32_t effective = state.effectiveFlags();
  constexpr uint32_t kVideoBits = kReceiveVideoType1 | kReceiveVideoOtherType;
  for (const auto& entry : peers_) {
    const RemotePeer& peer = *entry.second;
    uint32_t mask = 0;
    bool audio = (effective & kReceiveAudio) != 0;
    peer.audioSubscription(audio);
    if ((full & kReceiveAudio) != 0 && audio) mask |= kReceiveAudio;
    bool video = (effective & kVideoBits) != 0;
    peer.videoSubscription(video);
    if ((full & kVideoBits) != 0 && video) {
      uint8_t type = 0;
      const bool low = peer.videoStreamTypeWanted(type) && type == 1;
      mask |= low ? kReceiveVideoType1 : kReceiveVideoOtherType;
    }
    masks[peer.uid()] = mask;
  }
  return !masks.empty();
}

bool PeerManager::setPeerRtt(uint32_t uid, uint16_t rtt_ms) {
  std::shared_ptr<RemotePeer> peer = findPeerByUid(uid);
  if (!peer) return false;
  peer->setPeerRtt(rtt_ms);
  return true;
}

void PeerManager::setReceiveDelay(int32_t ms) {
  forEachPeer([ms](RemotePeer& peer) { peer.setReceiveDelay(ms); });
}

bool PeerManager::liveProfile() const {
  int32_t profile = context_->parameters().misc.channelProfile.value();
  return profile == 0 || profile == 2;
}

bool PeerManager::hasUnifiedModePeer() {
  if (!liveProfile()) return false;
  for (const auto& entry : peers_) {
    if (entry.second->unifiedModePeer()) return true;
  }
  return false;
}

void PeerManager::setPeerOffline(uint32_t uid, int32_t reason) {
  // Only a user who fell silent may come back by its media alone.
  if (reason != RemotePeer::kOfflineDropped && uid != 0) departed_.insert(uid);
  std::shared_ptr<RemotePeer> peer = findPeerByUid(uid);
  if (!peer) return;
  peer->setOffline(reason);
  removeIfIdle(uid);
}

void PeerManager::touch(uint32_t uid) {
  std::shared_ptr<RemotePeer> peer = findPeerByUid(uid);
  if (peer) peer->touch();
}

void PeerManager::markUnifiedModePeer(uint32_t uid) {
  if (!liveProfile()) return;
  std::shared_ptr<RemotePeer> peer = findPeerByUid(uid);
  if (peer) peer->setUnifiedModePeer(true);
}

void PeerManager::applyPeerState(uint32_t uid, uint32_t bits) {
  checkThread();
  std::shared_ptr<RemotePeer> peer = findPeerByUid(uid);
  if (!peer) return;
  peer->setAudioPublished((bits & kStateAudioOff) == 0);
  peer->setVideoEnabled((bits & kStateVideoEnabled) != 0);
  peer->setLocalVideoEnabled((bits & kStateLocalVideoEnabled) != 0);
  CallParameters& parameters = context_->parameters();
  if (parameters.video.enabled.value()) peer->setVideoPublished((bits & kStateVideoOff) == 0);
  bool unified_client = parameters.misc.clientType.value() == kClientTypeUnified;
  ICallManager* manager = context_->getCallManager();
  if ((bits & kStateUnifiedMode) != 0) {
    if (manager != nullptr) manager->enterUnifiedMode();
    if (unified_client) peer->setUnifiedModePeer(true);
  } else if (unified_client) {
    peer->setUnifiedModePeer(false);
    if (manager != nullptr) manager->leaveUnifiedMode();
  }
}

bool PeerManager::onPeerEvent(uint32_t uid, int32_t type) {
  checkThread();
  std::shared_ptr<RemotePeer> peer = findPeerByUid(uid);
  switch (type) {
    case kPeerAudioOff:
      if (peer) peer->setAudioPublished(false);
      return false;
    case kPeerVideoOff:
      if (peer) peer->setVideoPublished(false);
      return false;
    case kPeerQuit:
      setPeerOffline(uid, 0);
      return true;
    case kPeerAudioOn:
      if (peer) peer->setAudioPublished(true);
      return false;
    case kPeerVideoOn:
      if (peer) peer->setVideoPublished(true);
      return false;
    default:
      return false;
  }
}

bool PeerManager::getPeerStates(std::vector<PeerStateRecord>& states) {
  for (const auto& entry : peers_) {
    const RemotePeer& peer = *entry.second;
    PeerStateRecord record;
    record.uid = peer.uid();
    bool wanted = true;
    if (peer.audioSubscription(wanted) && !wanted) record.pstate |= PeerStateRecord::kAudioMuted;
    wanted = true;
    if (peer.videoSubscription(wanted) && !wanted) record.pstate |= PeerStateRecord::kVideoMuted;
    if (peer.videoStreamKind() == 1) record.pstate |= PeerStateRecord::kStreamKind1;
    if (peer.videoStreamKind() == 2) record.pstate |= PeerStateRecord::kStreamKind2;
    if (!peer.streamFlag()) record.pstate |= PeerStateRecord::kNoStreamFlag;
    record.width = peer.width();
    record.height = peer.height();
    record.fps = peer.fps();
    commons::log(commons::kLogDebug, "%s user %u pstate %u width %d height %d fps %d", kTag,
                 record.uid, record.pstate, record.width, record.height, record.fps);
    states.push_back(record);
  }
  return true;
}

void PeerManager::updateVideoInfo(uint32_t uid, uint32_t quality_sample, uint16_t width,
                                  uint16_t height, uint16_t fps) {
  std::shared_ptr<RemotePeer> peer = findPeerByUid(uid);
  if (peer) peer->updateVideoInfo(quality_sample, width, height, fps);
}

bool PeerManager::checkAudioLoss(uint32_t uid, uint32_t channel, uint16_t seq,
                                 std::set<uint16_t>& missing) {
  if (!context_->parameters().network.audioResend.value()) return false;
  std::shared_ptr<RemotePeer> peer = findPeerByUid(uid);
  return peer && peer->checkAudioLoss(channel, seq, missing);
}

uint32_t PeerManager::quality(uint32_t uid) {
  std::shared_ptr<RemotePeer> peer = findPeerByUid(uid);
  return peer ? peer->quality() : 0;
}

void PeerManager::updateUsersStreamInfo(const std::vector<UserStreamInfo>& entries) {
  checkThread();
  std::string text;
  const uint32_t local_uid = context_->getLocalUid();
  for (const UserStreamInfo& entry : entries) {
    text += "{uid:" + std::to_string(entry.uid) +
            ",type:" + std::to_string(static_cast<uint32_t>(entry.type)) + "}";
    if (entry.uid == local_uid) continue;
    std::shared_ptr<RemotePeer> peer = findPeerByUid(entry.uid);
    if (!peer) continue;
    peer->touch();
    peer->setStreamType(entry.type);
  }
  if (!entries.empty()) {
    commons::log(commons::kLogDebug, "%s updateUsersStreamInfo, %s", kTag, text.c_str());
  }
}

void PeerManager::onDataStreamAck(uint32_t uid, uint16_t stream_id, uint32_t seq) {
  std::shared_ptr<RemotePeer> peer = findPeerByUid(uid);
  if (peer) peer->onDataStreamAck(stream_id, seq);
}

int32_t PeerManager::audioStopReason(const std::string& user_id) {
  std::shared_ptr<RemotePeer> peer = findPeer(user_id);
  return peer ? peer->audioStopReason() : 0;
}

int32_t PeerManager::videoStopReason(const std::string& user_id) {
  std::shared_ptr<RemotePeer> peer = findPeer(user_id);
  return peer ? peer->videoStopReason() : 0;
}

// Frame-only video and stream types.

void PeerManager::setEncodedOnlyAll(bool on) {
  encoded_only_all_ = on;
  forEachPeer([on](RemotePeer& peer) { peer.setEncodedOnly(on); });
}

int8_t PeerManager::setEncodedOnly(const std::string& user_id, bool on) {
  std::shared_ptr<RemotePeer> peer = findPeer(user_id);
  if (!peer) return errorResult(kErrInvalidArgument);
  peer->setEncodedOnly(on);
  return 0;
}

int8_t PeerManager::encodedOnly(const std::string& user_id, bool& on) {
  std::shared_ptr<RemotePeer> peer = findPeer(user_id);
  if (!peer) return errorResult(kErrInvalidArgument);
  on = peer->encodedOnly();
  return 0;
}

void PeerManager::setRemoteVideoStreamType(const std::string& user_id, int32_t type) {
  std::shared_ptr<RemotePeer> peer = findPeer(user_id);
  if (!peer) return;
  peer->setVideoStreamType(static_cast<uint8_t>(type), RemotePeer::kScope);
  commons::JsonDocument value;
  writeParameterValue(PeerInt{peer->uid(), type}, value);
  context_->getCallParameterHelper().setJson("rtc.video.set_remote_video_stream", value);
}

// Subscriptions.

void PeerManager::writeMutePeer(bool video, uint32_t uid, bool mute) {
  commons::JsonDocument value;
  writeParameterValue(PeerBool{uid, mute}, value);
  context_->getCallParameterHelper().setJson(video ? "rtc.video.mute_peer" : "rtc.audio.mute_peer",
                                             value);
}

int PeerManager::subscribeAudioTo(const std::string& user_id, bool wanted) {
  checkThread();
  if (user_id.empty()) return errorResult(kErrFailed);
  std::shared_ptr<RemotePeer> peer = getOrCreatePeer(user_id);
  peer->setAudioSubscribed(wanted, RemotePeer::kScope);
  writeMutePeer(false, peer->uid(), !wanted);
  removeIfIdle(peer);
  return 0;
}

int PeerManager::subscribeAudio(const std::string& user_id) {
  return subscribeAudioTo(user_id, true);
}

int PeerManager::unsubscribeAudio(const std::string& user_id) {
  return subscribeAudioTo(user_id, false);
}

int PeerManager::subscribeAllAudio() {
  checkThread();
  auto_subscribe_audio_ = true;
  forEachPeer([](RemotePeer& peer) { peer.setAudioSubscribed(true, RemotePeer::kScope); });
  context_->getCallParameterHelper().setBool("rtc.audio.mute_peers", false);
  sweep();
  return 0;
}

int PeerManager::unsubscribeAllAudio() {
  checkThread();
  auto_subscribe_audio_ = false;
  forEachPeer([](RemotePeer& peer) { peer.setAudioSubscribed(false, RemotePeer::kScope); });
  context_->getCallParameterHelper().setBool("rtc.audio.mute_peers", true);
  sweep();
  return 0;
}

int PeerManager::subscribeVideoTo(const std::string& user_id, bool wanted,
                                  const VideoSubscriptionOptions& options) {
  checkThread();
  if (user_id.empty()) return errorResult(kErrFailed);
  std::shared_ptr<RemotePeer> peer = getOrCreatePeer(user_id);
  peer->setVideoSubscribed(wanted, RemotePeer::kScope);
  writeMutePeer(true, peer->uid(), !wanted);
  setEncodedOnly(user_id, options.encodedFrameOnly);
  setRemoteVideoStreamType(user_id, options.type);
  removeIfIdle(peer);
  return 0;
}

int PeerManager::subscribeVideo(const std::string& user_id,
                                const VideoSubscriptionOptions& options) {
  return subscribeVideoTo(user_id, true, options);
}

int PeerManager::unsubscribeVideo(const std::string& user_id,
                                  const VideoSubscriptionOptions& options) {
  return subscribeVideoTo(user_id, false, options);
}

int PeerManager::subscribeAllVideo(const VideoSubscriptionOptions& options) {
  checkThread();
  auto_subscribe_video_ = true;
  forEachPeer([](RemotePeer& peer) { peer.setVideoSubscribed(true, RemotePeer::kScope); });
  context_->getCallParameterHelper().setBool("rtc.video.mute_peers", false);
  // The stream every remote user's video starts with (a call takes it
  // before it begins).
  if (context_->parameters().video.setRemoteDefaultVideoStreamType.value() != options.type) {
    context_->getCallParameterHelper().setInt("rtc.video.set_remote_default_video_stream_type",
                                              options.type);
  }
  setEncodedOnlyAll(options.encodedFrameOnly);
  sweep();
  return 0;
}

int PeerManager::unsubscribeAllVideo(const VideoSubscriptionOptions& options) {
  checkThread();
  auto_subscribe_video_ = false;
  forEachPeer([](RemotePeer& peer) { peer.setVideoSubscribed(false, RemotePeer::kScope); });
  context_->getCallParameterHelper().setBool("rtc.video.mute_peers", true);
  setEncodedOnlyAll(options.encodedFrameOnly);
  sweep();
  return 0;
}

// Packet routing.

int32_t PeerManager::onAudioPacket(RemoteAudioPacket& packet) {
  if (packet.uid == 0) return 1;
  std::shared_ptr<RemotePeer> peer = getOrCreatePeerByUid(packet.uid);
  return peer ? peer->onAudioPacket(packet) : 1;
}

int32_t PeerManager::onAudioPacketEx(const MediaAudioPacket& packet) {
  if (packet.uid == 0) return 1;
  std::shared_ptr<RemotePeer> peer = getOrCreatePeerByUid(packet.uid);
  return peer ? peer->onAudioPacketEx(packet) : 1;
}

int32_t PeerManager::onSequencedPacket(const RemoteSequencedPacket& packet) {
  if (packet.uid == 0 || packet.check1 != 0) return 1;
  if (packet.check2 != 0) return 0;
  departed_.erase(packet.uid);
  std::shared_ptr<RemotePeer> peer = getOrCreatePeerByUid(packet.uid);
  return peer ? peer->onSequencedPacket(packet) : 1;
}

int32_t PeerManager::onVideoPacket(const RemoteVideoPacket& packet) {
  if (packet.media.uid == 0) return 1;
  std::shared_ptr<RemotePeer> peer = getOrCreatePeerByUid(packet.media.uid);
  return peer ? peer->onVideoPacket(packet) : 1;
}

int32_t PeerManager::onDataStreamPacket(const DataStreamPacket& packet) {
  if (packet.uid == 0 || !routedStream(packet.streamId) || packet.payload.empty()) return 1;
  std::shared_ptr<RemotePeer> peer = getOrCreatePeerByUid(packet.uid);
  return peer ? peer->onDataStreamPacket(packet) : 1;
}

int32_t PeerManager::onDataStreamPacketEx(const ConvertedDataStreamPacket& packet) {
  if (packet.uid == 0 || packet.payload.empty()) return 1;
  std::shared_ptr<RemotePeer> peer = getOrCreatePeerByUid(packet.uid);
  return peer ? peer->onDataStreamPacketEx(packet) : 1;
}

void PeerManager::onMediaFrom(uint32_t uid) {
  checkThread();
  if (uid == 0 || departed_.count(uid) != 0) return;
  std::shared_ptr<RemotePeer> peer = getOrCreatePeerByUid(uid);
  if (!peer) return;
  peer->touch();
  if (!peer->isOnline()) peer->setOnline();
}

// Timers.

void PeerManager::runStatsPass() {
  checkThread();
  const uint64_t now = tick_();
  bool minute_mark = static_cast<int64_t>(now) - last_minute_mark_ms_ >= kMinuteMs;
  if (minute_mark) last_minute_mark_ms_ = static_cast<int64_t>(now);
  forEachPeer([&](RemotePeer& peer) { peer.tick(now, minute_mark); });
  if (!context_->isLinkUp()) return;
  const int32_t threshold = context_->parameters().network.peerOfflinePeriod.value();
  std::set<uint32_t> silent;
  forEachPeer([&](RemotePeer& peer) {
    // Only online peers fall silent: one already offline (kept for its
    // choices) is not declared offline again every second.
    if (threshold > 0 && peer.isOnline() && peer.isIdle(now, threshold)) {
      silent.insert(peer.uid());
    } else {
      peer.reportListenerStats(now);
    }
  });
  for (uint32_t uid : silent) setPeerOffline(uid, 1);
  sweep();
}

void PeerManager::runRetransmitPass() {
  checkThread();
  const uint64_t now = tick_();
  forEachPeer([now](RemotePeer& peer) { peer.sendDataStreamRetransmitRequests(now); });
}

bool PeerManager::missingAudio(const AudioPacketList& received, std::set<uint16_t>& missing) {
  for (const AudioPacketRecord& packet : received.packets) {
    checkAudioLoss(received.uid, static_cast<uint32_t>(packet.linkIndex), packet.sequence, missing);
  }
  return !missing.empty();
}

void PeerManager::onDataStreamState(const DataStreamMessage& state) {
  onDataStreamAck(state.uid, static_cast<uint16_t>(state.streamWord), state.sequence);
}

IDataStreamHook* PeerManager::dataStreamHook() {
  if (!data_stream_hook_) data_stream_hook_ = std::make_unique<PeerDataStreamHook>(*this);
  return data_stream_hook_.get();
}

}  // namespace rtc
}  // namespace qovix
