// Building the statistics dump of a two-call snapshot against building the
// same tree with cJSON and printing it. The cJSON tree is taken from the
// dump itself (parsed once), so both sides produce the same members in the
// same order. Prints "ratio stats_dump_vs_cjson <our time / cJSON time>".
#include <cjson/cJSON.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "benchmark/benchmark.h"
#include "sek_sdk/src/facilities/stats_events/reporter/stats_dump_json.h"

namespace {

using qovix::rtc::DumpStage;
using qovix::rtc::StatsDumpSnapshot;

StatsDumpSnapshot twoCallSnapshot() {
  StatsDumpSnapshot s;
  s.dataVersion = 42;
  s.systemInfo.values = {120, 35, 7800, 2100, 340, 12};
  for (const char* name : {"audio", "video_encoder", "video_decoder", "network", "io"}) {
    s.systemInfo.minorWorkers.emplace_back(name, qovix::rtc::DumpWorker{3, 1, 9, 1200, 450});
  }
  for (int call = 0; call < 2; ++call) {
    s.builders.emplace_back();
    s.builders.back().values = {1200000, 30000, 1500000, 12, 48};
    s.connections.emplace_back();
    s.connections.back().id = 1000 + call;
    for (size_t i = 0; i < 15; ++i) s.connections.back().values[i] = static_cast<int32_t>(i * 97);
    s.audioSendStreams.emplace_back();
    s.audioSendStreams.back().localSsrc = 0x11110000u + call;
    s.audioReceiveStreams.emplace_back();
    s.audioReceiveStreams.back().streamId = 0x22220000u + call;
    qovix::rtc::DumpVideoSendStream video;
    for (uint32_t layer = 0; layer < 3; ++layer) {
      qovix::rtc::DumpSubStream sub;
      sub.values[0] = 320 << layer;
      sub.values[1] = 180 << layer;
      sub.values[2] = 150000 << layer;
      video.subStreams.emplace_back(0x33330000u + call * 8 + layer, sub);
    }
    s.videoSendStreams.push_back(video);
    for (int remote = 0; remote < 2; ++remote) {
      s.videoReceiveStreams.emplace_back();
      s.videoReceiveStreams.back().streamId = 0x44440000u + call * 8 + remote;
    }
    s.localAudioTracks.emplace_back();
    s.audioTxMixers.emplace_back();
    s.audioTransports.emplace_back();
    s.renderers.resize(s.renderers.size() + 2);
    qovix::rtc::DumpSendLatency send;
    send.filters.resize(3, DumpStage{10, 1, 9, 55});
    s.sendSideLatency[0x33330000u + call * 8] = send;
    qovix::rtc::DumpRecvLatency recv;
    recv.filters.resize(2, DumpStage{10, 1, 9, 55});
    s.recvSideLatency[0x44440000u + call * 8] = recv;
  }
  s.cameras.emplace_back();
  s.avSyncs.emplace_back();
  s.avSyncs.back().users.emplace_back(7, qovix::rtc::DumpAvSyncUser());
  for (int i = 0; i < 12; ++i) {
    s.profiler.push_back(
        {"stage_" + std::to_string(i), DumpStage{5, 1, 9, 5 << 22}, DumpStage{5, 1, 9, 40}});
  }
  return s;
}

// The document as a tree of members, to rebuild with cJSON.
struct Node {
  std::string key;
  std::string value;
  bool object = false;
  std::vector<Node> children;
};

Node toNode(const cJSON* item) {
  Node node;
  node.key = item->string != nullptr ? item->string : "";
  node.object = cJSON_IsObject(item);
  if (!node.object) node.value = item->valuestring != nullptr ? item->valuestring : "";
  for (const cJSON* child = item->child; child != nullptr; child = child->next) {
    node.children.push_back(toNode(child));
  }
  return node;
}

cJSON* build(const Node& node) {
  cJSON* object = cJSON_CreateObject();
  for (const Node& child : node.children) {
    if (child.object) {
      cJSON_AddItemToObject(object, child.key.c_str(), build(child));
    } else {
      cJSON_AddStringToObject(object, child.key.c_str(), child.value.c_str());
    }
  }
  return object;
}

const StatsDumpSnapshot& snapshot() {
  static const StatsDumpSnapshot* made = new StatsDumpSnapshot(twoCallSnapshot());
  return *made;
}

const Node& tree() {
  static const Node* made = [] {
    const std::string document = qovix::rtc::WriteStatsDumpJson(snapshot());
    cJSON* parsed = cJSON_Parse(document.c_str());
    auto* node = new Node(toNode(parsed));
    cJSON_Delete(parsed);
    return node;
  }();
  return *made;
}

void BM_StatsDump_Writer(benchmark::State& state) {
  size_t bytes = 0;
  for (auto _ : state) {
    std::string document = qovix::rtc::WriteStatsDumpJson(snapshot());
    bytes += document.size();
    benchmark::DoNotOptimize(document);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_StatsDump_Writer)->Repetitions(qovix::bench::repetitions(5));

void BM_StatsDump_cJSON(benchmark::State& state) {
  const Node& root = tree();
  size_t bytes = 0;
  for (auto _ : state) {
    cJSON* object = build(root);
    char* text = cJSON_PrintUnformatted(object);
    bytes += strlen(text);
    benchmark::DoNotOptimize(text);
    cJSON_free(text);
    cJSON_Delete(object);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_StatsDump_cJSON)->Repetitions(qovix::bench::repetitions(5));

}  // namespace

int main(int argc, char** argv) {
  if (!qovix::bench::initializeInterleaved(argc, argv)) return 1;
  const std::string document = qovix::rtc::WriteStatsDumpJson(snapshot());
  // Both sides must write the same document.
  cJSON* rebuilt = build(tree());
  char* text = cJSON_PrintUnformatted(rebuilt);
  const bool same = document == text;
  cJSON_free(text);
  cJSON_Delete(rebuilt);
  std::printf("document: %zu bytes, same as cJSON's: %s\n", document.size(), same ? "yes" : "no");
  if (!same) return 1;
  qovix::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double ours = reporter.rate("BM_StatsDump_Writer");
  const double peer = reporter.rate("BM_StatsDump_cJSON");
  // Rates are per second: our time over cJSON's time is their rate over ours.
  if (ours > 0 && peer > 0)
    std::printf("ratio stats_dump_vs_cjson %.2f goal <= 1.0\n", peer / ours);
  benchmark::Shutdown();
  return 0;
}
