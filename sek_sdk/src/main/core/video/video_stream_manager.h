#ifndef SEK_SDK_SRC_MAIN_CORE_VIDEO_VIDEO_STREAM_MANAGER_H_
#define SEK_SDK_SRC_MAIN_CORE_VIDEO_VIDEO_STREAM_MANAGER_H_

// The video tracks of a connection and the manager that moves their media (this
// header). Local tracks (video_local_track.h): camera
// (video_local_track_camera.h), custom frames (video_local_track_yuv.h with
// video_custom_source_node.h), encoded images and packets
// (video_local_track_encoded_image.h), screen (video_local_track_screen.h over
// video_screen_source.h), mixed and transcoded (video_local_track_mixed.h), and
// the control-packet track (video_local_track_control_packet.h) with its sender
// (video_control_packet_sender.h); remote tracks (video_remote_track.h,
// video_remote_track_ctrl_packet.h); the encoder, decoder and image node faces
// the tracks drive (video_node_faces.h); frame and metadata observers, the
// frame transceiver of transcoded tracks (video_frame_transceiver.h), the
// renderer wrapper (video_renderer.h) and the stream managers' notifier
// (stream_manager_notifier.h).
//
// The per-connection manager of video tracks: it publishes the local video
// track through the connection's network sink, creates one remote track per
// user when that user's first media packet arrives, routes every received
// video packet, RTCP and report to the network source, and tells the
// application (through the local user's notifier) what happens to them.
//
//   auto manager = VideoStreamManager::create(config);   // network sink runs
//   manager->attachToMediaEngine(call);                  // packets now flow
//   manager->publishVideo(track);
//   manager->onVideoPacket(packet);                      // from the connection
//
// What the manager needs of its connection is the IVideoStreamConnection
// below; the local user wires it to the real connection.
//
// Thread: owned by the local user; every operation runs as a synchronous
// task on the major worker (inline there). Timers and posted tasks hold
// only a weak reference, so they do nothing once the manager is gone.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "sek_sdk/src/engine_adapter/base/video_options.h"
#include "sek_sdk/src/engine_adapter/video/video_node_network_sink.h"
#include "sek_sdk/src/engine_adapter/video/video_node_network_source.h"
#include "sek_sdk/src/main/core/local_user_interface.h"
#include "sek_sdk/src/main/core/media_node_interfaces.h"
#include "sek_sdk/src/main/core/video/stream_manager_notifier.h"
#include "sek_sdk/src/main/core/video/video_control_packet_sender.h"
#include "sek_sdk/src/main/core/video/video_local_track.h"
#include "sek_sdk/src/main/core/video/video_packet_routing.h"
#include "sek_sdk/src/main/core/video/video_remote_track.h"
#include "sek_sdk/src/main/core/video/video_remote_track_ctrl_packet.h"
#include "sek_sdk/src/utils/system/tick_source.h"
#include "sek_sdk/src/utils/thread/base_worker.h"
#include "sek_sdk_private/src/call_types/signal.h"

