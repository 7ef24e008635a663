#include "sek_sdk/src/facilities/stats_events/reporter/media_stream_report_events.h"

#include "sek_sdk/src/facilities/pravik/report/proto/report_kemsdk.pb-c.h"

namespace qovix {
namespace rtc {

namespace {

// The header rows, then the event's own fields through `fill`.
template <typename M, typename F>
std::string convertWith(const ReportEventInfo& record, const ProtobufCMessageDescriptor& type,
                        F fill) {
  ReportEventType event(type);
  auto* m = event.message<M>();
  fillCommonHeader(record, event, m);
  fill(m);
  return packEnvelope(record.id, event);
}

}  // namespace

std::string SwitchVideoStreamReportEvent::convert() const {
  return convertWith<Io__Qovix__Pb__Kemsdk__SwitchVideoStream>(
      *this, io__qovix__pb__kemsdk__switch_video_stream__descriptor,
      [this](Io__Qovix__Pb__Kemsdk__SwitchVideoStream* m) {
        m->eventtype = eventType;
        m->expectedstream = expectedStream;
        m->requestid = requestId;
        m->begints = beginTs;
        m->endts = endTs;
      });
}

std::string MaxVideoPayloadSetReportEvent::convert() const {
  return convertWith<Io__Qovix__Pb__Kemsdk__MaxVideoPayloadSet>(
      *this, io__qovix__pb__kemsdk__max_video_payload_set__descriptor,
      [this](Io__Qovix__Pb__Kemsdk__MaxVideoPayloadSet* m) { m->maxpayload = maxPayload; });
}

std::string FirstVideoFrameDecodedReportEvent::convert() const {
  return convertWith<Io__Qovix__Pb__Kemsdk__FirstVideoFrameDecoded>(
      *this, io__qovix__pb__kemsdk__first_video_frame_decoded__descriptor,
      [this](Io__Qovix__Pb__Kemsdk__FirstVideoFrameDecoded* m) {
        m->width = width;
        m->height = height;
        m->peer = peer;
      });
}

std::string FirstVideoFrameDrawedReportEvent::convert() const {
  return convertWith<Io__Qovix__Pb__Kemsdk__FirstVideoFrameDrawed>(
      *this, io__qovix__pb__kemsdk__first_video_frame_drawed__descriptor,
      [this](Io__Qovix__Pb__Kemsdk__FirstVideoFrameDrawed* m) {
        m->width = width;
        m->height = height;
        m->peer = peer;
      });
}

std::string VideoStreamSelectedReportEvent::convert() const {
  return convertWith<Io__Qovix__Pb__Kemsdk__VideoStreamSelected>(
      *this, io__qovix__pb__kemsdk__video_stream_selected__descriptor,
      [this](Io__Qovix__Pb__Kemsdk__VideoStreamSelected* m) { m->streamtype = streamType; });
}

std::string VideoStreamChangeRequestReportEvent::convert() const {
  return convertWith<Io__Qovix__Pb__Kemsdk__VideoStreamChangeRequest>(
      *this, io__qovix__pb__kemsdk__video_stream_change_request__descriptor,
      [this](Io__Qovix__Pb__Kemsdk__VideoStreamChangeRequest* m) { m->streamtype = streamType; });
}

std::string FirstDataPacketSentReportEvent::convert() const {
  return convertWith<Io__Qovix__Pb__Kemsdk__FirstDataPacketSent>(
      *this, io__qovix__pb__kemsdk__first_data_packet_sent__descriptor,
      [this](Io__Qovix__Pb__Kemsdk__FirstDataPacketSent* m) { m->transporttype = transportType; });
}

std::string FirstDataPacketReceivedReportEvent::convert() const {
  return convertWith<Io__Qovix__Pb__Kemsdk__FirstDataPacketReceived>(
      *this, io__qovix__pb__kemsdk__first_data_packet_received__descriptor,
      [this](Io__Qovix__Pb__Kemsdk__FirstDataPacketReceived* m) {
        m->transporttype = transportType;
      });
}

std::string DefaultPeerStatusReportEvent::convert() const {
  return convertWith<Io__Qovix__Pb__Kemsdk__DefaultPeerStatus>(
      *this, io__qovix__pb__kemsdk__default_peer_status__descriptor,
      [this](Io__Qovix__Pb__Kemsdk__DefaultPeerStatus* m) { m->streamtype = streamType; });
}

std::string RemoteFallbackStatusReportEvent::convert() const {
  return convertWith<Io__Qovix__Pb__Kemsdk__RemoteFallbackStatus>(
      *this, io__qovix__pb__kemsdk__remote_fallback_status__descriptor,
      [this](Io__Qovix__Pb__Kemsdk__RemoteFallbackStatus* m) {
        m->src = src;
        m->dst = dst;
      });
}

}  // namespace rtc
}  // namespace qovix
