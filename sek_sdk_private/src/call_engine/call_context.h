#ifndef SEK_SDK_PRIVATE_SRC_CALL_ENGINE_CALL_CONTEXT_H_
#define SEK_SDK_PRIVATE_SRC_CALL_ENGINE_CALL_CONTEXT_H_

// The per-connection root of the call engine, as its neighbours read it: the
// call parameters, the signal block (CallContext is a CallSignals, so
// `context.joinChannelSignal` is the join-channel signal), the values of the
// current call with plain setters, and accessors for the per-call objects.
//
//   CallContext context(&engine, &notification);
//   context.leaveChannelSignal.connect(&reporter, [&] { ... });
//   int32_t timeoutMs = context.parameters().network.joinChannelTimeout.value();
//
// A join checks its parameters, begins a call (state CALL) that owns a new
// access-point client and CallManager, and emits the join; leaving or an
// echo test's stop ends it. The services the call needs from the layers
// above (link manager and access-point client makers, cache, quitter) come
// in CallServices. Tests may still install a join handler or a call manager
// of their own.
//
// Thread: the major worker only; no locks.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sek_sdk/src/engine_adapter/base/packet_filter.h"
#include "sek_sdk/src/main/config/config_engine.h"
#include "sek_sdk_private/src/call_engine/call_result.h"
#include "sek_sdk_private/src/call_engine/call_services.h"
#include "sek_sdk_private/src/call_engine/call_signals.h"
#include "sek_sdk_private/src/call_engine/local_mute_guard.h"
#include "sek_sdk_private/src/call_types/call_parameter_helper.h"
#include "sek_sdk_private/src/call_types/call_parameters.h"
#include "sek_sdk_private/src/call_types/call_types.h"
#include "sek_sdk_private/src/call_types/local_stream_state.h"
#include "sek_sdk_private/src/call_types/signal.h"

namespace qovix {
namespace commons {
struct CloudProxyConfig;
class IPortAllocator;
}  // namespace commons

namespace rtc {

class CallManager;
class IUserAccountClient;
class LocalMediaStateReporter;
class CallStatsLogger;
class UserAccountManager;
class CapabilityManager;
class IApClient;
class ICallManager;
class ICrossChannelManager;
class IMediaControl;
class IPeerManager;
class IRetransmissionBandwidth;
class IRtcEngineNotification;
class LocalStreamState;
class ILastmileProbe;
class IDataStreamRegistry;
struct PlayoutConfig;

// The video sink's operations besides its filter: custom messages (kind
// 101, 3 or 100) and RTCP feedback of remote users.
class IVideoSinkMessages {
 public:
  virtual void onCustomMessage(int kind, uint32_t uid, const std::string& payload) = 0;
  virtual void onRtcpFeedback(uint32_t uid, int32_t kind, const std::string& payload) = 0;

 protected:
  virtual ~IVideoSinkMessages() = default;
};

// Media-control records the media-relay clients forward (value, payload).
class IMediaControlReceiver {
 public:
  virtual void onMediaControl(uint32_t value, const std::string& payload) = 0;

 protected:
  virtual ~IMediaControlReceiver() = default;
};

// Payloads other users sent through the media-relay server (sender, bytes,
// flag).
class IPeerPayloadReceiver {
 public:
  virtual void onPeerPayload(uint32_t uid, std::string payload, int32_t flag) = 0;

