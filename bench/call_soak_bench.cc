// A long call: two engines of one process, each made by
// createQovixRtcEngine(), join one channel through the loopback
// access-point, gateway and relay stand-ins and exchange a tone and a
// 640x360 15 fps pattern both ways (testing/join/engine_media_exchange.h,
// recording lean: frames and audio are counted, not kept). What the process
// holds is read every 10 s; after the first minute (the call's buffers
// filling, the first key frames, the allocator's arenas) resident memory
// must stay flat: its growth is the least-squares slope of the readings
// from then on. The stand-ins run in this process; the relay forgets the
// messages it records every second, so that only the engines' share
// counts.
//
// Beside resident memory each reading takes the heap in use (glibc's
// mallinfo2: what is allocated and not freed, without the arenas' slack)
// and the bytes the engines' frame-buffer pool holds; the first and last
// of each are printed, and the heap's slope too, so that growth that is
// the allocator's shows apart from memory something keeps.
//
// Ratio lines printed:
//   ratio call_rss_growth_kb_per_min <resident kB per minute> goal <= 20
//   ratio call_fd_growth <open descriptors more> goal <= 0
//   ratio call_thread_growth <threads more> goal <= 0
//
// QOVIX_SOAK_QUICK_EXIT set in the environment ends the process right
// after the figures, with the call still up, so that a heap profiler's
// "leaked" list is what the call held at its end (heaptrack -o FILE
// call_soak_bench; heaptrack_print -l FILE.zst).
//
// `--minutes=N` runs the call for N minutes (from 2; 5 by default);
// Google Benchmark's flags (scripts/bench.sh passes them) are ignored. The
// resident figure means something in a build without AddressSanitizer
// only: that holds freed memory back in quarantine.

#include <malloc.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "bench/quick_mode.h"
#include "media_engine2/qovix/video_frame_buffer/frame_buffer_pool.h"
#include "media_engine2/webrtc/modules/audio_device/file_audio_device.h"
#include "platform/context/context_provider.h"
#include "sek_sdk/src/engine_adapter/audio_engine/audio_device_module_wrapper.h"
#include "sek_sdk/src/engine_adapter/video/video_node_encoder.h"
#include "spdlog/spdlog.h"
#include "testing/join/engine_media_exchange.h"
#include "testing/join/join_fixture.h"
#include "testing/join/join_soak.h"
#include "testing/join/video_exchange.h"

namespace {

using qovix::testing::EngineMediaExchange;
using qovix::testing::EngineSecond;
using qovix::testing::ProcessResources;

// In quick mode a reading each second after a second of warm-up, for four
// seconds in all: the program shows it runs through, its slopes mean nothing.
const int kReadingSeconds = qovix::bench::quickOr(1, 10);
const int kWarmUpSeconds = qovix::bench::quickOr(1, 60);

// What the process holds at one reading.
struct Reading {
  ProcessResources process;
  long heapKb = 0;
  long poolKb = 0;
};

Reading takeReading() {
  Reading r;
  r.process = qovix::testing::processResources();
  const struct mallinfo2 heap = mallinfo2();
  r.heapKb = static_cast<long>((heap.uordblks + heap.hblkhd) / 1024);
  r.poolKb = static_cast<long>(webrtc::FrameBufferPool::Instance()->pooledBytes() / 1024);
  return r;
}

void printReading(const char* when, const Reading& r) {
  std::printf(
      "%s: resident %ld kB, heap in use %ld kB, frame-buffer pool %ld kB, %d descriptors, "
      "%d threads\n",
      when, r.process.rssKb, r.heapKb, r.poolKb, r.process.descriptors, r.process.threads);
  std::fflush(stdout);
}

// The minutes asked for, or -1 when an argument is not understood.
int minutesFromArguments(int argc, char** argv) {
  int minutes = 5;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--benchmark_", 12) == 0) continue;
    if (std::strncmp(argv[i], "--minutes=", 10) == 0) {
      char* end = nullptr;
      const long n = std::strtol(argv[i] + 10, &end, 10);
      if (end != nullptr && *end == '\0' && n >= 2 && n <= 600) {
        minutes = static_cast<int>(n);
        continue;
      }
    }
    std::fprintf(stderr, "usage: %s [--minutes=N] (N from 2)\n", argv[0]);
    return -1;
  }
  return minutes;
}

