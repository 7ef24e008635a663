// Publishing to a CDN through the publish-CDN manager against bare cJSON.
// One item is 1000 round trips: publish a URL, the worker's acceptance,
// unpublish it, the worker's acceptance. Ours runs the manager of a joined
// worker service (the fake service keeps the request texts; timers and
// clock are hand-moved; no logger is installed, so lines go nowhere): the request records and
// texts, the URL table with its command and streaming states, the answers read back and the task
// events. The peer builds the same two request texts with cJSON in the same compact form and reads
// the same two answers. Runs of both are interleaved; the goal is ours taking at most 1.5 times the
// peer's time.
#include <cjson/cJSON.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "benchmark/benchmark.h"
#include "sek_sdk_private/src/live_stream/live_stream_context.h"
#include "sek_sdk_private/src/live_stream/publish_cdn_manager.h"

namespace {

using qovix::live_stream::ILiveStreamResultSink;
using qovix::live_stream::ILiveStreamService;
using qovix::live_stream::kStreamTypeRaw;
using qovix::live_stream::LiveStreamContext;
using qovix::live_stream::LiveStreamEnvironment;
using qovix::live_stream::PublishCdnManager;

constexpr int kRoundTrips = 1000;
constexpr char kUrl[] = "rtmp://cdn.example.com:1935/live/stream-key-0001";
constexpr char kToken[] = "worker-token-0123456789abcdef";
constexpr char kSid[] = "5C1D2F0A9B8E7D6C5B4A39281706F5E4";
constexpr char kChannel[] = "bench-room";

std::string publishAnswer() {
  return std::string(R"({"command":"PublishStream","code":200,"url":")") + kUrl + "\"}";
}
std::string unpublishAnswer() {
  return std::string(R"({"command":"UnpublishStream","code":200,"url":")") + kUrl + "\"}";
}

class NoTimer : public qovix::worker_manager::ITimerHandle {};

// A joined worker service that keeps the last request text.
class JoinedService : public ILiveStreamService {
 public:
  bool isJoined() const override { return true; }
  void connect() override {}
  std::string workerToken() const override { return kToken; }
  uint32_t vid() const override { return 77; }
  int sendTaskRequest(const std::string& request, bool) override {
    last = request;
    return 0;
  }
  void quit() override {}
  std::string last;
};

class Manager : public PublishCdnManager {
 public:
  using PublishCdnManager::PublishCdnManager;
  JoinedService* joined = nullptr;