 protected:
  virtual ~IPeerPayloadReceiver() = default;
};

// Where received media goes: the local user's receive hub and the
// connection's sinks (any may be null; not owned).
struct MediaReceivers {
  IPacketFilter<const VideoPacketRecord>* hubVideo = nullptr;
  IPacketFilter<const VideoPacketRecord>* videoSink = nullptr;
  // The batch chain owns its list: its filters may change it in place.
  IPacketFilter<AudioPacketList>* hubAudioBatch = nullptr;
  IPacketFilter<AudioPacketList>* audioBatchSink = nullptr;
  IPacketFilter<const PeerPacketRecord>* hubPeer = nullptr;
  // Audio packets carried inside peer packets.
  IPacketFilter<AudioPacketRecord>* hubAudio = nullptr;
  IPacketFilter<AudioPacketRecord>* audioSink = nullptr;
  // The video sink's message operations and the media-control receiver.
  IVideoSinkMessages* videoMessages = nullptr;
  IMediaControlReceiver* mediaControl = nullptr;
  // Relayed peer payloads; without one they are dropped.
  IPeerPayloadReceiver* peerPayload = nullptr;
};

// The application's transport packet observer (the application implements
// it): sees each media payload leaving or arriving, may replace it, and
// answers false to drop the packet. It cannot be unregistered, so it must
// outlive the connection it is registered with.
class ITransportPacketObserver {
 public:
  virtual bool onSendAudioPacket(std::string& payload) = 0;
  virtual bool onSendVideoPacket(std::string& payload) = 0;
  virtual bool onReceiveAudioPacket(std::string& payload) = 0;
  virtual bool onReceiveVideoPacket(std::string& payload) = 0;

 protected:
  virtual ~ITransportPacketObserver() = default;
};

class CallContext : public CallSignals, public ParameterSubscriber {
 public:
  // `engine` (the connection's parameter engine) and `notification` (may be
  // null) are not owned and outlive the context.
  CallContext(base::ParameterEngine* engine, IRtcEngineNotification* notification,
              CallServices services = CallServices());
  ~CallContext() override;
  CallContext(const CallContext&) = delete;
  CallContext& operator=(const CallContext&) = delete;