// The least-squares slope of `y` over `x`.
double slope(const std::vector<double>& x, const std::vector<double>& y) {
  const double n = static_cast<double>(x.size());
  double sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (size_t i = 0; i < x.size(); ++i) {
    sx += x[i];
    sy += y[i];
    sxx += x[i] * x[i];
    sxy += x[i] * y[i];
  }
  const double d = n * sxx - sx * sx;
  return d == 0 ? 0 : (n * sxy - sx * sy) / d;
}

// Runs the call; false when it did not start or media stopped (reported).
bool soak(qovix::testing::JoinStandIns& servers, const std::string& folder, int minutes) {
  EngineMediaExchange exchange;
  exchange.recordLean();
  const std::string started = exchange.start(folder, 3 * qovix::testing::kVideoFps);
  if (!started.empty()) {
    std::fprintf(stderr, "the call did not start: %s\n", started.c_str());
    return false;
  }
  std::vector<double> at_minutes;
  std::vector<double> rss_kb;
  std::vector<double> heap_kb;
  Reading first;
  Reading last;
  size_t starved_windows = 0;
  size_t window_frames[2] = {0, 0};
  size_t window_audio[2] = {0, 0};
  exchange.runFor(qovix::bench::quickOr(4, minutes * 60),
                  [&](int second, const EngineSecond& a, const EngineSecond& b) {
                    servers.relay().forgetMessages();
                    window_frames[0] += a.framesRendered;
                    window_frames[1] += b.framesRendered;
                    window_audio[0] += a.audioFrames;
                    window_audio[1] += b.audioFrames;
                    if (second % kReadingSeconds != 0) return;
                    // Every window has video and audio on both sides.
                    for (int k = 0; k < 2; ++k) {
                      if (window_frames[k] == 0 || window_audio[k] == 0) {
                        std::printf("second %d, side %d: %zu frames, %zu audio frames\n", second, k,
                                    window_frames[k], window_audio[k]);
                        ++starved_windows;
                      }
                      window_frames[k] = 0;
                      window_audio[k] = 0;
                    }
                    const Reading now = takeReading();
                    if (second % 60 == 0) {
                      const std::string when = "minute " + std::to_string(second / 60);
                      printReading(when.c_str(), now);
                    }
                    if (second < kWarmUpSeconds) return;
                    if (second == kWarmUpSeconds) first = now;
                    last = now;
                    at_minutes.push_back(second / 60.0);
                    rss_kb.push_back(static_cast<double>(now.process.rssKb));
                    heap_kb.push_back(static_cast<double>(now.heapKb));
                  });
  std::printf("%zu windows of %d s without video or audio on a side\n", starved_windows,
              kReadingSeconds);
  printReading("after the first minute", first);
  printReading("at the end", last);
  std::printf("heap in use grows %.1f kB a minute\n", slope(at_minutes, heap_kb));
  std::printf("ratio call_rss_growth_kb_per_min %.1f goal <= 20\n", slope(at_minutes, rss_kb));
  std::printf("ratio call_fd_growth %d goal <= 0\n",
              last.process.descriptors - first.process.descriptors);
  std::printf("ratio call_thread_growth %d goal <= 0\n",
              last.process.threads - first.process.threads);
  // For a heap profiler: what is still allocated at this point is what the
  // call holds, not what tearing it down leaves.
  if (getenv("QOVIX_SOAK_QUICK_EXIT") != nullptr) {
    std::fflush(stdout);
    std::_Exit(0);
  }
  exchange.stop();
  return starved_windows == 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int minutes = minutesFromArguments(argc, argv);
  if (minutes < 0) return 2;
  qovix::rtc::VideoEncoderNode::setCpuFrequencyQueryForTesting([] { return 3500; });
  qovix::testing::JoinStandIns servers;
  if (!servers.start()) {
    std::fprintf(stderr, "the stand-ins did not start\n");
    return 1;
  }
  char pattern[] = "/tmp/qovix_call_soak_bench_XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    std::fprintf(stderr, "no temporary folder\n");
    return 1;
  }
  const std::string folder = pattern;
  auto provider = std::make_shared<qovix::platform::LinuxContextProvider>();
  provider->setFolders(folder, folder, "");
  qovix::platform::setContextProvider(provider);
  // A sound card that plays out, so that each engine's audio frame
  // observer hears the other's tone.
  webrtc::FileAudioDeviceConfig device;
  qovix::rtc::useFileAudioDevice(&device);
  const bool ok = soak(servers, folder, minutes);
  qovix::rtc::useFileAudioDevice(nullptr);
  qovix::platform::setContextProvider(nullptr);
  spdlog::shutdown();
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  servers.stop();
  return ok ? 0 : 1;
}
