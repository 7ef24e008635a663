#include "testing/proxy_server/udp_proxy_server.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <set>
#include <string>

#include "testing/loopback/loopback.h"
#include "testing/runtime/wait.h"
#include "testing/wire_reader/record_builder.h"
#include "testing/wire_reader/wire_reader.h"

namespace qovix {
namespace testing {

namespace {

// The UDP-proxy messages as their table gives them.
constexpr uint16_t kServerType = 6;
constexpr uint16_t kLoginUri = 1;
constexpr uint16_t kLoginAnswerUri = 2;
constexpr uint16_t kResetUri = 3;
constexpr uint16_t kPingUri = 4;
constexpr uint16_t kPongUri = 5;
constexpr uint16_t kQuitUri = 6;
// Connection id, the real peer's IPv4 address and port.
constexpr size_t kHeaderSize = 10;

std::string framed(const RecordBuilder& message) { return message.asString(); }

}  // namespace

UdpProxyServer::~UdpProxyServer() { stop(); }

bool UdpProxyServer::start() {
  fd_ = bindLoopback(SOCK_DGRAM, &port_);
  if (fd_ < 0 || pipe(wake_) != 0) return false;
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
  for (int* fd : {&fd_, &wake_[0], &wake_[1]}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& entry : relays_) close(entry.second.fd);
  relays_.clear();
}

int UdpProxyServer::relayFor(const sockaddr_in& client, uint32_t id) {
  const uint64_t key = (static_cast<uint64_t>(client.sin_addr.s_addr) << 16) | client.sin_port;
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = relays_.find(key);
  if (it != relays_.end()) {
    it->second.id = id;
    return it->second.fd;
  }
  uint16_t port = 0;
  const int fd = bindLoopback(SOCK_DGRAM, &port);
  if (fd < 0) return -1;
  relays_[key] = Relay{client, id, fd, port};
  return fd;
}

std::set<uint16_t> UdpProxyServer::relayPorts() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::set<uint16_t> ports;
  for (const auto& entry : relays_) ports.insert(entry.second.port);
  return ports;
}

void UdpProxyServer::loop() {
  std::vector<uint8_t> buffer(65536);
  while (!stopping_.load()) {
    // The client socket, the wake pipe, then one relay socket per client
    // endpoint (only this thread adds them).
    std::vector<pollfd> fds = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    std::vector<Relay> relays;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (const auto& entry : relays_) {
        fds.push_back({entry.second.fd, POLLIN, 0});
        relays.push_back(entry.second);
      }
    }
    if (poll(fds.data(), fds.size(), -1) < 0) continue;
    for (size_t i = 0; i < fds.size(); ++i) {
      if (i == 1 || (fds[i].revents & POLLIN) == 0) continue;
      sockaddr_in from{};
      socklen_t len = sizeof(from);
      ssize_t n = recvfrom(fds[i].fd, buffer.data(), buffer.size(), 0,
                           reinterpret_cast<sockaddr*>(&from), &len);
      if (n <= 0) continue;
      if (i == 0) {
        onClientDatagram(buffer.data(), static_cast<size_t>(n), from);
      } else {
        // The destination's answer goes back wrapped to the endpoint this
        // relay socket serves, with its session's id.
        const Relay& relay = relays[i - 2];
        sendToClientAt(
            relay.id, relay.client, from,
            std::string(reinterpret_cast<const char*>(buffer.data()), static_cast<size_t>(n)));
      }
    }
  }
}

void UdpProxyServer::onClientDatagram(const uint8_t* data, size_t length, const sockaddr_in& from) {
  if (length <= kHeaderSize) return;
  uint32_t id = 0;
  memcpy(&id, data, 4);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  memcpy(&to.sin_addr, data + 4, 4);
  memcpy(&to.sin_port, data + 8, 2);
  const uint8_t* payload = data + kHeaderSize;
  size_t size = length - kHeaderSize;
  bool control = to.sin_addr.s_addr == htonl(INADDR_LOOPBACK) && ntohs(to.sin_port) == port_;
  if (!control) {
    if (!open_.load()) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (sessions_.count(id) == 0) return;  // not a session of ours
    }
    const int relay = relayFor(from, id);
    if (relay < 0) return;
    count(&relayed_);  // before relaying, so a client that has the echo sees the count
    sendto(relay, payload, size, 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
    return;
  }
  WireReader in(payload, size);
  uint16_t uri = 0;
  if (!in.frame(kServerType, &uri)) {
    refuse(in.fault());
    return;
  }
  std::map<uint32_t, std::string> details;
  if (uri == kLoginUri) {
    uint32_t version = 0;
    std::string sid;
    std::string ticket;
    std::string app_id;
    if (!in.u32("version", &version) || !in.text("sid", &sid) || !in.text("ticket", &ticket) ||
        !in.text("app id", &app_id) || !in.detailMap("details", &details) || !in.end()) {
      refuse("login: " + in.fault());
      return;
    }
    if (version != 1 || !details.empty()) {
      refuse("login: version " + std::to_string(version) + ", " + std::to_string(details.size()) +
             " details");
      return;
    }
    count(&logins_);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      sid_ = sid;
      ticket_ = ticket;
      app_id_ = app_id;
    }
    if (silent_.load()) return;
    const uint32_t code = login_code_.load();
    const uint32_t connection_id = connection_id_.load();
    if (code == 0) {
      std::lock_guard<std::mutex> lock(mutex_);
      client_ = from;
      has_client_ = true;
      session_id_ = connection_id;
      sessions_.insert(connection_id);
    }
    // The answer still carries the id the request came with.
    sendToClientAt(
        id, from, to,
        framed(RecordBuilder(kServerType, kLoginAnswerUri).u32(code).u32(connection_id).u16(0)));
  } else if (uri == kPingUri) {
    uint64_t timestamp = 0;
    if (!in.u64("timestamp", &timestamp) || !in.detailMap("details", &details) || !in.end()) {
      refuse("ping: " + in.fault());
      return;
    }
    count(&pings_);
    if (silent_.load()) return;
    sendToClientAt(id, from, to,
                   framed(RecordBuilder(kServerType, kPongUri).u64(timestamp).u16(0)));
  } else if (uri == kQuitUri) {
    if (!in.end()) {
      refuse("quit: " + in.fault());
      return;
    }
    count(&quits_);
  } else {
    refuse("uri " + std::to_string(uri));
  }
}

void UdpProxyServer::refuse(const std::string& why) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    last_refusal_ = why;
    refusals_.fetch_add(1);
  }
  changed_.notify_all();
}

std::string UdpProxyServer::lastRefusal() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return last_refusal_;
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

void UdpProxyServer::sendToClientAt(uint32_t id, const sockaddr_in& client, const sockaddr_in& peer,
                                    const std::string& payload) {
  std::vector<uint8_t> bytes(kHeaderSize + payload.size());
  memcpy(bytes.data(), &id, 4);
  memcpy(bytes.data() + 4, &peer.sin_addr, 4);
  memcpy(bytes.data() + 8, &peer.sin_port, 2);
  if (!payload.empty()) memcpy(bytes.data() + kHeaderSize, payload.data(), payload.size());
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
  sockaddr_in self{};
  self.sin_family = AF_INET;
  self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  self.sin_port = htons(port_);
  sendToClientAt(id, client, self,
                 framed(RecordBuilder(kServerType, kResetUri).u32(code).u32(connection_id).u16(0)));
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