namespace qovix {
namespace rtc {

struct CallSignals;

// What the connection is told of its video every two seconds: the published
// track's configured size and whether it is enabled, and per remote user
// the size and decoded frame rate of the stream received fastest.
struct VideoStatusRecord {
  struct Remote {
    int16_t width = 0;
    int16_t height = 0;
    int16_t decoderOutputFrameRate = 0;
  };
  int32_t localWidth = 0;
  int32_t localHeight = 0;
  bool localEnabled = false;
  std::unordered_map<uint32_t, Remote> remote;
};

// The connection as the manager sees it (major worker).
class IVideoStreamConnection {
 public:
  virtual ~IVideoStreamConnection() = default;
  virtual uint32_t localUid() = 0;
  virtual int32_t connectionId() = 0;
  // The per-connection value the connection keeps for its id.
  virtual int32_t connectionProfile() = 0;
  virtual uint64_t callContext() = 0;
  // The user id text of a uid ("" when unknown) and back (0 when unknown).
  virtual std::string userIdOf(uint32_t uid) = 0;
  virtual uint32_t uidOfUserAccount(const std::string& user_id) = 0;
  virtual void muteLocalVideo(bool mute) = 0;
  // Local tracks are attached to the connection's network sink here; the
  // answer is logged, not acted on.
  virtual int attachLocalTrack(ILocalVideoTrack* track, const LocalVideoAttachRecord& record) = 0;
  virtual int detachLocalTrack(ILocalVideoTrack* track, int32_t reason) = 0;
  // The non-zero SSRCs of a local track's major and minor streams.
  virtual std::vector<uint32_t> localTrackSsrcs(ILocalVideoTrack* track) {
    (void)track;
    return {};
  }
  virtual void setRemoteDefaultVideoStreamType(int32_t type) { (void)type; }
  virtual int32_t rsfecMinLevel() { return 0; }
  virtual uint8_t callParameterFlag() { return 0; }
  virtual bool connectionFlag() { return false; }
  // Whether the user is subscribed to encoded frames only.
  virtual bool encodedFrameOnly(uint32_t uid) {
    (void)uid;
    return false;
  }
  // The peer manager's state of a user (1: the user's media is known).
  virtual int32_t peerState(const std::string& user_id) {
    (void)user_id;
    return 0;
  }
  // Audio-video synchronisation of received packets.
  virtual bool syncEnabled() { return false; }
  virtual void onSyncPacket(uint32_t uid, int64_t sync_stamp, const std::string& payload) {
    (void)uid;
    (void)sync_stamp;
    (void)payload;
  }
  // Remote configuration, user parameters and tag values ("" when unset).
  virtual std::string remoteConfig(const std::string& key) {
    (void)key;
    return {};
  }
  virtual std::string userParameter(const std::string& key) {
    (void)key;
    return {};
  }
  virtual std::string tagValue(const std::string& tag, const std::string& key) {
    (void)tag;
    (void)key;
    return {};
  }
  virtual int32_t callParameter(const std::string& key, int32_t fallback) {
    (void)key;
    return fallback;
  }
  // Monotonic ms of the join success and of the call's start.
  virtual int64_t joinSuccessMs() { return 0; }
  virtual int64_t callStartMs() { return 0; }
  // Media feedback for the sender of `ssrc`, through the engine call.
  virtual void deliverSenderFeedback(uint32_t ssrc, uint32_t uid, uint16_t value,
                                     const std::string& data) {
    (void)ssrc;
    (void)uid;
    (void)value;
    (void)data;
  }
  // A receiver's bandwidth report for the send stream of `ssrc`, through
  // the engine call (only the major stream acts on it).
  virtual void applySenderRate(uint32_t ssrc, uint32_t uid,
                               const webrtc::BandwidthFeedbackRecord& record) {
    (void)ssrc;
    (void)uid;
    (void)record;
  }
  // The remote configuration's change observer (called on the major
  // worker): its id, 0 when there is no configuration to watch.
  // Implementations keep the observer.
  virtual uint64_t registerConfigObserver(
      // NOLINTNEXTLINE(performance-unnecessary-value-param)
      std::function<void()> observer) {
    (void)observer;
    return 0;
  }
  virtual void unregisterConfigObserver(uint64_t id) { (void)id; }
  // The manager's video status (major worker).
  virtual void reportVideoStatus(const VideoStatusRecord& status) { (void)status; }
  // Whether the peer manager knows the uid; then `enabled` is the user's
  // local-video-enabled flag.
  virtual bool peerLocalVideoEnabled(uint32_t uid, bool* enabled) {
    (void)uid;
    (void)enabled;
    return false;
  }
  // The local user's stream request to the user of `user_account`.
  virtual int requestUserStream(const std::string& user_account) {
    (void)user_account;
    return -1;
  }
  // The call context's signals, where the first-decoded reports go (null:
  // nowhere). Emitted on the major worker only.
  virtual CallSignals* callSignals() { return nullptr; }
  virtual void emitFirstRemoteVideoFrame(uint32_t uid, int32_t width, int32_t height,
                                         int32_t elapsed, bool decoded) {
    (void)uid;
    (void)width;
    (void)height;
    (void)elapsed;
    (void)decoded;
  }
};

struct VideoStreamManagerConfig {
  IVideoStreamConnection* connection = nullptr;
  bool registerPacketObserver = false;
  std::shared_ptr<StreamManagerNotifier<ILocalUserObserver>> notifier;
  // Makes the connection's network sink (at construction) and source (on
  // attachment to the media engine); empty: none.
  std::function<std::shared_ptr<VideoNodeNetworkSink>()> makeNetworkSink;
  std::function<std::shared_ptr<VideoNodeNetworkSource>(std::weak_ptr<IVideoStreamBuilder>)>
      makeNetworkSource;
  // Makes a remote track; empty: the plain or image track of the config.
  std::function<qovix_refptr<RemoteVideoTrackImpl>(const RemoteVideoTrackConfig&, bool)>
      makeRemoteTrack;
  // Makes the control-packet local track over the manager's sender; empty:
  // a LocalVideoTrackControlPacketImpl.
  std::function<qovix_refptr<ILocalVideoTrack>(const std::shared_ptr<VideoControlPacketSender>&)>
      makeControlPacketTrack;
  // Monotonic ms (tickMs when empty).
  commons::TickSource clock;
  // A random non-zero 32-bit value (std::random_device when empty).
  std::function<uint32_t()> random;
  // The local user's audio-video synchroniser: told each received packet's
  // send time, and handed to the remote tracks; null: none.
  std::shared_ptr<AudioVideoSynchronizer> synchronizer;
  // The connection's receive port (not owned; outlives the manager), or
  // null: the manager keeps its users' video streams there, and takes them
  // out whenever what a packet of the user would meet here changes.
  MediaReceivePort* receivePort = nullptr;
};

class VideoStreamManager : public std::enable_shared_from_this<VideoStreamManager> {
 public:
  static constexpr const char* kTag = "[VSM]";
  static constexpr int64_t kSsrcBlockMs = 10000;
  static constexpr int64_t kIntraRequestIntervalMs = 2000;
  // Blocked SSRCs kept per user; the one expiring first makes room.
  static constexpr size_t kMaxBlockedSsrcsPerUser = 16;
  static constexpr size_t kMaxRtcpLength = 1200;
  // Removal reasons.
  static constexpr int32_t kReasonStopped = 3;
  static constexpr int32_t kReasonRemoteMuted = 5;
  static constexpr int32_t kReasonOffline = 7;

