// Conversion of report event records into packed envelopes through the
// report event holder (fields by name, bindings, copies) against a direct
// protobuf-c fill of the generated structures on the stack, pointing at the
// record's own texts, and a pack of the same message. Three events: Session
// (the largest message, 46 fields), APEvent with three server addresses and
// PPrivilegeWillExpire with two nested entries. Both sides must give the same
// bytes. Prints our rate over the direct one per event (goal >= 0.5) and the
// heap allocations per event of both.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/allocation_counter.h"
#include "bench/ratio_reporter.h"
#include "benchmark/benchmark.h"
#include "sek_sdk/src/facilities/pravik/report/proto/report_kemsdk.pb-c.h"
#include "sek_sdk/src/facilities/pravik/report/proto/report_message.pb-c.h"
#include "sek_sdk/src/facilities/stats_events/reporter/report_event_info.h"

namespace {

using qovix::rtc::appendReportMessage;
using qovix::rtc::fillCommonHeader;
using qovix::rtc::packEnvelope;
using qovix::rtc::ReportEventInfo;
using qovix::rtc::ReportEventType;

char* text(const std::string& s) { return const_cast<char*>(s.c_str()); }

template <typename M>
void directHeader(const ReportEventInfo& r, M* m) {
  m->sid = text(r.sid);
  m->ip = text(r.ip);
  m->lts = r.lts;
  m->elapse = r.elapse;
  m->cname = text(r.cname);
  m->cid = r.cid;
  m->uid = r.uid;
}

// The envelope of an already packed message, on the stack.
std::string directEnvelope(int32_t id, const ProtobufCMessage* message) {
  std::string inner(protobuf_c_message_get_packed_size(message), '\0');
  if (!inner.empty()) protobuf_c_message_pack(message, reinterpret_cast<uint8_t*>(&inner[0]));
  Io__Qovix__Pb__Message__Message envelope = IO__QOVIX__PB__MESSAGE__MESSAGE__INIT;
  envelope.id = id;
  envelope.msg.len = inner.size();
  envelope.msg.data = reinterpret_cast<uint8_t*>(&inner[0]);
  std::string out(io__qovix__pb__message__message__get_packed_size(&envelope), '\0');
  if (!out.empty()) {
    io__qovix__pb__message__message__pack(&envelope, reinterpret_cast<uint8_t*>(&out[0]));
  }
  return out;
}

void fillRecord(ReportEventInfo& r, int32_t id) {
  r.id = id;
  r.sid = "4F2A9C0D7E3B41A8B6C5D4E3F2A1B0C9";
  r.cname = "conference-room-42";
  r.ip = "203.0.113.17";
  r.cid = 5123456789;
  r.uid = 987654321;
  r.lts = 1700000000123;
  r.elapse = 3456;
}

struct SessionRecord : ReportEventInfo {
  std::string vk = "1b8f3c2a9d7e4f6a8b0c1d2e3f4a5b6c", ver = "4.2.1", localIp = "192.168.1.20",
              ssid = "office-wifi", bssid = "aa:bb:cc:dd:ee:ff", did = "pixel-7", info = "{}",
              cheVer = "1.1.2", installId = "c0ffee00-1234-5678-9abc-def012345678",
              configServiceVersion = "cfg-17", udid = "udid-0001";
  int32_t net1 = 2, net2 = 13, rssi = -61, channelProfile = 1, clientRole = 1, appType = 4;
  bool useZorvatKem = true;

  std::string convert() const override {
    ReportEventType event(io__qovix__pb__kemsdk__session__descriptor);
    auto* m = event.message<Io__Qovix__Pb__Kemsdk__Session>();
    fillCommonHeader(*this, event, m);
    for (const auto& [name, value] : {std::make_pair("vk", &vk),
                                      {"ver", &ver},
                                      {"localIp", &localIp},
                                      {"ssid", &ssid},
                                      {"bssid", &bssid},
                                      {"did", &did},
                                      {"info", &info},
                                      {"cheVer", &cheVer},
                                      {"installId", &installId},
                                      {"configServiceVersion", &configServiceVersion},
                                      {"udid", &udid}}) {
      if (std::string* field = event.field(name)) *field = *value;
    }
    m->net1 = net1;
    m->net2 = net2;
    m->rssi = rssi;
    m->channelprofile = channelProfile;
    m->clientrole = clientRole;
    m->apptype = appType;
    m->usezorvatkem = useZorvatKem;
    return packEnvelope(id, event);
  }

