#ifndef SEK_SDK_PRIVATE_SRC_CALL_ENGINE_CALL_SIGNALS_H_
#define SEK_SDK_PRIVATE_SRC_CALL_ENGINE_CALL_SIGNALS_H_

// The call context's signal block: the events through which the call
// manager, the media-relay clients, the gateway client, the local user, the
// remote peers, the stream managers, the report hooks and the diagnostics
// talk. Each line names who raises the signal and who connects to it.
//
// Rows that carry "values" without a record pass them through unchanged;
// their meaning is fixed by the component that raises them. Ids are uids
// (uint32_t); stream numbers are uint16_t.
//
// Thread: the major worker; every signal here is owned by it.

#include <cstdint>
#include <string>
#include <vector>

#include "sek_sdk_private/src/call_engine/call_report_records.h"
#include "sek_sdk_private/src/call_types/call_types.h"
#include "sek_sdk_private/src/call_types/signal.h"

namespace qovix {
namespace commons {
class JsonDocument;
class PackableMessage;
}  // namespace commons

namespace rtc {

class KemSpeakerAudioQosNotification;
class KemAudioQosNotification;
class KemBandwidthReportNotification;
class PrivilegeWillExpireNotice;
struct KemLinkQualityReport;
struct PeerStateEvent;

struct CallSignals {
  // Joining and the servers.
  // CallManager::emitJoinChannel -> report hooks, cross-channel relay; the
  // call manager then hands the join to its link manager.
  Signal<const JoinParams&> joinChannelSignal;
  // Link manager after a refused or failed join and on a token rejoin, once
  // it asked its gateway client to look the channel up again.
  Signal<> gatewayRetrySignal;
  // -> CallManager (asks the access-point client for addresses again).
  Signal<> apRetrySignal;
  // Gateway client -> report hooks, performance log, link manager,
  // notification.
  Signal<const TarvResult&> gatewayResponseSignal;
  // Media-relay clients (login answer) -> report hooks; right after it the
  // client tells its owner, the link manager (IKemClientListener).
  Signal<const KemLinkResult&> kemLoginSignal;
  // CallManager (the call's access-point answers), user-account client ->
  // report hooks.
  Signal<const ApEvent&> apEventSignal;
  // CallManager::emitLeaveChannel, stopEchoTest -> report hooks, media-relay
  // clients, cross-channel relay, local user.
  Signal<> leaveChannelSignal;
  // CallManager on join success (link id) -> user-account manager, local
  // user, peer manager.
  Signal<uint32_t> joinSuccessSignal;

  // Remote peers (uid, flag): published signals carry "muted" (not
  // published), state signals "stopped".
  Signal<uint32_t, bool> remoteAudioPublishedSignal;  // -> audio stream manager
  Signal<uint32_t, bool> remoteVideoPublishedSignal;  // -> video stream manager
  Signal<uint32_t, bool> remoteAudioStateSignal;
  Signal<uint32_t, bool> remoteVideoStateSignal;
  Signal<uint32_t, bool> remoteVideoEnabledSignal;       // -> video stream manager
  Signal<uint32_t, bool> remoteLocalVideoEnabledSignal;  // -> video stream manager
  // Payload probe -> report hooks.
  Signal<int32_t> maxVideoPayloadSignal;
  // Remote peers (uid, statistics) -> link manager.
  Signal<uint32_t, const ListenerStats&> audioListenerStatsSignal;
  Signal<uint32_t, const ListenerStats&> videoListenerStatsSignal;
  // Remote peers (uid, audio jitter95, video jitter95, video jitter100;
  // -1 where not computed).
  Signal<uint32_t, int32_t, int32_t, int32_t> listenerStatsDetailSignal;
  // Remote peers (uid, stream id, statistics) -> call statistics.
  Signal<uint32_t, uint16_t, const StreamReceiveStats&> dataStreamListenerStatsSignal;
  // Remote peers: the local wish for the user's audio / video was set again
  // unchanged (uid, not wanted).
  Signal<uint32_t, bool> remoteAudioSubscriptionSignal;
  Signal<uint32_t, bool> remoteVideoSubscriptionSignal;
  // Remote peers (uid, old code, new code, scope): the subscription code
  // (1 audio, 2 video of type 1, 4 other video) changed.
  Signal<uint32_t, int32_t, int32_t, int32_t> peerSubscriptionChangedSignal;
  // Remote peers -> call quality reporter: three values.
  Signal<uint32_t, int32_t, int32_t> listenerStatsReportSignal;
  // Audio stream manager -> link manager, notification: two values.
  Signal<uint32_t, int32_t> audioStreamEventSignal;
  // Media-relay control channel -> audio stream manager, call statistics.
  Signal<const QualityRecord&> serverSyncSignal;
  // Media-relay control channel -> QoS observer / nobody: two values each.
  Signal<int32_t, int32_t> audioLossStatsSignal;
  Signal<int32_t, int32_t> kemStatsSignal;
  // CallManager (ip layer changed, old network type, new network type) ->
  // report hooks, performance log, gateway client, link manager, clients,
  // cross-channel relay.
  Signal<bool, int32_t, int32_t> networkChangedSignal;
  // Media-relay client -> report hooks.
  Signal<const VideoStreamSwitchEvent&> switchLiveVideoStreamSignal;

