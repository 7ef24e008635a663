// Lines per second into the rotating log file: the SDK logger against a bare
// spdlog asynchronous rotating logger with the same queue and file limits.
#include <benchmark/benchmark.h>
#include <spdlog/async.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/spdlog.h>
#include <stdlib.h>

#include <cstdio>
#include <string>

#include "sek_sdk/src/utils/log/logger.h"

namespace {

std::string tempFolder() {
  char tmpl[] = "/tmp/qovix_logbench_XXXXXX";
  return mkdtemp(tmpl) ? tmpl : "/tmp";
}

void BM_SdkLogger(benchmark::State& state) {
  std::string dir = tempFolder();
  auto logger = std::make_shared<qovix::commons::Logger>();
  qovix::commons::setProcessLogger(logger);
  logger->open((dir + "/qovixsdk.log").c_str(), 20 * 1024 * 1024);
  int i = 0;
  for (auto _ : state) {
    qovix::commons::log(qovix::commons::kLogInfo, "[bench] line %d of the benchmark with %s", i++, "text");
  }
  state.SetItemsProcessed(state.iterations());
  logger->close();
  qovix::commons::setProcessLogger(nullptr);
  spdlog::shutdown();
}

void BM_BareSpdlog(benchmark::State& state) {
  std::string dir = tempFolder();
  spdlog::init_thread_pool(8192, 1);
  auto sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(dir + "/bare.log", 20 * 1024 * 1024, 2, false);
  auto logger = std::make_shared<spdlog::async_logger>("bare", sink, spdlog::thread_pool(),
                                                       spdlog::async_overflow_policy::overrun_oldest);
  logger->set_pattern("[%D %H:%M:%S:%e][%t][%L]:%v");
  int i = 0;
  for (auto _ : state) {
    logger->info("[bench] line {} of the benchmark with {}", i++, "text");
  }
  state.SetItemsProcessed(state.iterations());
  logger.reset();
  spdlog::shutdown();
}

BENCHMARK(BM_SdkLogger);
BENCHMARK(BM_BareSpdlog);

// Runs both and prints the ratio of their throughputs.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      double per_second = run.iterations / run.GetAdjustedRealTime() * 1e9;
      if (run.benchmark_name().find("SdkLogger") != std::string::npos) ours_ = per_second;
      if (run.benchmark_name().find("BareSpdlog") != std::string::npos) bare_ = per_second;
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    if (ours_ > 0 && bare_ > 0) printf("logger throughput ratio (ours / bare spdlog): %.2f (goal >= 0.8)\n", ours_ / bare_);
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
