#ifndef SEK_SDK_SRC_MAIN_CORE_RTC_CONNECTION_H_
#define SEK_SDK_SRC_MAIN_CORE_RTC_CONNECTION_H_

// One connection of the SDK to one channel: its connection context (with the
// notification object and the "rtc." parameter engine), the call context,
// the local user, the connection state, the last call statistics, and the
// relays of network values, bandwidth updates and global errors.
//
//   RtcConnectionImpl connection(base_context, conn_id, kClientRoleBroadcaster);
//   connection.initializeEx(service_config, config);   // on the major worker
//   connection.setConnectionState(kConnectionConnected);
//   connection.stopService(false);
//
// Thread: the major worker runs every change of connection-owned state as a
// synchronous task (inline when already there); public operations may be
// called from any thread. The small accessors read members directly; the
// texts and the stored statistics are guarded by a mutex because the engine
// layer reads them on other threads.
//
// Events reach the observers through the connection's legacy event proxy.
// Media packets leave through two send queues on the major worker's event
// loop (audio ahead of video and control) and a delayed queue for audio
// that must wait; received packets go to the handler the local user
// installed. The settings operations arrive with the issues that build them.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sek_sdk/src/engine_adapter/base/connection_packet_records.h"
#include "sek_sdk/src/engine_adapter/base/media_receive_port.h"
#include "sek_sdk/src/facilities/tools/delayed_buffer_queue.h"
#include "sek_sdk/src/facilities/tools/global_error_relay.h"
#include "sek_sdk/src/main/core/connection_local_user.h"
#include "sek_sdk/src/main/core/data_stream_table.h"
#include "sek_sdk/src/main/core/diagnostic_service.h"
#include "sek_sdk/src/main/core/remote_user_list.h"
#include "sek_sdk/src/main/core/rtc_connection_interface.h"
#include "sek_sdk/src/utils/observer/observer_set.h"
#include "sek_sdk/src/utils/sync/thread_annotations.h"
#include "sek_sdk/src/utils/system/tick_source.h"
#include "sek_sdk/src/utils/thread/task_location.h"
#include "sek_sdk_private/src/call_engine/call_services.h"
#include "sek_sdk_private/src/call_engine/call_stats_record.h"
#include "sek_sdk_private/src/call_types/audio_frame_record.h"
#include "sek_sdk_private/src/call_types/call_parameter_helper.h"
#include "sek_sdk_private/src/call_types/signal.h"