  // Begins a call: -101 without a key, -102 without a channel name, -17
  // outside IDLE or for a user account in compatible mode (each also
  // reported through onError); 0 while a user account is registered;
  // otherwise the call manager's join answer. An installed join handler
  // takes the join instead.
  int joinChannel(const JoinParams& params);
  using JoinHandler = std::function<int(const JoinParams&)>;
  void setJoinHandler(JoinHandler handler) { join_handler_ = std::move(handler); }
  // Ends the call: -18, with error event 18, outside a call; otherwise the
  // call manager's leave answer, after which the context is idle and has no
  // call manager.
  int leaveChannel();
  // -5 (and error 5) outside IDLE / ECHO TEST.
  int startEchoTest();
  int stopEchoTest();
  // The registration answer of a user account (error 0 on success): begins
  // the pending join of that account; other answers are ignored.
  void onUserAccountAnswer(uint32_t uid, const std::string& account, int error);
  // A call of `type` (kCall with params, kEchoTest without).
  void beginCall(CallState type, const JoinParams* params);
  // The application's video start bitrate reached the call's video; the
  // report goes out now in a call, else when the next call begins.
  void noteVideoStartBitrate(int32_t bitrate);
  void endCall(CallState type);
  void resetCallState();
  // The stored channel profile with its role defaults, then the
  // communication-mode and video-profile signals.
  void applyChannelProfile();
  // A profile's role observer (installed for the live profiles 1 and 5,
  // removed for 0 and 2) and its role defaults; false for other profiles.
  bool applyProfile(int32_t profile);
  // The playout delays of (profile, role); false for a role the live
  // profiles do not know or a profile other than 0, 1, 2 and 5.
  bool applyRoleMediaDefaults(int32_t profile, int32_t role);
  // A codec named by another user's announcement; kept for the playout
  // configuration.
  void applyPlayoutCodec(const char* name) { playout_codec_ = name != nullptr ? name : ""; }
  const std::string& playoutCodec() const { return playout_codec_; }
  // The session id; in IDLE the prepared next one (made when missing).
  std::string getSessionId();
  // What the transport provider's proxy set-up is told: the channel name
  // ("OutChannel" when none), the key (the process's app id when none), the
  // local uid and the session id.
  CallInfo makeCallInfo();
  // The cloud-proxy configuration of "rtc.enable_proxy" (null drops it).
  void setCloudProxyConfig(std::unique_ptr<commons::CloudProxyConfig> config);
  const commons::CloudProxyConfig* cloudProxyConfig() const { return proxy_config_.get(); }
  // Hands the held configuration to the transport provider and, when it is
  // taken, starts the call's proxy set-up; nothing without a configuration.
  void startProxy();
  // Builds a configuration from the stored "rtc.proxy_server" value (or
  // the given one) and makes it the held one; applies it when a call, an
  // echo test or a last-mile probe runs.
  void replaceCloudProxyConfig(int32_t type, const std::string& addresses, int32_t port);
  // The connection's data-stream registry (not owned), or null; the call's
  // sync timer walks it.
  IDataStreamRegistry* dataStreamRegistry() const { return data_stream_registry_; }
  void setDataStreamRegistry(IDataStreamRegistry* registry) { data_stream_registry_ = registry; }
  // The last-mile probe of "rtc.lastmile_probe_test", or null.
  ILastmileProbe* lastmileProbe() const { return lastmile_probe_.get(); }
  // The UDP port allocator of "rtc.udp_port_range" / "rtc.udp_port_list"
  // handed to the transport provider, or null.
  std::shared_ptr<commons::IPortAllocator> portAllocator() const { return port_allocator_; }
  // The custom and effective video profile: width, height, frame rate,
  // bitrate, minimum bitrate, orientation mode; kProfileUnset when unset.
  static constexpr int32_t kProfileUnset = -100;
  using VideoProfileValues = std::array<int32_t, 6>;
  const VideoProfileValues& customVideoProfile() const { return custom_profile_; }
  const VideoProfileValues& effectiveVideoProfile() const { return effective_profile_; }
  // -7 without a media-control receiver; else the receiver's answer when it
  // refuses, and 0 after the counters 22/23 of a configuration that carries
  // them.
  int applyPlayoutConfig(const PlayoutConfig& config);
  // During a call the call manager's answer; otherwise (and before it knows
  // one) the "mute_me" parameter.
  bool isLocalAudioMuted() const;
  bool isLocalVideoMuted() const;
  // The local video status for the bill statistics: forwarded to the call
  // manager; nothing outside a call.
  void setBillStatsInfo(const BillStatsInfo& info);
  // Monotonic ms through the services' clock.
  int64_t tickMs() const;
  // The call's local media-state reporter; null outside a call.
  LocalMediaStateReporter* localMediaStateReporter() const { return media_state_reporter_.get(); }
  // The user-account client, made by the first join by user account.
  IUserAccountClient* userAccountClient() const { return user_account_client_.get(); }
  // The cross-channel relay manager, made through the services on first
  // use and kept until the context ends; null without a maker.
  ICrossChannelManager* ensureCrossChannelManager();
  ICrossChannelManager* crossChannelManager() const { return cross_channel_manager_.get(); }
  const CallServices& services() const { return services_; }
  // The report rule space of this context's calls: a serial unique in the
  // process, never an address (a reused address would inherit another
  // context's rule history).
  int64_t reportSpaceId() const { return report_space_id_; }
  // Registered by the local user and the connection; the call manager
  // builds its receive chains from them at every media set-up.
  void setMediaReceivers(const MediaReceivers& receivers) { receivers_ = receivers; }
  const MediaReceivers& mediaReceivers() const { return receivers_; }
  // The sessions of the previous run, while the join is emitted.
  void setPreviousSessions(const std::string& last, const std::string& failed) {
    previous_session_ = last;
    previous_failed_session_ = failed;
  }
  const std::string& previousSession() const { return previous_session_; }
  const std::string& previousFailedSession() const { return previous_failed_session_; }
  // The A/B test entries of the calls to come: each call begin reports
  // them, in order, the first with the begin's wall-clock time and each
  // following one 1000 ms before the one ahead of it.
  void setAbTestEntries(std::vector<AbTestEntry> entries) { ab_test_entries_ = std::move(entries); }
  const std::vector<AbTestEntry>& abTestEntries() const { return ab_test_entries_; }
  int64_t joinTime() const { return join_time_; }
  void setJoinTime(int64_t ms) { join_time_ = ms; }
  bool switchedToBroadcaster() const { return switched_to_broadcaster_; }
  // A configuration document {"configs": {...}, "version": "..."} applied
  // at the end of the current call.
  void setPendingConfig(const std::string& text) { pending_config_ = text; }
  const std::string& lastConfigVersion() const { return last_config_version_; }