  std::string direct() const {
    Io__Qovix__Pb__Kemsdk__Session m = IO__QOVIX__PB__KEMSDK__SESSION__INIT;
    directHeader(*this, &m);
    m.vk = text(vk);
    m.ver = text(ver);
    m.localip = text(localIp);
    m.ssid = text(ssid);
    m.bssid = text(bssid);
    m.did = text(did);
    m.info = text(info);
    m.chever = text(cheVer);
    m.installid = text(installId);
    m.configserviceversion = text(configServiceVersion);
    m.udid = text(udid);
    m.net1 = net1;
    m.net2 = net2;
    m.rssi = rssi;
    m.channelprofile = channelProfile;
    m.clientrole = clientRole;
    m.apptype = appType;
    m.usezorvatkem = useZorvatKem;
    return directEnvelope(id, &m.base);
  }
};

struct ApRecord : ReportEventInfo {
  int32_t ec = 0, sc = 200, responseTime = 87, flag = 1;
  std::string serverIp = "198.51.100.9", serviceName = "tarv", detail = "ok";
  std::vector<std::string> serverIpList = {"198.51.100.9", "198.51.100.10", "2001:db8::7"};
  bool firstSuccess = true;

  std::string convert() const override {
    ReportEventType event(io__qovix__pb__kemsdk__apevent__descriptor);
    auto* m = event.message<Io__Qovix__Pb__Kemsdk__APEvent>();
    fillCommonHeader(*this, event, m);
    m->ec = ec;
    m->sc = sc;
    if (std::string* field = event.field("serverIp")) *field = serverIp;
    m->firstsuccess = firstSuccess;
    m->responsetime = responseTime;
    if (auto* list = event.repeatedField("serverIpList")) {
      list->insert(list->end(), serverIpList.begin(), serverIpList.end());
    }
    m->flag = flag;
    if (std::string* field = event.field("serviceName")) *field = serviceName;
    if (std::string* field = event.field("detail")) *field = detail;
    return packEnvelope(id, event);
  }

  std::string direct() const {
    Io__Qovix__Pb__Kemsdk__APEvent m = IO__QOVIX__PB__KEMSDK__APEVENT__INIT;
    directHeader(*this, &m);
    m.ec = ec;
    m.sc = sc;
    m.serverip = text(serverIp);
    m.firstsuccess = firstSuccess;
    m.responsetime = responseTime;
    char* list[3];
    for (size_t i = 0; i < 3; ++i) list[i] = text(serverIpList[i]);
    m.n_serveriplist = serverIpList.size();
    m.serveriplist = list;
    m.flag = flag;
    m.servicename = text(serviceName);
    m.detail = text(detail);
    return directEnvelope(id, &m.base);
  }
};

struct PrivilegeRecord : ReportEventInfo {
  std::string token = "007eJxTYJi2ZNaTtbVTbMRwdTnkfPsp4lsN3";
  struct Entry {
    int32_t privilege, remainingTime;
    int64_t expireTs;
  };
  std::vector<Entry> entries = {{1, 30, 1700000030000}, {2, 60, 1700000060000}};

  std::string convert() const override {
    ReportEventType event(io__qovix__pb__kemsdk__pprivilege_will_expire__descriptor);
    auto* m = event.message<Io__Qovix__Pb__Kemsdk__PPrivilegeWillExpire>();
    fillCommonHeader(*this, event, m);
    if (std::string* field = event.field("token")) *field = token;
    for (const Entry& e : entries) {
      auto* info = appendReportMessage(&m->n_privilegeexpireinfos, &m->privilegeexpireinfos,
                                       io__qovix__pb__kemsdk__privilege_expire_info__descriptor);
      info->privilege = e.privilege;
      info->remainingtime = e.remainingTime;
      info->expirets = e.expireTs;
    }
    return packEnvelope(id, event);
  }