  // Local media, raised by the parameter handlers of the call context.
  Signal<bool> localAudioEnabledSignal;  // -> CallManager, media-state reporter
  Signal<bool> localAudioMuteSignal;     // also the local audio track; -> mute guard
  Signal<bool> localVideoEnabledSignal;
  Signal<bool> videoCaptureSignal;
  Signal<bool> localVideoMuteSignal;  // -> mute guard
  // Call context constructor, custom video profile -> QoS observer.
  Signal<> videoProfileChangedSignal;
  Signal<bool> muteAllRemoteAudioSignal;  // -> report hooks
  Signal<bool> muteAllRemoteVideoSignal;  // -> report hooks
  Signal<uint32_t, bool> remoteVideoMuteSignal;
  // Transport media-relay client, for each received video packet (sender
  // uid, stream type of the packet) -> its control channel.
  Signal<int32_t, int32_t> kemControlSignal;
  // CallContext::setClientRole (old role, new role) -> CallManager.
  Signal<int32_t, int32_t> clientRoleChangedSignal;
  // Packet dispatch (sender uid, network type).
  Signal<uint32_t, int32_t> peerNetworkTypeSignal;
  // Link manager (a renewed token while no link is up) -> report hooks,
  // CallManager.
  Signal<const std::string&> tokenRenewedSignal;
  // Media-relay clients -> report hooks; right after it the client tells its
  // owner the answer with its token (IKemClientListener).
  Signal<int32_t> renewTokenResponseSignal;
  // Capability manager: slots (the local user) fill the map.
  Signal<CapabilityMap&> localCapabilityQuerySignal;
  // Capability manager -> CallManager, local user.
  Signal<const CapabilityMap&> remoteCapabilityChangeSignal;
  // Performance log -> RTC connection, which fills record A.
  Signal<EnginePerformanceRecord&> enginePerformanceSignalA;
  Signal<EnginePerformanceRecord&> enginePerformanceSignalB;
  // Call statistics log (first tick, interval ms) / (interval ms).
  Signal<bool, int32_t> statsTickSignal;
  Signal<int32_t> statsReportSignal;
  // -> performance log (resets its counters).
  Signal<> counterResetSignal;
  // Performance log, at each levels line.
  Signal<const EnginePerfLogRecord&> enginePerformanceLogSignal;
  // Call context constructor -> media-relay client.
  Signal<bool> communicationModeSignal;
  // Transport media-relay client -> call quality reporter, notification.
  Signal<int32_t> sendCacheSignal;
  // LocalStreamState -> media-relay clients.
  Signal<> localStreamStateSignal;
  // RTC connection -> report hooks.
  Signal<int32_t> connectionEvent66Signal;
  Signal<int32_t> connectionEvent72Signal;

