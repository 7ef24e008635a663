#include "testing/gateway_server/gateway_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "sek_sdk/src/utils/packer/packable_message.h"
#include "sek_sdk/src/utils/packer/packer.h"
#include "testing/gateway_server/gateway_request_check.h"
#include "testing/loopback/loopback.h"
#include "testing/runtime/wait.h"

namespace qovix {
namespace testing {
namespace {

using Clock = std::chrono::steady_clock;

std::string packed(const commons::PackableMessage& message) {
  commons::Packer packer;
  if (message.pack(packer) != 0) return std::string();
  return packer.packed();
}

// A TCP listener on 127.0.0.1 at `port`; -1 when the number is taken.
int listenTcpAt(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      listen(fd, 16) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

GatewayServer::~GatewayServer() { stop(); }

bool GatewayServer::start() {
  // UDP and TCP share the port number: retry until both binds succeed.
  for (int attempt = 0; attempt < 20 && tcp_fd_ < 0; ++attempt) {
    if (udp_fd_ >= 0) close(udp_fd_);
    udp_fd_ = bindLoopback(SOCK_DGRAM, &port_);
    if (udp_fd_ < 0) return false;
    tcp_fd_ = listenTcpAt(port_);
  }
  if (tcp_fd_ < 0 || pipe(wake_) != 0) return false;
  thread_ = std::thread([this] { loop(); });
  return true;
}

void GatewayServer::stop() {
  if (thread_.joinable()) {
    stopping_.store(true);
    char byte = 1;
    (void)!write(wake_[1], &byte, 1);
    thread_.join();
  }
  for (Connection& connection : connections_) close(connection.fd);
  connections_.clear();
  for (int* fd : {&udp_fd_, &tcp_fd_, &wake_[0], &wake_[1]}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

void GatewayServer::setCreateChannelAnswer(const rtc::TarvCreateChannelResponse& answer) {
  std::lock_guard<std::mutex> lock(mutex_);
  create_answer_ = packed(answer);
  create_template_ = std::make_unique<rtc::TarvCreateChannelResponse>(answer);
  echo_answer_.reset();
  if (answer.uid == 0) echo_answer_ = std::make_unique<rtc::TarvCreateChannelResponse>(answer);
}

void GatewayServer::setTransportRelay(const commons::ApAddressEntry& server) {
  std::lock_guard<std::mutex> lock(mutex_);
  transport_relays_ = {server};
}

void GatewayServer::setTransportRelays(const std::vector<commons::ApAddressEntry>& servers) {
  std::lock_guard<std::mutex> lock(mutex_);
  transport_relays_ = servers;
}

void GatewayServer::setRelayFor(uint32_t uid, const commons::ApAddressEntry& server) {
  std::lock_guard<std::mutex> lock(mutex_);
  relay_for_uid_[uid] = server;
}

void GatewayServer::setKemListAnswer(const rtc::TarvKemListResponse& answer) {
  std::lock_guard<std::mutex> lock(mutex_);
  list_answer_ = packed(answer);
}

void GatewayServer::setKemListAnswerV1(const rtc::TarvKemListResponseV1& answer) {
  std::lock_guard<std::mutex> lock(mutex_);
  list_answer_ = packed(answer);
}

void GatewayServer::setRawAnswer(const std::string& bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  raw_answer_ = bytes;
}

commons::ApAddressEntry GatewayServer::server(const std::string& ip, uint16_t port,
                                              const std::string& ticket) {
  commons::ApAddressEntry entry;
  entry.port = port;
  entry.ticket = ticket;
  in6_addr v6{};
  in_addr v4{};
  if (inet_pton(AF_INET, ip.c_str(), &v4) == 1) {
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&v4);
    entry.ip.assign(bytes, bytes + 4);
  } else if (inet_pton(AF_INET6, ip.c_str(), &v6) == 1) {
    entry.ip.assign(v6.s6_addr, v6.s6_addr + 16);
  } else {
    entry.ip.assign(ip.begin(), ip.end());  // raw bytes of any count
  }
  return entry;
}

void GatewayServer::clearRecords() {
  std::lock_guard<std::mutex> lock(mutex_);
  received_.clear();
}

int GatewayServer::count(uint16_t uri) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(std::count_if(received_.begin(), received_.end(),
                                        [uri](const Received& r) { return r.uri == uri; }));
}

int GatewayServer::refusals() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return refusals_;
}

std::string GatewayServer::lastRefusal() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return last_refusal_;
}

std::string GatewayServer::lastRole() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return last_role_;
}

std::string GatewayServer::lastBitrate() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return last_bitrate_;
}

