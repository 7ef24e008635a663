#include "sek_sdk/src/facilities/stats_events/reporter/media_flow_report_events.h"

#include "sek_sdk/src/facilities/pravik/report/proto/report_kemsdk.pb-c.h"
#include "sek_sdk/src/facilities/stats_events/reporter/report_field_table.h"

namespace qovix {
namespace rtc {

std::string FirstAudioPacketSentReportEvent::convert() const {
  using R = FirstAudioPacketSentReportEvent;
  return convertByTable(*this, io__qovix__pb__kemsdk__first_audio_packet_sent__descriptor,
                        {{"codec", &R::codec}});
}

std::string FirstAudioPacketReceivedReportEvent::convert() const {
  using R = FirstAudioPacketReceivedReportEvent;
  return convertByTable(*this, io__qovix__pb__kemsdk__first_audio_packet_received__descriptor,
                        {{"peer", &R::peer}, {"codec", &R::codec}});
}

std::string AudioSendingStoppedReportEvent::convert() const {
  using R = AudioSendingStoppedReportEvent;
  return convertByTable(*this, io__qovix__pb__kemsdk__audio_sending_stopped__descriptor,
                        {{"reason", &R::reason}});
}

std::string AudioDisabledReportEvent::convert() const {
  return convertByTable(*this, io__qovix__pb__kemsdk__audio_disabled__descriptor, {});
}

std::string AudioEnabledReportEvent::convert() const {
  return convertByTable(*this, io__qovix__pb__kemsdk__audio_enabled__descriptor, {});
}

std::string FirstVideoPacketSentReportEvent::convert() const {
  using R = FirstVideoPacketSentReportEvent;
  return convertByTable(*this, io__qovix__pb__kemsdk__first_video_packet_sent__descriptor,
                        {{"codec", &R::codec}});
}

std::string FirstVideoPacketReceivedReportEvent::convert() const {
  using R = FirstVideoPacketReceivedReportEvent;
  return convertByTable(*this, io__qovix__pb__kemsdk__first_video_packet_received__descriptor,
                        {{"peer", &R::peer}, {"codec", &R::codec}});
}

std::string VideoSendingStoppedReportEvent::convert() const {
  using R = VideoSendingStoppedReportEvent;
  return convertByTable(*this, io__qovix__pb__kemsdk__video_sending_stopped__descriptor,
                        {{"reason", &R::reason}});
}

std::string VideoDisabledReportEvent::convert() const {
  return convertByTable(*this, io__qovix__pb__kemsdk__video_disabled__descriptor, {});
}

std::string VideoEnabledReportEvent::convert() const {
  return convertByTable(*this, io__qovix__pb__kemsdk__video_enabled__descriptor, {});
}

}  // namespace rtc
}  // namespace qovix