  static std::shared_ptr<VideoStreamManager> create(VideoStreamManagerConfig config);
  ~VideoStreamManager();
  VideoStreamManager(const VideoStreamManager&) = delete;
  VideoStreamManager& operator=(const VideoStreamManager&) = delete;

  // Publishing.
  int publishVideo(const qovix_refptr<ILocalVideoTrack>& track);
  int unpublishVideo(const qovix_refptr<ILocalVideoTrack>& track);
  int attachToMediaEngine(std::weak_ptr<IVideoStreamBuilder> call);
  void publishControlPacketTrack();
  void stopTracks();
  int detachAll();
  int getTrackCount();
  int getPublishedStreamCount();
  int64_t getLocalPublishTime();
  void setClientRole(int32_t role) { role_.store(role); }
  void setPrerendererSmoothingOff(bool off);
  void setTransportPacketObserver(std::function<void(const ReceivedVideoPacket&)> observer);
  // Media control packets of remote users reach `receiver` (null: 0,
  // nothing) until as many unregistrations; -8 without the control track.
  int registerMediaControlPacketReceiver(IMediaControlPacketReceiver* receiver);
  int unregisterMediaControlPacketReceiver(IMediaControlPacketReceiver* receiver);
  // The application's media control packets leave through the published
  // control-packet track; the sender lives as long as the manager.
  IMediaControlPacketSender* getMediaControlPacketSender();
  // Once per manager: every published track's first stream gets a key frame
  // every `seconds` (at 15 fps when its frame rate is unset).
  void applyKeyFrameInterval(int32_t seconds);
  // Every published track's encoder targets `kbps` (the relays' word on the
  // uplink), over its configured bitrate and below the user's parameters.
  void applyEncoderTargetBitrate(int32_t kbps);
  // `uid` (a peer, through the relays) asks for a key frame of the local
  // video: handled as a peer's intra request, at most one per 2 s.
  void requestLocalKeyFrame(uint32_t uid);
  // The call's link to the relays was lost and is back: every published
  // stream sends a key frame first, every remote one goes on from its
  // sender's next key frame.
  void onLinkRejoined();