 protected:
  std::unique_ptr<ILiveStreamService> makeService(bool) override {
    auto service = std::make_unique<JoinedService>();
    joined = service.get();
    return service;
  }
};

class Sink : public ILiveStreamResultSink {
 public:
  void onUnpublishResult(int, const std::string&, int) override { ++results; }
  void onStateChanged(int, const std::string&, int, int) override { ++results; }
  int results = 0;
};

void BM_PublishCdnManager(benchmark::State& state) {
  uint64_t now = 1000;
  LiveStreamEnvironment environment;
  environment.signaling.clock.tick = [&now] { return now; };
  environment.signaling.clock.makeTimer = [](uint64_t, bool, const std::function<void()>&) {
    return qovix::worker_manager::TimerHandle(new NoTimer());
  };
  std::shared_ptr<LiveStreamContext> context = LiveStreamContext::create(nullptr, environment);
  context->params.broadcaster = true;
  context->params.sid = kSid;
  context->params.channelName = kChannel;
  context->params.uid = 1001;
  auto sink = std::make_shared<Sink>();
  context->manager = sink;
  Manager manager(context, kStreamTypeRaw, nullptr);
  manager.startService();
  const std::string published = publishAnswer();
  const std::string unpublished = unpublishAnswer();
  size_t bytes = 0;
  for (auto _ : state) {
    for (int i = 0; i < kRoundTrips; ++i) {
      ++now;
      manager.publishUrl({kUrl, false});
      bytes += manager.joined->last.size();
      manager.onMessage(200, published);
      manager.unpublishUrl(kUrl, false, false);
      bytes += manager.joined->last.size();
      manager.onMessage(200, unpublished);
      manager.onCmdTimer();  // drops the unpublished entry
    }
  }
  if (!manager.urls().empty() || sink->results == 0) state.SkipWithError("round trip incomplete");
  benchmark::DoNotOptimize(bytes);
  state.SetItemsProcessed(state.iterations());
}

std::string compact(const cJSON* tree) {
  char* printed = cJSON_Print(tree);
  std::string text(printed);
  cJSON_free(printed);
  text.erase(std::remove(text.begin(), text.end(), '\n'), text.end());
  text.erase(std::remove(text.begin(), text.end(), '\t'), text.end());
  return text;
}

cJSON* requestHead(const char* command, int uri, int seq, uint64_t ts) {
  cJSON* out = cJSON_CreateObject();
  cJSON_AddNumberToObject(out, "uri", uri);
  cJSON_AddStringToObject(out, "command", command);
  cJSON_AddStringToObject(out, "sid", kSid);
  cJSON_AddNumberToObject(out, "seq", seq);
  cJSON_AddNumberToObject(out, "ts", static_cast<double>(ts));
  cJSON_AddStringToObject(out, "cname", kChannel);
  cJSON_AddNumberToObject(out, "uid", 1001);
  cJSON_AddNumberToObject(out, "vid", 77);
  cJSON_AddStringToObject(out, "url", kUrl);
  return out;
}

int answerCode(const std::string& text, std::string* url) {
  cJSON* root = cJSON_ParseWithLength(text.data(), text.size());
  const cJSON* code = cJSON_GetObjectItemCaseSensitive(root, "code");
  const cJSON* link = cJSON_GetObjectItemCaseSensitive(root, "url");
  if (cJSON_IsString(link)) *url = link->valuestring;
  const int value = cJSON_IsNumber(code) ? code->valueint : -1;
  cJSON_Delete(root);
  return value;
}

void BM_cJSON(benchmark::State& state) {
  uint64_t now = 1000;
  int seq = 0;
  const std::string published = publishAnswer();
  const std::string unpublished = unpublishAnswer();
  size_t bytes = 0;
  int accepted = 0;
  for (auto _ : state) {
    for (int i = 0; i < kRoundTrips; ++i) {
      ++now;
      cJSON* publish = requestHead("PublishStream", 529, ++seq, now);
      cJSON_AddStringToObject(publish, "lbesChannelKey", kToken);
      cJSON_AddStringToObject(publish, "workerToken", kToken);
      cJSON_AddStringToObject(publish, "sdkVersion", "");
      bytes += compact(publish).size();
      cJSON_Delete(publish);
      std::string url;
      accepted += answerCode(published, &url) == 200 && url == kUrl;
      cJSON* unpublish = requestHead("UnpublishStream", 508, ++seq, now);
      bytes += compact(unpublish).size();
      cJSON_Delete(unpublish);
      accepted += answerCode(unpublished, &url) == 200 && url == kUrl;
    }
  }
  if (accepted == 0) state.SkipWithError("answers unread");
  benchmark::DoNotOptimize(bytes);
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_PublishCdnManager)
    ->Repetitions(qovix::bench::repetitions(9))
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_cJSON)->Repetitions(qovix::bench::repetitions(9))->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (!qovix::bench::initializeInterleaved(argc, argv)) return 1;
  qovix::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double ours = reporter.rate("BM_PublishCdnManager");
  const double peer = reporter.rate("BM_cJSON");
  // Time per round trip, ours over the peer's.
  if (ours > 0 && peer > 0)
    std::printf("ratio publish_cdn_vs_cjson %.2f goal <= 1.50\n", peer / ours);
  benchmark::Shutdown();
  return 0;
}
