#ifndef BENCH_FFMPEG_RTMP_PUSH_H_
#define BENCH_FFMPEG_RTMP_PUSH_H_

// The peer of the RTMP push benchmarks: ffmpeg pushing the same media our
// pushes send (720p30 test pattern at 2 Mbit/s with a 2 s key-frame interval,
// a mono 44.1 kHz tone as 64 kbit/s AAC) to an RTMP URL at real-time pace.

#include <stdlib.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "testing/peer_process/peer_process.h"
#include "testing/rtmp_server/nginx_rtmp_server.h"

namespace qovix {
namespace bench {

// CPU seconds spent by the finished child processes so far.
inline double childCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

// ffmpeg's CPU seconds for a push of `seconds` to `url`; -1 when it failed
// (its error output goes to stderr).
inline double ffmpegPushCpuSeconds(const std::string& url, int seconds) {
  const std::string duration = std::to_string(seconds);
  const double before = childCpuSeconds();
  const testing::PeerRun push =
      testing::runPeer({"ffmpeg",
                        "-hide_banner",
                        "-loglevel",
                        "error",
                        "-re",
                        "-f",
                        "lavfi",
                        "-i",
                        "testsrc2=size=1280x720:rate=30:duration=" + duration,
                        "-re",
                        "-f",
                        "lavfi",
                        "-i",
                        "sine=frequency=1000:sample_rate=44100:duration=" + duration,
                        "-c:v",
                        "libx264",
                        "-preset",
                        "ultrafast",
                        "-b:v",
                        "2M",
                        "-g",
                        "60",
                        "-pix_fmt",
                        "yuv420p",
                        "-c:a",
                        "aac",
                        "-b:a",
                        "64k",
                        "-ac",
                        "1",
                        "-f",
                        "flv",
                        url},
                       std::chrono::seconds(300));
  if (push.exit_code != 0) {
    std::fprintf(stderr, "ffmpeg push failed: %s\n", push.error_output.c_str());
    return -1;
  }
  return childCpuSeconds() - before;
}

// The receiving side of an RTMP push benchmark: nginx's RTMP module serving
// from a temporary folder that goes with this object.
class BenchNginx {
 public:
  // `name` starts the folder's name under /tmp.
  explicit BenchNginx(const std::string& name) : folder_("/tmp/" + name + "_XXXXXX") {
    if (mkdtemp(&folder_[0]) == nullptr) {
      folder_.clear();
      return;
    }
    nginx_ = std::make_unique<testing::NginxRtmpServer>(folder_);
  }
  ~BenchNginx() {
    nginx_.reset();
    if (folder_.empty()) return;
    std::error_code error;
    std::filesystem::remove_all(folder_, error);
  }
  BenchNginx(const BenchNginx&) = delete;
  BenchNginx& operator=(const BenchNginx&) = delete;

  // Starts nginx; false, with the reason on stderr, when it could not.
  bool start() {
    if (nginx_ == nullptr) {
      std::fprintf(stderr, "no temporary folder for nginx\n");
      return false;
    }
    if (nginx_->start()) return true;
    std::fprintf(stderr, "nginx failed: %s\n", nginx_->errorLog().c_str());
    return false;
  }
  testing::NginxRtmpServer& server() { return *nginx_; }

 private:
  std::string folder_;
  std::unique_ptr<testing::NginxRtmpServer> nginx_;
};

}  // namespace bench
}  // namespace qovix

#endif  // BENCH_FFMPEG_RTMP_PUSH_H_
