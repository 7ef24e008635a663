#include "sek_sdk/src/facilities/stats_events/reporter/join_report_events.h"

#include "sek_sdk/src/facilities/pravik/report/proto/report_kemsdk.pb-c.h"
#include "sek_sdk/src/facilities/stats_events/reporter/report_field_table.h"
#include "sek_sdk/src/facilities/stats_events/reporter/report_redaction.h"

namespace qovix {
namespace rtc {

namespace {

template <typename R>
std::string frameDecoded(const R& record, const ProtobufCMessageDescriptor& type) {
  return convertByTable(record, type,
                        {{"peeruid", &R::peer},
                         {"availablePublish", &R::availablePublish},
                         {"peerPublishDuration", &R::peerPublishDuration},
                         {"joinChannelSuccessElapse", &R::joinChannelSuccessElapse},
                         {"firstDrawnElapse", &R::firstDrawnElapse}});
}

// The 64-bit timeout goes into the message's 32-bit field: its low half.
template <typename R>
std::string frameTimeout(const R& record, const ProtobufCMessageDescriptor& type) {
  return convertByTable(record, type,
                        {{"peeruid", &R::peer},
                         {"availablePublish", &R::availablePublish},
                         {"peerPublishDuration", &R::peerPublishDuration},
                         {"joinChannelSuccessElapse", &R::joinChannelSuccessElapse},
                         {"timeout", &R::timeout}});
}

}  // namespace

std::string JoinChannelTimeoutReportEvent::convert() const {
  using R = JoinChannelTimeoutReportEvent;
  return convertByTable(*this, io__qovix__pb__kemsdk__join_channel_timeout__descriptor,
                        {{"timeout", &R::timeout}});
}

std::string PeerFirstVideoFrameDecodedReportEvent::convert() const {
  return frameDecoded(*this, io__qovix__pb__kemsdk__peer_first_video_frame_decoded__descriptor);
}

std::string PeerFirstAudioFrameDecodedReportEvent::convert() const {
  return frameDecoded(*this, io__qovix__pb__kemsdk__peer_first_audio_frame_decoded__descriptor);
}

std::string PeerFirstVideoFrameDecodedTimeoutReportEvent::convert() const {
  return frameTimeout(*this,
                      io__qovix__pb__kemsdk__peer_first_video_frame_decoded_timeout__descriptor);
}

std::string PeerFirstAudioFrameDecodedTimeoutReportEvent::convert() const {
  return frameTimeout(*this,
                      io__qovix__pb__kemsdk__peer_first_audio_frame_decoded_timeout__descriptor);
}

std::string APEventReportEvent::convert() const {
  using R = APEventReportEvent;
  return convertByTable(*this, io__qovix__pb__kemsdk__apevent__descriptor,
                        {{"sc", &R::sc},
                         {"ec", &R::ec},
                         {"success", &R::success},
                         {"firstSuccess", &R::firstSuccess},
                         {"serverIpList", &R::serverIpList},
                         {"serverIp", &R::serverIp},
                         {"flag", &R::flag},
                         {"connectType", &R::connectType}});
}

std::string APWorkerEventReportEvent::convert() const {
  using R = APWorkerEventReportEvent;
  ReportEventType event(io__qovix__pb__kemsdk__apworker_event__descriptor);
  reportFieldTable<R>(event.descriptor(), {{"sc", &R::sc},
                                           {"responseTime", &R::responseTime},
                                           {"ec", &R::ec},
                                           {"success", &R::success},
                                           {"serverIp", &R::serverIp},
                                           {"serviceName", &R::serviceName},
                                           {"response_detail", &R::response_detail}})
      .fill(*this, event);
  event.message<Io__Qovix__Pb__Kemsdk__APWorkerEvent>()->firstsuccess = 1;
  return packEnvelope(id, event);
}

std::string WorkerEventReportEvent::convert() const {
  using R = WorkerEventReportEvent;
  ReportEventType event(io__qovix__pb__kemsdk__worker_event__descriptor);
  reportFieldTable<R>(event.descriptor(), {{"command", &R::command},
                                           {"actionType", &R::actionType},
                                           {"workerType", &R::workerType},
                                           {"server_code", &R::server_code},
                                           {"code", &R::code}})
      .fill(*this, event);
  // Query strings and user info carry credentials, and payloads carry
  // whatever the application streams: neither goes into a report.
  setReportText(event, "url", reportUrl(url));
  setReportText(event, "payload", payload.empty() ? std::string() : std::to_string(payload.size()));
  return packEnvelope(id, event);
}

std::string FirstJoinKemSuccessReportEvent::convert() const {
  using R = FirstJoinKemSuccessReportEvent;
  return convertByTable(*this, io__qovix__pb__kemsdk__first_join_kem_success__descriptor,
                        {{"serverIp", &R::serverIp},
                         {"responseTime", &R::responseTime},
                         {"ackedLoginServerIp", &R::ackedLoginServerIp},
                         {"wanIp", &R::wanIp},
                         {"configServiceVersion", &R::configServiceVersion},
                         {"configElapsed", &R::configElapsed},
                         {"isABTestSuccess", &R::isABTestSuccess}});
}

}  // namespace rtc
}  // namespace qovix
