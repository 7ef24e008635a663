#ifndef TESTING_RTMP_SERVER_FFMPEG_RTMP_LISTENER_H_
#define TESTING_RTMP_SERVER_FFMPEG_RTMP_LISTENER_H_

// ffmpeg's own RTMP server as a test's RTMP peer: `ffmpeg -listen 1 -i
// rtmp://127.0.0.1:<port>/live/<stream> -c copy <folder>/<stream>.flv`
// takes one publisher and records what it sends until the publisher goes.
//
//   FfmpegRtmpListener listener(temp.path(), "s");
//   ASSERT_TRUE(listener.start()) << listener.errorOutput();
//   ... publish to listener.url() ...
//   ASSERT_TRUE(listener.waitForEnd());   // the file is closed
//   listener.recordPath()
//
// A missing ffmpeg is a failure (scripts/install-deps.sh installs it).
// Owned by the test thread.

#include <cstdint>
#include <memory>
#include <string>

#include "testing/loopback/loopback.h"
#include "testing/peer_process/peer_process.h"

namespace qovix {
namespace testing {

class FfmpegRtmpListener {
 public:
  FfmpegRtmpListener(std::string folder, std::string stream);
  ~FfmpegRtmpListener();
  FfmpegRtmpListener(const FfmpegRtmpListener&) = delete;
  FfmpegRtmpListener& operator=(const FfmpegRtmpListener&) = delete;

  // Starts ffmpeg and returns once it listens.
  bool start();
  // Waits until ffmpeg has ended (after its publisher went) with exit 0.
  bool waitForEnd();

  std::string url() const;
  std::string recordPath() const;
  // What ffmpeg wrote to standard error, once it is gone.
  std::string errorOutput() const;

 private:
  const std::string folder_;
  const std::string stream_;
  std::unique_ptr<HeldLoopbackPort> held_;
  std::unique_ptr<PeerProcess> peer_;
  uint16_t port_ = 0;
};

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_RTMP_SERVER_FFMPEG_RTMP_LISTENER_H_
