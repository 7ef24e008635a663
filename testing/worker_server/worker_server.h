#ifndef TESTING_WORKER_SERVER_WORKER_SERVER_H_
#define TESTING_WORKER_SERVER_WORKER_SERVER_H_

// A loopback stand-in of the operator's worker-manager server on 127.0.0.1,
// over TLS (the test CA's good certificate) or plain TCP. It reads frames of
// server type 1000 and uri 1000 ({u16 total length, u16 1000, u16 1000, u16
// text length, JSON text}, little-endian) with its own reader, records every
// text, answers "ping" with "pong" unless told to stay silent, and answers
// every other text with what the test's responder returns. Frames that do
// not match the table are counted and dropped. The test can push texts or
// raw bytes to the connected clients and drop the connections. Built with
// kSignalingServerType it speaks the live-stream signalling frames instead
// (server type 20, uri 1000, the same layout).
//
//   WorkerServer server(WorkerServer::kTls);
//   server.setResponder([](const std::string& command, const std::string& text) {
//     return std::vector<std::string>{statusFor(command)};
//   });
//   ASSERT_TRUE(server.start());
//   ASSERT_TRUE(server.waitUntil([&] { return server.count("SetSourceChannel") == 1; }));

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "testing/loopback/loopback.h"

namespace qovix {
namespace testing {

class WorkerServer {
 public:
  enum Transport { kTcp = 0, kTls = 1 };
  static constexpr uint16_t kWorkerManagerServerType = 1000;
  static constexpr uint16_t kSignalingServerType = 20;
  // (request command, whole text) -> texts to send back, in order.
  using Responder =
      std::function<std::vector<std::string>(const std::string& command, const std::string& text)>;

  explicit WorkerServer(Transport transport, uint16_t server_type = kWorkerManagerServerType);
  ~WorkerServer();
  WorkerServer(const WorkerServer&) = delete;
  WorkerServer& operator=(const WorkerServer&) = delete;

  bool start();
  void stop();
  uint16_t port() const { return listener_.port(); }

  // Any thread.
  void setResponder(Responder responder);
  void setAnswerPings(bool answer);
  // Sent to every connected client: one framed text, or raw bytes.
  void push(const std::string& text);
  void pushRaw(const std::vector<uint8_t>& bytes);
  // Shuts every connection down.
  void dropConnections();

  // The command of a received text: its top-level "command", or for a relay
  // request the "command" inside "clientRequest"; "" when there is none.
  static std::string requestCommand(const std::string& text);
  // The answer to a ping text: "pong" with its "sid", "cname", "uid" and
  // "requestId".
  static std::string pongFor(const std::string& text);
  // One frame as the table gives it.
  static std::vector<uint8_t> frame(const std::string& text,
                                    uint16_t server_type = kWorkerManagerServerType);

  std::vector<std::string> texts() const;
  int count(const std::string& command) const;
  int connections() const;
  int handshakesFailed() const;
  std::string lastServerName() const;
  int refusals() const;
  std::string lastRefusal() const;
  bool waitUntil(const std::function<bool()>& done);

 private:
  struct Connection;
  void serve(int fd, int wake_fd);
  void refuse(const std::string& why);
  void changed();
  std::vector<std::string> answer(const std::string& text);

  const Transport transport_;
  const uint16_t server_type_;
  void* ctx_ = nullptr;  // SSL_CTX
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  // Behind mutex_: from here to last_refusal_.
  Responder responder_;
  bool answer_pings_ = true;
  std::vector<std::string> texts_;
  std::vector<std::shared_ptr<Connection>> live_;
  int connections_ = 0;
  int handshakes_failed_ = 0;
  std::string last_server_name_;
  int refusals_ = 0;
  std::string last_refusal_;
  uint64_t generation_ = 0;
  // Last: stopped first, while what the connections use still exists.
  LoopbackTcpListener listener_;
};

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_WORKER_SERVER_WORKER_SERVER_H_