std::vector<GatewayServer::Received> GatewayServer::received(uint16_t uri) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<Received> out;
  for (const Received& r : received_) {
    if (r.uri == uri) out.push_back(r);
  }
  return out;
}

bool GatewayServer::waitUntil(const std::function<bool()>& done) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, kWaitLimit, [&] {
    lock.unlock();
    bool result = done();
    lock.lock();
    return result;
  });
}

void GatewayServer::onMessage(const uint8_t* data, size_t length, bool over_tcp, int fd,
                              const std::vector<uint8_t>& peer) {
  std::string answer = answerTo(data, length, over_tcp ? kOverTcp : kOverUdp);
  if (!answer.empty()) {
    auto reply = std::make_unique<Reply>();
    reply->due = Clock::now() + std::chrono::milliseconds(delay_ms_.load());
    reply->overTcp = over_tcp;
    reply->fd = fd;
    reply->peer = peer;
    reply->bytes = std::move(answer);
    std::lock_guard<std::mutex> lock(mutex_);
    replies_.push_back(std::move(reply));
  }
  changed_.notify_all();
}

std::vector<std::vector<uint8_t>> GatewayServer::answerFrame(const uint8_t* data, size_t length) {
  const std::string answer = answerTo(data, length, kOverTransport);
  changed_.notify_all();
  if (answer.empty()) return {};
  return {std::vector<uint8_t>(answer.begin(), answer.end())};
}

std::string GatewayServer::answerTo(const uint8_t* data, size_t length, Carrier carrier) {
  std::map<uint32_t, std::string> details;
  const std::string fault = checkGatewayRequest(data, length, &details);
  if (!fault.empty()) {
    // A gateway drops what it cannot read; the test sees why.
    std::lock_guard<std::mutex> lock(mutex_);
    Received record;
    record.uri = length >= 6 ? static_cast<uint16_t>(data[4] | data[5] << 8) : 0;
    record.overTcp = carrier == kOverTcp;
    record.overTransport = carrier == kOverTransport;
    record.bytes.assign(reinterpret_cast<const char*>(data), length);
    received_.push_back(record);
    ++refusals_;
    last_refusal_ = fault;
    std::fprintf(stderr, "[gateway stand-in] request refused: %s\n", fault.c_str());
    return std::string();
  }
  std::string answer;
  commons::readFrame(data, length, [&](commons::Unpacker& in, uint16_t, uint16_t uri) {
    std::lock_guard<std::mutex> lock(mutex_);
    Received record;
    record.uri = uri;
    record.overTcp = carrier == kOverTcp;
    record.overTransport = carrier == kOverTransport;
    record.bytes.assign(reinterpret_cast<const char*>(data), in.size());
    received_.push_back(record);
    if (uri == rtc::kTarvCreateChannelRequestUri) {
      last_role_ = details[kGatewayRoleKey];
      last_bitrate_ = details[kGatewayBitrateKey];
    }
    if (silent_.load()) return;
    if (!raw_answer_.empty()) {
      answer = raw_answer_;
    } else if (uri == rtc::kTarvCreateChannelRequestUri) {
      answer = create_answer_;
      rtc::TarvCreateChannelRequest request;
      commons::Unpacker reader(data, in.size(), 2);
      const bool read = (echo_answer_ || !relay_for_uid_.empty()) && request.unmarshal(reader);
      const bool echo = echo_answer_ && read;
      // Key 10 was checked: present, it is "zorvat".
      const bool transport =
          !transport_relays_.empty() && create_template_ != nullptr && details.count(10) != 0;
      const auto own_relay = read ? relay_for_uid_.find(request.uid) : relay_for_uid_.end();
      const bool routed =
          !transport && create_template_ != nullptr && own_relay != relay_for_uid_.end();
      if (echo || transport || routed) {
        rtc::TarvCreateChannelResponse reply = *create_template_;
        if (echo) reply.uid = request.uid;
        if (transport) reply.servers = transport_relays_;
        if (routed) reply.servers = {own_relay->second};
        answer = packed(reply);
      }
    } else if (uri == rtc::kTarvRequestKemListUri) {
      answer = list_answer_;
    }
  });
  return answer;
}

