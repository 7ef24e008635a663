#ifndef SEK_SDK_SRC_MAIN_CORE_CONNECTION_MEDIA_CONNECTION_VIDEO_H_
#define SEK_SDK_SRC_MAIN_CORE_CONNECTION_MEDIA_CONNECTION_VIDEO_H_

// A connection's video as the local user drives it: the video stream
// manager of the connection over an RtcConnectionImpl. A published local
// track's encoder node gets its send pipeline from the connection's call
// (the builder of ConnectionCallParts::video) and sends through the
// manager's network sink, whose packets leave as the connection's video
// records; the records the connection receives come back through the
// receive-packet handler, which the audio stream manager shares, into the
// manager's network source, the call and the remote tracks' decoders.
//
//   installConnectionVideo();   // with installConnectionMedia(), once
//   // local users made from now on publish and receive video for real
//
// Thread: made and driven on the major worker; frames and packets on the
// media engine's threads.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sek_sdk/src/engine_adapter/video/video_call_streams.h"
#include "sek_sdk/src/main/core/connection_media/connection_media.h"
#include "sek_sdk/src/main/core/local_user_services.h"
#include "sek_sdk/src/main/core/video/video_stream_manager.h"
#include "sek_sdk_private/src/call_types/call_types.h"

namespace qovix {
namespace rtc {

class RtcConnectionImpl;
class LocalVideoTrackImpl;
class VideoImageNodeFace;

// The video milestones of a connection's call (LocalVideoTiming), marked
// as they happen.
// Thread: any.
class VideoTimingMarks {
 public:
  // Keeps an earlier time of the mark.
  void markFirst(int mark, int64_t ms);
  void mark(int mark, int64_t ms);
  // A packet leaving or arriving: marks its first (and first key frame).
  void markPacket(bool sent, const ConnectionVideoPacket& packet, int64_t ms);
  // A packet arriving; answers whether a later one may still mark
  // something (false once the first key frame arrived).
  bool markReceived(bool key_frame, int64_t ms);
  void reset();
  LocalVideoTiming read() const;

 private:
  std::atomic<int64_t> times_[LocalVideoTiming::kCount] = {};
};

// The connection's video side for the network sink.
// Thread: any.
class ConnectionVideoNetwork : public IVideoNetworkConnection {
 public:
  // `marks` (may be null) learns of the packets sent.
  explicit ConnectionVideoNetwork(RtcConnectionImpl* connection,
                                  std::shared_ptr<VideoTimingMarks> marks = nullptr)
      : connection_(connection), marks_(std::move(marks)) {}
  ~ConnectionVideoNetwork() override = default;

  // The connection's type, from its channel profile (3, no transport
  // feedback, without a connection).
  int ccType() const override;
  bool sendsVideoPacketByPacket() const override { return true; }
  bool isConnected() const override;
  int sendVideoPacket(video_packet_t&& packet) override;
  int sendVideoFrame(std::vector<video_packet_t>&& packets) override;
  int sendRtcpPacket(RtcpPacketRecord&& packet) override;
  int sendVideoReportPacket(video_report_packet_t&& packet) override;
  int broadcastMediaControlPacket(MediaControlRecord&& packet) override;

 private:
  RtcConnectionImpl* const connection_;
  const std::shared_ptr<VideoTimingMarks> marks_;
};

// A received video record as the video stream manager reads it; the second
// takes the record's payload.
ReceivedVideoPacket receivedVideoPacketOf(const ConnectionVideoPacket& record);
ReceivedVideoPacket receivedVideoPacketOf(ConnectionVideoPacket&& record);

// The bill statistics' figures of a video status: the published track's
// configured size, whether it is enabled, and each user's received size and
// decoded frame rate, each cut to 0..65535.
BillStatsInfo billStatsOf(const VideoStatusRecord& status);

// The production video stream manager of one connection (major worker
// unless said otherwise).
class ConnectionVideoStreams : public IVideoStreamManager, public IVideoStreamConnection {
 public:
  static constexpr const char* kTag = "[CVS]";

