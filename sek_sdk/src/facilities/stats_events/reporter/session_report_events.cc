#include "sek_sdk/src/facilities/stats_events/reporter/session_report_events.h"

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

std::string UserAnalyticsReportEvent::convert() const {
  ReportEventType holder(io__qovix__pb__kemsdk__user_analytics__descriptor);
  auto* m = holder.message<Io__Qovix__Pb__Kemsdk__UserAnalytics>();
  setText(holder, "sid", sid);
  m->lts = lts;
  setText(holder, "reportId", reportId);
  setText(holder, "category", category);
  setText(holder, "event", event);
  setText(holder, "label", label);
  m->value = value;
  return packEnvelope(id, holder);
}

std::string SessionReportEvent::convert() const {
  ReportEventType event(io__qovix__pb__kemsdk__session__descriptor);
  auto* m = event.message<Io__Qovix__Pb__Kemsdk__Session>();
  fillCommonHeader(*this, event, m);
  setText(event, "vk", vk);
  setText(event, "verExtraInfo", verExtraInfo);
  setText(event, "ver", ver);
  m->sdkbuildnumber = sdkBuildNumber;
  m->chebuildnumber = cheBuildNumber;
  m->net1 = net1;
  m->netsubtype = netSubType;
  m->rssi = rssi;
  m->siglevel = siglevel;
  m->os1 = os1;
  setText(event, "did", reportIdHash(did));
  m->pnq = pnq;
  m->lost = lost;
  m->jitter = jitter;
  setText(event, "info", info);
  m->channelmode = channelMode;
  m->clienttype = clientType;
  m->clientrole = clientRole;
  m->channelprofile = channelProfile;
  setText(event, "lsid", lsid);
  setText(event, "fsid", fsid);
  setText(event, "installId", reportIdHash(installId));
  setText(event, "configServiceVersion", configServiceVersion);
  return packEnvelope(id, event);
}

std::string QuitReportEvent::convert() const {
  ReportEventType event(io__qovix__pb__kemsdk__quit__descriptor);
  auto* m = event.message<Io__Qovix__Pb__Kemsdk__Quit>();
  fillCommonHeader(*this, event, m);
  m->dnsparsedtime = dnsParsedTime;
  return packEnvelope(id, event);
}

std::string TarvReportEvent::convert() const {
  ReportEventType event(io__qovix__pb__kemsdk__tarv__descriptor);
  auto* m = event.message<Io__Qovix__Pb__Kemsdk__Tarv>();
  fillCommonHeader(*this, event, m);
  m->sc = sc;
  m->responsetime = responseTime;
  m->ec = ec;
  m->success = success;
  m->firstsuccess = firstSuccess;
  setText(event, "serverIp", serverIp);
  if (std::vector<std::string>* list = event.repeatedField("serverIpList")) {
    list->insert(list->end(), serverIpList.begin(), serverIpList.end());
  }
  setText(event, "ispName", ispName);
  m->minorisp = minorIsp;
  // The gateway's connection type is filled by its hook; it goes out too.
  m->connecttype = connectType;
  return packEnvelope(id, event);
}

std::string KemReportEvent::convert() const {
  ReportEventType event(io__qovix__pb__kemsdk__kem__descriptor);
  auto* m = event.message<Io__Qovix__Pb__Kemsdk__Kem>();
  fillCommonHeader(*this, event, m);
  m->ec = ec;
  m->success = success;
  m->sc = sc;
  setText(event, "serverIp", serverIp);
  setText(event, "ackedLoginServerIp", ackedLoginServerIp);
  m->channelcount = channelCount;
  setText(event, "wanIp", wanIp);
  // Filled by the hook as for the gateway contact, and reported the same way.
  m->responsetime = responseTime;
  m->firstsuccess = firstSuccess;
  return packEnvelope(id, event);
}

}  // namespace rtc
}  // namespace qovix
