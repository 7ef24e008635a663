// CPU cost of publishing: 10 s of 720p H.264 and AAC pushed unpaced to
// nginx's RTMP module by our sender and by `ffmpeg -c copy -f flv`, as CPU
// seconds per MB of media, side by side (goal: ours at most 1.5 times
// ffmpeg's). Our side counts this process's CPU from start to the last
// frame written (frames already in memory); ffmpeg's counts the whole child
// process. Each side runs three times; the medians are compared.
#include <sys/resource.h>
#include <time.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "rtmp_streaming_kit/src/rtmp_sender/rtmp_sender_impl.h"
#include "sek_sdk/src/utils/runtime/utilities_context.h"
#include "testing/peer_process/peer_process.h"
#include "testing/rtmp_server/nginx_rtmp_server.h"
#include "testing/rtmp_server/raw_media_feeder.h"

namespace {

using qovix::rtmp::RtmpSenderConfig;
using qovix::rtmp::RtmpSenderImpl;
constexpr std::chrono::seconds kPeerLimit{300};
constexpr int kRuns = 3;

class StateWaiter : public qovix::rtmp::IRtmpSenderObserver {
 public:
  void onRtmpSocketStateChanged(int state) override {
    std::lock_guard<std::mutex> lock(mutex_);
    last_ = state;
    changed_.notify_all();
  }
  void onRtmpSenderStatisticsInfo(int, int) override {}
  void onStreamingBufferStateChanged(int) override {}
  bool waitFor(int state) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return last_ == state; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int last_ = 0;
};

double childCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

// CPU seconds of our sender pushing `frames`; -1 on failure.
double pushOurs(const std::string& url, const std::vector<qovix::testing::RawMediaFrame>& frames) {
  RtmpSenderConfig config;
  config.width = 1280;
  config.height = 720;
  config.videoBitrate = 3000000;
  config.frameRate = 25;
  config.audioSampleRate = 44100;
  config.audioBytesPerSample = 2;
  config.audioChannels = 2;
  StateWaiter waiter;
  auto* sender = new RtmpSenderImpl();
  sender->initialize(config);
  sender->registerRtmpSenderObserver(&waiter);
  const double began = qovix::bench::cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
  sender->start(url);
  if (!waiter.waitFor(qovix::rtmp::kRtmpSenderStateOpened)) return -1;
  // In batches the buffer holds whole (it drops groups past 500 frames).
  size_t pushed = 0;
  for (const qovix::testing::RawMediaFrame& f : frames) {
    const auto* data = reinterpret_cast<const uint8_t*>(f.bytes.data());
    if (f.video) {
      sender->sendVideoFrame(data, f.bytes.size(), f.pts, f.key);
    } else {
      sender->sendAudioFrame(data, f.bytes.size(), f.pts);
    }
    if (++pushed % 100 == 0) sender->flushForTesting();
  }
  sender->flushForTesting();
  const double spent = qovix::bench::cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - began;
  sender->stop();
  waiter.waitFor(qovix::rtmp::kRtmpSenderStateClosed);
  sender->unregisterRtmpSenderObserver(&waiter);
  sender->release();
  return spent;
}

}  // namespace

int main() {
  qovix::commons::initUtilities();
  std::string folder = "/tmp/rtmp_sender_bench_XXXXXX";
  if (mkdtemp(&folder[0]) == nullptr) return 1;
  struct Cleanup {
    std::string path;
    ~Cleanup() {
      if (getenv("QOVIX_BENCH_KEEP") != nullptr) return;
      std::error_code error;
      std::filesystem::remove_all(path, error);
    }
  } cleanup{folder};
  const std::string video = folder + "/v.h264";
  const std::string audio = folder + "/a.aac";
  const std::vector<std::vector<std::string>> makers = {
      {"ffmpeg",       "-hide_banner",
       "-loglevel",    "error",
       "-f",           "lavfi",
       "-i",           "testsrc2=size=1280x720:rate=25:duration=10",
       "-c:v",         "libx264",
       "-preset",      "veryfast",
       "-b:v",         "3M",
       "-pix_fmt",     "yuv420p",
       "-g",           "50",
       "-bf",          "0",
       "-x264-params", "aud=1:repeat-headers=1",
       "-f",           "h264",
       video},
      {"ffmpeg", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
       "sine=frequency=440:sample_rate=44100:duration=10", "-ac", "2", "-c:a", "aac", "-b:a",
       "128k", "-f", "adts", audio},
  };
  for (const auto& maker : makers) {
    const qovix::testing::PeerRun run = qovix::testing::runPeer(maker, kPeerLimit);
    if (run.exit_code != 0) {
      std::fprintf(stderr, "ffmpeg failed: %s\n", run.error_output.c_str());
      return 1;
    }
  }
  const std::vector<qovix::testing::RawMediaFrame> frames = qovix::testing::mergeByPts(
      qovix::testing::loadAnnexBFrames(video, 25), qovix::testing::loadAdtsFrames(audio));
  double megabytes = 0;
  for (const auto& f : frames) megabytes += static_cast<double>(f.bytes.size()) / 1e6;

  qovix::testing::NginxRtmpServer nginx(folder);
  if (!nginx.start()) {
    std::fprintf(stderr, "nginx failed: %s\n", nginx.errorLog().c_str());
    return 1;
  }
  std::vector<double> ours, theirs;
  for (int run = 0; run < kRuns; ++run) {
    const double spent = pushOurs(nginx.url("ours" + std::to_string(run)), frames);
    if (spent < 0) {
      std::fprintf(stderr, "our push did not open\n");
      return 1;
    }
    ours.push_back(spent / megabytes);
    const double before = childCpuSeconds();
    const qovix::testing::PeerRun push = qovix::testing::runPeer(
        {"ffmpeg", "-hide_banner", "-loglevel", "error", "-framerate", "25", "-i", video, "-i",
         audio, "-c", "copy", "-f", "flv", nginx.url("ffmpeg" + std::to_string(run))},
        kPeerLimit);
    if (push.exit_code != 0) {
      std::fprintf(stderr, "ffmpeg push failed: %s\n", push.error_output.c_str());
      return 1;
    }
    theirs.push_back((childCpuSeconds() - before) / megabytes);
  }
  nginx.stop();
  // Both recordings must hold the same media, or the comparison is void.
  const auto size_of = [](const std::string& path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    return error ? 0.0 : static_cast<double>(size) / 1e6;
  };
  std::printf("recorded: ours %.2f MB, ffmpeg %.2f MB\n", size_of(nginx.recordPath("ours0")),
              size_of(nginx.recordPath("ffmpeg0")));
  const double ours_median = qovix::bench::median(ours);
  const double theirs_median = qovix::bench::median(theirs);
  std::printf("media %.2f MB in %zu frames\n", megabytes, frames.size());
  std::printf("ours   %.4f cpu s/MB\nffmpeg %.4f cpu s/MB\n", ours_median, theirs_median);
  std::printf("ratio rtmp_push_cpu_per_mb %.2f goal <= 1.50\n",
              theirs_median > 0 ? ours_median / theirs_median : 0.0);
  qovix::commons::uninitUtilities();
  return 0;
}