void GatewayServer::flushDue(bool all) {
  std::vector<std::unique_ptr<Reply>> due;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const Clock::time_point now = Clock::now();
    for (auto it = replies_.begin(); it != replies_.end();) {
      if (all || (*it)->due <= now) {
        due.push_back(std::move(*it));
        it = replies_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (const auto& reply : due) {
    if (reply->overTcp) {
      (void)!send(reply->fd, reply->bytes.data(), reply->bytes.size(), MSG_NOSIGNAL);
    } else {
      (void)!sendto(udp_fd_, reply->bytes.data(), reply->bytes.size(), 0,
                    reinterpret_cast<const sockaddr*>(reply->peer.data()),
                    static_cast<socklen_t>(reply->peer.size()));
    }
  }
}

void GatewayServer::loop() {
  nameStandInThread("Gateway");
  std::vector<uint8_t> buffer(65536);
  while (!stopping_.load()) {
    std::vector<pollfd> fds = {{udp_fd_, POLLIN, 0}, {tcp_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    for (const Connection& connection : connections_) fds.push_back({connection.fd, POLLIN, 0});
    int timeout = -1;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!replies_.empty()) timeout = 5;
    }
    if (poll(fds.data(), fds.size(), timeout) < 0) continue;
    flushDue(false);
    if (fds[0].revents & POLLIN) {
      sockaddr_storage from{};
      socklen_t len = sizeof(from);
      ssize_t n = recvfrom(udp_fd_, buffer.data(), buffer.size(), 0,
                           reinterpret_cast<sockaddr*>(&from), &len);
      const uint8_t* peer = reinterpret_cast<const uint8_t*>(&from);
      if (n > 0) {
        onMessage(buffer.data(), static_cast<size_t>(n), false, -1,
                  std::vector<uint8_t>(peer, peer + len));
      }
    }
    if (fds[1].revents & POLLIN) {
      int fd = accept4(tcp_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        connections_.push_back({fd, std::string()});
        tcp_connections_.fetch_add(1);
        changed_.notify_all();
      }
    }
    for (size_t i = 3; i < fds.size(); ++i) {
      if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      Connection& connection = connections_[i - 3];
      ssize_t n = recv(connection.fd, buffer.data(), buffer.size(), 0);
      if (n <= 0) {
        {
          // Its pending answers go nowhere.
          std::lock_guard<std::mutex> lock(mutex_);
          const int closing = connection.fd;
          replies_.erase(std::remove_if(replies_.begin(), replies_.end(),
                                        [closing](const std::unique_ptr<Reply>& r) {
                                          return r->overTcp && r->fd == closing;
                                        }),
                         replies_.end());
        }
        close(connection.fd);
        connection.fd = -1;
        continue;
      }
      connection.buffer.append(reinterpret_cast<const char*>(buffer.data()),
                               static_cast<size_t>(n));
      for (;;) {
        const std::string& bytes = connection.buffer;
        if (bytes.size() < 2) break;
        const size_t length = static_cast<uint8_t>(bytes[0]) |
                              (static_cast<size_t>(static_cast<uint8_t>(bytes[1])) << 8);
        if (length < commons::kFrameHeaderSize) {
          connection.buffer.clear();
          break;
        }
        if (bytes.size() < length) break;
        onMessage(reinterpret_cast<const uint8_t*>(bytes.data()), length, true, connection.fd, {});
        connection.buffer.erase(0, length);
      }
    }
    connections_.erase(std::remove_if(connections_.begin(), connections_.end(),
                                      [](const Connection& c) { return c.fd < 0; }),
                       connections_.end());
  }
}

}  // namespace testing
}  // namespace qovix