  // Report hooks' inputs.
  Signal<uint32_t, const FirstRemoteInfo&> firstRemoteAudioSignal;
  // Local media-state reporter: why local audio does not go out (status
  // text such as "Disabled;Mute-Self;"), and sending stopped (B) / started (C).
  Signal<const std::string&> localAudioStateSignal;
  Signal<> localAudioStateSignalB;
  Signal<> localAudioStateSignalC;
  Signal<uint32_t, const FirstRemoteInfo&> firstRemoteVideoSignal;
  // Video stream manager: four values.
  Signal<uint32_t, int32_t, int32_t, int32_t> firstVideoDecodedSignal;
  Signal<const VideoStreamEvent&> videoStreamEventSignal;
  // As the audio ones, for local video.
  Signal<const std::string&> localVideoStateSignal;
  Signal<> localVideoStateSignalB;
  Signal<> localVideoStateSignalC;
  // "rtc.video.set_remote_video_stream" handler, remote peers (uid, type).
  Signal<uint32_t, int32_t> remoteVideoStreamSignal;
  // Data streams (stream number).
  Signal<uint16_t> firstLocalDataStreamSignal;
  // The connection's first audio frame and first video packet of a call
  // (codec byte).
  Signal<uint8_t> firstLocalAudioSentSignal;
  Signal<uint8_t> firstLocalVideoSentSignal;
  Signal<uint32_t, const FirstRemoteInfo&> firstRemoteDataStreamSignal;
  Signal<int32_t, int32_t> notificationEventSignal;
  // Remote peers (uid, ms since the call began) -> report hooks,
  // notification, local user.
  Signal<uint32_t, uint32_t> peerOnlineSignal;
  // Remote peers (uid, reason text, reason: 0 "quit", 1 "dropped",
  // 2 "become audience") -> report hooks, QoS observer, media channel,
  // notification, local user, user-account manager.
  Signal<uint32_t, const std::string&, int32_t> peerOfflineSignal;
  Signal<uint32_t, int32_t> remotePeerEvent87Signal;
  Signal<uint32_t, int32_t> remotePeerEvent88Signal;
  // Local media-state reporter: the remote stream types received when they
  // differ from the default (1 audio, 2 low video, 4 high video).
  Signal<int32_t> localMediaEventSignal;
  // CallManager (old state, new state, key).
  Signal<int32_t, int32_t, int32_t> localMediaStateSignal;
  Signal<uint32_t, int32_t, int32_t, int32_t> remotePeerEvent94Signal;
  // -> local media-state reporter: refresh the local video / audio status.
  Signal<> localVideoStatusRefreshSignal;
  Signal<> localAudioStatusRefreshSignal;
  // "rtc.min_playout_delay" handler (ms) -> report hooks.
  Signal<int32_t> minPlayoutDelaySignal;
  // Media-relay clients (refused, banned, token expired).
  Signal<bool> connectionRefusedSignal;
  // CallManager -> audio stream manager.
  Signal<int32_t> callManagerEventSignal;
  // Join time-out timer ("rtc.join_channel_timeout" value) -> report hooks.
  Signal<int32_t> joinTimeoutSignal;
  // "rtc.debug.enable" handler -> diagnostics uploader.
  Signal<bool> debugSignal;
  // Debug handlers, RTC connection -> diagnostics uploader.
  Signal<const DebugCommand&> debugCommandSignal;
  // "rtc.audio.options" handler -> audio stream manager.
  Signal<const commons::JsonDocument&> audioOptionsSignal;
  Signal<int32_t> userAnalyticsSignal;
  Signal<int32_t> kemEvent110Signal;
  // Playout configuration, CallManager, performance log, media-relay client
  // -> call statistics.
  Signal<const std::vector<CounterEntry>&> counterSignal;
  Signal<int32_t> connectionEvent113Signal;
  // Local user -> CallManager.
  Signal<const MediaPublishStatMessage&> publishStatsSignal;
  // CallManager (sender uid, statistics) -> local user.
  Signal<uint32_t, const PeerPublishStats&> publishStatsReceivedSignal;
  // Local user -> transport media-relay client: the range of the local
  // tracks' bitrates (minimum, maximum kbit/s), which bounds its send rate.
  Signal<int32_t, int32_t> localUserEventSignal;
  // Transport media-relay client, per peer receive report: (uid, the
  // peer-reported jitter95 ms, the feedback's last 16-bit value).
  Signal<int32_t, int32_t, int32_t> kemEvent122Signal;
  // Transport media-relay client, every 500 ms while it receives media:
  // (uplink jitter95, downlink jitter95) in ms, 0 when unknown.
  Signal<int32_t, int32_t> kemEvent123Signal;
  // Transport media-relay client every 2 s -> call statistics: six 16-bit
  // link values, two per argument, low half first.
  Signal<int32_t, int32_t, int32_t> kemEvent124Signal;
  // Transport media-relay client: its send estimate changed (bit/s,
  // INT32_MAX when unbounded).
  Signal<int32_t> kemEvent125Signal;
  // (uid, user account) -> user-account manager.
  Signal<uint32_t, const std::string&> userAccountSignal;
  Signal<const FirstFrameRecord&> firstVideoDrawnSignalA;
  Signal<const FirstFrameRecord&> firstVideoDrawnSignalB;
  Signal<const FirstFrameRecord&> firstAudioDecodedSignalA;
  Signal<const FirstFrameRecord&> firstAudioDecodedSignalB;
  // RTC connection -> report hooks (crash event).
  Signal<int32_t> crashEventSignal;

