#ifndef SEK_SDK_SRC_MAIN_ENGINE_CHANNEL_MANAGER_H_
#define SEK_SDK_SRC_MAIN_ENGINE_CHANNEL_MANAGER_H_

// The engine's connection layer: creates the RTC connections, keeps one
// channel proxy per connection id, joins and leaves channels, and is the one
// road from the engine facade to a connection, its local user and its
// proxy. It also keeps the engine-wide settings every connection must get,
// also one joined later (audio profile, audio frame formats and observer,
// frame observer or encoded image receiver, metadata observer, custom audio
// source count, the two key-exchange parameter texts, in-ear monitoring).
//
//   ChannelManager channels(serviceConnectionMaker(service), &tracks, players.get());
//   conn_id_t main_id = 0;
//   JoinChannelArgs args;
//   args.isMainChannel = true;
//   args.eventHandler = &handler;
//   args.connectionId = &main_id;
//   channels.createConnection(args);              // the default connection
//   args.token = token;
//   args.channelId = "room";
//   args.uid = 1001;
//   args.options.publishAudio = true;
//   channels.doJoinChannel(args);                 // events reach `handler`
//   ...
//   channels.doLeaveChannel("room", main_id, LeaveChannelOptions());
//   channels.leaveExChannels();
//
// Results (a Status; the facade returns its result()): ok, kErrFailed when
// refused, kErrInvalidArgument for an invalid argument or an unknown
// connection id, kErrNotInitialized when the major worker refuses the task,
// or the connection's own result unchanged. A setting the manager stores
// and hands on to its proxies (ear monitoring, observers, remote views)
// answers for the stored setting; each proxy logs what it answered. Wherever an operation takes a
// connection id "by id", 0 stands for the main connection.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "sek_sdk/src/engine_adapter/base/video_options.h"
#include "sek_sdk/src/main/core/rtc_connection_interface.h"
#include "sek_sdk/src/main/engine/builtin_extensions.h"
#include "sek_sdk/src/main/engine/channel_connection.h"
#include "sek_sdk/src/main/engine/channel_proxy_safe.h"
#include "sek_sdk/src/utils/errors/status.h"

namespace qovix {
namespace base {
class QovixService;
}  // namespace base

namespace rtc {

class IAudioFrameObserver;
class LocalTrackManager;
class MediaPlayerManager;

// Makes a connection for a configuration; null when it cannot.
using ChannelConnectionMaker =
    std::function<std::shared_ptr<IChannelConnection>(const RtcConnectionConfigurationEx&)>;

// Connections made by `service` (not owned; it outlives the manager).
ChannelConnectionMaker serviceConnectionMaker(base::QovixService* service);

// No connection carries in-ear monitoring.
constexpr conn_id_t kNoConnection = static_cast<conn_id_t>(-1);

// Thread: any; every operation runs as a synchronous task on the major
// worker (inline there), which serialises the manager, its proxies and
// their local users. Destroy it on a thread that is neither the major nor
// the callback worker.
class ChannelManager : public IChannelManagerLink {
 public:
  // The track manager and the player manager are not owned and outlive the
  // manager; either may be null (nothing is published from it then).
  // `extension_control` gives the remote video filter registry its
  // providers (none: filters can only be added as made).
  ChannelManager(ChannelConnectionMaker maker, LocalTrackManager* local_track_manager,
                 MediaPlayerManager* media_player_manager,
                 ExtensionFilterRegistry::ControlSource extension_control = nullptr);
  ~ChannelManager() override;
  ChannelManager(const ChannelManager&) = delete;
  ChannelManager& operator=(const ChannelManager&) = delete;

  // Connections and channels.
  // Makes a connection and its proxy and writes its id to *args.connectionId
  // (when set); kErrFailed when no connection could be made.
  Status createConnection(const JoinChannelArgs& args);
  // Joins the main connection (args.isMainChannel) or a new Ex connection;
  // the proxy's join result, kErrInvalidArgument for an unknown id.
  Status doJoinChannel(const JoinChannelArgs& args);
  Status doLeaveChannel(const char* channel_id, conn_id_t id, const LeaveChannelOptions& options);
  // Leaves every connection but the main one.
  void leaveExChannels();
  Status updateMediaOptions(conn_id_t id, const ChannelMediaOptions& options);
  // kErrInvalidArgument for a null or empty token or an unknown id.
  Status renewToken(conn_id_t id, const char* token);
  // Rewrites a 0 id to the main connection's; null when not found.
  std::shared_ptr<IChannelConnection> getConnection(conn_id_t* id);
  std::shared_ptr<IChannelConnection> getMainConnection();
  // The handler set of the connection `id` (0: the main one); null when
  // there is no such connection.
  std::shared_ptr<commons::ObserverManager<IRtcEngineEventHandler>> eventHandlers(conn_id_t id);
  // Hands the JSON parameter text to every connection.
  void setParameters(const char* text);
  void setPriorityKemListParameters(const std::string& text);
  void setKemListParameters(const std::string& text);