  CallParameters& parameters() { return parameters_; }
  const CallParameters& parameters() const { return parameters_; }
  // Off while the owner sets its starting parameters: their observers'
  // API reports would tell the application of calls it never made.
  void setApiReports(bool on) { api_reports_ = on; }
  CallParameterHelper& getCallParameterHelper() { return helper_; }
  base::ParameterEngine* parameterEngine() const { return engine_; }
  // Sets `document` on the process's parameters as the engine's document
  // form does, the results reported to the call's notification; -7 without
  // an engine.
  int setEngineParameters(const commons::JsonDocument& document, bool keep_unmatched, bool quiet);
  // The keys no parameter item takes (the engine's fallback): 0, -2 for a
  // refused value, -4 for a key the call does not know.
  int setParameter(const char* key, const commons::JsonDocument& value);
  // "rtc.call_id" (the session id) and the compatible mode; any other key
  // answers -2 and writes nothing.
  int getParameter(const char* key, commons::JsonDocument& output);
  IRtcEngineNotification* getNotification() const { return notification_; }
  LocalMuteGuard& localMuteGuard() { return localMuteGuard_; }
  // Which remote media the local user receives by default.
  LocalStreamState& localStreamState() { return local_stream_state_; }

  // Per-call objects; null outside a call (none is owned here).
  ICallManager* getCallManager() const { return callManager_; }
  void setCallManager(ICallManager* manager) { callManager_ = manager; }
  IApClient* getApClient() const { return apClient_; }
  void setApClient(IApClient* client) { apClient_ = client; }
  CapabilityManager* getCapabilityManager() const { return capabilityManager_; }
  void setCapabilityManager(CapabilityManager* manager) { capabilityManager_ = manager; }
  // The peer manager registered by the local user.
  std::shared_ptr<IPeerManager> getPeerManager() const { return peerManager_; }
  void setPeerManager(std::shared_ptr<IPeerManager> manager) { peerManager_ = std::move(manager); }
  // The call's local stream state (which media the local user receives).
  // The call manager's connection state; disconnected outside a call.
  int32_t getConnectionState() const;
  // The call manager's statistics logger, or null.
  CallStatsLogger* getCallStatsLogger() const;

