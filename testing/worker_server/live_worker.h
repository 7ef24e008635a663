#ifndef TESTING_WORKER_SERVER_LIVE_WORKER_H_
#define TESTING_WORKER_SERVER_LIVE_WORKER_H_

// The live-stream leg of the worker stand-in: the responder of a
// WorkerServer that speaks the signalling frames. Each task request
// ({"command":"request", ..., "clientRequest":{...}}) is recorded and
// answered with a "serverResponse" carrying the code scripted for its
// command (200 unless set) and, inside, the command, the code and the
// request's url. An accepted "PublishStream" also pushes a test pattern to
// the published URL, as a worker would push the channel's stream:
//
//   ffmpeg -re -f lavfi -i testsrc2=s=320x240:r=15 -t 4 -c:v libx264 -f flv <url>
//
// (FLV's default encoder is not H.264, hence the codec). "DestroyLiveStream"
// is recorded and left unanswered, as the workers leave it.
//
//   WorkerServer server(WorkerServer::kTls, WorkerServer::kSignalingServerType);
//   LiveWorker worker(&server);          // installs itself as the responder
//   worker.setCode("PublishStream", 502);
//   ASSERT_TRUE(server.start());
//   ...
//   ASSERT_TRUE(worker.waitForPushes(1));  // ffmpeg has ended
//   EXPECT_EQ(worker.pushes()[0].exitCode, 0);

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testing/worker_server/worker_server.h"

namespace qovix {
namespace testing {

class LiveWorker {
 public:
  struct Push {
    std::string url;
    int exitCode = -1;
    std::string errors;
  };

  // `server` must outlive this object.
  explicit LiveWorker(WorkerServer* server);
  // Stops the server, then waits for the pushes still running (each is
  // bounded).
  ~LiveWorker();
  LiveWorker(const LiveWorker&) = delete;
  LiveWorker& operator=(const LiveWorker&) = delete;

  // Any thread.
  void setCode(const std::string& command, uint32_t code);
  // The client requests received for `command`, as texts, in order.
  std::vector<std::string> requests(const std::string& command) const;
  int count(const std::string& command) const;
  // The finished pushes, in the order they ended.
  std::vector<Push> pushes() const;
  // Waits (at most a minute: a push runs for seconds) until `done` holds /
  // `n` pushes have ended; `done` may read through the getters.
  bool waitUntil(const std::function<bool()>& done);
  bool waitForPushes(size_t n);

  // The answer to one received text (what the server's responder calls).
  std::vector<std::string> answer(const std::string& command, const std::string& text);

 private:
  void push(const std::string& url);

  WorkerServer* const server_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  // Behind mutex_: from here to threads_.
  std::map<std::string, uint32_t> codes_;
  std::map<std::string, std::vector<std::string>> requests_;
  std::vector<Push> pushes_;
  uint64_t generation_ = 0;
  std::vector<std::thread> threads_;
};

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_WORKER_SERVER_LIVE_WORKER_H_
