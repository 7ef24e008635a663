#include "sek_sdk/src/facilities/stats_events/call_reporter/call_event_reporter.h"

#include <utility>

#include "sek_sdk/src/facilities/pravik/report_service.h"
#include "sek_sdk/src/facilities/stats_events/reporter/diagnostic_report_events.h"
#include "sek_sdk/src/facilities/stats_events/reporter/media_flow_report_events.h"
#include "sek_sdk/src/facilities/stats_events/reporter/media_stream_report_events.h"
#include "sek_sdk/src/facilities/stats_events/reporter/nested_report_events.h"
#include "sek_sdk/src/facilities/stats_events/reporter/peer_status_report_events.h"
#include "sek_sdk/src/facilities/stats_events/reporter/report_event_listeners.h"
#include "sek_sdk/src/facilities/stats_events/reporter/session_report_events.h"
#include "sek_sdk/src/facilities/tools/crash_records.h"
#include "sek_sdk/src/utils/errors/error_code.h"
#include "sek_sdk/src/utils/system/clock.h"
#include "sek_sdk_private/src/call_engine/call_context.h"
#include "sek_sdk_private/src/call_engine/call_report_records.h"
#include "sek_sdk_private/src/call_engine/relay_receive/packet_receivers.h"
#include "sek_sdk_private/src/call_types/tarv_result.h"
#include "sek_sdk_private/src/call_types/video_stream_switch_event.h"
#include "sek_sdk_private/src/server_channel/kem_client/kem_client_interface.h"
#include "sek_sdk_private/src/server_channel/messages/kem_token_messages.h"

