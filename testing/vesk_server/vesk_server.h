#ifndef TESTING_VESK_SERVER_VESK_SERVER_H_
#define TESTING_VESK_SERVER_VESK_SERVER_H_

// A loopback stand-in of the operator's Vesk messaging service on
// 127.0.0.1 over TLS (the test CA's good certificate), speaking the frames
// of the SDK's messaging client with its own reader and writer: u16 total
// length, u16 server type 40, u16 uri, body, little-endian, texts as a u16
// byte count and the bytes. Login (uri 1: app identifier, account) is
// answered with uri 2 (code 0, or the scripted refusal); a user message
// (uri 3: id, addressee, text) goes to the addressee, a test peer answering
// in-process, whose answers come back to the sender as user messages from
// it, and the sender gets the send state (uri 4: id, 0 delivered, 1 nobody
// of that name); logout is uri 5.
//
//   VeskServer vesk;
//   vesk.addPeer("cdn-worker-1", [&](const std::string& from, const std::string& text) {
//     return worker.answer(WorkerServer::requestCommand(text), text);
//   });
//   ASSERT_TRUE(vesk.start());
//
// Its connections are served on threads of their own; every call is safe on
// any thread.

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

class VeskServer {
 public:
  // (sender account, text) -> texts the peer sends back to the sender.
  using Peer =
      std::function<std::vector<std::string>(const std::string& from, const std::string& text)>;
  struct Login {
    std::string appIdentifier;
    std::string account;
  };
  struct Message {
    std::string from;
    std::string to;
    std::string text;
  };

  VeskServer();
  ~VeskServer();
  VeskServer(const VeskServer&) = delete;
  VeskServer& operator=(const VeskServer&) = delete;

  bool start();
  void stop();
  uint16_t port() const { return listener_.port(); }

  void addPeer(const std::string& account, Peer peer);
  // 0: logins succeed; otherwise they are refused with this code.
  void refuseLogins(uint32_t code);

  std::vector<Login> logins() const;
  // Every user message the clients sent, in order.
  std::vector<Message> messages() const;
  int refusals() const;
  bool waitUntil(const std::function<bool()>& done);

 private:
  struct Connection;
  void serve(int fd, int wake_fd);
  void handle(const std::shared_ptr<Connection>& connection, uint16_t uri,
              const std::vector<uint8_t>& body);
  void changed();

  void* ctx_ = nullptr;  // SSL_CTX
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  // Behind mutex_: from here to refusals_.
  std::map<std::string, Peer> peers_;
  uint32_t refusal_code_ = 0;
  std::vector<Login> logins_;
  std::vector<Message> messages_;
  int refusals_ = 0;
  // Last: stopped first, while what the connections use still exists.
  LoopbackTcpListener listener_;
};

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_VESK_SERVER_VESK_SERVER_H_