  // Values of the call.
  CallState callState() const { return callState_; }
  void setCallState(CallState state) { callState_ = state; }
  uint32_t getLocalUid() const { return localUid_; }
  void setLocalUid(uint32_t uid) { localUid_ = uid; }
  std::string getLocalUserAccount() const { return localUserAccount_; }
  void setLocalUserAccount(const std::string& account) { localUserAccount_ = account; }
  const std::string& channelName() const { return channelName_; }
  void setChannelName(const std::string& name) { channelName_ = name; }
  // The token, or the app id when there is no token.
  const std::string& key() const { return key_; }
  void setKey(const std::string& key) { key_ = key; }
  const std::string& info() const { return info_; }
  void setInfo(const std::string& info) { info_ = info; }
  const std::string& sessionId() const { return sessionId_; }
  void setSessionId(const std::string& sid) { sessionId_ = sid; }
  // The channel id the servers assigned; 0 until known.
  uint32_t channelId() const { return channelId_; }
  void setChannelId(uint32_t cid) { channelId_ = cid; }
  uint32_t gatewayValue() const { return gatewayValue_; }
  void setGatewayValue(uint32_t value) { gatewayValue_ = value; }
  int32_t gatewayAnswerMarker() const { return gatewayAnswerMarker_; }
  void setGatewayAnswerMarker(int32_t marker) { gatewayAnswerMarker_ = marker; }
  // 1 when the gateway placed the call in area "CN"; the gateway's text for
  // the media-relay login (detail 4 of its answer).
  int32_t areaFlag() const { return area_flag_; }
  void setAreaFlag(int32_t flag) { area_flag_ = flag; }
  const std::string& gatewayText() const { return gateway_text_; }
  void setGatewayText(const std::string& text) { gateway_text_ = text; }
  // Monotonic ms at which the call began.
  int64_t callStartTime() const { return callStartTime_; }
  void setCallStartTime(int64_t ms) { callStartTime_ = ms; }
  // The smallest non-zero media-relay round trip (ms).
  uint16_t linkValue() const { return linkValue_; }
  void setLinkValue(uint16_t ms) { linkValue_ = ms; }
  int32_t linkState() const { return linkState_; }
  void setLinkState(int32_t state) { linkState_ = state; }
  bool isLinkUp() const { return linkUp_; }
  void setLinkUp(bool up) { linkUp_ = up; }
  bool isJoined() const { return joined_; }
  void setJoined(bool joined) { joined_ = joined; }
  bool isUnifiedCommunication() const { return unifiedCommunication_; }
  void setUnifiedCommunication(bool on) { unifiedCommunication_ = on; }
  int32_t loginStrategy() const { return loginStrategy_; }
  void setLoginStrategy(int32_t strategy) { loginStrategy_ = strategy; }
  int32_t getClientRole() const { return clientRole_; }
  // Applies the role's media defaults, stores it and tells the call and the
  // application; nothing for the current role.
  void setClientRole(int32_t role);
  bool compatibleMode() const { return compatibleMode_; }
  // The flag itself, for readers that keep a reference for the call.
  const bool& compatibleModeFlag() const { return compatibleMode_; }
  // A change of mode also resets the user-account manager.
  void setCompatibleMode(bool on);
  // The uids and accounts of the channel (kept across calls).
  UserAccountManager& userAccountManager() { return *accounts_; }
  std::shared_ptr<UserAccountManager> sharedUserAccountManager() const { return accounts_; }
  // Server time of the gateway's last join answer and the tick it came at.
  int64_t serverTimeMs() const { return serverTimeMs_; }
  int64_t serverTimeTickMs() const { return serverTimeTickMs_; }
  void setServerTime(int64_t serverMs, int64_t tickMs) {
    serverTimeMs_ = serverMs;
    serverTimeTickMs_ = tickMs;
  }
  // The server time (ms) of the call's first accepted media-relay login;
  // 0 until then. Only the first note of a call counts; the call's reset
  // clears it.
  uint64_t kemLoginServerTime() const { return kem_login_server_time_; }
  void noteKemLoginServerTime(uint64_t server_ms) {
    if (!kem_login_server_time_set_) kem_login_server_time_ = server_ms;
    kem_login_server_time_set_ = true;
  }
  // The network monitor's type (NetworkType).
  int32_t getNetworkType() const { return networkType_; }
  void setNetworkType(int32_t type) { networkType_ = type; }
  // Audio bitrate of the audio profile in bit/s (set by the audio stream
  // manager).
  uint32_t audioProfileBitrate() const { return audioProfileBitrate_; }
  void setAudioProfileBitrate(uint32_t bps) { audioProfileBitrate_ = bps; }
  // The connection enabled built-in encryption.
  void setEncryptionFlag(bool on) { encryptionFlag_ = on; }
  // Whether remote audio quality is reported to the application.
  bool audioQualityReportEnabled() const { return audio_quality_report_; }
  void setAudioQualityReportEnabled(bool on) { audio_quality_report_ = on; }
  // The application's transport packet observer (not owned), or null; the
  // call manager's send paths show it every packet they send from the next
  // packet on.
  ITransportPacketObserver* transportPacketObserver() const { return packet_observer_; }
  void setTransportPacketObserver(ITransportPacketObserver* observer) {
    packet_observer_ = observer;
  }

