#include "testing/vesk_fake/vesk_fake.h"

#include <cjson/cJSON.h>

#include <utility>

namespace qovix {
namespace testing {

class VeskHub::Client : public worker_manager::IVeskMessagingService {
 public:
  Client(VeskHub* hub, uint64_t id, worker_manager::IVeskMessagingObserver* observer)
      : hub_(hub), id_(id), observer_(observer) {}

  int login(const std::string& app_identifier, const std::string& account) override {
    account_ = account;
    ++hub_->logins_;
    hub_->last_account_ = account;
    hub_->last_app_ = app_identifier;
    Delivery outcome;
    outcome.kind = hub_->login_failure_ == 0 ? Delivery::kLoginOk : Delivery::kLoginFailed;
    outcome.code = hub_->login_failure_;
    hub_->queueFor(id_, outcome);
    return 0;
  }
  int logout() override {
    Delivery outcome;
    outcome.kind = Delivery::kLogout;
    hub_->queueFor(id_, outcome);
    logged_out_ = true;
    return 0;
  }
  void removeObserver(worker_manager::IVeskMessagingObserver* observer) override {
    if (observer == observer_) observer_ = nullptr;
  }
  int sendUserMessage(const std::string& user_id, const std::string& text) override {
    hub_->onSend(this, user_id, text);
    return 0;
  }
  void release(int) override {
    hub_->clients_.erase(id_);
    delete this;
  }

  uint64_t id() const { return id_; }
  const std::string& account() const { return account_; }
  worker_manager::IVeskMessagingObserver* observer() const { return observer_; }
  bool loggedOut() const { return logged_out_; }

 private:
  ~Client() override = default;

  VeskHub* hub_;
  uint64_t id_;
  worker_manager::IVeskMessagingObserver* observer_;
  std::string account_;
  bool logged_out_ = false;
};

VeskHub::VeskHub() = default;

VeskHub::~VeskHub() {
  // Clients the code under test never released.
  std::map<uint64_t, Client*> left;
  left.swap(clients_);
  for (auto& entry : left) entry.second->release(1);
}

worker_manager::VeskMessagingFactory VeskHub::factory() {
  return [this](worker_manager::IVeskMessagingObserver* observer) {
    const uint64_t id = next_id_++;
    Client* client = new Client(this, id, observer);
    clients_[id] = client;
    return static_cast<worker_manager::IVeskMessagingService*>(client);
  };
}

void VeskHub::addPeer(const std::string& account, Peer peer) { peers_[account] = std::move(peer); }

void VeskHub::removePeer(const std::string& account) { peers_.erase(account); }

void VeskHub::queueFor(uint64_t client, Delivery delivery) {
  delivery.client = client;
  queue_.push_back(std::move(delivery));
}

void VeskHub::onSend(Client* client, const std::string& to, const std::string& text) {
  sent_.push_back({client->account(), to, text});
  auto peer = peers_.find(to);
  if (peer == peers_.end()) return;
  Peer behaviour;
  behaviour = peer->second;  // a peer may change the peers while it answers
  for (const Reply& reply : behaviour(client->account(), text)) {
    for (int i = 0; i < copies_; ++i) {
      Delivery delivery;
      delivery.kind = Delivery::kMessage;
      delivery.from = reply.from.empty() ? to : reply.from;
      delivery.text = reply.text;
      queueFor(client->id(), delivery);
    }
  }
}

void VeskHub::inject(const std::string& from, const std::string& to, const std::string& text) {
  for (const auto& entry : clients_) {
    if (!to.empty() && entry.second->account() != to) continue;
    for (int i = 0; i < copies_; ++i) {
      Delivery delivery;
      delivery.from = from;
      delivery.text = text;
      queueFor(entry.first, delivery);
    }
  }
}

size_t VeskHub::pump() {
  size_t ran = 0;
  while (!queue_.empty()) {
    Delivery delivery = std::move(queue_.front());
    queue_.pop_front();
    auto found = clients_.find(delivery.client);
    if (found == clients_.end()) continue;
    worker_manager::IVeskMessagingObserver* observer = found->second->observer();
    if (observer == nullptr) continue;
    ++ran;
    switch (delivery.kind) {
      case Delivery::kLoginOk:
        observer->onLoginSuccess();
        break;
      case Delivery::kLoginFailed:
        observer->onLoginFailed(delivery.code);
        break;
      case Delivery::kLogout:
        observer->onLogout();
        break;
      case Delivery::kMessage:
        observer->onReceiveUserMessage(delivery.from, delivery.text);
        break;
    }
  }
  return ran;
}

int VeskHub::sentTo(const std::string& to, const std::string& command) const {
  int n = 0;
  for (const Sent& sent : sent_) {
    if (sent.to != to) continue;
    cJSON* root = cJSON_ParseWithLength(sent.text.data(), sent.text.size());
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(root, "command");
    if (cJSON_IsString(item) && command == item->valuestring) ++n;
    cJSON_Delete(root);
  }
  return n;
}

}  // namespace testing
}  // namespace qovix