  // Media.
  Status enableLoopbackRecording(conn_id_t id, bool enabled);
  // kErrInvalidArgument unless width, height and frame rate are positive, bitrate >= -1 and
  // orientation mode is 0, 1 or 2.
  Status setVideoEncoderConfiguration(const VideoEncoderConfiguration& config, conn_id_t id);
  // The engine's stored video options: every option set in `options`
  // replaces the stored one, the others stay; ok.
  Status setVideoOptions(const VideoOptions& options);
  VideoOptions getVideoOptions();
  Status setupRemoteVideo(conn_id_t id, uint32_t uid, void* view);
  Status setRemoteRenderMode(conn_id_t id, uint32_t uid, int mode);
  Status muteRemoteAudioStream(conn_id_t id, const char* user_id, bool mute);
  Status muteRemoteVideoStream(conn_id_t id, const char* user_id, bool mute);
  // Switches every connection's subscription of that kind off or back on.
  void setAudioDisabled(bool disabled);
  void setVideoDisabled(bool disabled);
  // An id of kNoConnection only stores the set for the next join.
  Status setPlaybackAudioFrameParameters(conn_id_t id, int channels, int sample_rate_hz);
  Status setRecordingAudioFrameParameters(conn_id_t id, int channels, int sample_rate_hz);
  Status setMixedAudioFrameParameters(conn_id_t id, int channels, int sample_rate_hz);
  // kNoConnection applies it to every connection.
  Status setPlaybackAudioFrameBeforeMixingParameters(conn_id_t id, int channels,
                                                     int sample_rate_hz);
  // Null unregisters the observer registered before.
  void registerAudioFrameObserver(IAudioFrameObserver* observer);
  void setAudioProfile(int profile);
  // False (and nothing stored) for a negative count.
  bool setSourceNumber(int count);
  Status enableInEarMonitoring(bool enabled, bool include_audio_filter);
  Status setInEarMonitoringVolume(int volume);
  conn_id_t earMonitorConnectionId();

  // Frames. Audio and raw video go through the copy-on-write sender table
  // on the caller's thread, never waiting for the major worker; kErrInvalidArgument for
  // an unknown connection.
  Status pushAudioFrame(const PushAudioFrame& frame, int source_id, conn_id_t id);
  Status pushVideoFrame(const util::ExternalVideoFrame& frame, conn_id_t id);
  Status pushVideoFrameEx(const webrtc::VideoFrame& frame, conn_id_t id);
  Status pushEncodedVideoImage(const uint8_t* buffer, size_t length,
                               const EncodedVideoFrameInfo& info, conn_id_t id);
  // A receiver and a frame observer exclude each other: kErrFailed while the other
  // is registered.
  Status registerVideoEncodedImageReceiver(IVideoEncodedImageReceiver* receiver);
  Status registerVideoFrameObserver(IVideoFrameObserver* observer);
  // Kept for the connections made later; the main connection's local user
  // registers it now (its remote users' frame metadata reaches it); ok.
  Status registerMediaMetadataObserver(IMetadataObserver* observer);

  // Data streams and users.
  Status createDataStream(int* stream_id, bool reliable, bool ordered, conn_id_t id);
  Status sendStreamMessage(int stream_id, const char* data, size_t length, conn_id_t id);
  Status getUserInfoByUserAccount(const char* account, UserInfo* info, conn_id_t id);
  Status getUserInfoByUid(uint32_t uid, UserInfo* info, conn_id_t id);
  // The connection's built-in encryption and the application's custom
  // report, by id; the connection's answer, kErrInvalidArgument for an unknown id.
  Status enableEncryption(conn_id_t id, bool enabled, const EncryptionConfig& config);
  Status sendCustomReportMessage(conn_id_t id, const char* report_id, const char* category,
                                 const char* event, const char* label, int value);