  // The connection's encryption flag, else whether
  // "rtc.encryption.master_key" is set.
  bool isEncryptionEnabled() const;
  // The call's video profile (640x360, 15 fps, 400 kbps) into `record`;
  // other values are left as they are. Always true.
  bool getTargetBitrates(TargetBitrateRecord& record) const;
  // Audio kbit/s (50 below 1000 bit/s) plus the video profile's bitrate,
  // asked for by the gateway client.
  uint32_t getReportBitrate() const;
  // An empty account gives the local uid, the local account its uid;
  // others are the registered accounts', else the user-account manager's
  // (in uid-compatible mode a numeric account's value; 0 when unknown).
  uint32_t getUidByUserAccount(const std::string& account) const;
  // The local uid gives the local account; others their registered
  // account, else the user-account manager's (in uid-compatible mode the
  // uid's decimal text; otherwise "" until the account is synced).
  std::string getUserAccountByUid(uint32_t uid) const;
  // The account map of the remote users (uid 0 and empty accounts are
  // ignored; a uid's new account replaces its old one).
  void registerUserAccount(uint32_t uid, const std::string& account);

  // The connection's media-control interface and the call's retransmission
  // bandwidth, or null (not owned).
  IMediaControl* getMediaControl() const { return media_control_; }
  void setMediaControl(IMediaControl* control) { media_control_ = control; }
  IRetransmissionBandwidth* getRetransmissionBandwidth() const { return rexfer_bandwidth_; }
  void setRetransmissionBandwidth(IRetransmissionBandwidth* bandwidth) {
    rexfer_bandwidth_ = bandwidth;
  }

  // Keeps `object` until `done` answers true (asked whenever another one is
  // kept) or the context goes: what must outlive its call for a moment,
  // e.g. a transport link still delivering the leave's last messages.
  void keepUntilDone(std::shared_ptr<void> object, std::function<bool()> done);

 private:
  class FallbackHandler;
  // In compatible mode a missing uid comes from a numeric account and a
  // missing account is the uid's text.
  void resolveCompatibleIds(JoinParams& join) const;
  // The observers of the call parameters that act on the call context, the
  // access-point manager and the process's network settings.
  void installParameterObservers();
  // The handlers of the proxy, port, relay, probe and profile keys
  // (call_context_handlers.cc).
  void installNetworkParameterObservers();
  void installVideoParameterObservers();
  void onCrossChannelParam(const std::vector<std::string>& params);
  void onLastmileProbeTest(const commons::JsonDocument& document);
  int onUdpPortRange(const IntPair& range);
  void onUdpPortList(const std::vector<uint16_t>& ports);
  void onCustomVideoProfile(const commons::JsonDocument& document);
  // The application's API call, reported with error 0 and no result.
  void reportApiCall(const char* api);
  // Audio is on while enabled and, once joined, not paused: tells the
  // media engine ("che.disable.audio").
  void applyAudioStatus();
  // "rtc.client_role" in a live profile: outside a call the role applies at
  // once; during one it is stored and asked of the servers.
  int onClientRoleParameter(int32_t& role);
  // "rtc.encryption.mode": -5 during a call, -2 for a name not known;
  // stored in lower case.
  int onEncryptionModeParameter(std::string& mode) const;
  // Reports a refused call through onError and answers callResult(code).
  int refuse(CallError code, const char* line);
  void loadConfigFile();

  base::ParameterEngine* engine_;
  IRtcEngineNotification* notification_;
  CallParameters parameters_;
  CallParameterHelper helper_;
  LocalMuteGuard localMuteGuard_;
  LocalStreamState local_stream_state_;

