#ifndef SEK_SDK_SRC_MAIN_ENGINE_CHANNEL_PROXY_H_
#define SEK_SDK_SRC_MAIN_ENGINE_CHANNEL_PROXY_H_

// One connection (one channel) between the channel manager and that
// connection with its local user. The API side joins, applies media options
// by publishing the engine's shared tracks, pushes the application's own
// frames, runs loopback recording and in-ear monitoring, and leaves. The
// event side observes the connection, its network values and its local user
// and turns each notification into a call of the application's event
// handler on the callback worker: the packed record first when the proxy is
// in pass-through mode, the typed callback (numeric uids) when it is not or
// when the handler declines the record.
//
//   ChannelProxySafe proxy(deps, connection, &handler, false, true);
//   proxy.doJoinChannel(args);          // from the major worker
//
// The channel manager creates proxies in their thread-safe form
// (ChannelProxySafe): every API operation below runs on the major worker.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "sek_sdk/src/main/base_context/rtc_engine_event_handler.h"
#include "sek_sdk/src/main/core/local_user_interface.h"
#include "sek_sdk/src/main/core/media_node_factory.h"
#include "sek_sdk/src/main/core/media_node_interfaces.h"
#include "sek_sdk/src/main/core/rtc_connection_observer.h"
#include "sek_sdk/src/main/engine/channel_connection.h"
#include "sek_sdk/src/main/engine/channel_media_options.h"
#include "sek_sdk/src/main/engine/remote_video_track_map.h"
#include "sek_sdk/src/main/engine/rtc_engine_interface.h"
#include "sek_sdk/src/utils/errors/status.h"
#include "sek_sdk/src/utils/observer/observer_set.h"
#include "sek_sdk/src/utils/packer/packer.h"
#include "sek_sdk/src/utils/sync/thread_annotations.h"
#include "sek_sdk/src/utils/thread/inline_task.h"
#include "sek_sdk/src/utils/thread/task_location.h"

namespace qovix {
namespace rtc {

class LocalTrackManager;
class MediaPlayerManager;
class ExtensionFilterRegistry;

// What the engine hands the channel manager for a join and for creating a
// connection.
struct JoinChannelArgs {
  const char* token = nullptr;
  const char* channelId = nullptr;
  uint32_t uid = 0;
  // Null or empty: the uid's decimal text.
  const char* userId = nullptr;
  ChannelMediaOptions options;
  IRtcEngineEventHandler* eventHandler = nullptr;
  bool passThrough = false;
  bool isMainChannel = false;
  int32_t clientRoleType = 2;
  // Receives the connection id of the connection created for the join.
  conn_id_t* connectionId = nullptr;
};

// The application's audio frame for pushAudioFrame.
struct PushAudioFrame {
  int type = 0;
  int samplesPerChannel = 0;
  int bytesPerSample = 2;
  int channels = 1;
  int samplesPerSec = 0;
  const void* buffer = nullptr;
  int64_t renderTimeMs = 0;
  int avsyncType = 0;
};

// What a proxy asks of the channel manager.
class IChannelManagerLink {
 public:
  // Whether any proxy publishes the shared microphone, camera or screen.
  virtual bool isAudioPublished() = 0;
  virtual bool isCameraPublished() = 0;
  virtual bool isScreenPublished() = 0;
  // The remote video filters of the engine; may be null.
  virtual ExtensionFilterRegistry* remoteVideoFilters() = 0;
  // The engine's stored video options, handed to every local video track a
  // proxy configures for encoding.
  virtual VideoOptions storedVideoOptions() = 0;
  // The connection `id` has left (called on the callback worker).
  virtual void onLeaveFinished(conn_id_t id) = 0;
  // A connection's state changed (called on the notifying thread): what
  // the push paths check is read again.
  virtual void onPushStateChanged() {}

 protected:
  virtual ~IChannelManagerLink() = default;
};

// The proxy's way to its channel manager, shared with the leave tasks that
// may run after the proxy is gone. clear() waits for a call in flight.
class ChannelManagerCell {
 public:
  explicit ChannelManagerCell(IChannelManagerLink* link) : link_(link) {}
  void clear() {
    commons::MutexLock lock(&mutex_);
    link_ = nullptr;
  }
  void onLeaveFinished(conn_id_t id) {
    commons::MutexLock lock(&mutex_);
    if (link_ != nullptr) link_->onLeaveFinished(id);
  }
  void onPushStateChanged() {
    commons::MutexLock lock(&mutex_);
    if (link_ != nullptr) link_->onPushStateChanged();
  }
  IChannelManagerLink* get() {
    commons::MutexLock lock(&mutex_);
    return link_;
  }

