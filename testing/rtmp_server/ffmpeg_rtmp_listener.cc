#include "testing/rtmp_server/ffmpeg_rtmp_listener.h"

#include <chrono>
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
  // ffmpeg takes no port 0: it listens at a number held for it, which no
  // other test can take meanwhile.
  held_ = std::make_unique<HeldLoopbackPort>(HeldLoopbackPort::kForPeerProgram);
  port_ = held_->port();
  if (port_ == 0) return false;
  peer_ = std::make_unique<PeerProcess>();
  if (!peer_->start({"ffmpeg", "-nostdin", "-v", "error", "-listen", "1", "-i", url(), "-c", "copy",
                     "-y", recordPath()})) {
    return false;
  }
  // ffmpeg says nothing when it listens: its own socket shows in /proc.
  return peer_->waitForTcpListener() == port_;
}

bool FfmpegRtmpListener::waitForEnd() {
  return peer_ && peer_->wait(std::chrono::seconds(30)) == 0;
}

}  // namespace testing
}  // namespace qovix
