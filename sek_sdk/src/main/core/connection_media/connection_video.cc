#include "sek_sdk/src/main/core/connection_media/connection_video.h"

#include <algorithm>
#include <utility>

#include "sek_sdk/src/engine_adapter/base/media_receive_port.h"
#include "sek_sdk/src/facilities/miscellaneous/config_service.h"
#include "sek_sdk/src/main/config/parameter_helper.h"
#include "sek_sdk/src/main/core/connection_local_user.h"
#include "sek_sdk/src/main/core/connection_media/connection_media.h"
#include "sek_sdk/src/main/core/peer_manager.h"
#include "sek_sdk/src/main/core/remote_peer.h"
#include "sek_sdk/src/main/core/rtc_connection.h"
#include "sek_sdk/src/main/core/video/video_local_track_camera.h"
#include "sek_sdk/src/main/core/video/video_local_track_encoded_image.h"
#include "sek_sdk/src/main/core/video/video_local_track_yuv.h"
#include "sek_sdk/src/main/core/video/video_node_faces.h"
#include "sek_sdk/src/utils/errors/error_code.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/system/clock.h"
#include "sek_sdk_private/src/call_engine/call_context.h"

namespace qovix {
namespace rtc {

namespace {

// The relay carries no transport feedback.
constexpr int32_t kCcNoFeedback = 3;

}  // namespace

// ---- ConnectionVideoNetwork ----

int ConnectionVideoNetwork::ccType() const {
  return connection_ != nullptr ? connection_->getCcType() : kCcNoFeedback;
}

bool ConnectionVideoNetwork::isConnected() const {
  return connection_ != nullptr && connection_->isConnected();
}

void VideoTimingMarks::markFirst(int mark, int64_t ms) {
  int64_t unset = 0;
  times_[mark].compare_exchange_strong(unset, ms);
}

void VideoTimingMarks::mark(int mark, int64_t ms) { times_[mark].store(ms); }

void VideoTimingMarks::markPacket(bool sent, const ConnectionVideoPacket& packet, int64_t ms) {
  if (!sent) {
    markReceived(packet.deltaFlag == 0, ms);
    return;
  }
  markFirst(LocalVideoTiming::kFirstPacketSent, ms);
  if (packet.deltaFlag == 0) markFirst(LocalVideoTiming::kFirstKeyFrameSent, ms);
}

bool VideoTimingMarks::markReceived(bool key_frame, int64_t ms) {
  markFirst(LocalVideoTiming::kFirstPacketReceived, ms);
  if (key_frame) markFirst(LocalVideoTiming::kFirstKeyFrameReceived, ms);
  return times_[LocalVideoTiming::kFirstKeyFrameReceived].load() == 0;
}

void VideoTimingMarks::reset() {
  for (std::atomic<int64_t>& time : times_) time.store(0);
}

LocalVideoTiming VideoTimingMarks::read() const {
  LocalVideoTiming timing;
  for (int i = 0; i < LocalVideoTiming::kCount; ++i) timing.times[i] = times_[i].load();
  return timing;
}

int ConnectionVideoNetwork::sendVideoPacket(video_packet_t&& packet) {
  if (connection_ == nullptr) return errorResult(kErrNotConnected);
  if (marks_) marks_->markPacket(true, packet, static_cast<int64_t>(commons::tickMs()));
  return connection_->sendVideoPacket(std::move(packet));
}

int ConnectionVideoNetwork::sendVideoFrame(std::vector<video_packet_t>&& packets) {
  if (connection_ == nullptr) return errorResult(kErrNotConnected);
  if (marks_) {
    const int64_t now = static_cast<int64_t>(commons::tickMs());
    for (const video_packet_t& packet : packets) marks_->markPacket(true, packet, now);
  }
  return connection_->sendVideoPackets(std::move(packets));
}

int ConnectionVideoNetwork::sendRtcpPacket(RtcpPacketRecord&& packet) {
  return connection_ != nullptr ? connection_->sendRtcpPacket(std::move(packet)) : -113;
}

int ConnectionVideoNetwork::sendVideoReportPacket(video_report_packet_t&& packet) {
  return connection_ != nullptr ? connection_->sendVideoReportPacket(std::move(packet)) : -113;
}

int ConnectionVideoNetwork::broadcastMediaControlPacket(MediaControlRecord&& packet) {
  return connection_ != nullptr ? connection_->broadcastMediaControlPacket(std::move(packet))
                                : -113;
}

ReceivedVideoPacket receivedVideoPacketOf(const ConnectionVideoPacket& record) {
  ReceivedVideoPacket packet = receivedVideoFieldsOf(record);
  packet.payload = record.payload;
  return packet;
}

ReceivedVideoPacket receivedVideoPacketOf(ConnectionVideoPacket&& record) {
  ReceivedVideoPacket packet = receivedVideoFieldsOf(record);
  packet.payload = std::move(record.payload);
  return packet;
}

// ---- ConnectionVideoStreams ----

std::shared_ptr<ConnectionVideoStreams> ConnectionVideoStreams::create(
    const StreamManagerConfig& base) {
  std::shared_ptr<ConnectionVideoStreams> streams(
      new ConnectionVideoStreams(base.connection, base.observers));
  VideoStreamManagerConfig config;
  config.connection = streams.get();
  // A connection that asks for received packets ("recvType") shows each
  // remote track's packets to its media packet receivers.
  config.registerPacketObserver = base.recvType != 0;
  config.notifier = streams->notifier_;
  // The sink keeps a plain pointer to the network side, which this object
  // keeps until the manager and its tracks are gone.
  ConnectionVideoNetwork* network = streams->network_.get();
  config.makeNetworkSink = [network] { return std::make_shared<VideoNodeNetworkSink>(network); };
  RtcConnectionImpl* connection = base.connection;
  config.makeNetworkSource = [connection](const std::weak_ptr<IVideoStreamBuilder>& builder) {
    return std::make_shared<VideoNodeNetworkSource>(connection, builder.lock());
  };
  config.synchronizer = base.synchronizer;
  config.receivePort = streams->receivePort();
  streams->manager_ = VideoStreamManager::create(std::move(config));
  streams->registerCallContextHandlers();
  return streams;
}

ConnectionVideoStreams::ConnectionVideoStreams(
    RtcConnectionImpl* connection,
    std::shared_ptr<commons::ObserverManager<ILocalUserObserver>> observers)
    : connection_(connection),
      network_(std::make_shared<ConnectionVideoNetwork>(connection, marks_)),
      notifier_(std::make_shared<StreamManagerNotifier<ILocalUserObserver>>(std::move(observers))) {
}

ConnectionVideoStreams::~ConnectionVideoStreams() {
  if (route_) *route_ = nullptr;
  // The port's hooks lead here; its streams go with the manager.
  if (MediaReceivePort* port = receivePort()) {
    port->setVideoPayloadHook(nullptr);
    port->setVideoPacketMark(nullptr);
  }
  // The manager detaches every track through this object first.
  manager_.reset();
  for (auto& entry : attached_) {
    auto* local = dynamic_cast<LocalVideoTrackImpl*>(entry.first);
    VideoEncoderNodeFace* face = local ? encoderFaceOf(local->encoderNode().get()) : nullptr;
    if (face != nullptr && entry.second.sending) {
      face->node()->destroySendPipeline();
      face->node()->setTransport(nullptr);
    }
    VideoImageNodeFace* images = local ? imageFaceOf(local->encoderNode().get()) : nullptr;
    if (images != nullptr) images->node()->setTransport(nullptr);
  }
  attached_.clear();
  parts_.reset();
}

void ConnectionVideoStreams::setRole(int32_t role) { manager_->setClientRole(role); }

int ConnectionVideoStreams::publish(const qovix_refptr<ILocalVideoTrack>& track) {
  const int result = manager_->publishVideo(track);
  if (result == 0) {
    marks_->markFirst(LocalVideoTiming::kPublished, static_cast<int64_t>(commons::tickMs()));
  }
  return result;
}

int ConnectionVideoStreams::unpublish(const qovix_refptr<ILocalVideoTrack>& track) {
  return manager_->unpublishVideo(track);
}

bool ConnectionVideoStreams::hasPublishedTrack() {
  return manager_->getPublishedStreamCount() != 0;
}

int64_t ConnectionVideoStreams::publicationStartMs() { return manager_->getLocalPublishTime(); }

int ConnectionVideoStreams::publishedTrackState() {
  if (attached_.size() > 1) return -1;
  if (attached_.empty()) return 0;
  auto* local = dynamic_cast<LocalVideoTrackImpl*>(attached_.begin()->first);
  return local != nullptr ? local->getState() : 0;
}

int ConnectionVideoStreams::unsubscribe(const std::string& user_id) {
  return manager_->unsubscribeVideo(user_id.c_str());
}

int ConnectionVideoStreams::subscribeAllVideo(const VideoSubscriptionOptions& options) {
  return manager_->subscribeAllVideo(options.type);
}

int ConnectionVideoStreams::unsubscribeAll() { return manager_->unsubscribeAllVideo(); }

void ConnectionVideoStreams::setEngineCall(std::weak_ptr<IEngineCall> call) {
  (void)call;
  attachEngine();
}

void ConnectionVideoStreams::connectionStarted() {
  // A new call: its milestones start afresh (a track published before the
  // join counts from the join).
  marks_->reset();
  updatePortHooks();
  if (manager_->getPublishedStreamCount() != 0) {
    marks_->mark(LocalVideoTiming::kPublished, static_cast<int64_t>(commons::tickMs()));
  }
  attachEngine();
}

void ConnectionVideoStreams::onVideoSendInfo(int32_t kind, const VideoSendInfo& info) {
  if (kind != VideoSendInfo::kKeyFrameRequest) return;
  marks_->mark(LocalVideoTiming::kKeyFrameRequested, static_cast<int64_t>(commons::tickMs()));
  manager_->requestLocalKeyFrame(info.uid);
}

void ConnectionVideoStreams::attachEngine() {
  if (parts_ == nullptr) {
    std::shared_ptr<ConnectionCallParts> parts = connectionCallParts(connection_);
    if (parts == nullptr || parts->video == nullptr) return;
    parts_ = std::move(parts);
    manager_->attachToMediaEngine(parts_->video);
    // The application's media control packets go out from now on.
    manager_->publishControlPacketTrack();
    commons::log(commons::kLogInfo, "%s: video attached to the connection's call", kTag);
  }
  for (auto& entry : attached_) {
    if (!entry.second.sending) startSending(entry.first);
  }
}

// Called only while nothing is published: the remote tracks and the
// network source let go of the call, which may go now.
void ConnectionVideoStreams::releaseEngineResources() {
  manager_->detachAll();
  parts_.reset();
}

void ConnectionVideoStreams::pollTracks(bool report) { manager_->collectStatistics(report); }

void ConnectionVideoStreams::setPlayoutDelayMaxMs(int ms) { manager_->setPlayoutDelayMax(ms); }

void ConnectionVideoStreams::setPlayoutDelayMinMs(int ms) { manager_->setPlayoutDelayMin(ms); }

void ConnectionVideoStreams::setRolePlayoutDelayMinMs(int ms) {
  manager_->setRolePlayoutDelayMin(ms);
}

void ConnectionVideoStreams::setPrerendererSmoothOff(bool off) {
  manager_->setPrerendererSmoothingOff(off);
}

void ConnectionVideoStreams::onUserOnline(uint32_t uid, int32_t elapsed_ms) {
  (void)uid;
  (void)elapsed_ms;
}

void ConnectionVideoStreams::onUserOffline(uint32_t uid, int32_t reason) {
  (void)reason;
  manager_->onUserOffline(uid);
}

// The video part of the peer's message: how long it has published video.
void ConnectionVideoStreams::onPeerPublishStats(uint32_t uid, const PeerPublishStats& stats) {
  manager_->onPeerPublishStat(uid, stats.key1);
}

void ConnectionVideoStreams::registerCallContextHandlers() {
  manager_->connectRemoteVideoSignals();
  if (connection_ == nullptr || route_) return;
  route_ = std::make_shared<ConnectionVideoStreams*>(this);
  // Both the handler and this object live on the major worker; the audio
  // stream manager's members stay.
  ReceivePacketHandler handler;
  handler.videoPacketHandler = [route = route_](ConnectionVideoPacket& record) {
    if (*route != nullptr) (*route)->onVideoRecord(record);
  };
  handler.rtcpPacketHandler = [route = route_](RtcpPacketRecord& record) {
    if (*route != nullptr) (*route)->manager_->onVideoRtcpPacket(0, record.payload);
  };
  // Media control packets broadcast to the channel reach the application's
  // receivers as peer ones do.
  handler.broadcastControlPacketHandler = [route = route_](MediaControlRecord& record) {
    if (*route != nullptr) (*route)->manager_->onVideoRtcpFeedback(record.payload);
  };
  handler.videoReportPacketHandler = [route = route_](VideoReportPacketRecord& record) {
    if (*route != nullptr) {
      // A peer's intra request (types 1 and 3).
      if (record.type == 1 || record.type == 3) {
        (*route)->marks_->mark(LocalVideoTiming::kKeyFrameRequested,
                               static_cast<int64_t>(commons::tickMs()));
      }
      (*route)->manager_->onVideoReportPacket(record.uid, static_cast<int32_t>(record.type),
                                              record.payload);
    }
  };
  connection_->mergeReceivePacketHandler(std::move(handler));
  updatePortHooks();
}

MediaReceivePort* ConnectionVideoStreams::receivePort() const {
  return connection_ != nullptr ? connection_->mediaReceivePort() : nullptr;
}

void ConnectionVideoStreams::updatePortHooks() {
  MediaReceivePort* port = receivePort();
  if (port == nullptr || !route_) return;
  if (packet_observer_ == nullptr) {
    port->setVideoPayloadHook(nullptr);
  } else {
    ITransportPacketObserver* observer = packet_observer_;
    port->setVideoPayloadHook(
        [observer](std::string& payload) { return observer->onReceiveVideoPacket(payload); });
  }
  std::shared_ptr<VideoTimingMarks> marks = marks_;
  port->setVideoPacketMark([marks](bool key_frame) {
    return marks->markReceived(key_frame, static_cast<int64_t>(commons::tickMs()));
  });
}

// The route stays for the connection's lifetime: a later join delivers
// through it again.
void ConnectionVideoStreams::unregisterCallContextHandlers() {
  manager_->disconnectRemoteVideoSignals();
}

void ConnectionVideoStreams::onVideoRecord(ConnectionVideoPacket& record) {
  // The application may change the payload or refuse the packet.
  if (packet_observer_ != nullptr && !packet_observer_->onReceiveVideoPacket(record.payload))
    return;
  marks_->markPacket(false, record, static_cast<int64_t>(commons::tickMs()));
  // The record is the receive port's own, done with once handed on.
  const ReceivedVideoPacket packet = receivedVideoPacketOf(std::move(record));
  // The user's next packets of the same track go from the port to the call.
  if (manager_->onVideoPacket(packet) == 0) manager_->holdInReceivePort(packet);
}

void ConnectionVideoStreams::getStatistics(VideoStreamStatistics& stats) {
  stats = manager_->getVideoStreamStatistics();
}

bool ConnectionVideoStreams::firstLocalStatistics(LocalVideoStatisticsRecord& out) {
  (void)out;
  return false;
}

int ConnectionVideoStreams::sendVideoRecord(const ConnectionVideoPacket& record) {
  if (connection_ == nullptr) return errorResult(kErrInvalidState);
  ConnectionVideoPacket copy = record;
  // The relay names the sender itself, and the record was never received.
  copy.uid = 0;
  copy.receiveTime = 0;
  return connection_->sendVideoPacket(std::move(copy));
}

int ConnectionVideoStreams::sendVideoInfoRecord(const VideoReportPacketRecord& record) {
  if (connection_ == nullptr) return errorResult(kErrInvalidState);
  VideoReportPacketRecord copy = record;
  // The user is named by its id; the type says what the record is.
  copy.uid = 0;
  return connection_->sendVideoReportPacket(std::move(copy));
}

int ConnectionVideoStreams::registerMediaControlPacketReceiver(
    IMediaControlPacketReceiver* receiver) {
  return manager_->registerMediaControlPacketReceiver(receiver);
}

int ConnectionVideoStreams::unregisterMediaControlPacketReceiver(
    IMediaControlPacketReceiver* receiver) {
  return manager_->unregisterMediaControlPacketReceiver(receiver);
}

uint32_t ConnectionVideoStreams::localUid() {
  return connection_ != nullptr ? connection_->getLocalUid() : 0;
}

int32_t ConnectionVideoStreams::connectionId() {
  return connection_ != nullptr ? static_cast<int32_t>(connection_->getConnId()) : 0;
}

uint64_t ConnectionVideoStreams::callContext() {
  CallContext* call = connection_ != nullptr ? connection_->getCallContext() : nullptr;
  return reinterpret_cast<uintptr_t>(call);
}

std::string ConnectionVideoStreams::userIdOf(uint32_t uid) {
  std::string account;
  if (connection_ == nullptr || !connection_->getUserAccountByUid(uid, &account)) return "";
  return account;
}

uint32_t ConnectionVideoStreams::uidOfUserAccount(const std::string& user_id) {
  uint32_t uid = 0;
  if (connection_ == nullptr || !connection_->getUidByUserAccount(user_id.c_str(), &uid)) return 0;
  return uid;
}

void ConnectionVideoStreams::muteLocalVideo(bool mute) {
  if (connection_ != nullptr) connection_->muteLocalVideo(mute);
}

int ConnectionVideoStreams::attachLocalTrack(ILocalVideoTrack* track,
                                             const LocalVideoAttachRecord& record) {
  if (track == nullptr) return errorResult(kErrInvalidArgument);
  Attached& entry = attached_[track];
  entry.track = track;
  entry.record = record;
  // Before the connection has its call the pipeline waits for it.
  return parts_ != nullptr && !entry.sending ? startSending(track) : 0;
}

int ConnectionVideoStreams::startSending(ILocalVideoTrack* track) {
  auto it = attached_.find(track);
  if (it == attached_.end() || parts_ == nullptr) return errorResult(kErrFailed);
  auto* local = dynamic_cast<LocalVideoTrackImpl*>(track);
  VideoImageNodeFace* images = local ? imageFaceOf(local->encoderNode().get()) : nullptr;
  if (images != nullptr) return startSendingImages(local, images, &it->second);
  VideoEncoderNodeFace* face = local ? encoderFaceOf(local->encoderNode().get()) : nullptr;
  std::shared_ptr<VideoNodeTee> tee = local ? local->encoderTee() : nullptr;
  if (face == nullptr || tee == nullptr || it->second.record.sink == nullptr) {
    commons::log(commons::kLogWarning, "%s: track %p has no encoder node to send through", kTag,
                 static_cast<void*>(track));
    return errorResult(kErrFailed);
  }
  const std::shared_ptr<VideoEncoderNode>& node = face->node();
  node->setSources({tee});
  node->setTransport(it->second.record.sink.get());
  SendPipelineParams params;
  params.uid = it->second.record.localUid;
  params.cid = static_cast<uint32_t>(it->second.record.connectionId);
  params.trackValue = static_cast<uint32_t>(local->trackId());
  // The track's stream records, which its attached sink reads: feedback and
  // the minor stream's counters find the track's streams by SSRC.
  params.registry = local->streamRecords();
  params.connectionId = static_cast<uint64_t>(it->second.record.connectionId);
  params.builder = parts_->video;
  // The network sink reads the same type: the extensions the stream asks
  // for and the reports the sink lets through agree.
  params.ccType = network_->ccType();
  // The frame FEC's lowest protection level ("rtc.video.rsfec_min_level").
  params.rsfecMinLevel = it->second.record.rsfecMinLevel;
  const int result = node->createSendPipeline(params);
  it->second.sending = result == 0;
  commons::log(commons::kLogInfo, "%s: send pipeline of track %p: %d, ssrc %u", kTag,
               static_cast<void*>(track), result, node->ssrc(0));
  return result;
}

// The application's images need no encoder: the image node packetises
// them straight into the track's network sink.
int ConnectionVideoStreams::startSendingImages(LocalVideoTrackImpl* track, VideoImageNodeFace* face,
                                               Attached* entry) {
  if (entry->record.sink == nullptr) return errorResult(kErrFailed);
  const std::shared_ptr<VideoNodeImageSender>& node = face->node();
  SendPipelineParams params;
  params.uid = entry->record.localUid;
  params.cid = static_cast<uint32_t>(entry->record.connectionId);
  params.registry = track->streamRecords();
  const int result = node->createSendPipeline(params);
  // The SSRC first: no packet leaves without it.
  node->setTransport(entry->record.sink.get());
  entry->sending = result == 0;
  commons::log(commons::kLogInfo, "%s: image pipeline of track %p: %d, ssrc %u", kTag,
               static_cast<void*>(track), result, node->ssrc());
  return result;
}

int ConnectionVideoStreams::detachLocalTrack(ILocalVideoTrack* track, int32_t reason) {
  (void)reason;
  auto it = attached_.find(track);
  if (it == attached_.end()) return 0;
  auto* local = dynamic_cast<LocalVideoTrackImpl*>(track);
  VideoEncoderNodeFace* face = local ? encoderFaceOf(local->encoderNode().get()) : nullptr;
  if (face != nullptr && it->second.sending) {
    face->node()->destroySendPipeline(local->streamRecords());
    face->node()->setTransport(nullptr);
  }
  VideoImageNodeFace* images = local ? imageFaceOf(local->encoderNode().get()) : nullptr;
  if (images != nullptr && it->second.sending) {
    images->node()->setTransport(nullptr);
    if (local->streamRecords() != nullptr) local->streamRecords()->remove(images->node()->ssrc());
  }
  attached_.erase(it);
  return 0;
}

std::vector<uint32_t> ConnectionVideoStreams::localTrackSsrcs(ILocalVideoTrack* track) {
  auto it = attached_.find(track);
  auto* local = dynamic_cast<LocalVideoTrackImpl*>(track);
  if (it == attached_.end() || !it->second.sending) return {};
  VideoImageNodeFace* images = local ? imageFaceOf(local->encoderNode().get()) : nullptr;
  if (images != nullptr) return {images->node()->ssrc()};
  VideoEncoderNodeFace* face = local ? encoderFaceOf(local->encoderNode().get()) : nullptr;
  if (face == nullptr) return {};
  std::vector<uint32_t> ssrcs;
  for (int index = 0; index < 2; ++index) {
    if (face->node()->ssrc(index) != 0) ssrcs.push_back(face->node()->ssrc(index));
  }
  return ssrcs;
}

bool ConnectionVideoStreams::peerLocalVideoEnabled(uint32_t uid, bool* enabled) {
  IConnectionLocalUser* user = connection_ != nullptr ? connection_->getLocalUser() : nullptr;
  PeerManager* peers = user != nullptr ? user->peerManager().get() : nullptr;
  std::shared_ptr<RemotePeer> peer = peers != nullptr ? peers->findPeerByUid(uid) : nullptr;
  if (!peer) return false;
  *enabled = peer->flag(kFlagLocalVideoEnabled);
  return true;
}

int ConnectionVideoStreams::requestUserStream(const std::string& user_account) {
  IConnectionLocalUser* user = connection_ != nullptr ? connection_->getLocalUser() : nullptr;
  ILocalUser* local = user != nullptr ? user->localUser() : nullptr;
  return local != nullptr ? local->sendUserControlMessage(user_account.c_str()) : -1;
}

std::string ConnectionVideoStreams::remoteConfig(const std::string& key) {
  return cdsValueOf(connection_ != nullptr ? connection_->configService() : nullptr, key);
}

std::string ConnectionVideoStreams::tagValue(const std::string& tag, const std::string& key) {
  return tdsValueOf(connection_ != nullptr ? connection_->configService() : nullptr, tag, 0, key);
}

std::string ConnectionVideoStreams::userParameter(const std::string& key) {
  base::ParameterHelper* parameters =
      connection_ != nullptr ? connection_->getParameterHelper() : nullptr;
  if (parameters == nullptr) return {};
  base::ParameterString* value = nullptr;
  std::string text;
  if (parameters->getString(key.c_str(), value) == 0 && value != nullptr) text = value->c_str();
  if (value != nullptr) value->release();
  return text;
}

int32_t ConnectionVideoStreams::rsfecMinLevel() {
  base::ParameterHelper* parameters =
      connection_ != nullptr ? connection_->getParameterHelper() : nullptr;
  int level = -1;
  if (parameters == nullptr || parameters->getInt("rtc.video.rsfec_min_level", level) != 0) {
    return -1;
  }
  return level;
}

uint64_t ConnectionVideoStreams::registerConfigObserver(std::function<void()> observer) {
  IConfigService* config = connection_ != nullptr ? connection_->configService() : nullptr;
  return config != nullptr ? config->registerObserver(std::move(observer)) : 0;
}

void ConnectionVideoStreams::unregisterConfigObserver(uint64_t id) {
  IConfigService* config = connection_ != nullptr ? connection_->configService() : nullptr;
  if (config != nullptr) config->unregisterObserver(id);
}

namespace {

// The bill statistics' fields are 16 bits wide; a figure beyond them (or
// below 0) is cut to the range rather than wrapped.
uint16_t billField(int32_t value) {
  return static_cast<uint16_t>(std::min<int32_t>(std::max<int32_t>(value, 0), 0xFFFF));
}

}  // namespace

BillStatsInfo billStatsOf(const VideoStatusRecord& status) {
  BillStatsInfo info;
  info.upstreamWidth = billField(status.localWidth);
  info.upstreamHeight = billField(status.localHeight);
  info.localBill = status.localEnabled;
  for (const auto& entry : status.remote) {
    BillStatsInfo::Stream& stream = info.peers[entry.first];
    stream.width = billField(entry.second.width);
    stream.height = billField(entry.second.height);
    stream.frameRate = billField(entry.second.decoderOutputFrameRate);
  }
  return info;
}

void ConnectionVideoStreams::reportVideoStatus(const VideoStatusRecord& status) {
  CallContext* call = connection_ != nullptr ? connection_->getCallContext() : nullptr;
  if (call != nullptr) call->setBillStatsInfo(billStatsOf(status));
}

int64_t ConnectionVideoStreams::joinSuccessMs() {
  CallContext* call = connection_ != nullptr ? connection_->getCallContext() : nullptr;
  return call != nullptr ? call->joinTime() : 0;
}

int64_t ConnectionVideoStreams::callStartMs() {
  CallContext* call = connection_ != nullptr ? connection_->getCallContext() : nullptr;
  return call != nullptr ? call->callStartTime() : 0;
}

CallSignals* ConnectionVideoStreams::callSignals() {
  return connection_ != nullptr ? connection_->getCallContext() : nullptr;
}

void ConnectionVideoStreams::emitFirstRemoteVideoFrame(uint32_t uid, int32_t width, int32_t height,
                                                       int32_t elapsed, bool decoded) {
  CallContext* call = connection_ != nullptr ? connection_->getCallContext() : nullptr;
  commons::log(commons::kLogInfo, "%s: first remote video frame %s of uid %u: %dx%d", kTag,
               decoded ? "decoded" : "rendered", uid, width, height);
  marks_->mark(
      decoded ? LocalVideoTiming::kFirstFrameDecoded : LocalVideoTiming::kFirstFrameRendered,
      static_cast<int64_t>(commons::tickMs()));
  if (call == nullptr) return;
  if (decoded) {
    call->firstVideoDecodedSignal.emit(uid, width, height, elapsed);
  } else {
    call->firstVideoDrawnSignal.emit(uid, width, height, elapsed);
  }
}

void ConnectionVideoStreams::deliverSenderFeedback(uint32_t ssrc, uint32_t uid, uint16_t value,
                                                   const std::string& data) {
  const std::shared_ptr<CallVideoStreamBuilder> streams = builder();
  if (streams != nullptr) streams->deliverSenderFeedback(ssrc, uid, value, data);
}

void ConnectionVideoStreams::applySenderRate(uint32_t ssrc, uint32_t uid,
                                             const webrtc::BandwidthFeedbackRecord& record) {
  const std::shared_ptr<CallVideoStreamBuilder> streams = builder();
  if (streams != nullptr) streams->applyStreamRate(ssrc, uid, record);
}

void installConnectionVideo() {
  // Node makers someone installed before stay.
  if (!videoEncoderNodeMaker()) installVideoNodeMakers();
  installYuvVideoTrackMaker();
  // The encoded-image and media packet tracks.
  installEncodedVideoTrackMakers();
  if (localUserServices().makeVideoStreamManager) return;
  LocalUserServices services = localUserServices();
  services.makeVideoStreamManager = [](const StreamManagerConfig& base) {
    return std::shared_ptr<IVideoStreamManager>(ConnectionVideoStreams::create(base));
  };
  setLocalUserServices(services);
}

}  // namespace rtc
}  // namespace qovix
