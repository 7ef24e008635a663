// Lines per second that reach the rotating log file: the SDK logger against a
// bare spdlog asynchronous rotating logger on the same kind of thread pool and
// queue, with the same line layout and file limit. Every round opens fresh
// files (untimed) and logs bursts from one thread that fit the queue, so that
// no line is dropped, and waits until the logging thread has taken the last
// one; the lines really in the file are counted afterwards.
//
// Two ways of running a burst:
//   serial:     the logging thread is held while the burst is queued, then
//               released: the caller's work per line, then the logging
//               thread's. The goal's figure is this one per second of the
//               process's CPU time over the burst: the caller's, the logging
//               thread's and that of any other thread the logger runs (the
//               SDK's stager, which hands its batches to the pool), which
//               does not move with the load of a shared machine as the wall
//               clock does. The wall-clock rate is shown as well.
//   concurrent: the logging thread writes while the burst is queued; both
//               sides also meet collisions on spdlog's queue lock, whose cost
//               swings with the machine's load. Shown for information.
// Each iteration runs one round of each logger, in alternating order, so that
// both meet the same load; a ratio is the median of the per-round ratios.
#include <benchmark/benchmark.h>
#include <spdlog/async.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/spdlog.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bench/quick_mode.h"
#include "bench/ratio_reporter.h"
#include "sek_sdk/src/utils/log/log_stage.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "testing/runtime/logging_thread_hold.h"

namespace {

using qovix::bench::cpuSeconds;
using qovix::bench::median;

using qovix::testing::LoggingThreadHold;

constexpr size_t kQueueSize = 32768;
constexpr int kBurst = 32000;  // fits the queue
constexpr int kBurstsPerRound = 2;
const int kRounds = qovix::bench::quickOr(2, 30);
constexpr uint32_t kFileSize = 20 * 1024 * 1024;
constexpr char kPattern[] = "[%D %H:%M:%S:%e][%t][%L]:%v";
constexpr char kMarker[] = "[bench] line ";
constexpr double kGoal = 1.0;

using Clock = std::chrono::steady_clock;

struct Round {
  int64_t lines = 0;
  double wall = 0;
  double caller_cpu = 0;
  double logging_cpu = 0;
  // Every thread of the process.
  double process_cpu = 0;
  double wallRate() const { return wall > 0 ? lines / wall : 0; }
  double cpuRate() const { return process_cpu > 0 ? lines / process_cpu : 0; }
  void add(const Round& other) {
    lines += other.lines;
    wall += other.wall;
    caller_cpu += other.caller_cpu;
    logging_cpu += other.logging_cpu;
    process_cpu += other.process_cpu;
  }
};

std::string tempFolder() {
  char tmpl[] = "/tmp/qovix_logbench_XXXXXX";
  return mkdtemp(tmpl) ? tmpl : "/tmp";
}

// Benchmark lines in the file (the SDK logger may add its own notices).
int64_t countLines(const std::string& path) {
  std::ifstream in(path);
  int64_t lines = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.find(kMarker) != std::string::npos) ++lines;
  }
  return lines;
}

// Runs the round's bursts on the current spdlog thread pool.
Round runBursts(bool serial, const std::function<void()>& log_burst) {
  clockid_t logging_clock = LoggingThreadHold().clock();
  Round round;
  for (int b = 0; b < kBurstsPerRound; ++b) {
    std::unique_ptr<LoggingThreadHold> hold;
    if (serial) hold = std::make_unique<LoggingThreadHold>();
    Clock::time_point start = Clock::now();
    double caller_start = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    double logging_start = cpuSeconds(logging_clock);
    double process_start = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    log_burst();
    // The SDK's lines reach the pool's queue in batches: handing on the
    // last batch is the caller's work too.
    qovix::commons::drainLogStage();
    round.caller_cpu += cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - caller_start;
    if (hold) hold->release();
    qovix::testing::waitForLoggingThread();
    round.wall += std::chrono::duration<double>(Clock::now() - start).count();
    round.logging_cpu += cpuSeconds(logging_clock) - logging_start;
    round.process_cpu += cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - process_start;
  }
  return round;
}

Round sdkLoggerRound(bool serial) {
  std::string dir = tempFolder();
  spdlog::init_thread_pool(kQueueSize, 1);
  auto logger = std::make_shared<qovix::commons::Logger>();
  qovix::commons::setProcessLogger(logger);
  logger->open((dir + "/qovixsdk.log").c_str(), kFileSize);
  Round round = runBursts(serial, [] {
    for (int i = 0; i < kBurst; ++i) {
      qovix::commons::log(qovix::commons::kLogInfo, "[bench] line %d of the benchmark with %s", i,
                          "text");
    }
  });
  logger->close();
  spdlog::shutdown();
  qovix::commons::setProcessLogger(nullptr);
  round.lines = countLines(dir + "/qovixsdk.log");
  std::filesystem::remove_all(dir);
  return round;
}

