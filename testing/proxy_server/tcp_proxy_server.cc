#include "testing/proxy_server/tcp_proxy_server.h"

#include "platform/boringssl/boringssl.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <map>

#include "sek_sdk/src/utils/net/proxy/proxy_messages.h"
#include "sek_sdk/src/utils/packer/packable_message.h"
#include "sek_sdk/src/utils/packer/packer.h"
#include "testing/runtime/wait.h"

namespace qovix {
namespace testing {

using namespace commons;  // NOLINT

namespace {

sockaddr_in ipv4(uint32_t ip, uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(ip);
  addr.sin_port = htons(port);
  return addr;
}

// One client connection: its stream (plain or TLS) and its channels.
class Session {
 public:
  Session(int fd, SSL* ssl) : fd_(fd), ssl_(ssl) {}
  ~Session() {
    for (auto& entry : tcp_links_) close(entry.second);
    for (auto& entry : udp_links_) close(entry.second);
  }
  int read(uint8_t* buffer, size_t size) {
    if (ssl_ != nullptr) return SSL_read(ssl_, buffer, static_cast<int>(size));
    return static_cast<int>(recv(fd_, buffer, size, 0));
  }
  bool pending() const { return ssl_ != nullptr && SSL_pending(ssl_) > 0; }
  bool send(const PackableMessage& message) {
    Packer packer;
    if (message.pack(packer) != 0) return false;
    if (ssl_ != nullptr) return SSL_write(ssl_, packer.data(), packer.length()) == packer.length();
    return ::send(fd_, packer.data(), packer.length(), MSG_NOSIGNAL) == packer.length();
  }

  int fd_;
  SSL* ssl_;
  uint16_t next_link_ = 1;
  std::map<uint16_t, int> udp_links_;  // link id -> relay socket
  std::map<uint16_t, int> tcp_links_;  // link id -> socket to the destination
};

}  // namespace

TcpProxyServer::TcpProxyServer(bool tls) : tls_(tls) {}

TcpProxyServer::~TcpProxyServer() { stop(); }

bool TcpProxyServer::start() {
  if (tls_) {
    ctx_ = makeTestServerContext(testPki().good);
    if (ctx_ == nullptr) return false;
  }
  return listener_.start([this](int fd, int) { serve(fd); });
}

void TcpProxyServer::stop() {
  listener_.stop();
  if (ctx_ != nullptr) SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
  ctx_ = nullptr;
}

void TcpProxyServer::dropClients() { listener_.dropConnections(); }

void TcpProxyServer::count(std::atomic<int>* counter) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    counter->fetch_add(1);
  }
  changed_.notify_all();
}

bool TcpProxyServer::waitUntil(const std::function<bool()>& done) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, kWaitLimit, done);
}

std::string TcpProxyServer::lastSid() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sid_;
}
std::string TcpProxyServer::lastTicket() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return ticket_;
}
std::string TcpProxyServer::lastAppId() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return app_id_;
}