  static std::shared_ptr<ConnectionVideoStreams> create(const StreamManagerConfig& base);
  ~ConnectionVideoStreams() override;
  ConnectionVideoStreams(const ConnectionVideoStreams&) = delete;
  ConnectionVideoStreams& operator=(const ConnectionVideoStreams&) = delete;

  // IVideoStreamManager.
  void setRole(int32_t role) override;
  int publish(const qovix_refptr<ILocalVideoTrack>& track) override;
  int unpublish(const qovix_refptr<ILocalVideoTrack>& track) override;
  bool hasPublishedTrack() override;
  int64_t publicationStartMs() override;
  int publishedTrackState() override;
  int unsubscribe(const std::string& user_id) override;
  int subscribeAllVideo(const VideoSubscriptionOptions& options) override;
  int unsubscribeAll() override;
  void setEngineCall(std::weak_ptr<IEngineCall> call) override;
  void connectionStarted() override;
  void connectionStopped() override {}
  void releaseEngineResources() override;
  // Reads every track's statistics (the first decoded frame is reported
  // from the remote ones) and, with `report`, hands them to the observers.
  void pollTracks(bool report) override;
  // Reporting ticks: the low streams of users whose local video is off
  // are asked for again.
  void reportStep() override { manager_->requestLowStreamUsers(); }
  // The manager's video status, every two seconds.
  void periodicStatistics() override { manager_->reportVideoStatus(); }
  void setPlayoutDelayMaxMs(int ms) override;
  void setPlayoutDelayMinMs(int ms) override;
  void setRolePlayoutDelayMinMs(int ms) override;
  void setEncoderTargetBitrate(int32_t kbps) override { manager_->applyEncoderTargetBitrate(kbps); }
  void setPrerendererSmoothOff(bool off) override;
  void onUserOnline(uint32_t uid, int32_t elapsed_ms) override;
  void onUserOffline(uint32_t uid, int32_t reason) override;
  void onPeerPublishStats(uint32_t uid, const PeerPublishStats& stats) override;
  // A peer without the key-frame capability: the published track's key
  // frames come every `factor` seconds (once per manager).
  void applyKeyFrameFallback(int factor) override { manager_->applyKeyFrameInterval(factor); }
  void registerCallContextHandlers() override;
  void unregisterCallContextHandlers() override;
  // Received video records are shown to it before the manager reads them.
  void setTransportPacketObserver(ITransportPacketObserver* observer) override {
    packet_observer_ = observer;
    updatePortHooks();
  }
  void registerVideoStreamObserver(IVideoStreamObserver* observer) override {
    manager_->registerMetadataObserver(observer);
  }
  void unregisterVideoStreamObserver(IVideoStreamObserver* observer) override {
    manager_->unregisterMetadataObserver(observer);
  }
  void getStatistics(VideoStreamStatistics& stats) override;
  bool firstLocalStatistics(LocalVideoStatisticsRecord& out) override;
  int sendVideoRecord(const ConnectionVideoPacket& record) override;
  int sendVideoInfoRecord(const VideoReportPacketRecord& record) override;
  IMediaControlPacketSender* getMediaControlPacketSender() override {
    return manager_->getMediaControlPacketSender();
  }
  int registerMediaControlPacketReceiver(IMediaControlPacketReceiver* receiver) override;
  int unregisterMediaControlPacketReceiver(IMediaControlPacketReceiver* receiver) override;
  LocalVideoTiming videoTiming() override { return marks_->read(); }
  // A key-frame request of the relays is a peer's intra request.
  void onVideoSendInfo(int32_t kind, const VideoSendInfo& info) override;
  void onLinkRejoined() override { manager_->onLinkRejoined(); }

