// The API trace's cost to the traced call: ApiCallTracer against a plain
// log() of the same line at the API level, as an entry point would write it
// without the tracer (one printf-style line, no redaction, no nesting).
//
// Each round queues one burst of calls per side while spdlog's logging thread
// is held, so that the figure is the calling thread's own CPU time per call
// (the logging thread then writes the same bytes for both sides). The sides
// alternate their order from round to round; the goal's ratio is the median
// of the per-round ratios of calls per CPU-second (tracer / log()).
//
// With no logger open the tracer only draws its number and moves the nesting
// depth; that cost is printed in ns per call.
#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "sek_sdk/src/utils/log/api_call_tracer.h"
#include "sek_sdk/src/utils/log/log_stage.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "testing/runtime/logging_thread_hold.h"

namespace {

using qovix::commons::ApiCallTracer;

constexpr int kBurst = 4000;  // fits the logging queue: nothing is dropped
constexpr int kRounds = 60;
constexpr double kGoal = 0.8;
constexpr char kPretty[] =
    "virtual int qovix::rtc::LocalUserImpl::publishVideo(qovix_refptr<qovix::rtc::"
    "ILocalVideoTrack>, const char*, unsigned int)";

struct Call {
  int self = 0;
  int track = 0;
  const char* channel = "channel-2741";
  unsigned uid = 12345678;
};

double threadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec * 1e-9;
}

void traced(const Call& c) {
  ApiCallTracer tracer(kPretty, &c.self, "track:%p, channel:%s, uid:%u",
                       static_cast<const void*>(&c.track), c.channel, c.uid);
  benchmark::DoNotOptimize(tracer.sequence());
}

void logged(const Call& c, unsigned long long sequence) {
  qovix::commons::log(qovix::commons::kLogApiTrace,
                      "(%.8llu): LocalUserImpl::publishVideo(this:%p, track:%p, channel:%s, "
                      "uid:%u)",
                      sequence, static_cast<const void*>(&c.self),
                      static_cast<const void*>(&c.track), c.channel, c.uid);
}

// Calls per second of the caller's CPU time for one burst.
double burstRate(bool tracer) {
  static unsigned long long sequence = 0;
  Call call;
  qovix::testing::LoggingThreadHold hold;
  double start = threadCpuSeconds();
  for (int i = 0; i < kBurst; ++i) {
    if (tracer) {
      traced(call);
    } else {
      logged(call, sequence++);
    }
  }
  // The lines reach the pool's queue in batches: handing on the last batch
  // is the caller's work too.
  qovix::commons::drainLogStage();
  double seconds = threadCpuSeconds() - start;
  hold.release();
  qovix::testing::waitForLoggingThread();
  return seconds > 0 ? kBurst / seconds : 0;
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::vector<double> g_ratios;
double g_tracer_rate = 0;
double g_log_rate = 0;
double g_off_ns = 0;

void BM_TracerAgainstLog(benchmark::State& state) {
  char folder[] = "/tmp/qovix_tracerbench_XXXXXX";
  if (mkdtemp(folder) == nullptr) {
    state.SkipWithError("mkdtemp failed");
    return;
  }
  auto logger = std::make_shared<qovix::commons::Logger>();
  qovix::commons::setProcessLogger(logger);
  logger->open((std::string(folder) + "/qovixsdk.log").c_str(), 20 * 1024 * 1024);
  std::vector<double> tracer_rates;
  std::vector<double> log_rates;
  bool tracer_first = true;
  for (auto _ : state) {
    double tracer_rate;
    double log_rate;
    if (tracer_first) {
      tracer_rate = burstRate(true);
      log_rate = burstRate(false);
    } else {
      log_rate = burstRate(false);
      tracer_rate = burstRate(true);
    }
    tracer_first = !tracer_first;
    tracer_rates.push_back(tracer_rate);
    log_rates.push_back(log_rate);
    if (tracer_rate > 0 && log_rate > 0) g_ratios.push_back(tracer_rate / log_rate);
  }
  g_tracer_rate = median(tracer_rates);
  g_log_rate = median(log_rates);
  state.counters["tracer_calls_per_cpu_s"] = g_tracer_rate;
  state.counters["log_calls_per_cpu_s"] = g_log_rate;
  logger->close();
  qovix::commons::setProcessLogger(nullptr);
  spdlog::shutdown();
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_TracerAgainstLog)->Iterations(kRounds)->Unit(benchmark::kMillisecond);

void BM_TracerWithLoggingOff(benchmark::State& state) {
  qovix::commons::setProcessLogger(nullptr);
  Call call;
  for (auto _ : state) traced(call);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TracerWithLoggingOff);

class OffReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_name.function_name == "BM_TracerWithLoggingOff" && run.iterations > 0) {
        g_off_ns = run.GetAdjustedCPUTime();
      }
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  OffReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::printf("\n");
  if (!g_ratios.empty()) {
    auto range = std::minmax_element(g_ratios.begin(), g_ratios.end());
    std::printf(
        "tracer %.0f ns, log() %.0f ns of the caller's CPU time per call; rounds %.2f-%.2f\n",
        g_tracer_rate > 0 ? 1e9 / g_tracer_rate : 0, g_log_rate > 0 ? 1e9 / g_log_rate : 0,
        *range.first, *range.second);
    std::printf("ratio api_call_tracer_vs_log %.2f goal >= %.1f\n", median(g_ratios), kGoal);
  }
  std::printf("api_call_tracer logging off: %.1f ns per call\n", g_off_ns);
  return 0;
}