namespace qovix {
namespace rtc {

namespace {

constexpr char kBuildTag[] = "tomu";

// The mobile network kinds, where a signal's RSSI means something.
bool isMobile(int32_t type) {
  return type == kNetworkMobile2G || type == kNetworkMobile3G || type == kNetworkMobile4G;
}

int64_t zeroExtended(uint32_t value) { return static_cast<int64_t>(value); }

}  // namespace

ApEventData ApEventData::fromApEvent(const ApEvent& event) {
  ApEventData data;
  data.cid = event.cid;
  data.uid = event.uid;
  if (!event.sender.isEmpty()) {
    data.hasServerAddress = true;
    data.serverAddress = event.sender;
  }
  if (!event.timedOutServers.empty()) {
    data.hasAddressList = true;
    data.addressList = event.timedOutServers;
  }
  for (const ApServerAddress& server : event.addresses) data.serverIpTexts.push_back(server.ip);
  data.successCount = static_cast<int32_t>(event.answerCount);
  data.responseTime = event.responseTimeMs;
  data.errorCode = static_cast<int32_t>(event.result);
  data.serverCode = static_cast<int32_t>(event.serverCode);
  data.flag = event.kindBits;
  data.serviceName = event.workerManagerName;
  data.responseDetail = event.workerManagerResponse;
  data.connectType = static_cast<int32_t>(event.connectType);
  return data;
}

void fillApEventFields(APEventReportEvent* record, const ApEventData& data) {
  record->sc = data.serverCode;
  if (data.errorCode != 0) {
    record->ec = data.errorCode;
    record->success = false;
  } else {
    record->success = true;
    record->firstSuccess = data.successCount == 1;
  }
  if (data.hasServerAddress) {
    record->serverIp = commons::sockaddrToIpText(data.serverAddress);
    for (const std::string& text : data.serverIpTexts) record->serverIpList.push_back(text);
  } else if (data.hasAddressList) {
    for (const commons::SocketAddress& address : data.addressList) {
      record->serverIpList.push_back(commons::sockaddrToIpText(address));
    }
  }
  record->flag = data.flag;
}

int reportApEvent(const std::string& sid, const ApEventData& data,
                  ReportEventListeners* listeners) {
  if (sid.empty()) return errorResult(kErrInvalidArgument);
  APEventReportEvent record;
  record.id = APEventReportEvent::kEventId;
  record.sid = sid;
  if (data.cid != 0) record.cid = zeroExtended(data.cid);
  if (data.uid != 0) record.uid = zeroExtended(data.uid);
  record.connectType = data.connectType;
  fillApEventFields(&record, data);
  if (listeners != nullptr) listeners->notify(record);
  return 0;
}

CallEventReporter::CallEventReporter(CallContext& context, CallReportSources sources)
    : context_(context), sources_(std::move(sources)) {
  subscribe();
}

CallEventReporter::~CallEventReporter() {
  reported_errors_.clear();
  disconnectAllSignals();
}

void CallEventReporter::subscribe() {
  CallContext& c = context_;
  c.customReportSignal.connect(this, [this](const CustomReportMessage& m) { onUserAnalytics(m); });
  c.joinChannelSignal.connect(this, [this](const JoinParams& p) { onSession(p); });
  c.apEventSignal.connect(this,
                          [this](const ApEvent& e) { onApEvent(ApEventData::fromApEvent(e)); });
  c.gatewayResponseSignal.connect(this, [this](const TarvResult& r) { onTarv(r); });
  c.kemLoginSignal.connect(this, [this](const KemLinkResult& r) { onKem(r); });
  c.leaveChannelSignal.connect(this, [this] { onQuit(); });
  c.networkChangedSignal.connect(this, [this](bool changed, int32_t from, int32_t to) {
    onNetworkInformation(changed, from, to);
  });
  c.switchLiveVideoStreamSignal.connect(
      this, [this](const VideoStreamSwitchEvent& e) { onSwitchVideoStream(e); });
  c.maxVideoPayloadSignal.connect(this, [this](int32_t size) { onMaxVideoPayloadSet(size); });
  c.firstLocalAudioSentSignal.connect(this,
                                      [this](uint8_t codec) { onFirstAudioPacketSent(codec); });
  c.firstRemoteAudioSignal.connect(this, [this](uint32_t uid, const FirstRemoteInfo& info) {
    onFirstAudioPacketReceived(uid, info);
  });
  c.localAudioStateSignal.connect(
      this, [this](const std::string& reason) { onAudioSendingStopped(reason); });
  // The audio stream manager says when no published track is enabled any
  // more (1) and when one is again (0), whichever way that came about (the
  // API switch disables the microphone track too, so it is heard here
  // once).
  c.localAudioDisabledSignal.connect(this, [this](int32_t disabled) {
    if (disabled != 0) {
      onAudioDisabled();
    } else {
      onAudioEnabled();
    }
  });
  c.firstLocalVideoSentSignal.connect(this,
                                      [this](uint8_t codec) { onFirstVideoPacketSent(codec); });
  c.firstRemoteVideoSignal.connect(this, [this](uint32_t uid, const FirstRemoteInfo& info) {
    onFirstVideoPacketReceived(uid, info);
  });
  c.firstVideoDecodedSignal.connect(
      this, [this](uint32_t uid, int32_t width, int32_t height, int32_t elapsed) {
        onFirstVideoFrameDecoded(uid, width, height, elapsed);
      });
  c.firstVideoDrawnSignal.connect(
      this, [this](uint32_t uid, int32_t width, int32_t height, int32_t elapsed) {
        onFirstVideoFrameDrawed(uid, width, height, elapsed);
      });
  c.localVideoStateSignal.connect(
      this, [this](const std::string& reason) { onVideoSendingStopped(reason); });
  c.localVideoEnabledSignal.connect(this, [this](bool enabled) {
    if (enabled) {
      onVideoEnabled();
    } else {
      onVideoDisabled();
    }
  });
  c.remoteVideoStreamSignal.connect(
      this, [this](uint32_t uid, int32_t type) { onVideoStreamSelected(uid, type); });
  c.videoStreamChangeRequestSignal.connect(
      this, [this](int32_t type) { onVideoStreamChangeRequest(type); });
  c.firstLocalDataStreamSignal.connect(this, [this](uint16_t id) { onFirstDataPacketSent(id); });
  c.firstRemoteDataStreamSignal.connect(this, [this](uint32_t uid, const FirstRemoteInfo& info) {
    onFirstDataPacketReceived(uid, info);
  });
  c.errorSignal.connect(
      this, [this](int32_t code, const std::string& description) { onError(code, description); });
  c.peerOnlineSignal.connect(this, [this](uint32_t uid, uint32_t) { onPeerOnlineStatus(uid); });
  c.peerOfflineSignal.connect(this, [this](uint32_t uid, const std::string& reason, int32_t) {
    onPeerOfflineStatus(uid, reason);
  });
  c.remoteAudioPublishedSignal.connect(
      this, [this](uint32_t uid, bool muted) { onAudioMutePeerStatus(uid, muted); });
  c.remoteVideoPublishedSignal.connect(
      this, [this](uint32_t uid, bool muted) { onVideoMutePeerStatus(uid, muted); });
  c.remoteFallbackSignal.connect(this, [this](uint32_t uid, int32_t src, int32_t dst) {
    onRemoteFallbackStatus(uid, src, dst);
  });
  c.muteAllRemoteAudioSignal.connect(this, [this](bool muted) { onAudioMuteAllStatus(muted); });
  c.muteAllRemoteVideoSignal.connect(this, [this](bool muted) { onVideoMuteAllStatus(muted); });
  c.defaultRemoteStreamTypeSignal.connect(this,
                                          [this](int32_t type) { onDefaultPeerStatus(type); });
  c.videoBandwidthAggressiveLevelSignal.connect(
      this, [this](int32_t level) { onVideoBandwidthAggressiveLevel(level); });
  c.tokenNoticeSignal.connect(
      this, [this](const PrivilegeWillExpireNotice& n) { onPPrivilegeWillExpire(n); });
  c.tokenRenewedSignal.connect(this, [this](const std::string& token) { onRenewToken(token); });
  c.renewTokenResponseSignal.connect(this, [this](int32_t code) { onRenewTokenRes(code); });
  c.sendVideoPacedSignal.connect(this, [this](bool enabled) { onSendVideoPaced(enabled); });
  c.abTestSignal.connect(
      this, [this](const AbTestEntry& entry, int64_t wall_ms) { onABTest(entry, wall_ms); });
  c.minPlayoutDelaySignal.connect(this, [this](int32_t ms) { onAppSetMinPlayoutDelay(ms); });
  c.videoStartBitrateSignal.connect(
      this, [this](int32_t bitrate) { onAppSetVideoStartBitRate(bitrate); });
  c.joinTimeoutSignal.connect(this, [this](int32_t ms) { onJoinChannelTimeout(ms); });
  c.peerFirstVideoDecodedSignal.connect(
      this, [this](const PeerFirstFrameRecord& r) { onPeerFirstVideoFrameDecoded(r); });
  c.peerFirstVideoTimeoutSignal.connect(
      this, [this](const PeerFirstFrameRecord& r) { onPeerFirstVideoFrameDecodedTimeout(r); });
  c.peerFirstAudioDecodedSignal.connect(
      this, [this](const PeerFirstFrameRecord& r) { onPeerFirstAudioFrameDecoded(r); });
  c.peerFirstAudioTimeoutSignal.connect(
      this, [this](const PeerFirstFrameRecord& r) { onPeerFirstAudioFrameDecodedTimeout(r); });
  c.crashReportSignal.connect(this, [this](const CrashEventRecord& r) { onCrashEvent(r); });
}

int64_t CallEventReporter::tickMs() const {
  if (sources_.tickMs) return sources_.tickMs();
  if (context_.services().tickMs) return context_.services().tickMs();
  return static_cast<int64_t>(commons::tickMs());
}

int64_t CallEventReporter::nowMs() const {
  if (sources_.nowMs) return sources_.nowMs();
  if (context_.services().nowMs) return context_.services().nowMs();
  return static_cast<int64_t>(commons::nowMs());
}

int64_t CallEventReporter::callElapsed() const {
  const int64_t elapsed = tickMs() - context_.callStartTime();
  return elapsed > 0 ? elapsed : 0;
}

void CallEventReporter::fillHeader(ReportEventInfo* record, int32_t id) const {
  record->sid = context_.sessionId();
  record->cname = context_.channelName();
  record->gatewayNumber = zeroExtended(context_.gatewayValue());
  record->cid = zeroExtended(context_.channelId());
  record->uid = zeroExtended(context_.getLocalUid());
  record->elapse = callElapsed();
  record->id = id;
  record->lts = nowMs();
  record->spaceId = context_.reportSpaceId();
}

ReportEventListeners* CallEventReporter::listeners() const {
  return sources_.listeners ? sources_.listeners() : nullptr;
}

void CallEventReporter::notify(const ReportEventInfo& record) const {
  if (ReportEventListeners* registry = listeners()) registry->notify(record);
}

template <typename Record, typename Fill>
void CallEventReporter::report(const Fill& fill) const {
  Record record;
  fillHeader(&record, Record::kEventId);
  fill(record);
  notify(record);
}

template <typename Record>
void CallEventReporter::report() const {
  report<Record>([](Record&) {});
}

void CallEventReporter::onUserAnalytics(const CustomReportMessage& message) {
  report<UserAnalyticsReportEvent>([&](auto& record) {
    record.reportId = message.reportId;
    record.category = message.category;
    record.event = message.event;
    record.label = message.label;
    record.value = message.value;
  });
}

void CallEventReporter::onSession(const JoinParams& params) {
  report<SessionReportEvent>([&](auto& record) {
    record.net1 = record.siglevel = record.rssi = record.os1 = record.pnq = record.lost = -1;
    record.channelMode = record.channelProfile = record.netSubType = -1;
    record.clientType = record.clientRole = record.jitter = -1;
    if (sources_.appId) record.vk = sources_.appId();
    int32_t build = 0;
    const std::string version = sources_.sdkVersion ? sources_.sdkVersion(&build) : std::string();
    record.ver = version + "_" + kBuildTag;
    record.net1 = context_.getNetworkType();
    ReportNetworkFacts network;
    if (sources_.network && sources_.network(&network)) {
      record.siglevel = network.signalLevel;
      if (isMobile(network.type)) record.rssi = network.rssi;
      record.netSubType = network.subtype;
    }
    record.os1 = 1;
    if (sources_.deviceId) record.did = sources_.deviceId();
    record.info = params.info;
    CallParameters& parameters = context_.parameters();
    record.channelMode = parameters.network.channelMode.value();
    record.clientRole = context_.getClientRole();
    record.channelProfile = parameters.misc.channelProfile.value();
    record.clientType = parameters.misc.clientType.value();
    record.sdkBuildNumber = build;
    record.cheBuildNumber = build;
    if (!context_.previousSession().empty()) record.lsid = context_.previousSession();
    if (!context_.previousFailedSession().empty()) record.fsid = context_.previousFailedSession();
    if (sources_.installId) record.installId = sources_.installId();
    if (sources_.configServiceVersion)
      record.configServiceVersion = sources_.configServiceVersion();
  });
}

void CallEventReporter::onApEvent(const ApEventData& data) {
  if (data.flag == kApWorkerFlag) {
    reportApWorkerEvent(data);
  } else {
    reportCallApEvent(data);
  }
}

void CallEventReporter::onTarv(const TarvResult& answer) {
  report<TarvReportEvent>([&](auto& record) {
    record.ec = record.sc = record.responseTime = record.connectType = -1;
    // Before the relay login the call has no channel id or uid of its own
    // yet: the gateway's answer names them.
    if (context_.channelId() == 0 && answer.cid != 0) record.cid = zeroExtended(answer.cid);
    if (context_.getLocalUid() == 0 && answer.uid != 0) record.uid = zeroExtended(answer.uid);
    record.elapse = callElapsed();
    record.sc = answer.serverCode;
    record.responseTime = answer.elapsedMs;
    if (answer.code != kTarvSuccess) {
      record.ec = answer.code;
      record.success = false;
    } else {
      record.success = true;
      record.firstSuccess = answer.responseNumber == 1;
    }
    if (!answer.responder.isEmpty()) {
      record.serverIp = commons::sockaddrToIpText(answer.responder);
    } else {
      for (const commons::SocketAddress& address : answer.timedOut) {
        record.serverIpList.push_back(commons::sockaddrToIpText(address));
      }
    }
    // The gateway client's answer names no ISP and no connect type: ispName,
    // minorIsp and connectType keep their initial values.
  });
}

void CallEventReporter::onKem(const KemLinkResult& answer) {
  if (answer.firstJoin) reportFirstJoinKemSuccess(answer);
  report<KemReportEvent>([&](auto& record) {
    record.ec = record.sc = record.channelCount = record.responseTime = -1;
    record.responseTime = answer.elapsed;
    if (answer.code != kKemJoined) {
      record.ec = answer.code;
      record.success = false;
    } else {
      record.success = true;
      record.firstSuccess = answer.joinCount == 1;
    }
    if (answer.result != 0) record.sc = answer.result;
    if (answer.link != nullptr) {
      record.serverIp = commons::sockaddrToIpText(answer.link->getServerAddress());
    }
    if (!answer.server.isEmpty()) {
      record.ackedLoginServerIp = commons::sockaddrToIpText(answer.server);
    }
    if (sources_.linkCount) record.channelCount = sources_.linkCount();
    if (!answer.text.empty()) record.wanIp = answer.text;
  });
}

void CallEventReporter::onQuit() {
  report<QuitReportEvent>([&](auto& record) {
    record.dnsParsedTime = -1;
    if (sources_.dnsParsedTime) record.dnsParsedTime = sources_.dnsParsedTime();
  });
  reportStats();
}

void CallEventReporter::onNetworkInformation(bool, int32_t, int32_t) {
  report<NetworkInformationReportEvent>([&](auto& record) {
    ReportNetworkFacts network;
    if (sources_.network && sources_.network(&network)) {
      record.networkType = network.type;
      record.networkSubType = network.subtype;
      record.siglevel = network.signalLevel;
      if (isMobile(network.type)) record.rssi = network.rssi;
    }
  });
}

void CallEventReporter::onSwitchVideoStream(const VideoStreamSwitchEvent& event) {
  report<SwitchVideoStreamReportEvent>([&](auto& record) {
    record.eventType = event.kind;
    record.peer = zeroExtended(event.uid);
    record.expectedStream = static_cast<int32_t>(event.streamType);
    record.requestId = event.word;
    record.beginTs = event.requestValue1;
    record.endTs = event.requestValue2;
  });
}

void CallEventReporter::onMaxVideoPayloadSet(int32_t max_payload) {
  report<MaxVideoPayloadSetReportEvent>([&](auto& record) { record.maxPayload = max_payload; });
}

void CallEventReporter::onFirstAudioPacketSent(uint8_t codec) {
  report<FirstAudioPacketSentReportEvent>([&](auto& record) { record.codec = codec; });
}

void CallEventReporter::onFirstAudioPacketReceived(uint32_t uid, const FirstRemoteInfo& info) {
  report<FirstAudioPacketReceivedReportEvent>([&](auto& record) {
    record.peer = zeroExtended(uid);
    record.codec = info.codec;
  });
}

void CallEventReporter::onAudioSendingStopped(const std::string& reason) {
  report<AudioSendingStoppedReportEvent>([&](auto& record) { record.reason = reason; });
}

void CallEventReporter::onAudioDisabled() { report<AudioDisabledReportEvent>(); }

void CallEventReporter::onAudioEnabled() { report<AudioEnabledReportEvent>(); }

void CallEventReporter::onFirstVideoPacketSent(uint8_t codec) {
  report<FirstVideoPacketSentReportEvent>([&](auto& record) { record.codec = codec; });
}

void CallEventReporter::onFirstVideoPacketReceived(uint32_t uid, const FirstRemoteInfo& info) {
  report<FirstVideoPacketReceivedReportEvent>([&](auto& record) {
    record.peer = zeroExtended(uid);
    record.codec = info.codec;
  });
}

void CallEventReporter::onFirstVideoFrameDecoded(uint32_t uid, int32_t width, int32_t height,
                                                 int32_t elapsed) {
  report<FirstVideoFrameDecodedReportEvent>([&](auto& record) {
    record.peer = zeroExtended(uid);
    record.width = width;
    record.height = height;
    record.elapse = elapsed;  // the sender's own measure, sign included
  });
}

void CallEventReporter::onFirstVideoFrameDrawed(uint32_t uid, int32_t width, int32_t height,
                                                int32_t elapsed) {
  report<FirstVideoFrameDrawedReportEvent>([&](auto& record) {
    record.peer = zeroExtended(uid);
    record.width = width;
    record.height = height;
    record.elapse = elapsed;
  });
}

void CallEventReporter::onVideoSendingStopped(const std::string& reason) {
  report<VideoSendingStoppedReportEvent>([&](auto& record) { record.reason = reason; });
}

void CallEventReporter::onVideoDisabled() { report<VideoDisabledReportEvent>(); }

void CallEventReporter::onVideoEnabled() { report<VideoEnabledReportEvent>(); }

void CallEventReporter::onVideoStreamSelected(uint32_t uid, int32_t stream_type) {
  report<VideoStreamSelectedReportEvent>([&](auto& record) {
    record.peer = zeroExtended(uid);
    record.streamType = stream_type;
  });
}

void CallEventReporter::onVideoStreamChangeRequest(int32_t stream_type) {
  report<VideoStreamChangeRequestReportEvent>(
      [&](auto& record) { record.streamType = stream_type; });
}

void CallEventReporter::onFirstDataPacketSent(uint16_t stream_id) {
  report<FirstDataPacketSentReportEvent>([&](auto& record) { record.transportType = stream_id; });
}

void CallEventReporter::onFirstDataPacketReceived(uint32_t uid, const FirstRemoteInfo& info) {
  report<FirstDataPacketReceivedReportEvent>([&](auto& record) {
    record.peer = zeroExtended(uid);
    record.transportType = info.streamId;
  });
}

void CallEventReporter::onError(int32_t code, const std::string& description) {
  // Each code once per call.
  if (!reported_errors_.insert(code).second) return;
  report<ErrorReportEvent>([&](auto& record) {
    record.errorNo = code;
    record.description = description;
  });
}

void CallEventReporter::onPeerOnlineStatus(uint32_t uid) {
  report<PeerOnlineStatusReportEvent>([&](auto& record) { record.peer = zeroExtended(uid); });
}

void CallEventReporter::onPeerOfflineStatus(uint32_t uid, const std::string& reason) {
  report<PeerOfflineStatusReportEvent>([&](auto& record) {
    record.peer = zeroExtended(uid);
    record.reason = reason;
  });
}

void CallEventReporter::onAudioMutePeerStatus(uint32_t uid, bool muted) {
  report<AudioMutePeerStatusReportEvent>([&](auto& record) {
    record.peer = zeroExtended(uid);
    record.muted = muted;
  });
}

void CallEventReporter::onVideoMutePeerStatus(uint32_t uid, bool muted) {
  report<VideoMutePeerStatusReportEvent>([&](auto& record) {
    record.peer = zeroExtended(uid);
    record.muted = muted;
  });
}

void CallEventReporter::onRemoteFallbackStatus(uint32_t uid, int32_t src, int32_t dst) {
  report<RemoteFallbackStatusReportEvent>([&](auto& record) {
    record.peer = zeroExtended(uid);
    record.src = src;
    record.dst = dst;
  });
}

void CallEventReporter::onAudioMuteAllStatus(bool muted) {
  report<AudioMuteAllStatusReportEvent>([&](auto& record) { record.muted = muted; });
}

void CallEventReporter::onVideoMuteAllStatus(bool muted) {
  report<VideoMuteAllStatusReportEvent>([&](auto& record) { record.muted = muted; });
}

void CallEventReporter::onDefaultPeerStatus(int32_t stream_type) {
  report<DefaultPeerStatusReportEvent>([&](auto& record) { record.streamType = stream_type; });
}

void CallEventReporter::onVideoBandwidthAggressiveLevel(int32_t level) {
  report<VideoBandwidthAggressiveLevelReportEvent>([&](auto& record) { record.level = level; });
}

void CallEventReporter::onPPrivilegeWillExpire(const PrivilegeWillExpireNotice& notice) {
  report<PPrivilegeWillExpireReportEvent>([&](auto& record) {
    // The entries only: the token stays out of every record.
    for (const PrivilegeExpireEntry& entry : notice.entries) {
      PPrivilegeWillExpireReportEvent::PrivilegeExpireInfo info;
      info.privilege = static_cast<int16_t>(entry.privilege);
      info.remainingTime = static_cast<int32_t>(entry.remainingTime);
      info.expireTs = static_cast<int64_t>(entry.expireTs);
      record.privilegeExpireInfos.push_back(info);
    }
  });
}

void CallEventReporter::onRenewToken(const std::string&) {
  // That a renewal went out is reported, never the token itself.
  report<RenewTokenReportEvent>();
}

void CallEventReporter::onRenewTokenRes(int32_t code) {
  report<RenewTokenResReportEvent>([&](auto& record) { record.res_code = code; });
}

void CallEventReporter::onSendVideoPaced(bool enabled) {
  report<SendVideoPacedReportEvent>([&](auto& record) { record.isEnabled = enabled; });
}

void CallEventReporter::onABTest(const AbTestEntry& entry, int64_t wall_ms) {
  report<ABTestReportEvent>([&](auto& record) {
    record.lts = wall_ms;
    record.feature = entry.feature;
    record.tag = entry.tag;
    record.params = entry.params;
  });
}

void CallEventReporter::onAppSetMinPlayoutDelay(int32_t delay_ms) {
  report<AppSetMinPlayoutDelayReportEvent>([&](auto& record) { record.playoutDelay = delay_ms; });
}

void CallEventReporter::onAppSetVideoStartBitRate(int32_t bitrate) {
  report<AppSetVideoStartBitRateReportEvent>(
      [&](auto& record) { record.startVideoBitRate = bitrate; });
}

void CallEventReporter::onJoinChannelTimeout(int32_t timeout_ms) {
  report<JoinChannelTimeoutReportEvent>([&](auto& record) { record.timeout = timeout_ms; });
}

namespace {

template <typename Record>
void fillDecoded(Record* record, const PeerFirstFrameRecord& frame) {
  record->peer = static_cast<int64_t>(frame.uid);
  record->peerPublishDuration = frame.publishDuration;
  record->joinChannelSuccessElapse = frame.joinSuccessElapse;
  record->firstDrawnElapse = frame.firstFrameElapse;
  record->availablePublish = frame.publishKnown;
}

template <typename Record>
void fillTimeout(Record* record, const PeerFirstFrameRecord& frame) {
  record->peer = static_cast<int64_t>(frame.uid);
  record->timeout = frame.timeout;
  record->peerPublishDuration = frame.publishDuration;
  record->joinChannelSuccessElapse = frame.joinSuccessElapse;
  record->availablePublish = frame.publishKnown;
}

}  // namespace

void CallEventReporter::onPeerFirstVideoFrameDecoded(const PeerFirstFrameRecord& frame) {
  report<PeerFirstVideoFrameDecodedReportEvent>([&](auto& record) { fillDecoded(&record, frame); });
}

void CallEventReporter::onPeerFirstVideoFrameDecodedTimeout(const PeerFirstFrameRecord& frame) {
  report<PeerFirstVideoFrameDecodedTimeoutReportEvent>(
      [&](auto& record) { fillTimeout(&record, frame); });
}

void CallEventReporter::onPeerFirstAudioFrameDecoded(const PeerFirstFrameRecord& frame) {
  report<PeerFirstAudioFrameDecodedReportEvent>([&](auto& record) { fillDecoded(&record, frame); });
}

void CallEventReporter::onPeerFirstAudioFrameDecodedTimeout(const PeerFirstFrameRecord& frame) {
  report<PeerFirstAudioFrameDecodedTimeoutReportEvent>(
      [&](auto& record) { fillTimeout(&record, frame); });
}

void CallEventReporter::onCrashEvent(const CrashEventRecord& crash) {
  report<CrashEventReportEvent>([&](auto& record) {
    record.lstLts = static_cast<int64_t>(crash.info.crashTs);
    record.lstCrashAddr = static_cast<int64_t>(crash.info.crashAddr);
    record.lstLdBegin = static_cast<int64_t>(crash.info.loadAddrBegin);
    record.lstLdEnd = static_cast<int64_t>(crash.info.loadAddrEnd);
    record.lstCrashUid = crash.info.crashId;
    record.isDumpFile = crash.info.isDumpFile;
    record.session.lstSessionId = crash.context.sessionId;
    record.session.lstChannelName = crash.context.channelName;
    record.session.lstNetwork = crash.context.networkType;
    record.session.lstClientRole = crash.context.clientRole;
    record.session.lstServiceId = crash.context.serviceId;
    record.session.lstSdkVer = crash.context.sdkVersion;
    record.session.deviceid = crash.context.deviceId;
    record.session.appid = crash.context.appId;
    record.lstBuildNo = crash.context.buildNo;
  });
}

void CallEventReporter::reportApWorkerEvent(const ApEventData& data) {
  report<APWorkerEventReportEvent>([&](auto& record) {
    record.sc = data.serverCode;
    record.responseTime = data.responseTime;
    if (data.errorCode != 0) {
      record.ec = data.errorCode;
      record.success = false;
    } else {
      record.success = true;
    }
    if (data.hasServerAddress) record.serverIp = commons::sockaddrToIpText(data.serverAddress);
    if (!data.serviceName.empty()) record.serviceName = data.serviceName;
    if (!data.responseDetail.empty()) record.response_detail = data.responseDetail;
  });
}

void CallEventReporter::reportCallApEvent(const ApEventData& data) {
  report<APEventReportEvent>([&](auto& record) {
    if (context_.channelId() == 0) record.cid = zeroExtended(data.cid);
    if (context_.getLocalUid() == 0) record.uid = zeroExtended(data.uid);
    record.elapse = callElapsed();
    fillApEventFields(&record, data);
    record.connectType = 0;
  });
}

void CallEventReporter::reportFirstJoinKemSuccess(const KemLinkResult& answer) {
  report<FirstJoinKemSuccessReportEvent>([&](auto& record) {
    if (answer.link != nullptr) {
      record.serverIp = commons::sockaddrToIpText(answer.link->getServerAddress());
    }
    record.responseTime = answer.elapsed;
    if (!answer.server.isEmpty()) {
      record.ackedLoginServerIp = commons::sockaddrToIpText(answer.server);
    }
    record.wanIp = answer.text;
    if (sources_.configServiceVersion)
      record.configServiceVersion = sources_.configServiceVersion();
    if (sources_.configElapsed) record.configElapsed = sources_.configElapsed();
    if (sources_.abTestSuccess) record.isABTestSuccess = sources_.abTestSuccess();
  });
}

void CallEventReporter::reportStats() {
  ReportService* service = sources_.reportService ? sources_.reportService() : nullptr;
  if (service == nullptr) return;
  ReportStatsReportEvent record;
  fillHeader(&record, ReportStatsReportEvent::kEventId);
  // The callback may run after this call and its reporter are gone: it
  // holds its own record and the registry source, nothing of the reporter.
  std::function<ReportEventListeners*()> registry = sources_.listeners;
  service->SetPendingCallback(
      [record, registry](ReportService* from) {
        ReportStatsReportEvent stats = record;
        auto take = [&](int32_t kind, int32_t* total_tx, int32_t* total_acked, int32_t* valid_tx,
                        int32_t* valid_acked) {
          uint32_t out[4] = {0, 0, 0, 0};
          if (from == nullptr || !from->GetPacketStats(kind, out)) return;
          *total_tx = static_cast<int32_t>(out[0]);
          *total_acked = static_cast<int32_t>(out[1]);
          *valid_tx = static_cast<int32_t>(out[2]);
          *valid_acked = static_cast<int32_t>(out[3]);
        };
        take(0, &stats.allTotalTxPackets, &stats.allTotalAckedPackets, &stats.allValidTxPackets,
             &stats.allValidAckedPackets);
        take(2, &stats.counterTotalTxPackets, &stats.counterTotalAckedPackets,
             &stats.counterValidTxPackets, &stats.counterValidAckedPackets);
        take(1, &stats.eventTotalTxPackets, &stats.eventTotalAckedPackets,
             &stats.eventValidTxPackets, &stats.eventValidAckedPackets);
        if (ReportEventListeners* listeners = registry ? registry() : nullptr) {
          listeners->notify(stats);
        }
      },
      kStatsDelayMs);
}

}  // namespace rtc
}  // namespace qovix
