#ifndef BENCH_FFMPEG_RTMP_PUSH_H_
#define BENCH_FFMPEG_RTMP_PUSH_H_

// The peer of the RTMP push benchmarks: ffmpeg pushing the same media our
// pushes send (the same 30 pictures of the 720p30 test pattern, looped, at
// 2 Mbit/s with a 2 s key-frame interval, in four threads as the kit's
// encoder runs 720p; a mono 44.1 kHz 1 kHz tone as 64 kbit/s AAC) to an
// RTMP URL at real-time pace. The pictures come from a raw file: a
// generated source would make ffmpeg encode other content (libavfilter's
// testsrc2 is both cheaper to encode and costly to draw).

#include <stdlib.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "testing/peer_process/peer_process.h"
#include "testing/rtmp_server/nginx_rtmp_server.h"
#include "testing/streaming_tracks/test_stream_tracks.h"

namespace qovix {
namespace bench {

// CPU seconds spent by the finished child processes so far.
inline double childCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

constexpr int kPeerWidth = 1280;
constexpr int kPeerHeight = 720;
constexpr int kPeerFps = 30;

// Writes the pictures our pushes send, one second of them as raw I420, to
// `path`; false when it could not.
inline bool writePeerPictures(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  bool written = true;
  for (int i = 0; i < kPeerFps && written; ++i) {
    const std::vector<uint8_t> picture = testing::patternPicture(kPeerWidth, kPeerHeight, i);
    written = std::fwrite(picture.data(), 1, picture.size(), file) == picture.size();
  }
  return std::fclose(file) == 0 && written;
}

// ffmpeg's CPU seconds for a push of `seconds` to `url` of the pictures in
// `pictures` (writePeerPictures); -1 when it failed (its error output goes
// to stderr).
inline double ffmpegPushCpuSeconds(const std::string& url, int seconds,
                                   const std::string& pictures) {
  const std::string duration = std::to_string(seconds);
  const double before = childCpuSeconds();
  const testing::PeerRun push =
      testing::runPeer({"ffmpeg",
                        "-hide_banner",
                        "-loglevel",
                        "error",
                        "-re",
                        "-stream_loop",
                        "-1",
                        "-f",
                        "rawvideo",
                        "-pix_fmt",
                        "yuv420p",
                        "-s",
                        std::to_string(kPeerWidth) + "x" + std::to_string(kPeerHeight),
                        "-r",
                        std::to_string(kPeerFps),
                        "-i",
                        pictures,
                        "-re",
                        "-f",
                        "lavfi",
                        "-i",
                        "sine=frequency=1000:sample_rate=44100:duration=" + duration,
                        "-t",
                        duration,
                        "-c:v",
                        "libx264",
                        "-preset",
                        "ultrafast",
                        "-threads",
                        "4",
                        "-b:v",
                        "2M",
                        "-g",
                        "60",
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
  // The temporary folder, for the peer's input.
  const std::string& folder() const { return folder_; }

 private:
  std::string folder_;
  std::unique_ptr<testing::NginxRtmpServer> nginx_;
};

}  // namespace bench
}  // namespace qovix

#endif  // BENCH_FFMPEG_RTMP_PUSH_H_