  // The engine's remote video filters (given to every remote video track).
  ExtensionFilterRegistry& remoteVideoFilterRegistry() { return filters_; }

  // IChannelManagerLink (the proxies' side).
  bool isAudioPublished() override;
  bool isCameraPublished() override;
  bool isScreenPublished() override;
  ExtensionFilterRegistry* remoteVideoFilters() override { return &filters_; }
  VideoOptions storedVideoOptions() override { return getVideoOptions(); }
  // A connection other than 0 has left: its local user clears what the call
  // left, on the major worker.
  void onLeaveFinished(conn_id_t id) override;
  void onPushStateChanged() override;

 private:
  // The push paths' view of every connection, rebuilt whole on the major
  // worker after each operation that may change it and swapped in; read
  // by the pushes on any thread.
  struct PushTable {
    conn_id_t mainId = 0;
    std::map<conn_id_t, ChannelProxy::PushSenders> senders;
    // The entry of `id` (0: the main connection), or null.
    const ChannelProxy::PushSenders* find(conn_id_t id) const;
  };
  struct FrameParameters {
    bool set = false;
    int channels = 0;
    int sampleRateHz = 0;
  };
  using Proxies = std::map<conn_id_t, std::unique_ptr<ChannelProxySafe>>;

  // Runs `task` on the major worker, then refreshes the push table; the
  // task's status, or kErrNotInitialized when the worker refuses it.
  Status onMajor(const commons::Location& where, const std::function<Status()>& task);
  // A task without an answer: when the worker refuses it nothing changes.
  void doOnMajor(const commons::Location& where, const std::function<void()>& task);
  // For tasks that only read: nothing a push reads can change, so the push
  // table is not rebuilt.
  Status readOnMajor(const commons::Location& where, const std::function<Status()>& task);
  void peekOnMajor(const commons::Location& where, const std::function<void()>& task);
  // Major worker.
  void refreshPushTable();
  std::shared_ptr<const PushTable> pushTable() const;
  // Major worker: the proxy of `id` (0: the main connection), or null.
  ChannelProxySafe* byId(conn_id_t id);
  ChannelProxySafe* exact(conn_id_t id);
  Status createConnectionLocked(const JoinChannelArgs& args);
  // The main connection's id for a main-channel join, else 0.
  conn_id_t mainIdFor(const JoinChannelArgs& args);
  Status doLeaveLocked(ChannelProxySafe* proxy, conn_id_t id, const LeaveChannelOptions& options);
  Status enableInEarMonitoringLocked(bool enabled, bool include_audio_filter);
  Status setFrameParameters(const commons::Location& where, FrameParameters* stored, conn_id_t id,
                            int channels, int rate, int (ILocalUser::*apply)(size_t, uint32_t));

  ChannelConnectionMaker maker_;
  LocalTrackManager* const local_track_manager_;
  MediaPlayerManager* const media_player_manager_;
  // Major worker, all below.
  Proxies connections_;
  std::shared_ptr<IChannelConnection> main_connection_;
  std::string priority_kem_list_parameters_;
  std::string kem_list_parameters_;
  IVideoEncodedImageReceiver* encoded_image_receiver_ = nullptr;
  IVideoFrameObserver* video_frame_observer_ = nullptr;
  IMetadataObserver* metadata_observer_ = nullptr;
  IAudioFrameObserver* audio_frame_observer_ = nullptr;
  FrameParameters playback_;
  FrameParameters recording_;
  FrameParameters mixed_;
  FrameParameters before_mixing_;
  int source_number_ = 1;
  ExtensionFilterRegistry filters_;
  bool in_ear_monitoring_enabled_ = false;
  bool in_ear_monitoring_include_audio_filter_ = true;
  int in_ear_monitoring_volume_ = -1;
  int audio_profile_ = 0;
  VideoOptions video_options_;
  conn_id_t ear_monitor_connection_id_ = kNoConnection;
  // Leave tasks posted from the callback worker check it on the major worker
  // before they touch the manager; the destructor drops it there. The weak
  // form is never written after construction, so any thread may copy it.
  std::shared_ptr<int> alive_;
  const std::weak_ptr<int> alive_weak_;
  // Written on the major worker, read anywhere (atomic loads and stores).
  std::shared_ptr<const PushTable> push_table_;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_ENGINE_CHANNEL_MANAGER_H_