void TcpProxyServer::serve(int fd) {
  SSL* ssl = nullptr;
  bool ok = true;
  if (tls_) {
    ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
    SSL_set_fd(ssl, fd);
    ok = SSL_accept(ssl) == 1;
  }
  if (ok) count(&connections_count_);
  Session session(fd, ssl);
  std::vector<uint8_t> stream;
  std::vector<uint8_t> buffer(65536);

  auto onMessage = [&](Unpacker& in, uint16_t server_type, uint16_t uri) {
    if (server_type != kTcpProxyServerType) return;
    switch (uri) {
      case kTcpProxyLoginUri: {
        TcpProxyLoginRequest login;
        if (!login.unmarshal(in)) return;
        {
          std::lock_guard<std::mutex> lock(mutex_);
          sid_ = login.sid;
          ticket_ = login.ticket;
          app_id_ = login.details.count(1) != 0 ? login.details[1] : "";
        }
        TcpProxyJoinResponse join;
        join.code = join_code_.load();
        count(&logins_);  // before the answer, so a client that has it sees the count
        session.send(join);
        break;
      }
      case kTcpProxyCreateChannelUri: {
        TcpProxyCreateChannelRequest request;
        if (!request.unmarshal(in)) return;
        TcpProxyCreateChannelResponse response;
        response.requestId = request.requestId;
        response.code = 1;
        if (!refuse_channels_.load()) {
          if (request.channelType == kTcpProxyChannelUdp) {
            int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_in local = ipv4(INADDR_LOOPBACK, 0);
            if (s >= 0 && bind(s, reinterpret_cast<sockaddr*>(&local), sizeof(local)) == 0) {
              response.code = 0;
              response.linkId = session.next_link_++;
              session.udp_links_[response.linkId] = s;
            } else if (s >= 0) {
              close(s);
            }
          } else if (request.channelType == kTcpProxyChannelTcp) {
            int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in to = ipv4(request.ip, request.port);
            if (s >= 0 && connect(s, reinterpret_cast<sockaddr*>(&to), sizeof(to)) == 0) {
              response.code = 0;
              response.linkId = session.next_link_++;
              session.tcp_links_[response.linkId] = s;
            } else if (s >= 0) {
              close(s);
            }
          }
        }
        count(&channel_requests_);  // before the answer, so a client that has it sees the count
        session.send(response);
        break;
      }
      case kTcpProxyReleaseLinkUri: {
        TcpProxyReleaseLink release;
        if (!release.unmarshal(in)) return;
        for (auto* links : {&session.tcp_links_, &session.udp_links_}) {
          auto it = links->find(release.linkId);
          if (it == links->end()) continue;
          close(it->second);
          links->erase(it);
        }
        TcpProxyLinkStatus status;
        status.linkId = release.linkId;
        count(&releases_);  // before the answer, so a client that has it sees the count
        session.send(status);
        break;
      }
      case kTcpProxyUdpPacketUri: {
        TcpProxyUdpPacket packet;
        if (!packet.unmarshal(in)) return;
        auto it = session.udp_links_.find(packet.linkId);
        if (it == session.udp_links_.end()) return;
        sockaddr_in to = ipv4(packet.ip, packet.port);
        sendto(it->second, packet.payload.data(), packet.payload.size(), 0,
               reinterpret_cast<sockaddr*>(&to), sizeof(to));
        count(&udp_relayed_);
        break;
      }
      case kTcpProxyTcpPacketUri: {
        TcpProxyTcpPacket packet;
        if (!packet.unmarshal(in)) return;
        auto it = session.tcp_links_.find(packet.linkId);
        if (it == session.tcp_links_.end()) return;
        ::send(it->second, packet.payload.data(), packet.payload.size(), MSG_NOSIGNAL);
        count(&tcp_relayed_);
        break;
      }
      case kTcpProxyPingUri: {
        TcpProxyPing ping;
        if (!ping.unmarshal(in)) return;
        count(&pings_);
        if (silent_.load()) return;
        TcpProxyPong pong;
        pong.timestamp = ping.timestamp;
        session.send(pong);
        break;
      }
      default:
        break;
    }
  };

  while (ok && !listener_.stopping()) {
    std::vector<pollfd> fds = {{fd, POLLIN, 0}};
    std::vector<uint16_t> udp_ids;
    for (auto& entry : session.udp_links_) {
      fds.push_back({entry.second, POLLIN, 0});
      udp_ids.push_back(entry.first);
    }
    std::vector<uint16_t> tcp_ids;
    for (auto& entry : session.tcp_links_) {
      fds.push_back({entry.second, POLLIN, 0});
      tcp_ids.push_back(entry.first);
    }
    if (!session.pending() && poll(fds.data(), fds.size(), -1) < 0) continue;
    if (session.pending() || fds[0].revents != 0) {
      int n = session.read(buffer.data(), buffer.size());
      if (n <= 0) break;
      stream.insert(stream.end(), buffer.begin(), buffer.begin() + n);
      size_t used = 0;
      while (true) {
        int taken = readFrame(stream.data() + used, stream.size() - used, onMessage);
        if (taken < 0) ok = false;
        if (taken <= 0) break;
        used += static_cast<size_t>(taken);
      }
      stream.erase(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(used));
      continue;  // the channel set may have changed
    }
    size_t next = 1;
    for (size_t i = 0; i < udp_ids.size(); ++i, ++next) {
      if (fds[next].revents == 0) continue;
      sockaddr_in from{};
      socklen_t len = sizeof(from);
      ssize_t n = recvfrom(fds[next].fd, buffer.data(), buffer.size(), 0,
                           reinterpret_cast<sockaddr*>(&from), &len);
      if (n <= 0) continue;
      TcpProxyUdpPacket packet;
      packet.ip = ntohl(from.sin_addr.s_addr);
      packet.port = ntohs(from.sin_port);
      packet.linkId = udp_ids[i];
      packet.payload.assign(reinterpret_cast<const char*>(buffer.data()), static_cast<size_t>(n));
      session.send(packet);
    }
    for (size_t i = 0; i < tcp_ids.size(); ++i, ++next) {
      if (fds[next].revents == 0) continue;
      int s = session.tcp_links_[tcp_ids[i]];
      ssize_t n = recv(s, buffer.data(), buffer.size(), 0);
      if (n <= 0) {
        // The destination closed: the proxy reports the link gone.
        close(s);
        session.tcp_links_.erase(tcp_ids[i]);
        TcpProxyLinkStatus status;
        status.linkId = tcp_ids[i];
        status.status = 1;
        session.send(status);
        break;
      }
      TcpProxyTcpPacket packet;
      packet.linkId = tcp_ids[i];
      packet.payload.assign(reinterpret_cast<const char*>(buffer.data()), static_cast<size_t>(n));
      session.send(packet);
    }
  }
  if (ssl != nullptr) SSL_free(ssl);
  ERR_clear_error();
}

}  // namespace testing
}  // namespace qovix
