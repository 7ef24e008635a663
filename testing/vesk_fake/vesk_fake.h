#ifndef TESTING_VESK_FAKE_VESK_FAKE_H_
#define TESTING_VESK_FAKE_VESK_FAKE_H_

// An in-process stand-in of the operator's Vesk messaging service: clients
// made by its factory log in, and texts are routed between accounts. Test
// peers (a worker account's behaviour) answer the texts sent to them. Login
// outcomes and deliveries wait in the hub's queue until the test pumps it,
// so a test controls their order and delay; logins can be scripted to fail
// and deliveries to arrive twice.
//
//   VeskHub hub;
//   hub.addPeer("worker-1", [](const std::string& from, const std::string& text) {
//     return std::vector<VeskHub::Reply>{{"", pongFor(text)}};
//   });
//   environment.messaging = hub.factory();
//   ... controller.join(); runOnMajorWorker([&] { hub.pump(); });
//
// Single-threaded: used, pumped and destroyed on the major worker.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "sek_sdk/src/main/worker_manager/vesk_messaging.h"

namespace qovix {
namespace testing {

class VeskHub {
 public:
  struct Reply {
    // Empty: the peer's own account.
    std::string from;
    std::string text;
  };
  using Peer = std::function<std::vector<Reply>(const std::string& from, const std::string& text)>;
  struct Sent {
    std::string from;
    std::string to;
    std::string text;
  };

  VeskHub();
  ~VeskHub();
  VeskHub(const VeskHub&) = delete;
  VeskHub& operator=(const VeskHub&) = delete;

  worker_manager::VeskMessagingFactory factory();

  void addPeer(const std::string& account, Peer peer);
  void removePeer(const std::string& account);
  // 0: logins succeed; otherwise they fail with this code.
  void failLogins(int code) { login_failure_ = code; }
  // Every delivered text arrives this many times.
  void setCopies(int copies) { copies_ = copies; }

  // Delivers what is queued (also what the deliveries queue meanwhile);
  // answers how many callbacks ran.
  size_t pump();
  size_t queued() const { return queue_.size(); }
  // Queues `text` from `from` to every client logged in as `to`, or to
  // every client when `to` is empty.
  void inject(const std::string& from, const std::string& to, const std::string& text);

  const std::vector<Sent>& sent() const { return sent_; }
  int sentTo(const std::string& to, const std::string& command) const;
  int logins() const { return logins_; }
  const std::string& lastAccount() const { return last_account_; }
  const std::string& lastAppIdentifier() const { return last_app_; }
  int liveClients() const { return static_cast<int>(clients_.size()); }

 private:
  class Client;
  struct Delivery {
    uint64_t client = 0;
    enum Kind { kLoginOk, kLoginFailed, kLogout, kMessage } kind = kMessage;
    int code = 0;
    std::string from;
    std::string text;
  };
  friend class Client;
  void queueFor(uint64_t client, Delivery delivery);
  void onSend(Client* client, const std::string& to, const std::string& text);

  std::map<uint64_t, Client*> clients_;
  std::map<std::string, Peer> peers_;
  std::deque<Delivery> queue_;
  std::vector<Sent> sent_;
  uint64_t next_id_ = 1;
  int login_failure_ = 0;
  int copies_ = 1;
  int logins_ = 0;
  std::string last_account_;
  std::string last_app_;
};

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_VESK_FAKE_VESK_FAKE_H_