namespace qovix {
namespace commons {
class BaseWorker;
class CacheStorage;
class EventAsyncQueue;
class JsonDocument;
struct QueueStatistics;
}  // namespace commons

namespace base {
class BaseContext;
struct NetworkInfo;
}  // namespace base

namespace rtc {

class CallContext;
class ConnectionMediaControl;
class CallParameterHelper;
class ConnectionMediaSinks;
class ICallManager;
class ConnectionContext;
class ILocalUser;
class ITransportPacketObserver;
struct EnginePerformanceRecord;
struct VideoStreamRecord;
class IConfigService;
class IRtcEngineEventHandler;
class LegacyEventProxy;
class StatsCollector;

// What a connection takes from the process. processConnectionServices()
// fills it from the running service and globals; tests give their own.
struct ConnectionServices {
  // The configuration service of the service that owns the base context.
  std::function<IConfigService*()> configService;
  std::function<std::shared_ptr<commons::CacheStorage>()> openCacheStorage;
  // Whether the service runs with string user ids.
  std::function<bool()> useStringUid;
  // The service's registry of connections (unregistered at destruction).
  std::function<void(conn_id_t)> unregisterConnection;
  std::function<std::shared_ptr<StatsCollector>()> statsCollector;
  std::function<std::shared_ptr<DiagnosticService>()> diagnosticService;
  std::shared_ptr<util::GlobalErrorRelay> errorRelay;
  // The folder that holds the log files and crash dumps.
  std::function<std::string()> logFolder;
  // Whether the service is running (a join needs it).
  std::function<bool()> serviceAvailable;
  // Before a join: the platform reads the network state and reports it to
  // the network monitor. Empty: nothing to refresh.
  std::function<void()> refreshNetworkInfo;
  // After a leave: the frame buffer pool frees its idle buffers.
  std::function<void()> releaseIdleFrameBuffers;
  // A handler in place of the connection's own legacy event proxy, as the
  // notification's event target and the first to hear errors (tests). Not
  // owned; null: the proxy.
  IRtcEngineEventHandler* eventProxy = nullptr;
  // Monotonic ms; empty: tickMs.
  commons::TickSource tick;
  // What each new call context takes from the process (access-point client,
  // link manager, cache, quitter, media makers); empty: nothing.
  std::function<CallServices()> callServices;
  // The local user made while no maker is installed (setLocalUserMaker);
  // empty: none.
  LocalUserMaker localUser;
};

ConnectionServices processConnectionServices(base::BaseContext* base_context);

// Adds a worker's task-queue statistics into the engine performance log's
// record: counts and counters are summed, the wait figures keep the larger
// value.
void addQueueStatistics(EnginePerformanceRecord& record, const commons::QueueStatistics& queue);

// What getLastCallStatsEx answers.
struct LastCallStatsEx {
  CallStatsRecord stats;
  CallContext* callContext = nullptr;
  void* reserved = nullptr;
};

// An audio packet waiting in the delayed send queue.
struct DelayedAudioPacket {
  ConnectionAudioPacket packet;
  // tickMs at which it may leave.
  uint64_t dueTime = 0;
};

class RtcConnectionImpl : public IRtcConnection,
                          public IAudioRecordReceiver,
                          public IMediaReceiveListener,
                          public IAudioFrameReceiver,
                          public IMediaPacketReceiver,
                          public SignalSubscriber,
                          public util::GlobalErrorConnection,
                          public IDiagnosticTarget {
 public:
  RtcConnectionImpl(base::BaseContext* base_context, conn_id_t conn_id, int32_t client_role);
  RtcConnectionImpl(base::BaseContext* base_context, conn_id_t conn_id, int32_t client_role,
                    ConnectionServices services);
  ~RtcConnectionImpl() override;
  RtcConnectionImpl(const RtcConnectionImpl&) = delete;
  RtcConnectionImpl& operator=(const RtcConnectionImpl&) = delete;

  // Initialisation and release.
  // initializeEx with the record's own client role replaced by 2, client
  // type 0 and no key exchange methods.
  int initialize(const base::QovixServiceConfiguration& service_config,
                 const RtcConnectionConfiguration& config) override;
  // Once per connection context: a second call answers 0 and changes
  // nothing. 0, or the major worker's failure code.
  int initializeEx(const base::QovixServiceConfiguration& service_config,
                   const RtcConnectionConfigurationEx& config) override;
  // Leaves the error relay, forces the state to 1 without an event, drops
  // the call context and the connection context (marking the notification
  // engine-stopping first when `wait_for_all`).
  int stopService(bool wait_for_all);
  // The service that made this connection is going (the application still
  // holds the connection): the call and the connection context end now, as
  // in stopService, and the base context is forgotten, so that nothing
  // reaches what goes with the service. Major worker.
  void onServiceGone();
  int setChannelProfile(int32_t profile);

  // Joining and leaving.
  // 0 once the join is posted: the state stays 1 until the join task runs on
  // the major worker, then reads 2. -7 no service, -8 not disconnected (or a
  // join still queued), -2 neither token nor app id, -102 bad channel id, -3
  // not initialised, -121 bad user id; a failed post sets state 5 and
  // returns the post's error.
  int connect(const char* token, const char* channel_id, user_id_t user_id) override;
  // 0 (also when not connected); the leave's result is reported as
  // "rtc.api.leave_channel". A join still queued by connect is withdrawn
  // and never starts.
  int disconnect() override;
  int renewToken(const char* token) override;
  // The new observer then hears the process's last global errors (at most
  // three, oldest first) through onError on the callback worker, unless it
  // is removed before.
  int registerObserver(IRtcConnectionObserver* observer) override;
  int unregisterObserver(IRtcConnectionObserver* observer) override;
  LegacyEventProxy* legacyEventProxy() const { return event_proxy_.get(); }
  // Adds the connection to the process's diagnostic service (on join).
  void addToDiagnostics();
  // The diagnostic service's way to the local user (any thread; waits for
  // the major worker). -8 without a local user.
  int addDiagnosticCommandObserver(uint32_t observer_id) override;
  int removeDiagnosticCommandObserver(uint32_t observer_id) override;
  int startAudioDump(const char* location, const char* uuid, const char* passwd,
                     int64_t duration_ms, bool auto_upload) override;
  int stopAudioDump(const char* location) override;

  // Sending. Each returns 0 when queued, -1 before initialisation, and -8
  // (sendAudioPacket) or -113 (the others) when not connected. The record is
  // copied or moved before the call returns.
  // A non-zero `delay_ms`, or packets still waiting, sends through the
  // delayed queue, so packets never overtake earlier delayed ones.
  int sendAudioPacket(const ConnectionAudioPacket& packet, uint16_t delay_ms);
  int sendAudioFrame(const AudioFrameRecord& frame);
  int sendVideoPacket(ConnectionVideoPacket&& packet);
  int sendVideoPackets(std::vector<ConnectionVideoPacket>&& packets);
  // To no one in particular (uid 0, flag 0).
  int sendRtcpPacket(std::string&& payload);
  int sendRtcpPacket(RtcpPacketRecord&& packet);
  int sendVideoReportPacket(VideoReportPacketRecord&& packet);
  int broadcastMediaControlPacket(MediaControlRecord&& packet);

  // Receiving (major worker). Own packets are dropped; the first-packet
  // times are noted; the rest goes to the installed handler.
  int receiveAudioPacket(AudioPacketRecord& packet) override;
  // A packet of a user the receive port holds no stream of: the full road.
  void onFirstAudioPacket(AudioPacketRecord& packet) override { receiveAudioPacket(packet); }
  void onFirstVideoPacket(ConnectionVideoPacket& packet) override { receiveVideoPacket(packet); }
  // Where the call manager's audio and video chains end; the audio stream manager
  // sets each remote user's stream in it once the user's track is made.
  MediaReceivePort* mediaReceivePort() { return &receive_port_; }
  int receiveAudioPacketEx(AudioPacketExRecord& packet) override;
  int receiveVideoPacket(ConnectionVideoPacket& packet) override;
  int receiveRtcpPacket(RtcpPacketRecord& packet) override;
  int receiveVideoReportPacket(VideoReportPacketRecord& packet) override;
  int receiveBroadcastControlPacket(MediaControlRecord& packet) override;
  void subscribeReceivePacketHandler(ReceivePacketHandler&& handler);
  // Sets the members `handler` fills and keeps the others, so the audio and
  // the video stream manager each route their own records through the one
  // handler (major worker).
  void mergeReceivePacketHandler(ReceivePacketHandler&& handler);
  void unsubscribeReceivePacketHandler();
  // The application's transport packet observer (not owned; null clears
  // it), kept for the connection's local user, whose stream managers and
  // call show it every packet, all on the major worker: once this returns
  // the one it replaced is not called again. 0, or the major worker's
  // failure.
  int setPacketObserver(ITransportPacketObserver* observer);

  // Accessors.
  TConnectionInfo getConnectionInfo() override;
  IConnectionLocalUser* getLocalUser() const { return local_user_.get(); }
  conn_id_t getConnId() override { return conn_id_; }
  int resetLocalUserForLeave();
  void setLocalUserId(user_id_t user_id);
  std::string localUserId() const;
  // The channel the connection joined (set by the join).
  void setChannelId(const std::string& channel_id);
  std::string channelId() const;
  CallContext* getCallContext();
  // The service's remote configuration; null without a service.
  IConfigService* configService() {
    return services_.configService ? services_.configService() : nullptr;
  }
  CallContext* getConnectionCallContext() { return getCallContext(); }
  CallParameterHelper* getCallParameterHelper();
  std::shared_ptr<commons::BaseWorker> getMajorWorker() const;
  base::BaseContext* baseContext() const { return base_context_.load(); }
  bool getUidByUserAccount(const char* account, uint32_t* uid);
  bool getUserAccountByUid(uint32_t uid, std::string* account);
  uint32_t getLocalUid();
  bool isLocalUserUid(uint32_t uid);
  int32_t getCcType() const { return cc_type_; }
  bool isPrerendererSmooth() const { return prerenderer_smooth_.load(); }
  ConnectionContext* connectionContext() const { return context_.get(); }
  RtcConnectionConfigurationEx storedConfiguration() const;

  // Forwarders to the connection context.
  bool hasConnectionWorker();
  void forwardClientRoleChanged(int32_t old_role, int32_t new_role);
  void reportApiCallResult(int code, const char* api, const char* result);
  // -2 for text that is not a JSON object; else the engine's answer. -7
  // without a connection context.
  int setParameters(const char* text, bool store_unmatched, bool quiet);
  int getParameters(const char* keys, commons::JsonDocument& output);
  void setEngineStopping(bool stopping);
  // 1 added, 0 not (no handler, null or already there).
  int addEventTarget(IRtcEngineEventHandler* target, bool flag);
  int removeEventTarget(IRtcEngineEventHandler* target);
  void setContextValue(int32_t value);
  bool isProfileZeroOrTwo();
  // Major worker: hands a network report to the base context's network
  // monitor (nothing without one).
  void updateNetworkInfo(const base::NetworkInfo& info);
  // The call context's echo test, on the major worker: -5 with an error
  // event when the call is not idle (start) or runs no echo test (stop); -7
  // before initialisation.
  int startEchoTest();
  // Data streams. createDataStream: 0 with the id, -2 no out value, -4
  // reliable without ordered (or the reverse), -7 not initialised, -116 no id
  // left. sendStreamMessage (any thread; blocks for the send on the major
  // worker): 0 or the call manager's answer; -2 empty message or unknown
  // stream, -114 over 1024 bytes, -12 or -115 over a rate, -7 no call
  // context, -9 an audience in a live profile, -113 not in a call.
  int createDataStream(int* stream_id, bool reliable, bool ordered);
  int sendStreamMessage(int stream_id, const char* data, size_t length);
  int stopEchoTest();

  // Reports (rtc_connection_reports.cc).
  // The application's own report event, to the call's report hooks on the
  // major worker; null texts count as empty. -7 before initialisation.
  int sendCustomReportMessage(const char* id, const char* category, const char* event,
                              const char* label, int value);
  // Hands one report payload to the report service of the connection
  // context, on the major worker, with the arguments unchanged (the
  // service's answer: -2 for an empty payload). -7 before initialisation,
  // -1 without a report service.
  int sendReport(const uint8_t* payload, uint32_t length, int32_t priority, int32_t kind,
                 int32_t retries, const uint32_t* words);
  // The application's rating of the call `call_id` (null counts as ""),
  // reported through the process's report-event listeners on the major
  // worker: -101 without an application id, -2 for an empty call id, 0.
  int rate(const char* call_id, int32_t rating, const char* description);
  // Hands the local video stream manager's record to the call manager on
  // the major worker; its kept copy, or null without a call manager.
  std::shared_ptr<const VideoStreamRecord> forwardVideoStreamRecord(
      const VideoStreamRecord& record);
  // The low 32 bits of the server time the call's first accepted
  // media-relay login carried; 0 without a call context or before it.
  uint32_t getKemLoginServerTimeLow();

  // Encryption and the last-mile probe (rtc_connection_encryption.cc), on
  // the major worker. enableEncryption: only before a join (-8 when
  // connected); -7 before initialisation; -4 for a mode other than 4, -2 to
  // enable without a key, else the parameter write's answer. Mode 4 switches
  // on "aes-128-gcm" unless the application set "sm4-128-ecb" itself. The
  // key is never logged.
  int enableEncryption(bool enabled, const EncryptionConfig& config);
  // False unless connected.
  bool isEncryptionEnabled();
  // Only while disconnected (-8 otherwise); 0.
  int startLastmileProbeTest(const LastmileProbeConfig& config);
  // In any state; 0.
  int stopLastmileProbeTest();

  // Relays.
  int registerNetworkObserver(INetworkObserver* observer) override;
  int unregisterNetworkObserver(INetworkObserver* observer) override;
  // Posts the value to every network observer on the callback worker.
  void notifyNetworkObservers(const int* value);
  // Values of 0 or less, and a repeat of the last value, are ignored.
  void onBandwidthUpdated(const int* value);
  // A global error: to the event proxy, then to the notification.
  void onError(int code, const char* message);
  void onGlobalError(int32_t code, const std::string& message) override;

  // State, statistics and reports.
  // Runs on the major worker: the first connected state after a join notes
  // the connected time and reports a crash of an earlier run.
  void setConnectionState(int32_t state);
  int32_t getConnectionState() const { return state_.load(); }
  bool isConnected() const { return state_.load() == kStateConnected; }
  void setLastCallStats(const CallStatsRecord& stats);
  LastCallStatsEx getLastCallStatsEx();
  CallStatsRecord getLastCallStats() override;
  // -2 for bad arguments, no call context or a user without uid; -8 outside
  // a call; 0 when the counters went to the call.
  int reportPravikCounters(const int* ids, const int* values, int count, user_id_t user_id);

  // Timing hooks of the join and the receive path (major worker).
  // A join begins: the join start time is now and the other times reset.
  void noteJoinStarted();
  // The first audio packet of a remote user.
  void noteRemoteAudioPacket();
  // A video packet of a remote user; `flagged` packets are counted until
  // the first clean one.
  void noteRemoteVideoPacket(bool flagged);
  // muteAllRemoteVideo: true clears the video times, false notes the time.
  void noteMuteAllRemoteVideo(bool mute);

  // Media and user settings (rtc_connection_peers.cc). Each runs on the
  // major worker (inline there) and writes one "rtc." parameter or calls
  // the local user; without a call context or local user it does nothing.
  // The role is stored only once the connection is initialised.
  void setUserRole(int32_t role);
  int32_t getUserRole() const { return client_role_.load(); }
  void muteLocalAudio(bool mute);
  void muteRemoteAudio(user_id_t user_id, bool mute);
  void muteAllRemoteAudio(bool mute);
  void muteLocalVideo(bool mute);
  void muteRemoteVideo(user_id_t user_id, bool mute);
  void muteAllRemoteVideo(bool mute);
  // Renews the user's subscription with `type` and its frame-only choice.
  void setRemoteVideoStreamType(user_id_t user_id, int32_t type);
  void setRemoteDefaultVideoStreamType(int32_t type);
  // One media-relay server "name:port" replaces the list; null: nothing.
  void setKem(const char* name, int port);
  base::ParameterHelper* getParameterHelper() override;

  // Remote users (rtc_connection_peers.cc). -8 when not connected, -113
  // without a peer manager; getUserInfo -2 for a null id, -3 before
  // initialisation, -121 for a user without peer; the account queries -2
  // for bad arguments, -7 without a call context, -1 for an unknown mapping.
  int getRemoteUsers(UserListHolder& users);
  int getUserInfo(user_id_t user_id, qovix::UserInfo& info);
  int getUserInfoByUserAccount(const char* user_account, rtc::UserInfo* user_info);
  int getUserInfoByUid(uint32_t uid, rtc::UserInfo* user_info);

 private:
  static constexpr size_t kMaxStreamMessageBytes = 1024;
  static constexpr int32_t kStateDisconnected = 1;
  static constexpr int32_t kStateConnecting = 2;
  static constexpr int32_t kStateConnected = 3;
  static constexpr int32_t kStateFailed = 5;

  // A synchronous task on the major worker; runs inline without a runtime.
  int runTask(const commons::Location& location, std::function<int()> task);
  // An asynchronous task on the major worker; runs inline without a runtime.
  int postTask(const commons::Location& location, std::function<void()> task);
  IRtcEngineEventHandler* eventTarget() const;
  int connectCheck(const std::string& token, const char* channel_id, const std::string& user_id);
  void joinTask(const std::string& channel_id, const std::string& user_id,
                const std::string& token);
  int leaveTask();
  // The send queues and the delayed queue, once (major worker).
  void createSendQueues();
  void destroySendQueues();
  // Major worker: the call context, and its call manager (null outside a
  // call).
  CallContext* currentCallContext() const;
  // The application side of the local user (null without one).
  ILocalUser* currentLocalUser() const;
  ICallManager* currentCallManager() const;
  int sendDelayedAudioPacket(DelayedAudioPacket& item);
  void sendVideoPacketTask(ConnectionVideoPacket& packet, CallContext* call);
  void sendVideoReportPacketTask(VideoReportPacketRecord& packet);
  int initializeTask(const base::QovixServiceConfiguration& service_config,
                     const RtcConnectionConfigurationEx& config);
  int setChannelProfileTask(int32_t profile);
  void applyPortRange(int32_t min_port, int32_t max_port);
  void applyKemList(const std::vector<std::string>& kem_list);
  // The engine performance log's record A takes the major worker's queue
  // statistics.
  void connectPerformanceSignals(CallContext* call);
  // Gives `call` the connection's media control when its cc type is 3.
  void registerMediaControl(CallContext* call);
  void replayStoredErrors();
  void releaseTask();
  void reportPreviousCrash();
  // The stored dump file when it is a crash dump of ours: a regular file
  // directly in the log folder named after the crash id.
  bool isOwnDumpFile(const std::string& path, const std::string& crash_id) const;
  void fillTimingFields(CallStatsRecord& stats);
  uint64_t now() const { return tick_(); }

  // Null once the service went.
  std::atomic<base::BaseContext*> base_context_;
  const conn_id_t conn_id_;
  ConnectionServices services_;
  const commons::TickSource tick_;
  // Outlives leaves and rejoins: sequence numbers go on.
  DataStreamTable data_streams_;
  // The ends of the call's receive chains; declared before the connection
  // context so that it outlives the call context that points at it.
  std::unique_ptr<ConnectionMediaSinks> media_sinks_;
  MediaReceivePort receive_port_{this};
  // The call's media control (key frames, encoder settings and playout
  // delays for the local user; the transport's estimate under the fixed-rate
  // controller, cc type 3); declared before the connection context for the
  // same reason.
  std::unique_ptr<ConnectionMediaControl> media_control_;
  std::unique_ptr<ConnectionContext> context_;
  std::atomic<int32_t> state_{kStateDisconnected};
  // Major worker: the serial of the join a connect has queued and that has
  // not started yet (0: none); a disconnect withdraws it.
  uint64_t join_serial_ = 0;
  uint64_t pending_join_ = 0;
  std::atomic<int32_t> client_role_;
  std::unique_ptr<IConnectionLocalUser> local_user_;
  // Major worker: the application's packet observer, for the local user.
  ITransportPacketObserver* packet_observer_ = nullptr;
  // Guards the texts, the configuration and the stored statistics.
  mutable commons::Mutex mutex_;
  RtcConnectionConfigurationEx config_ GUARDED_BY(mutex_);
  std::string local_user_id_ GUARDED_BY(mutex_);
  std::string channel_id_ GUARDED_BY(mutex_);
  CallStatsRecord last_stats_ GUARDED_BY(mutex_);
  // Tick times of the current join (major worker); 0: not yet.
  uint64_t join_start_time_ = 0;
  uint64_t connected_time_ = 0;
  uint64_t first_audio_time_ = 0;
  uint64_t first_video_packet_time_ = 0;
  uint64_t first_clean_video_packet_time_ = 0;
  uint64_t flagged_video_packets_ = 0;
  uint64_t unmute_all_video_time_ = 0;
  std::atomic<bool> prerenderer_smooth_{true};
  const std::map<int32_t, int32_t> profile_table_;
  std::shared_ptr<commons::ObserverManager<INetworkObserver>> network_observers_;
  std::atomic<int> last_bandwidth_{0};
  // Congestion-control type 3 (the channel profiles' fixed-rate one) sends
  // over the universal transport and hands video over frame by frame.
  static constexpr int32_t kCcTypeFramePerFrame = 3;
  int32_t cc_type_ = 0;

  std::unique_ptr<LegacyEventProxy> event_proxy_;
  // The application's parameter helper over this connection; made with the
  // connection, handed out once a call context exists.
  class ParameterTarget;
  std::unique_ptr<ParameterTarget> parameter_target_;
  std::unique_ptr<base::ParameterHelper> parameter_helper_;
  // Made once by the initialisation and kept until the destructor, so a
  // sending thread may read them without a lock.
  std::unique_ptr<commons::EventAsyncQueue> audio_queue_owner_;
  std::unique_ptr<commons::EventAsyncQueue> video_queue_owner_;
  std::atomic<commons::EventAsyncQueue*> audio_queue_{nullptr};
  std::atomic<commons::EventAsyncQueue*> video_queue_{nullptr};
  std::shared_ptr<util::DelayedBufferQueue<DelayedAudioPacket>> delayed_queue_;
  std::atomic<util::DelayedBufferQueue<DelayedAudioPacket>*> delayed_queue_ptr_{nullptr};
  // Major worker: one first-sent signal per call.
  bool first_audio_sent_ = false;
  bool first_video_sent_ = false;
  // Major worker.
  std::unique_ptr<ReceivePacketHandler> receive_handler_;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_CORE_RTC_CONNECTION_H_
