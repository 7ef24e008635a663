#include "testing/rtmp_server/ffmpeg_rtmp_listener.h"

#include <chrono>
#include <thread>
#include <utility>

#include "testing/loopback/loopback.h"
#include "testing/runtime/wait.h"

namespace qovix {
namespace testing {

FfmpegRtmpListener::FfmpegRtmpListener(std::string folder, std::string stream)
    : folder_(std::move(folder)), stream_(std::move(stream)) {}

FfmpegRtmpListener::~FfmpegRtmpListener() = default;

std::string FfmpegRtmpListener::url() const {
  return "rtmp://127.0.0.1:" + std::to_string(port_) + "/live/" + stream_;
}

std::string FfmpegRtmpListener::recordPath() const { return folder_ + "/" + stream_ + ".flv"; }

std::string FfmpegRtmpListener::errorOutput() const {
  return peer_ ? peer_->errorOutput() : std::string();
}

bool FfmpegRtmpListener::start() {
  // A port free now; ffmpeg binds it a moment later.
  port_ = closedLoopbackPort();
  peer_ = std::make_unique<PeerProcess>();
  if (!peer_->start({"ffmpeg", "-nostdin", "-v", "error", "-listen", "1", "-i", url(), "-c", "copy",
                     "-y", recordPath()})) {
    return false;
  }
  // ffmpeg says nothing when it listens: its socket shows in /proc.
  const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
  while (!peer_->exited() && !tcpPortListening(port_) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  return !peer_->exited() && tcpPortListening(port_);
}

bool FfmpegRtmpListener::waitForEnd() {
  return peer_ && peer_->wait(std::chrono::seconds(30)) == 0;
}

}  // namespace testing
}  // namespace qovix
