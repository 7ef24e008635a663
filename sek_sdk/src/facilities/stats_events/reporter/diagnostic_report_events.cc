#include "sek_sdk/src/facilities/stats_events/reporter/diagnostic_report_events.h"

#include "sek_sdk/src/facilities/pravik/report/proto/report_kemsdk.pb-c.h"
#include "sek_sdk/src/facilities/stats_events/reporter/report_field_table.h"
#include "sek_sdk/src/facilities/stats_events/reporter/report_redaction.h"

namespace qovix {
namespace rtc {

std::string ErrorReportEvent::convert() const {
  using R = ErrorReportEvent;
  return convertByTable(*this, io__qovix__pb__kemsdk__error__descriptor,
                        {{"errorNo", &R::errorNo}, {"description", &R::description}});
}

std::string CrashEventReportEvent::convert() const {
  using R = CrashEventReportEvent;
  ReportEventType event(io__qovix__pb__kemsdk__crash_event__descriptor);
  reportFieldTable<R>(event.descriptor(), {{"lstLts", &R::lstLts},
                                           {"lstCrashAddr", &R::lstCrashAddr},
                                           {"lstLdBegin", &R::lstLdBegin},
                                           {"lstLdEnd", &R::lstLdEnd},
                                           {"isDumpFile", &R::isDumpFile},
                                           {"lstCrashUid", &R::lstCrashUid},
                                           {"lstBuildNo", &R::lstBuildNo}})
      .fill(*this, event);
  auto* m = event.message<Io__Qovix__Pb__Kemsdk__CrashEvent>();
  m->crashver = kCrashVersion;
  m->dmptype = kDumpType;
  m->os = kOsCode;
  m->cpuarch = kCpuArchCode;
  // The crashed session's facts; its device id goes as its keyed hash.
  m->lstnetwork = session.lstNetwork;
  m->lstclientrole = session.lstClientRole;
  setReportText(event, "lstServiceId", session.lstServiceId);
  setReportText(event, "lstSessionId", session.lstSessionId);
  setReportText(event, "lstChannelName", session.lstChannelName);
  setReportText(event, "lstSdkVer", session.lstSdkVer);
  setReportText(event, "deviceid", reportIdHash(session.deviceid));
  setReportText(event, "appid", session.appid);
  return packEnvelope(id, event);
}

std::string NetworkInformationReportEvent::convert() const {
  using R = NetworkInformationReportEvent;
  return convertByTable(*this, io__qovix__pb__kemsdk__network_information__descriptor,
                        {{"networkType", &R::networkType},
                         {"networkSubType", &R::networkSubType},
                         {"rssi", &R::rssi},
                         {"siglevel", &R::siglevel}});
}

std::string ReportStatsReportEvent::convert() const {
  using R = ReportStatsReportEvent;
  return convertByTable(*this, io__qovix__pb__kemsdk__report_stats__descriptor,
                        {{"allTotalTxPackets", &R::allTotalTxPackets},
                         {"allTotalAckedPackets", &R::allTotalAckedPackets},
                         {"allValidTxPackets", &R::allValidTxPackets},
                         {"allValidAckedPackets", &R::allValidAckedPackets},
                         {"counterTotalTxPackets", &R::counterTotalTxPackets},
                         {"counterTotalAckedPackets", &R::counterTotalAckedPackets},
                         {"counterValidTxPackets", &R::counterValidTxPackets},
                         {"counterValidAckedPackets", &R::counterValidAckedPackets},
                         {"eventTotalTxPackets", &R::eventTotalTxPackets},
                         {"eventTotalAckedPackets", &R::eventTotalAckedPackets},
                         {"eventValidTxPackets", &R::eventValidTxPackets},
                         {"eventValidAckedPackets", &R::eventValidAckedPackets}});
}

std::string ABTestReportEvent::convert() const {
  using R = ABTestReportEvent;
  return convertByTable(*this, io__qovix__pb__kemsdk__abtest__descriptor,
                        {{"feature", &R::feature}, {"tag", &R::tag}, {"params", &R::params}});
}

}  // namespace rtc
}  // namespace qovix