  // Receiving.
  int onVideoPacket(const ReceivedVideoPacket& packet);
  // After onVideoPacket delivered `packet` (which came through the
  // connection's receive port): holds the user's stream in the port, so
  // its next packets of the same track reach the call from there, when
  // nothing on this road would treat them otherwise.
  void holdInReceivePort(const ReceivedVideoPacket& packet);
  int parseVideoPacket(const ReceivedVideoPacket& packet, VideoPacketInfo* info);
  int onVideoRtcpPacket(int32_t kind, const std::string& bytes);
  int onVideoRtcpFeedback(const std::string& bytes);
  int onVideoReportPacket(uint32_t uid, int32_t type, const std::string& bytes);
  // Receiver `uid`'s bandwidth report reaches the first published track
  // with a stream, once the manager has its network source and engine call.
  void forwardVideoFeedback(uint32_t uid, const VideoFeedbackReport& report);
  int subscribeAllVideo(int32_t stream_type);
  int unsubscribeVideo(const char* user_id);
  int unsubscribeAllVideo();
  void onUserOffline(uint32_t uid);
  int removeRemoteTracks(uint32_t uid, int32_t reason);
  void setPlayoutDelayMax(int32_t ms);
  void setPlayoutDelayMin(int32_t ms);
  // The minimum the receiving user's role asks for (ms; -1 none): frames
  // are held that long while no setting above gives a minimum of its own,
  // never past the effective maximum. A remote track's first picture is
  // not held by it: the role's minimum applies from that track's first
  // decoded frame on.
  void setRolePlayoutDelayMin(int32_t ms);
  void decideHardwareDecoding();
  // The effective values (-1 before any layer but the user's is set; the
  // minimum falls back to the role's).
  int32_t playoutDelayMax();
  int32_t playoutDelayMin();
  VideoOptions effectiveVideoOptions();
  // The remote track of (uid, ssrc), or null.
  qovix_refptr<RemoteVideoTrackImpl> remoteTrack(uint32_t uid, uint32_t ssrc);
  // Every remote track, for the local user's periodic poll.
  std::vector<qovix_refptr<RemoteVideoTrackImpl>> remoteTracks();
  // The statistics tick: every published and every remote track is asked
  // for its statistics; with `report`, each answer is posted to the local
  // user's observers.
  void collectStatistics(bool report);
  // Rebuilds the video status from the first published track and the
  // remote tracks' statistics of the last tick, and hands it to the
  // connection; getVideoStatus copies it (nothing for null).
  void reportVideoStatus();
  void getVideoStatus(VideoStatusRecord* out);
  // Reporting ticks: a stream request goes to the user of every remote
  // track received as the low stream whose sender's local video is off.
  void requestLowStreamUsers();
  // Per user with remote tracks, the extended statistics of its first one
  // (as the track gives them: empty while its stream has no figures).
  std::unordered_map<uint32_t, RemoteVideoTrackExtendedStats> getRemoteVideoStatistics();
  // The first published track's figures as its last statistics gave them
  // (zeros while it has given none or nothing is published).
  VideoStreamStatistics getVideoStreamStatistics();