Round bareSpdlogRound(bool serial) {
  std::string dir = tempFolder();
  spdlog::init_thread_pool(kQueueSize, 1);
  auto sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(dir + "/bare.log", kFileSize,
                                                                     2, false);
  auto logger = std::make_shared<spdlog::async_logger>(
      "bare", sink, spdlog::thread_pool(), spdlog::async_overflow_policy::overrun_oldest);
  logger->set_pattern(kPattern);
  Round round = runBursts(serial, [&] {
    for (int i = 0; i < kBurst; ++i) {
      logger->info("[bench] line {} of the benchmark with {}", i, "text");
    }
  });
  logger->flush();
  logger.reset();
  spdlog::shutdown();
  round.lines = countLines(dir + "/bare.log");
  std::filesystem::remove_all(dir);
  return round;
}

struct Outcome {
  std::vector<double> wall_ratios;
  std::vector<double> cpu_ratios;
  Round sdk;
  Round bare;
};
std::map<bool, Outcome> g_outcomes;  // by serial

void BM_LinesToFile(benchmark::State& state) {
  const bool serial = state.range(0) != 0;
  Outcome outcome;
  bool sdk_first = true;
  for (auto _ : state) {
    Round sdk;
    Round bare;
    if (sdk_first) {
      sdk = sdkLoggerRound(serial);
      bare = bareSpdlogRound(serial);
    } else {
      bare = bareSpdlogRound(serial);
      sdk = sdkLoggerRound(serial);
    }
    sdk_first = !sdk_first;
    state.SetIterationTime(sdk.wall + bare.wall);
    if (sdk.wallRate() > 0 && bare.wallRate() > 0) {
      outcome.wall_ratios.push_back(sdk.wallRate() / bare.wallRate());
    }
    if (sdk.cpuRate() > 0 && bare.cpuRate() > 0) {
      outcome.cpu_ratios.push_back(sdk.cpuRate() / bare.cpuRate());
    }
    outcome.sdk.add(sdk);
    outcome.bare.add(bare);
  }
  state.counters["sdk_lines_per_s"] = outcome.sdk.wallRate();
  state.counters["bare_lines_per_s"] = outcome.bare.wallRate();
  g_outcomes[serial] = outcome;
}

BENCHMARK(BM_LinesToFile)
    ->ArgName("serial")
    ->Arg(1)
    ->Arg(0)
    ->UseManualTime()
    ->Iterations(kRounds)
    ->Unit(benchmark::kMillisecond);

void printRange(const char* what, const std::vector<double>& ratios) {
  auto range = std::minmax_element(ratios.begin(), ratios.end());
  std::printf("    %s ratio %.2f (rounds %.2f-%.2f)\n", what, median(ratios), *range.first,
              *range.second);
}

void printOutcome(const char* name, const Outcome& outcome) {
  auto perLine = [](double seconds, int64_t lines) {
    return lines > 0 ? seconds / static_cast<double>(lines) * 1e9 : 0;
  };
  std::printf("%s:\n", name);
  for (const auto& side :
       {std::make_pair("SDK logger", &outcome.sdk), std::make_pair("bare spdlog", &outcome.bare)}) {
    const Round& r = *side.second;
    std::printf(
        "  %-11s %lld lines in the file, %5.0fk lines/s wall clock, %5.0fk lines/s of CPU "
        "time (caller %3.0f ns + logging thread %3.0f ns + other threads %3.0f ns a line)\n",
        side.first, static_cast<long long>(r.lines), r.wallRate() / 1e3, r.cpuRate() / 1e3,
        perLine(r.caller_cpu, r.lines), perLine(r.logging_cpu, r.lines),
        perLine(r.process_cpu - r.caller_cpu - r.logging_cpu, r.lines));
  }
  printRange("wall-clock", outcome.wall_ratios);
  printRange("CPU-time  ", outcome.cpu_ratios);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("\n");
  auto concurrent = g_outcomes.find(false);
  if (concurrent != g_outcomes.end()) printOutcome("concurrent", concurrent->second);
  auto serial = g_outcomes.find(true);
  if (serial != g_outcomes.end()) {
    printOutcome("serial", serial->second);
    std::printf("ratio logger_throughput %.2f goal >= %.1f\n", median(serial->second.cpu_ratios),
                kGoal);
  }
  return 0;
}