  // Inputs of the connection's notification object.
  // Last-mile test of the call -> notification (quality).
  Signal<int32_t> lastmileQualitySignal;
  // Join failures (gateway refusal codes) -> notification.
  Signal<int32_t> failureCodeSignal;
  // Media-relay clients (error or warning code) -> notification.
  Signal<int32_t> kemCodeSignal;
  // Data streams (uid, stream id, code, missed, cached) -> notification,
  // call quality windows.
  Signal<uint32_t, uint16_t, int32_t, int32_t, int32_t> streamMessageErrorSignal;
  // Audio stream manager (uid, network delay, jitter delay, loss %) ->
  // notification.
  Signal<uint32_t, uint16_t, uint16_t, int32_t> remoteAudioQualitySignal;
  // Notification (code, error text) -> report hooks.
  Signal<int32_t, const std::string&> errorSignal;
  // RTC connection: a crash of an earlier run -> report hooks.
  Signal<const CrashEventRecord&> crashReportSignal;
  // RTC connection (uid, counters) -> call statistics.
  Signal<uint32_t, const std::vector<CounterPair>&> pravikCounterSignal;

  // Media-relay clients.
  // Server QoS notices (link index, notice) -> QoS observer, uplink cap.
  Signal<int32_t, const KemSpeakerAudioQosNotification&> speakerAudioQosSignal;
  Signal<int32_t, const KemAudioQosNotification&> audioQosSignal;
  Signal<int32_t, const KemBandwidthReportNotification&> bandwidthReportSignal;
  // Each evaluated pong of a link, both media-relay clients: its loss per
  // direction and medium and its mean round trip -> network QoS observer.
  // (The transport client's six link values every 2 s are kemEvent124Signal.)
  Signal<const KemLinkQualityReport&> kemLinkQualitySignal;
  // True when a login was refused for an expired token, false at the next
  // login success (the link manager learns it from the link event, code
  // 109; nothing connects here yet).
  Signal<bool> tokenExpirySignal;
  // A new token-will-expire notice (uri 136) -> report hooks.
  Signal<const PrivilegeWillExpireNotice&> tokenNoticeSignal;
  // Stream-type sync (event 171, local stream flags, 0) -> call context.
  Signal<int32_t, uint32_t, int32_t> streamTypeSignal;
  // Re-transfer rate of a media-relay link in kbit/s, when above 1 ->
  // report hooks.
  Signal<int32_t> rexferRateSignal;
  // Peer-state updates (the peers' entries and the event's one-byte value)
  // -> link manager (updates the peer manager, tells the servers per peer).
  Signal<const PeerStateEvent&> peerStatesSignal;
  // A record for the media-relay servers -> link manager (sent on every
  // link inside the report envelope).
  Signal<const commons::PackableMessage&> reportSignal;

  // Report hooks' inputs that have no other reader.
  // RTC connection (the application's custom report message).
  Signal<const CustomReportMessage&> customReportSignal;
  // Video stream manager: first frame of a remote user drawn (uid, width,
  // height, ms since the call began).
  Signal<uint32_t, int32_t, int32_t, int32_t> firstVideoDrawnSignal;
  // A change of a remote video stream was asked for (stream type).
  Signal<int32_t> videoStreamChangeRequestSignal;
  // A remote stream fell back or came back (uid, from, to).
  Signal<uint32_t, int32_t, int32_t> remoteFallbackSignal;
  // The default remote video stream type was set (stream type).
  Signal<int32_t> defaultRemoteStreamTypeSignal;
  // Video bandwidth aggressive level set (level).
  Signal<int32_t> videoBandwidthAggressiveLevelSignal;
  // Video send pacing switched on or off.
  Signal<bool> sendVideoPacedSignal;
  // CallContext::beginCall: one A/B test entry with its wall-clock ms.
  Signal<const AbTestEntry&, int64_t> abTestSignal;
  // Video start bitrate set through the API.
  Signal<int32_t> videoStartBitrateSignal;
  // Stream managers: a remote user's first frame decoded, or not decoded in
  // time.
  Signal<const PeerFirstFrameRecord&> peerFirstVideoDecodedSignal;
  Signal<const PeerFirstFrameRecord&> peerFirstVideoTimeoutSignal;
  Signal<const PeerFirstFrameRecord&> peerFirstAudioDecodedSignal;
  Signal<const PeerFirstFrameRecord&> peerFirstAudioTimeoutSignal;
  // Audio stream manager: no published audio track is enabled any more (1),
  // or one is again (0).
  Signal<int32_t> localAudioDisabledSignal;
  // Audio stream manager, every full poll for each remote user: the packed
  // receive report (42 bytes, server type 1, uri 35) and four values: 0, 0,
  // the impaired time (ms) and its share of the unmuted time (%).
  Signal<const std::string&, uint32_t, uint32_t, uint32_t, uint32_t> audioReceiveReportSignal;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_PRIVATE_SRC_CALL_ENGINE_CALL_SIGNALS_H_