  // The application's metadata observers (any thread): every remote track
  // made while one is registered carries a filter that hands them the
  // metadata of the track's frames. Unregistering answers the registrations
  // left; once it returns the observer is not called again.
  void registerMetadataObserver(IMetadataObserver* observer);
  int unregisterMetadataObserver(IMetadataObserver* observer);
  size_t blockedSsrcCount(uint32_t uid);
  // The key of the one pair of pipeline workers the connection's remote
  // tracks share (see RemoteVideoTrackImpl's worker names).
  std::string workerKey() const;

  // Events.
  // The call context's remote-video signals (a user's video muted, enabled,
  // local video enabled) reach the three handlers below; connecting again
  // replaces the earlier connections.
  void connectRemoteVideoSignals();
  void disconnectRemoteVideoSignals();
  void onMuteRemoteVideo(uint32_t uid, bool mute);
  void onEnableRemoteVideo(uint32_t uid, bool enable);
  void onEnableRemoteLocalVideo(uint32_t uid, bool enable);
  void onPeerPublishStat(uint32_t uid, int64_t publish_elapsed_ms);
  void updateRemoteVideoStreamInfo(const std::unordered_map<uint32_t, uint8_t>& levels,
                                   uint8_t total);
  void onFirstDecodedTimeout(uint32_t uid);
  bool hasFirstDecodedTimer(uint32_t uid);

  // What the tracks report (the observer part forwards here).
  void onLocalVideoStateChanged(int32_t track_id, int32_t state, int32_t error, int32_t time_ms);
  void onRemoteVideoStateChanged(uid_t uid, int32_t state, int32_t reason, int32_t time_ms);
  void onFirstVideoFrameRendered(uid_t uid, int32_t width, int32_t height, int32_t time_ms);
  void onFirstVideoFrameDecoded(uid_t uid, int32_t width, int32_t height, int32_t time_ms);

 private:
  class ObserverPart;
  struct BlockedSsrcs {
    bool flag = false;
    std::unordered_map<uint32_t, int64_t> expiry;
  };
  // The encoder options' layer of the relays' target bitrate: over the
  // track's configuration (6), under the user's parameters (4).
  static constexpr int32_t kEncoderTargetLayer = 5;
  // A layered integer setting: the lowest-numbered set layer wins.
  struct LayeredInt {
    std::optional<int32_t> layers[7];
    int32_t effective = -1;
    void set(int layer, int32_t value);
  };

  explicit VideoStreamManager(VideoStreamManagerConfig config);
  void initialise();
  int runOnMajor(const std::function<int()>& task);
  int64_t now() const;
  int32_t elapsedOf(int64_t time_ms);
  int32_t trackIdOf(ILocalVideoTrack* track) const;
  int publishStep(const qovix_refptr<ILocalVideoTrack>& track, bool control);
  void dropLocalTrack(const qovix_refptr<ILocalVideoTrack>& track);
  LocalVideoAttachRecord localAttachRecord();
  int createNewVideoTrackIfNeeded(const ReceivedVideoPacket& packet, const VideoPacketInfo& info);
  bool createRemoteTrack(uint32_t uid, const VideoPacketInfo& info, bool encoded_only);
  bool ssrcBlocked(uint32_t uid, uint32_t ssrc);
  void blockSsrc(uint32_t uid, uint32_t ssrc);
  int removeRemoteTrack(uint32_t uid, uint32_t ssrc, int32_t reason);
  // The minimum playout delay: the settings', else the role's.
  int32_t effectivePlayoutDelayMin() const;
  // What a packet of `uid` carries: the settings' minimum from the first
  // frame on, the role's once the user's track decoded a frame.
  int32_t deliveredPlayoutDelayMin(uint32_t uid) const;
  void handleIntraRequest(uint32_t uid, int32_t type);
  void deliverRtcp(const std::string& bytes, bool feedback);
  void startFirstDecodedTimer(uint32_t uid);
  void reportFirstVideoDecoded(uint32_t uid, bool timeout);
  void remoteVideoChanged(uint32_t uid, bool remove, int32_t media_info, bool value);
  uint32_t randomNonZero();
  // The port's streams, after what their packets would meet here changed.
  void releasePortUser(uint32_t uid);
  void releasePortUsers();
  template <typename F>
  void post(F&& f) {
    if (notifier_) notifier_->post(QOVIX_FROM_HERE, std::forward<F>(f));
  }

