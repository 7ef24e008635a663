#include "sek_sdk/src/facilities/stats_events/reporter/session_report_events.h"

#include "sek_sdk/src/facilities/pravik/report/proto/report_kemsdk.pb-c.h"
#include "sek_sdk/src/facilities/stats_events/reporter/report_field_table.h"
#include "sek_sdk/src/facilities/stats_events/reporter/report_redaction.h"

namespace qovix {
namespace rtc {

std::string UserAnalyticsReportEvent::convert() const {
  using R = UserAnalyticsReportEvent;
  return convertByTable(*this, io__qovix__pb__kemsdk__user_analytics__descriptor,
                        {{"sid", &R::sid},
                         {"lts", &R::lts},
                         {"reportId", &R::reportId},
                         {"category", &R::category},
                         {"event", &R::event},
                         {"label", &R::label},
                         {"value", &R::value}},
                        ReportHeader::kNone);
}

std::string SessionReportEvent::convert() const {
  using R = SessionReportEvent;
  const ReportFieldTable<R>& fields =
      reportFieldTable<R>(io__qovix__pb__kemsdk__session__descriptor,
                          {{"vk", &R::vk},
                           {"verExtraInfo", &R::verExtraInfo},
                           {"ver", &R::ver},
                           {"sdkBuildNumber", &R::sdkBuildNumber},
                           {"cheBuildNumber", &R::cheBuildNumber},
                           {"net1", &R::net1},
                           {"netSubType", &R::netSubType},
                           {"rssi", &R::rssi},
                           {"siglevel", &R::siglevel},
                           {"os1", &R::os1},
                           {"pnq", &R::pnq},
                           {"lost", &R::lost},
                           {"jitter", &R::jitter},
                           {"info", &R::info},
                           {"channelMode", &R::channelMode},
                           {"clientType", &R::clientType},
                           {"clientRole", &R::clientRole},
                           {"channelProfile", &R::channelProfile},
                           {"lsid", &R::lsid},
                           {"fsid", &R::fsid},
                           {"configServiceVersion", &R::configServiceVersion}});
  ReportEventType event(fields.message());
  fields.fill(*this, event);
  // The device and install ids go as their keyed hash.
  setReportText(event, "did", reportIdHash(did));
  setReportText(event, "installId", reportIdHash(installId));
  return packEnvelope(id, event);
}

std::string QuitReportEvent::convert() const {
  using R = QuitReportEvent;
  return convertByTable(*this, io__qovix__pb__kemsdk__quit__descriptor,
                        {{"dnsParsedTime", &R::dnsParsedTime}});
}

std::string TarvReportEvent::convert() const {
  using R = TarvReportEvent;
  // The gateway's connection type is filled by its hook; it goes out too.
  return convertByTable(*this, io__qovix__pb__kemsdk__tarv__descriptor,
                        {{"sc", &R::sc},
                         {"responseTime", &R::responseTime},
                         {"ec", &R::ec},
                         {"success", &R::success},
                         {"firstSuccess", &R::firstSuccess},
                         {"serverIp", &R::serverIp},
                         {"serverIpList", &R::serverIpList},
                         {"ispName", &R::ispName},
                         {"minorIsp", &R::minorIsp},
                         {"connectType", &R::connectType}});
}

std::string KemReportEvent::convert() const {
  using R = KemReportEvent;
  // The response time is filled by the hook as for the gateway contact, and
  // reported the same way.
  return convertByTable(*this, io__qovix__pb__kemsdk__kem__descriptor,
                        {{"ec", &R::ec},
                         {"success", &R::success},
                         {"sc", &R::sc},
                         {"serverIp", &R::serverIp},
                         {"ackedLoginServerIp", &R::ackedLoginServerIp},
                         {"channelCount", &R::channelCount},
                         {"wanIp", &R::wanIp},
                         {"responseTime", &R::responseTime},
                         {"firstSuccess", &R::firstSuccess}});
}

}  // namespace rtc
}  // namespace qovix
