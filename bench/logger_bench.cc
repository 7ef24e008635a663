// Lines per second that reach the rotating log file: the SDK logger against a
// bare spdlog asynchronous rotating logger with the same queue, pattern and
// file limit. Each iteration logs a burst, waits until the logging thread has
// written it, and counts the lines that are really in the file (a full queue
// drops its oldest lines on both sides).
#include <benchmark/benchmark.h>
#include <spdlog/async.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/spdlog.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "sek_sdk/src/utils/log/logger.h"

namespace {

constexpr int kBurst = 20000;
constexpr uint32_t kFileSize = 20 * 1024 * 1024;

std::string tempFolder() {
  char tmpl[] = "/tmp/qovix_logbench_XXXXXX";
  return mkdtemp(tmpl) ? tmpl : "/tmp";
}

int64_t countLines(const std::string& path) {
  std::ifstream in(path);
  return std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n');
}

void BM_SdkLogger(benchmark::State& state) {
  int64_t written = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::string dir = tempFolder();
    auto logger = std::make_shared<qovix::commons::Logger>();
    qovix::commons::setProcessLogger(logger);
    logger->open((dir + "/qovixsdk.log").c_str(), kFileSize);
    state.ResumeTiming();
    for (int i = 0; i < kBurst; ++i) {
      qovix::commons::log(qovix::commons::kLogInfo, "[bench] line %d of the benchmark with %s", i,
                          "text");
    }
    logger->close();
    spdlog::shutdown();
    state.PauseTiming();
    qovix::commons::setProcessLogger(nullptr);
    written += countLines(dir + "/qovixsdk.log");
    std::system(("rm -rf '" + dir + "'").c_str());
    state.ResumeTiming();
  }
  state.SetItemsProcessed(written);
}

void BM_BareSpdlog(benchmark::State& state) {
  int64_t written = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::string dir = tempFolder();
    spdlog::init_thread_pool(8192, 1);
    auto sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(dir + "/bare.log", kFileSize,
                                                                       2, false);
    auto logger = std::make_shared<spdlog::async_logger>(
        "bare", sink, spdlog::thread_pool(), spdlog::async_overflow_policy::overrun_oldest);
    logger->set_pattern("[%D %H:%M:%S:%e][%t][%L]:%v");
    state.ResumeTiming();
    for (int i = 0; i < kBurst; ++i) {
      logger->info("[bench] line {} of the benchmark with {}", i, "text");
    }
    logger->flush();
    logger.reset();
    spdlog::shutdown();
    state.PauseTiming();
    written += countLines(dir + "/bare.log");
    std::system(("rm -rf '" + dir + "'").c_str());
    state.ResumeTiming();
  }
  state.SetItemsProcessed(written);
}

BENCHMARK(BM_SdkLogger)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareSpdlog)->UseRealTime()->Unit(benchmark::kMillisecond);

// Prints the ratio of the two throughputs after the runs.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      auto it = run.counters.find("items_per_second");
      if (it == run.counters.end()) continue;
      if (run.benchmark_name().find("SdkLogger") != std::string::npos) ours_ = it->second;
      if (run.benchmark_name().find("BareSpdlog") != std::string::npos) bare_ = it->second;
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    if (ours_ > 0 && bare_ > 0) {
      printf("logger throughput ratio (ours / bare spdlog): %.2f (goal >= 0.8)\n", ours_ / bare_);
    }
  }

 private:
  double ours_ = 0;
  double bare_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