  std::string direct() const {
    Io__Qovix__Pb__Kemsdk__PPrivilegeWillExpire m =
        IO__QOVIX__PB__KEMSDK__PPRIVILEGE_WILL_EXPIRE__INIT;
    directHeader(*this, &m);
    m.token = text(token);
    Io__Qovix__Pb__Kemsdk__PrivilegeExpireInfo infos[2] = {
        IO__QOVIX__PB__KEMSDK__PRIVILEGE_EXPIRE_INFO__INIT,
        IO__QOVIX__PB__KEMSDK__PRIVILEGE_EXPIRE_INFO__INIT};
    Io__Qovix__Pb__Kemsdk__PrivilegeExpireInfo* pointers[2] = {&infos[0], &infos[1]};
    for (size_t i = 0; i < 2; ++i) {
      infos[i].privilege = entries[i].privilege;
      infos[i].remainingtime = entries[i].remainingTime;
      infos[i].expirets = entries[i].expireTs;
    }
    m.n_privilegeexpireinfos = 2;
    m.privilegeexpireinfos = pointers;
    return directEnvelope(id, &m.base);
  }
};

template <typename R>
const R& record(int32_t id) {
  static const R kRecord = [id] {
    R r;
    fillRecord(r, id);
    return r;
  }();
  return kRecord;
}

void countAllocations(benchmark::State& state, uint64_t before) {
  state.counters["allocs_per_event"] =
      static_cast<double>(qovix::bench::allocationCount() - before) /
      static_cast<double>(state.iterations() ? state.iterations() : 1);
  state.SetItemsProcessed(state.iterations());
}

template <typename R, int32_t kId>
void BM_Convert(benchmark::State& state) {
  const R& r = record<R>(kId);
  const uint64_t before = qovix::bench::allocationCount();
  for (auto _ : state) benchmark::DoNotOptimize(r.convert());
  countAllocations(state, before);
}

template <typename R, int32_t kId>
void BM_Direct(benchmark::State& state) {
  const R& r = record<R>(kId);
  const uint64_t before = qovix::bench::allocationCount();
  for (auto _ : state) benchmark::DoNotOptimize(r.direct());
  countAllocations(state, before);
}

BENCHMARK_TEMPLATE(BM_Convert, SessionRecord, 3)
    ->Name("Session_Convert")
    ->Repetitions(qovix::bench::repetitions(5))
    ->ReportAggregatesOnly(true);
BENCHMARK_TEMPLATE(BM_Direct, SessionRecord, 3)
    ->Name("Session_Direct")
    ->Repetitions(qovix::bench::repetitions(5))
    ->ReportAggregatesOnly(true);
BENCHMARK_TEMPLATE(BM_Convert, ApRecord, 9)
    ->Name("APEvent_Convert")
    ->Repetitions(qovix::bench::repetitions(5))
    ->ReportAggregatesOnly(true);
BENCHMARK_TEMPLATE(BM_Direct, ApRecord, 9)
    ->Name("APEvent_Direct")
    ->Repetitions(qovix::bench::repetitions(5))
    ->ReportAggregatesOnly(true);
BENCHMARK_TEMPLATE(BM_Convert, PrivilegeRecord, 132)
    ->Name("PPrivilegeWillExpire_Convert")
    ->Repetitions(qovix::bench::repetitions(5))
    ->ReportAggregatesOnly(true);
BENCHMARK_TEMPLATE(BM_Direct, PrivilegeRecord, 132)
    ->Name("PPrivilegeWillExpire_Direct")
    ->Repetitions(qovix::bench::repetitions(5))
    ->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  // Both sides must write the same bytes, or the comparison means nothing.
  if (record<SessionRecord>(3).convert() != record<SessionRecord>(3).direct() ||
      record<ApRecord>(9).convert() != record<ApRecord>(9).direct() ||
      record<PrivilegeRecord>(132).convert() != record<PrivilegeRecord>(132).direct()) {
    std::fprintf(stderr, "converted and directly packed bytes differ\n");
    return 1;
  }
  if (!qovix::bench::initializeInterleaved(argc, argv)) return 1;
  qovix::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const char* event : {"Session", "APEvent", "PPrivilegeWillExpire"}) {
    const double ours = reporter.rate(std::string(event) + "_Convert");
    const double peer = reporter.rate(std::string(event) + "_Direct");
    if (ours > 0 && peer > 0) {
      std::printf("ratio report_convert_%s_vs_direct_protobuf_c %.2f goal >= 0.5\n", event,
                  ours / peer);
    }
  }
  benchmark::Shutdown();
  return 0;
}