  CallServices services_;
  const int64_t report_space_id_;
  std::shared_ptr<UserAccountManager> accounts_;
  MediaReceivers receivers_;
  std::unique_ptr<FallbackHandler> fallback_;
  std::unique_ptr<IApClient> owned_ap_client_;
  std::unique_ptr<CapabilityManager> owned_capability_manager_;
  std::unique_ptr<CallManager> owned_call_manager_;
  std::unique_ptr<JoinParams> pending_join_;
  std::unique_ptr<LocalMediaStateReporter> media_state_reporter_;
  std::unique_ptr<IUserAccountClient> user_account_client_;
  std::unique_ptr<ICrossChannelManager> cross_channel_manager_;
  std::unique_ptr<commons::CloudProxyConfig> proxy_config_;
  std::unique_ptr<ILastmileProbe> lastmile_probe_;
  IDataStreamRegistry* data_stream_registry_ = nullptr;
  std::shared_ptr<commons::IPortAllocator> port_allocator_;
  VideoProfileValues custom_profile_ = {kProfileUnset, kProfileUnset, kProfileUnset,
                                        kProfileUnset, kProfileUnset, kProfileUnset};
  VideoProfileValues effective_profile_ = custom_profile_;
  std::string next_session_id_;
  std::string previous_session_;
  std::string previous_failed_session_;
  std::vector<AbTestEntry> ab_test_entries_;
  std::string pending_config_;
  std::string last_config_version_;
  std::string playout_codec_;
  int64_t join_time_ = 0;
  bool switched_to_broadcaster_ = false;
  bool params_given_ = false;
  // The application set the default remote video stream type for the next
  // call; its report goes out once that call has its reporter.
  bool default_stream_type_set_ = false;
  // A video start bitrate of the application noted before the call (0:
  // none).
  int32_t pending_start_bitrate_ = 0;
  JoinHandler join_handler_;
  ICallManager* callManager_ = nullptr;
  IApClient* apClient_ = nullptr;
  CapabilityManager* capabilityManager_ = nullptr;
  std::shared_ptr<IPeerManager> peerManager_;
  std::map<uint32_t, std::string> accounts_by_uid_;
  std::map<std::string, uint32_t> uids_by_account_;

  CallState callState_ = CallState::kIdle;
  uint32_t localUid_ = 0;
  std::string localUserAccount_;
  std::string channelName_;
  std::string key_;
  std::string info_;
  std::string sessionId_;
  uint32_t channelId_ = 0;
  uint32_t gatewayValue_ = 0;
  int32_t gatewayAnswerMarker_ = -1;
  int32_t area_flag_ = 0;
  std::string gateway_text_;
  int64_t callStartTime_ = 0;
  uint16_t linkValue_ = 0;
  int32_t linkState_ = kLinkConnected;
  bool linkUp_ = false;
  bool joined_ = false;
  bool unifiedCommunication_ = false;
  int32_t loginStrategy_ = kLoginParallel;
  int32_t clientRole_ = kClientRoleAudience;
  bool compatibleMode_ = true;
  int64_t serverTimeMs_ = 0;
  int64_t serverTimeTickMs_ = 0;
  uint64_t kem_login_server_time_ = 0;
  bool kem_login_server_time_set_ = false;
  int32_t networkType_ = kNetworkUnknown;
  uint32_t audioProfileBitrate_ = 0;
  bool encryptionFlag_ = false;
  bool audio_quality_report_ = false;
  IMediaControl* media_control_ = nullptr;
  IRetransmissionBandwidth* rexfer_bandwidth_ = nullptr;
  // What keepUntilDone holds.
  std::vector<std::pair<std::shared_ptr<void>, std::function<bool()>>> lingering_;
  ITransportPacketObserver* packet_observer_ = nullptr;
  bool api_reports_ = true;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_PRIVATE_SRC_CALL_ENGINE_CALL_CONTEXT_H_
