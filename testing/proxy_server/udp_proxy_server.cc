#include "testing/proxy_server/udp_proxy_server.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "sek_sdk/src/utils/net/proxy/proxy_messages.h"
#include "sek_sdk/src/utils/packer/packable_message.h"
#include "sek_sdk/src/utils/packer/packer.h"
#include "testing/loopback/loopback.h"
#include "testing/runtime/wait.h"

namespace qovix {
namespace testing {

using commons::Packer;
using commons::Unpacker;

namespace {

std::string packed(const commons::PackableMessage& message) {
  Packer packer;
  if (message.pack(packer) != 0) return std::string();
  return packer.packed();
}

}  // namespace

UdpProxyServer::~UdpProxyServer() { stop(); }

bool UdpProxyServer::start() {
  fd_ = bindLoopback(SOCK_DGRAM, &port_);
  relay_fd_ = bindLoopback(SOCK_DGRAM, nullptr);
  if (fd_ < 0 || relay_fd_ < 0 || pipe(wake_) != 0) return false;
  thread_ = std::thread([this] { loop(); });
  return true;
}

void UdpProxyServer::stop() {
  if (thread_.joinable()) {
    stopping_.store(true);
    char byte = 1;
    (void)!write(wake_[1], &byte, 1);
    thread_.join();
  }
  for (int* fd : {&fd_, &relay_fd_, &wake_[0], &wake_[1]}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

void UdpProxyServer::loop() {
  std::vector<uint8_t> buffer(65536);
  while (!stopping_.load()) {
    pollfd fds[3] = {{fd_, POLLIN, 0}, {relay_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (poll(fds, 3, -1) < 0) continue;
    for (int i = 0; i < 2; ++i) {
      if ((fds[i].revents & POLLIN) == 0) continue;
      sockaddr_in from{};
      socklen_t len = sizeof(from);
      ssize_t n = recvfrom(fds[i].fd, buffer.data(), buffer.size(), 0,
                           reinterpret_cast<sockaddr*>(&from), &len);
      if (n <= 0) continue;
      if (i == 0) {
        onClientDatagram(buffer.data(), static_cast<size_t>(n), from);
      } else {
        onRelayDatagram(buffer.data(), static_cast<size_t>(n), from);
      }
    }
  }
}

void UdpProxyServer::onClientDatagram(const uint8_t* data, size_t length, const sockaddr_in& from) {
  if (length <= 10) return;
  uint32_t id = 0;
  memcpy(&id, data, 4);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  memcpy(&to.sin_addr, data + 4, 4);
  memcpy(&to.sin_port, data + 8, 2);
  const uint8_t* payload = data + 10;
  size_t size = length - 10;
  bool control = to.sin_addr.s_addr == htonl(INADDR_LOOPBACK) && ntohs(to.sin_port) == port_;
  if (!control) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!has_client_ || id != session_id_) return;  // not a session of ours
    }
    count(&relayed_);  // before relaying, so a client that has the echo sees the count
    sendto(relay_fd_, payload, size, 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
    return;
  }
  commons::readFrame(payload, size, [&](Unpacker& in, uint16_t server_type, uint16_t uri) {
    if (server_type != commons::kUdpProxyServerType) return;
    if (uri == commons::kUdpProxyLoginUri) {
      commons::UdpProxyLoginRequest login;
      if (!login.unmarshal(in)) return;
      count(&logins_);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        sid_ = login.sid;
        ticket_ = login.ticket;
        app_id_ = login.appId;
      }
      if (silent_.load()) return;
      commons::UdpProxyLoginResponse answer;
      answer.code = login_code_.load();
      answer.connectionId = connection_id_.load();
      if (answer.code == 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        client_ = from;
        has_client_ = true;
        session_id_ = answer.connectionId;
      }
      // The answer still carries the id the request came with.
      sendToClientAt(id, from, to, packed(answer));
    } else if (uri == commons::kUdpProxyPingUri) {
      commons::UdpProxyPing ping;
      if (!ping.unmarshal(in)) return;
      count(&pings_);
      if (silent_.load()) return;
      commons::UdpProxyPong pong;
      pong.timestamp = ping.timestamp;
      sendToClientAt(id, from, to, packed(pong));
    } else if (uri == commons::kUdpProxyQuitUri) {
      count(&quits_);
    }
  });
}

void UdpProxyServer::count(std::atomic<int>* counter) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    counter->fetch_add(1);
  }
  changed_.notify_all();
}

bool UdpProxyServer::waitUntil(const std::function<bool()>& done) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, kWaitLimit, done);
}

void UdpProxyServer::onRelayDatagram(const uint8_t* data, size_t length, const sockaddr_in& from) {
  sockaddr_in client{};
  uint32_t id = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!has_client_) return;
    client = client_;
    id = session_id_;
  }
  sendToClientAt(id, client, from, std::string(reinterpret_cast<const char*>(data), length));
}

void UdpProxyServer::sendToClientAt(uint32_t id, const sockaddr_in& client, const sockaddr_in& peer,
                                    const std::string& payload) {
  std::vector<uint8_t> bytes(10 + payload.size());
  memcpy(bytes.data(), &id, 4);
  memcpy(bytes.data() + 4, &peer.sin_addr, 4);
  memcpy(bytes.data() + 8, &peer.sin_port, 2);
  if (!payload.empty()) memcpy(bytes.data() + 10, payload.data(), payload.size());
  sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&client),
         sizeof(client));
}

void UdpProxyServer::sendReset(uint32_t code, uint32_t connection_id) {
  sockaddr_in client{};
  uint32_t id = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!has_client_) return;
    client = client_;
    id = session_id_;
  }
  commons::UdpProxyReset reset;
  reset.code = code;
  reset.connectionId = connection_id;
  sockaddr_in self{};
  self.sin_family = AF_INET;
  self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  self.sin_port = htons(port_);
  sendToClientAt(id, client, self, packed(reset));
}

void UdpProxyServer::sendRawToClient(const std::vector<uint8_t>& bytes) {
  sockaddr_in client{};
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!has_client_) return;
    client = client_;
  }
  sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&client),
         sizeof(client));
}

uint16_t UdpProxyServer::clientPort() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return has_client_ ? ntohs(client_.sin_port) : 0;
}

std::string UdpProxyServer::lastSid() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sid_;
}
std::string UdpProxyServer::lastTicket() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return ticket_;
}
std::string UdpProxyServer::lastAppId() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return app_id_;
}

}  // namespace testing
}  // namespace qovix
