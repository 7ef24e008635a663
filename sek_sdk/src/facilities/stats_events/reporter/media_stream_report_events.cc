#include "sek_sdk/src/facilities/stats_events/reporter/media_stream_report_events.h"

#include "sek_sdk/src/facilities/pravik/report/proto/report_kemsdk.pb-c.h"
#include "sek_sdk/src/facilities/stats_events/reporter/report_field_table.h"

namespace qovix {
namespace rtc {

std::string SwitchVideoStreamReportEvent::convert() const {
  using R = SwitchVideoStreamReportEvent;
  return convertByTable(*this, io__qovix__pb__kemsdk__switch_video_stream__descriptor,
                        {{"eventType", &R::eventType},
                         {"expectedStream", &R::expectedStream},
                         {"requestId", &R::requestId},
                         {"beginTs", &R::beginTs},
                         {"endTs", &R::endTs}});
}

std::string MaxVideoPayloadSetReportEvent::convert() const {
  using R = MaxVideoPayloadSetReportEvent;
  return convertByTable(*this, io__qovix__pb__kemsdk__max_video_payload_set__descriptor,
                        {{"maxPayload", &R::maxPayload}});
}

std::string FirstVideoFrameDecodedReportEvent::convert() const {
  using R = FirstVideoFrameDecodedReportEvent;
  return convertByTable(*this, io__qovix__pb__kemsdk__first_video_frame_decoded__descriptor,
                        {{"width", &R::width}, {"height", &R::height}, {"peer", &R::peer}});
}

std::string FirstVideoFrameDrawedReportEvent::convert() const {
  using R = FirstVideoFrameDrawedReportEvent;
  return convertByTable(*this, io__qovix__pb__kemsdk__first_video_frame_drawed__descriptor,
                        {{"width", &R::width}, {"height", &R::height}, {"peer", &R::peer}});
}

std::string VideoStreamSelectedReportEvent::convert() const {
  using R = VideoStreamSelectedReportEvent;
  return convertByTable(*this, io__qovix__pb__kemsdk__video_stream_selected__descriptor,
                        {{"streamType", &R::streamType}});
}

std::string VideoStreamChangeRequestReportEvent::convert() const {
  using R = VideoStreamChangeRequestReportEvent;
  return convertByTable(*this, io__qovix__pb__kemsdk__video_stream_change_request__descriptor,
                        {{"streamType", &R::streamType}});
}

std::string FirstDataPacketSentReportEvent::convert() const {
  using R = FirstDataPacketSentReportEvent;
  return convertByTable(*this, io__qovix__pb__kemsdk__first_data_packet_sent__descriptor,
                        {{"transportType", &R::transportType}});
}

std::string FirstDataPacketReceivedReportEvent::convert() const {
  using R = FirstDataPacketReceivedReportEvent;
  return convertByTable(*this, io__qovix__pb__kemsdk__first_data_packet_received__descriptor,
                        {{"transportType", &R::transportType}});
}

std::string DefaultPeerStatusReportEvent::convert() const {
  using R = DefaultPeerStatusReportEvent;
  return convertByTable(*this, io__qovix__pb__kemsdk__default_peer_status__descriptor,
                        {{"streamType", &R::streamType}});
}

std::string RemoteFallbackStatusReportEvent::convert() const {
  using R = RemoteFallbackStatusReportEvent;
  return convertByTable(*this, io__qovix__pb__kemsdk__remote_fallback_status__descriptor,
                        {{"src", &R::src}, {"dst", &R::dst}});
}

}  // namespace rtc
}  // namespace qovix