 private:
  commons::Mutex mutex_;
  IChannelManagerLink* link_ GUARDED_BY(mutex_);
};

// Engine-wide objects a proxy works with; none owned.
struct ChannelProxyDeps {
  LocalTrackManager* localTrackManager = nullptr;
  IChannelManagerLink* channelManager = nullptr;
  MediaPlayerManager* mediaPlayerManager = nullptr;
  IVideoEncodedImageReceiver* encodedImageReceiver = nullptr;
  IVideoFrameObserver* videoFrameObserver = nullptr;
};

// Thread: the major worker for the API side; the notifying thread (the
// callback worker) for the event side, touching only the immutable members,
// the handler set and the remote video track map (which has its own lock).
class ChannelProxy : public IRtcConnectionObserver,
                     public INetworkObserver,
                     public ILocalUserObserver {
 public:
  ChannelProxy(const ChannelProxyDeps& deps, std::shared_ptr<IChannelConnection> connection,
               IRtcEngineEventHandler* event_handler, bool pass_through, bool is_main_channel);
  ~ChannelProxy() override;
  ChannelProxy(const ChannelProxy&) = delete;
  ChannelProxy& operator=(const ChannelProxy&) = delete;

  // Join, options, leave.
  Status doJoinChannel(const JoinChannelArgs& args);
  // -8 on a disconnected or failed connection.
  Status updateMediaOptions(const ChannelMediaOptions& options);
  Status publishAudio(bool publish);
  Status publishCamera(bool publish);
  Status publishScreen(bool publish);
  Status publishCustomVideo(bool publish);
  Status publishEncodedVideo(bool publish);
  Status publishCustomAudio(bool publish);
  Status publishMediaPlayerAudio(int player_id, bool publish);
  Status publishMediaPlayerVideo(int player_id, bool publish);
  Status leaveChannel(const LeaveChannelOptions& options);
  Status leaveChannel() { return leaveChannel(LeaveChannelOptions()); }
  Status setVideoEncoderConfiguration(const VideoEncoderConfiguration& config);
  Status muteRemoteAudioStream(const char* user_id, bool mute);
  Status muteRemoteVideoStream(const char* user_id, bool mute);
  bool setSourceNumber(int number);
  Status setupRemoteVideo(uint32_t uid, void* view);
  Status setRemoteRenderMode(uint32_t uid, int mode);

  // What the application's pushes reach, as read on the major worker into
  // the channel manager's copy-on-write table; the static pushes below
  // then run on the application's thread without the major worker.
  struct PushSenders {
    bool audience = true;
    bool connected = false;
    qovix_refptr<IVideoFrameSender> video;
    std::map<int, qovix_refptr<IAudioPcmDataSender>> audio;
  };
  PushSenders pushSenders() const;
  static Status pushAudioFrameTo(const PushSenders& senders, const PushAudioFrame& frame,
                                 int source_id);
  static Status pushVideoFrameTo(const PushSenders& senders, const util::ExternalVideoFrame& frame);
  static Status pushVideoFrameExTo(const PushSenders& senders, const webrtc::VideoFrame& frame);

  // Frames, loopback, in-ear monitoring, observers.
  Status pushAudioFrame(const PushAudioFrame& frame, int source_id);
  Status pushVideoFrame(const util::ExternalVideoFrame& frame);
  Status pushVideoFrameEx(const webrtc::VideoFrame& frame);
  Status pushEncodedVideoImage(const uint8_t* buffer, size_t length,
                               const EncodedVideoFrameInfo& info);
  Status enableLoopbackRecording(bool enabled);
  Status enableInEarMonitoring(bool enabled, bool include_audio_filter);
  Status setInEarMonitoringVolume(int volume);
  Status registerVideoEncodedImageReceiver(IVideoEncodedImageReceiver* receiver);
  Status unregisterVideoEncodedImageReceiver();
  Status registerVideoFrameObserver(IVideoFrameObserver* observer);

  // Forwarders to the connection.
  Status createDataStream(int* stream_id, bool reliable, bool ordered);
  Status sendStreamMessage(int stream_id, const char* data, size_t length);
  Status getUserInfoByUserAccount(const char* account, UserInfo* info);
  Status getUserInfoByUid(uint32_t uid, UserInfo* info);
  Status cleanupAfterLeave();

  // Getters for the channel manager.
  bool isMainChannel() const { return is_main_channel_; }
  bool isAudioPublished() const { return audio_published_; }
  bool isCameraPublished() const { return camera_published_; }
  bool isScreenPublished() const { return screen_published_; }
  bool isCustomAudioPublished() const { return custom_audio_published_; }
  bool loopbackEnabled() const { return loopback_; }
  ILocalUser* getLocalUser() const { return local_user_; }
  const std::shared_ptr<IChannelConnection>& connection() const { return connection_; }
  ChannelMediaOptions getMediaOptions() const { return stored_options_; }
  RemoteVideoTrackMap& remoteVideoTracks() { return remote_video_tracks_; }
  // The handlers the proxy's events reach; the engine adds and removes its
  // application's further handlers here.
  const std::shared_ptr<commons::ObserverManager<IRtcEngineEventHandler>>& eventHandlers() const {
    return handlers_;
  }

  // IRtcConnectionObserver.
  void onConnected(const TConnectionInfo& info, int reason) override;
  void onDisconnected(const TConnectionInfo& info, int reason) override;
  void onConnecting(const TConnectionInfo& info, int reason) override;
  void onReconnecting(const TConnectionInfo& info, int reason) override;
  void onReconnected(const TConnectionInfo& info, int reason) override;
  void onConnectionLost(const TConnectionInfo& info) override;
  void onLastmileQuality(int quality) override;
  void onLastmileProbeResult(const LastmileProbeResult& result) override;
  void onTokenPrivilegeWillExpire(const char* token) override;
  void onTokenPrivilegeDidExpire() override;
  void onConnectionFailure(const TConnectionInfo& info, int reason) override;
  void onUserJoined(user_id_t user_id) override;
  void onUserLeft(user_id_t user_id, int reason) override;
  void onConnectionStatistics(const CallStatsRecord& stats) override;
  void onChangeRoleSuccess(int old_role, int new_role) override;
  void onChangeRoleFailure() override;
  void onPeerNetworkQuality(user_id_t user_id, int tx_quality, int rx_quality) override;
  void onNetworkTypeChanged(int type) override;
  void onApiCallResult(int code, const char* api, const char* result) override;
  void onError(int code, const char* message) override;
  void onWarning(int code, const char* message) override;
  void onChannelMediaRelayStateChanged(int state, int code) override;
  void onStreamMessage(user_id_t user_id, int stream_id, const char* data, size_t length) override;
  void onUserAccountRegistered(uint32_t uid, const char* user_account) override;
  void onStreamMessageError(user_id_t user_id, int stream_id, int code, int missed,
                            int cached) override;
  void onEncryptionError(int error_type) override;
  // INetworkObserver.
  void onNetworkInfoUpdated(const NetworkInfo& info) override;
  // ILocalUserObserver.
  void onUserAudioTrackStateChanged(user_id_t user_id, int state, int reason, int elapsed) override;
  // State 0 drops the user's tracks from the map (the local user names no
  // track with the state), taking the encoded image receiver from them.
  void onUserVideoTrackStateChanged(user_id_t user_id, int state, int reason, int elapsed) override;
  void onIntraRequestReceived() override;
  void onLocalAudioTrackStateChanged(ILocalAudioTrack* track, int state, int error) override;
  void onAudioTrackPublishSuccess(ILocalAudioTrack* track) override;
  void onVideoTrackPublishSuccess(const qovix_refptr<ILocalVideoTrack>& track,
                                  int elapsed) override;
  void onLocalVideoTrackStateChanged(const qovix_refptr<ILocalVideoTrack>& track, int state,
                                     int error) override;
  // Prepares a newly subscribed remote video track (renderer, frame
  // observer sink or encoded image receiver, remote video filters, frame
  // dump sink); no event.
  void onUserVideoTrackSubscribed(user_id_t user_id, const VideoTrackInfo& info,
                                  const qovix_refptr<IRemoteVideoTrack>& track) override;
  void onUserInfoUpdated(user_id_t user_id, int media_info, bool value) override;
  void onRemoteVideoStreamInfoUpdated(const UserVideoStreamInfo& info) override;
  void onVolumeReport(const AudioVolumeReportEntry* entries, uint32_t count,
                      int32_t total) override;
  void onLocalAudioStatsReport(const LocalAudioStats& stats) override;
  void onRemoteAudioStatsReport(IRemoteAudioTrack* track,
                                const RemoteAudioTrackStats& stats) override;
  // The local statistics reach the application converted (kbit/s, the
  // application's codec type); the remote ones as the track wrote them.
  void onLocalVideoTrackStatistics(const qovix_refptr<ILocalVideoTrack>& track,
                                   const LocalVideoTrackStats& stats) override;
  void onRemoteVideoTrackStatistics(const qovix_refptr<IRemoteVideoTrack>& track,
                                    const RemoteVideoTrackStats& stats) override;

  // Largest record the 16-bit length can describe.
  static constexpr size_t kMaxRecordSize = 65535;

 protected:
  using Handler = IRtcEngineEventHandler;

  // Posts one event task: in pass-through mode the packed record (none for
  // a null writer) goes to onEvent first; the typed call follows when not
  // in pass-through mode, when the handler declines, or when the record
  // cannot be expressed (over 65535 bytes). Outside pass-through mode no
  // record is built. The writer runs here, before postEvent returns, so it
  // may capture the caller's values by reference.
  template <typename Writer, typename Typed>
  void postEvent(const commons::Location& where, int event_id, const Writer& writer,
                 Typed&& typed) {
    if (!pass_through_) {
      postNotification(where, std::forward<Typed>(typed));
      return;
    }
    std::unique_ptr<commons::Packer> own;
    commons::Packer* out = recordPacker(&own);
    writer(*out);
    if (!closeRecord(event_id, out)) {
      postNotification(where, std::forward<Typed>(typed));
      return;
    }
    postRecord(where, event_id, *out, std::forward<Typed>(typed));
  }
  template <typename Typed>
  void postEvent(const commons::Location& where, int event_id, std::nullptr_t, Typed&& typed) {
    if (!pass_through_) {
      postNotification(where, std::forward<Typed>(typed));
      return;
    }
    postNotification(where, [event_id, typed = std::forward<Typed>(typed)](Handler* handler) {
      if (!handler->onEvent(event_id, nullptr)) typed(handler);
    });
  }

  // An event task with its record in place: a record this short and a
  // typed call of plain values make a task that moves as its bytes, where
  // a std::string in it would be moved member-wise at every hand-over.
  template <size_t N, typename Typed>
  struct InlineRecordEvent {
    template <typename T>
    InlineRecordEvent(T&& call, int id, const commons::Packer& out)
        : typed(std::forward<T>(call)), event_id(id), size(out.length()) {
      // A copy of fixed length is made in place, without a call: the
      // packer's buffer is at least this long as a rule, and what follows
      // the record is never read.
      if (out.size() >= N) {
        std::memcpy(bytes, out.data(), N);
      } else {
        std::memcpy(bytes, out.data(), size);
      }
    }
    void operator()(Handler* handler) const {
      const std::string record(bytes, size);
      if (!handler->onEvent(event_id, &record)) typed(handler);
    }
    // The bytes right after the typed call: behind the common typed call of
    // 8 bytes and the task's own 8 they start 16 bytes in, so the task's
    // copy, 16 bytes at a time, reads each of their writes whole instead of
    // stalling on pieces of two.
    Typed typed;
    char bytes[N];
    int event_id;
    uint16_t size;
  };
  // The record room (a multiple of 8, at least 16) that keeps the task,
  // with the notification's own 8 bytes, within the worker's in-place task
  // room; 0 when there is too little.
  template <typename Typed, size_t kRoom>
  static constexpr size_t fittingRecordRoom() {
    constexpr size_t kTaskRoom = commons::InlineTask::kInlineBytes - sizeof(uint64_t);
    if constexpr (kRoom < 16 || alignof(Typed) > alignof(uint64_t)) {
      return 0;
    } else if constexpr (sizeof(InlineRecordEvent<kRoom, Typed>) <= kTaskRoom) {
      return kRoom;
    } else {
      return fittingRecordRoom<Typed, kRoom - 8>();
    }
  }
  template <typename Typed>
  static constexpr size_t inlineRecordRoom() {
    constexpr size_t kTaskRoom = commons::InlineTask::kInlineBytes - sizeof(uint64_t);
    constexpr size_t kFixed = sizeof(Typed) + sizeof(int) + sizeof(uint16_t);
    if constexpr (kTaskRoom > kFixed) {
      return fittingRecordRoom<Typed, ((kTaskRoom - kFixed) & ~size_t{7})>();
    } else {
      return 0;
    }
  }
  template <typename Typed>
  void postRecord(const commons::Location& where, int event_id, const commons::Packer& out,
                  Typed&& typed) {
    using Plain = std::decay_t<Typed>;
    constexpr size_t kRoom = inlineRecordRoom<Plain>();
    if constexpr (kRoom > 0) {
      if (out.length() <= kRoom) {
        postNotificationMade<InlineRecordEvent<kRoom, Plain>>(where, std::forward<Typed>(typed),
                                                              event_id, out);
        return;
      }
    }
    postNotification(where, [event_id, record = out.packed(),
                             typed = std::forward<Typed>(typed)](Handler* handler) {
      if (!handler->onEvent(event_id, &record)) typed(handler);
    });
  }
  // This thread's kept record packer, emptied; a fresh one in `own` when
  // the kept one is gone (events raised while the thread's thread-locals
  // are destroyed).
  static commons::Packer* recordPacker(std::unique_ptr<commons::Packer>* own);
  // Stores the record's length: false, with one warning, for a record past
  // 65535 bytes.
  static bool closeRecord(int event_id, commons::Packer* out);
  template <typename F>
  void postNotification(const commons::Location& where, F&& f) {
    if (handlers_->asyncNotify(where, std::forward<F>(f)) != 0) logFailedEventPost();
  }
  // postNotification() of an `F` made from `args` inside the queued task.
  template <typename F, typename... Args>
  void postNotificationMade(const commons::Location& where, Args&&... args) {
    if (handlers_->template asyncNotifyMade<F>(where, std::forward<Args>(args)...) != 0)
      logFailedEventPost();
  }
  // A failed post is written for the first three failures of the process
  // and then for every thousandth, so a dead callback worker cannot flood
  // the log.
  static void logFailedEventPost();
  void emitConnStateChanged(int state, int reason);
  void notifyRemoteVideoStateChanged(user_id_t user_id, int state, int reason, int elapsed);
  // The ms from the call's start to `now_ms` (a taskClockMs() reading).
  int elapsedSinceCallStart(int64_t now_ms);
  // Whether the microphone track or one of the custom audio tracks is still
  // enabled (a stopped local audio state is then not reported). Reads the
  // API side's tracks: the thread-safe form asks on the major worker.
  virtual bool anyLocalAudioTrackEnabled();

 private:
  // Applies the present options, audience forcing every publish off. Every
  // publish and unpublish asked for is tried; the answer is the first one's
  // failure, else ok.
  Status applyMediaOptions(const ChannelMediaOptions& options);
  Status applyVideoEncoderConfiguration(const qovix_refptr<ILocalVideoTrack>& track);
  qovix_refptr<IMediaNodeFactory> factory() const;
  void createCustomAudioSources(int count);
  Status publishCustomAudioSources(bool publish);
  // The push gate: -8 (with a rate-limited refusal line) for an audience or
  // a disconnected connection; 0 when pushing may go on.
  Status pushGate(const char* audience_message, const char* disconnected_message);

  LocalTrackManager* const local_track_manager_;
  // Cleared first by the destructor.
  const std::shared_ptr<ChannelManagerCell> channel_manager_;
  MediaPlayerManager* const media_player_manager_;
  const std::shared_ptr<commons::ObserverManager<Handler>> handlers_;
  std::shared_ptr<IChannelConnection> connection_;
  ILocalUser* const local_user_;
  const bool pass_through_;
  const bool is_main_channel_;
  RemoteVideoTrackMap remote_video_tracks_;
  struct CustomAudioSource {
    qovix_refptr<IAudioPcmDataSender> sender;
    qovix_refptr<ILocalAudioTrack> track;
  };
  std::map<int, CustomAudioSource> custom_audio_sources_;
  bool audio_published_ = false;
  bool custom_audio_published_ = false;
  bool camera_published_ = false;
  bool screen_published_ = false;
  bool custom_video_published_ = false;
  bool encoded_video_published_ = false;
  bool loopback_ = false;
  int source_number_ = 1;
  qovix_refptr<IVideoFrameSender> video_frame_sender_;
  qovix_refptr<ILocalVideoTrack> custom_video_track_;
  qovix_refptr<IVideoEncodedImageSender> encoded_image_sender_;
  qovix_refptr<ILocalVideoTrack> encoded_video_track_;
  VideoEncoderConfiguration encoder_configuration_;
  int subscribe_stream_type_ = 0;
  qovix_refptr<ILocalVideoTrack> encoder_target_track_;
  IVideoEncodedImageReceiver* encoded_image_receiver_;
  IVideoFrameObserver* video_frame_observer_;
  bool in_ear_monitoring_enabled_ = false;
  bool in_ear_monitoring_include_audio_filter_ = true;
  int in_ear_monitoring_volume_ = 100;
  const ChannelMediaOptions stored_options_;
  int publish_media_player_id_ = 0;
  int client_role_ = 2;
  // The last local audio state posted (the local user reports on one
  // thread at a time; atomic for the tests that raise from their own).
  std::atomic<int> last_local_audio_state_{0};
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_ENGINE_CHANNEL_PROXY_H_
