// The report event road end to end: a producer hands Session, APEvent and
// FirstVideoPacketReceived records to the listener registry, the event
// reporter judges each by its space's rules on the major worker (the
// producer runs there, as the call hooks do) and the fake report service
// converts what passes into its packed envelope. The peer fills the same
// three messages straight into protobuf-c structures on the stack and packs
// them with their envelopes. Both sides must give the same bytes. Prints
// our rate over the peer's (goal >= 0.5).
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "benchmark/benchmark.h"
#include "sek_sdk/src/facilities/pravik/report/proto/report_kemsdk.pb-c.h"
#include "sek_sdk/src/facilities/pravik/report/proto/report_message.pb-c.h"
#include "sek_sdk/src/facilities/pravik/report_service.h"
#include "sek_sdk/src/facilities/stats_events/reporter/join_report_events.h"
#include "sek_sdk/src/facilities/stats_events/reporter/media_flow_report_events.h"
#include "sek_sdk/src/facilities/stats_events/reporter/report_redaction.h"
#include "sek_sdk/src/facilities/stats_events/reporter/rtc_event_reporter_pravik.h"
#include "sek_sdk/src/facilities/stats_events/reporter/session_report_events.h"
#include "sek_sdk/src/utils/thread/base_worker.h"

namespace {

using namespace qovix::rtc;  // NOLINT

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

void fillHeader(ReportEventInfo& r) {
  r.sid = "4F2A9C0D7E3B41A8B6C5D4E3F2A1B0C9";
  r.cname = "conference-room-42";
  r.ip = "203.0.113.17";
  r.cid = 5123456789;
  r.uid = 987654321;
  r.lts = 1700000000123;
  r.elapse = 3456;
  r.peer = 42;
  r.spaceId = 7;
}

struct Records {
  Records() {
    fillHeader(session);
    session.id = SessionReportEvent::kEventId;
    session.vk = "1b8f3c2a9d7e4f6a8b0c1d2e3f4a5b6c";
    session.ver = "4.2.1";
    session.did = "pixel-7";
    session.info = "{}";
    session.installId = "c0ffee00-1234-5678-9abc-def012345678";
    session.configServiceVersion = "cfg-17";
    session.net1 = 2;
    session.rssi = -61;
    session.channelProfile = 1;
    session.clientRole = 1;
    fillHeader(ap);
    ap.id = APEventReportEvent::kEventId;
    ap.sc = 200;
    ap.serverIp = "198.51.100.9";
    ap.success = true;
    ap.firstSuccess = true;
    ap.serverIpList = {"198.51.100.9", "198.51.100.10", "2001:db8::7"};
    ap.flag = 1;
    fillHeader(flow);
    flow.id = FirstVideoPacketReceivedReportEvent::kEventId;
    flow.codec = 2;
  }
  SessionReportEvent session;
  APEventReportEvent ap;
  FirstVideoPacketReceivedReportEvent flow;
};

const Records& records() {
  static const Records kRecords;
  return kRecords;
}

// The three envelopes packed straight from the records.
std::vector<std::string> directEnvelopes(const Records& r, const std::string& did_hash,
                                         const std::string& install_hash) {
  std::vector<std::string> out;
  {
    Io__Qovix__Pb__Kemsdk__Session m = IO__QOVIX__PB__KEMSDK__SESSION__INIT;
    directHeader(r.session, &m);
    m.vk = text(r.session.vk);
    m.ver = text(r.session.ver);
    m.did = text(did_hash);
    m.info = text(r.session.info);
    m.installid = text(install_hash);
    m.configserviceversion = text(r.session.configServiceVersion);
    m.net1 = r.session.net1;
    m.rssi = r.session.rssi;
    m.channelprofile = r.session.channelProfile;
    m.clientrole = r.session.clientRole;
    out.push_back(directEnvelope(r.session.id, &m.base));
  }
  {
    Io__Qovix__Pb__Kemsdk__APEvent m = IO__QOVIX__PB__KEMSDK__APEVENT__INIT;
    directHeader(r.ap, &m);
    m.sc = r.ap.sc;
    m.success = r.ap.success;
    m.firstsuccess = r.ap.firstSuccess;
    m.serverip = text(r.ap.serverIp);
    char* list[3];
    for (size_t i = 0; i < 3; ++i) list[i] = text(r.ap.serverIpList[i]);
    m.n_serveriplist = 3;
    m.serveriplist = list;
    m.flag = r.ap.flag;
    out.push_back(directEnvelope(r.ap.id, &m.base));
  }
  {
    Io__Qovix__Pb__Kemsdk__FirstVideoPacketReceived m =
        IO__QOVIX__PB__KEMSDK__FIRST_VIDEO_PACKET_RECEIVED__INIT;
    directHeader(r.flow, &m);
    m.peer = r.flow.peer;
    m.codec = r.flow.codec;
    out.push_back(directEnvelope(r.flow.id, &m.base));
  }
  return out;
}

class EnvelopeSink : public IReportService {
 public:
  int32_t SendReport(const uint8_t*, uint32_t, int32_t, int32_t, int32_t,
                     const uint32_t*) override {
    return 0;
  }
  int32_t ReportEvent(const ReportEventInfo* event) override {
    last = event->convert();
    if (keep) kept.push_back(last);
    return 0;
  }
  std::string last;
  bool keep = false;
  std::vector<std::string> kept;
};

struct Road {
  Road()
      : worker(std::make_shared<qovix::commons::BaseWorker>(factory(), "major", 1)),
        reporter(&sink, nullptr, worker) {
    listeners.add(&reporter);
  }
  ~Road() { listeners.remove(&reporter); }
  static qovix::commons::IoEngineFactory* factory() {
    static auto* const kFactory = new qovix::commons::IoEngineFactory{
        [] { return new qovix::commons::NetworkEngine(false); }};
    return kFactory;
  }
  EnvelopeSink sink;
  std::shared_ptr<qovix::commons::BaseWorker> worker;
  EventReporterPravik reporter;
  ReportEventListeners listeners;
};

Road& road() {
  static Road* const kRoad = new Road();
  return *kRoad;
}

void BM_Reporter(benchmark::State& state) {
  Road& r = road();
  const Records& rec = records();
  // The loop runs on the major worker, where the call hooks notify.
  r.worker->syncCall(QOVIX_FROM_HERE, [&] {
    for (auto _ : state) {
      r.listeners.notify(rec.session);
      r.listeners.notify(rec.ap);
      r.listeners.notify(rec.flow);
      benchmark::DoNotOptimize(r.sink.last);
    }
    return 0;
  });
  state.SetItemsProcessed(state.iterations() * 3);
}

void BM_Direct(benchmark::State& state) {
  const Records& rec = records();
  // The peer gets the hashes for free.
  const std::string did_hash = reportIdHash(rec.session.did);
  const std::string install_hash = reportIdHash(rec.session.installId);
  for (auto _ : state) benchmark::DoNotOptimize(directEnvelopes(rec, did_hash, install_hash));
  state.SetItemsProcessed(state.iterations() * 3);
}

BENCHMARK(BM_Reporter)
    ->Name("EventReporter")
    ->UseRealTime()
    ->Repetitions(qovix::bench::repetitions(5))
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_Direct)
    ->Name("DirectProtobufC")
    ->UseRealTime()
    ->Repetitions(qovix::bench::repetitions(5))
    ->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  // Both sides must write the same bytes, or the comparison means nothing.
  Road& r = road();
  const Records& rec = records();
  r.sink.keep = true;
  r.listeners.notify(rec.session);
  r.listeners.notify(rec.ap);
  r.listeners.notify(rec.flow);
  r.worker->flushTasks(QOVIX_FROM_HERE);
  r.sink.keep = false;
  if (r.sink.kept !=
      directEnvelopes(rec, reportIdHash(rec.session.did), reportIdHash(rec.session.installId))) {
    std::fprintf(stderr, "the reporter's envelopes and the direct ones differ\n");
    return 1;
  }
  if (!qovix::bench::initializeInterleaved(argc, argv)) return 1;
  qovix::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double ours = reporter.rate("EventReporter");
  const double peer = reporter.rate("DirectProtobufC");
  if (ours > 0 && peer > 0) std::printf("ratio event_reporter %.2f goal >= 0.5\n", ours / peer);
  benchmark::Shutdown();
  return 0;
}
