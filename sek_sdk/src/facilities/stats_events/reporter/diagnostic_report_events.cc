#include "sek_sdk/src/facilities/stats_events/reporter/diagnostic_report_events.h"

#include "sek_sdk/src/facilities/pravik/report/proto/report_kemsdk.pb-c.h"
#include "sek_sdk/src/facilities/stats_events/reporter/report_redaction.h"

namespace qovix {
namespace rtc {

namespace {

// An empty text leaves the field at its default, so it needs no binding.
void setText(ReportEventType& event, const char* name, const std::string& value) {
  if (value.empty()) return;
  if (std::string* text = event.field(name)) *text = value;
}

}  // namespace

std::string ErrorReportEvent::convert() const {
  ReportEventType event(io__qovix__pb__kemsdk__error__descriptor);
  auto* m = event.message<Io__Qovix__Pb__Kemsdk__Error>();
  fillCommonHeader(*this, event, m);
  m->errorno = errorNo;
  setText(event, "description", description);
  return packEnvelope(id, event);
}

std::string CrashEventReportEvent::convert() const {
  ReportEventType event(io__qovix__pb__kemsdk__crash_event__descriptor);
  auto* m = event.message<Io__Qovix__Pb__Kemsdk__CrashEvent>();
  fillCommonHeader(*this, event, m);
  m->crashver = kCrashVersion;
  m->dmptype = kDumpType;
  m->lstlts = lstLts;
  m->lstcrashaddr = lstCrashAddr;
  m->lstldbegin = lstLdBegin;
  m->lstldend = lstLdEnd;
  m->isdumpfile = isDumpFile;
  setText(event, "lstcrashuid", lstCrashUid);
  m->lstnetwork = session.lstNetwork;
  m->lstclientrole = session.lstClientRole;
  m->lstbuildno = lstBuildNo;
  setText(event, "lstserviceid", session.lstServiceId);
  setText(event, "lstsessionid", session.lstSessionId);
  setText(event, "lstchannelname", session.lstChannelName);
  setText(event, "lstsdkver", session.lstSdkVer);
  setText(event, "deviceid", reportIdHash(session.deviceid));
  setText(event, "appid", session.appid);
  m->os = kOsCode;
  m->cpuarch = kCpuArchCode;
  return packEnvelope(id, event);
}

std::string NetworkInformationReportEvent::convert() const {
  ReportEventType event(io__qovix__pb__kemsdk__network_information__descriptor);
  auto* m = event.message<Io__Qovix__Pb__Kemsdk__NetworkInformation>();
  fillCommonHeader(*this, event, m);
  m->networktype = networkType;
  m->networksubtype = networkSubType;
  m->rssi = rssi;
  m->siglevel = siglevel;
  return packEnvelope(id, event);
}

std::string ReportStatsReportEvent::convert() const {
  ReportEventType event(io__qovix__pb__kemsdk__report_stats__descriptor);
  auto* m = event.message<Io__Qovix__Pb__Kemsdk__ReportStats>();
  fillCommonHeader(*this, event, m);
  m->alltotaltxpackets = allTotalTxPackets;
  m->alltotalackedpackets = allTotalAckedPackets;
  m->allvalidtxpackets = allValidTxPackets;
  m->allvalidackedpackets = allValidAckedPackets;
  m->countertotaltxpackets = counterTotalTxPackets;
  m->countertotalackedpackets = counterTotalAckedPackets;
  m->countervalidtxpackets = counterValidTxPackets;
  m->countervalidackedpackets = counterValidAckedPackets;
  m->eventtotaltxpackets = eventTotalTxPackets;
  m->eventtotalackedpackets = eventTotalAckedPackets;
  m->eventvalidtxpackets = eventValidTxPackets;
  m->eventvalidackedpackets = eventValidAckedPackets;
  return packEnvelope(id, event);
}

std::string ABTestReportEvent::convert() const {
  ReportEventType event(io__qovix__pb__kemsdk__abtest__descriptor);
  auto* m = event.message<Io__Qovix__Pb__Kemsdk__ABTest>();
  fillCommonHeader(*this, event, m);
  setText(event, "feature", feature);
  setText(event, "tag", tag);
  setText(event, "params", params);
  return packEnvelope(id, event);
}

}  // namespace rtc
}  // namespace qovix