  VideoStreamManagerConfig config_;
  IVideoStreamConnection* const connection_;
  std::shared_ptr<StreamManagerNotifier<ILocalUserObserver>> notifier_;
  std::shared_ptr<ObserverPart> observer_;
  const std::shared_ptr<commons::ObserverManager<IMetadataObserver>> metadata_observers_;
  std::atomic<int32_t> role_{1};

  // Below: major worker only.
  bool prerenderer_smoothing_off_ = false;
  std::function<void(const ReceivedVideoPacket&)> packet_observer_;
  std::shared_ptr<VideoNodeNetworkSink> sink_;
  std::shared_ptr<VideoNodeNetworkSource> source_;
  std::weak_ptr<IVideoStreamBuilder> engine_call_;
  std::map<int32_t, qovix_refptr<ILocalVideoTrack>> published_;
  // The last statistics each published track gave, by track id.
  std::map<int32_t, LocalVideoTrackStats> local_stats_;
  // The statistics each remote track gave at the last tick (only tracks
  // there at that tick).
  std::unordered_map<const RemoteVideoTrackImpl*, RemoteVideoTrackStats> remote_stats_;
  VideoStatusRecord video_status_;
  qovix_refptr<ILocalVideoTrack> control_track_;
  const std::shared_ptr<VideoControlPacketSender> control_sender_ =
      std::make_shared<VideoControlPacketSender>();
  qovix_refptr<RemoteVideoTrackCtrlPacketImpl> control_remote_track_;
  bool key_frame_interval_applied_ = false;
  std::map<uint32_t, std::unordered_map<uint32_t, qovix_refptr<RemoteVideoTrackImpl>>> remote_;
  // The payload type each remote track was made for.
  std::unordered_map<RemoteVideoTrackImpl*, uint8_t> track_payload_types_;
  LayeredInt delay_max_;
  LayeredInt delay_min_;
  int32_t role_delay_min_ = -1;
  // The users whose current tracks decoded a frame: their packets carry the
  // role's minimum.
  std::unordered_set<uint32_t> role_delay_users_;
  VideoOptionsLayers video_options_;
  int64_t local_publish_time_ = 0;
  std::unordered_map<uint32_t, int64_t> peer_publish_elapsed_;
  TrackInfoTable first_decoded_;
  TrackInfoTable first_decoded_timeouts_;
  std::unordered_map<uint32_t, commons::IoTimerPtr> first_decoded_timers_;
  std::unordered_map<uint32_t, BlockedSsrcs> blocked_;
  int64_t last_intra_request_ms_ = 0;
  bool intra_request_seen_ = false;
  LogRateLimiter invalid_packet_log_{1000};
  LogRateLimiter refused_type_log_{1000};
  LogRateLimiter create_failed_log_{1000};
  LogRateLimiter report_log_{1000};
  SignalSubscriber call_subscriber_;
  uint64_t config_observer_ = 0;
  // Set once at initialisation.
  std::string worker_key_;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_CORE_VIDEO_VIDEO_STREAM_MANAGER_H_