  // IVideoStreamConnection.
  uint32_t localUid() override;
  int32_t connectionId() override;
  int32_t connectionProfile() override { return 0; }
  uint64_t callContext() override;
  std::string userIdOf(uint32_t uid) override;
  uint32_t uidOfUserAccount(const std::string& user_id) override;
  void muteLocalVideo(bool mute) override;
  int attachLocalTrack(ILocalVideoTrack* track, const LocalVideoAttachRecord& record) override;
  int detachLocalTrack(ILocalVideoTrack* track, int32_t reason) override;
  std::vector<uint32_t> localTrackSsrcs(ILocalVideoTrack* track) override;
  bool peerLocalVideoEnabled(uint32_t uid, bool* enabled) override;
  // The local user's user-control message.
  int requestUserStream(const std::string& user_account) override;
  // The service's CDS values, a tag's TDS values (group A, as every reader
  // takes them) and the connection's own parameters; "" when unset.
  std::string remoteConfig(const std::string& key) override;
  std::string tagValue(const std::string& tag, const std::string& key) override;
  std::string userParameter(const std::string& key) override;
  // "rtc.video.rsfec_min_level" (-1: the frame FEC follows the loss alone).
  int32_t rsfecMinLevel() override;
  // The service's change notifications.
  uint64_t registerConfigObserver(std::function<void()> observer) override;
  void unregisterConfigObserver(uint64_t id) override;
  // The manager's video status becomes what the call's bill statistics
  // report (nothing outside a call).
  void reportVideoStatus(const VideoStatusRecord& status) override;
  int64_t joinSuccessMs() override;
  int64_t callStartMs() override;
  CallSignals* callSignals() override;
  void emitFirstRemoteVideoFrame(uint32_t uid, int32_t width, int32_t height, int32_t elapsed,
                                 bool decoded) override;
  // A receiver's back-channel message reaches the send stream of `ssrc`
  // through the connection's call.
  void deliverSenderFeedback(uint32_t ssrc, uint32_t uid, uint16_t value,
                             const std::string& data) override;
  void applySenderRate(uint32_t ssrc, uint32_t uid,
                       const webrtc::BandwidthFeedbackRecord& record) override;

  // The connection's stream builder while its call lives (null before).
  std::shared_ptr<CallVideoStreamBuilder> builder() const {
    return parts_ != nullptr ? parts_->video : nullptr;
  }

 private:
  ConnectionVideoStreams(RtcConnectionImpl* connection,
                         std::shared_ptr<commons::ObserverManager<ILocalUserObserver>> observers);
  // Attaches the manager to the connection's call once it has one, and
  // builds the send pipeline of an attached track still waiting for it.
  void attachEngine();
  int startSending(ILocalVideoTrack* track);
  // Takes the record's payload.
  void onVideoRecord(ConnectionVideoPacket& record);
  // What the receive port does for this object with each packet it
  // delivers itself: the observer and the arrival marks.
  void updatePortHooks();
  MediaReceivePort* receivePort() const;

  RtcConnectionImpl* const connection_;
  const std::shared_ptr<VideoTimingMarks> marks_ = std::make_shared<VideoTimingMarks>();
  const std::shared_ptr<ConnectionVideoNetwork> network_;
  const std::shared_ptr<StreamManagerNotifier<ILocalUserObserver>> notifier_;
  std::shared_ptr<VideoStreamManager> manager_;
  // The handler's way back here; cleared before this goes.
  std::shared_ptr<ConnectionVideoStreams*> route_;
  // The connection's call while the manager is attached to it.
  std::shared_ptr<ConnectionCallParts> parts_;
  // The tracks attached to the network sink, with whether their send
  // pipeline runs.
  struct Attached {
    qovix_refptr<ILocalVideoTrack> track;
    LocalVideoAttachRecord record;
    bool sending = false;
  };
  std::map<ILocalVideoTrack*, Attached> attached_;
  // The application's transport packet observer (not owned), or null.
  ITransportPacketObserver* packet_observer_ = nullptr;

  int startSendingImages(LocalVideoTrackImpl* track, VideoImageNodeFace* face, Attached* entry);
};

// Installs, each only where its slot is empty: the video stream manager
// above, the encoder and decoder node makers and the custom-frame track.
void installConnectionVideo();

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_CORE_CONNECTION_MEDIA_CONNECTION_VIDEO_H_
