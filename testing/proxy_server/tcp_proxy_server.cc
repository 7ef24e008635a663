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
#include <string>
#include <utility>

#include "testing/runtime/wait.h"
#include "testing/wire_reader/record_builder.h"
#include "testing/wire_reader/wire_reader.h"

namespace qovix {
namespace testing {

namespace {

// The TCP-proxy messages as their table gives them.
constexpr uint16_t kServerType = 5;
constexpr uint16_t kLoginUri = 1;
constexpr uint16_t kJoinUri = 2;
constexpr uint16_t kCreateChannelUri = 3;
constexpr uint16_t kCreateChannelAnswerUri = 4;
constexpr uint16_t kReleaseLinkUri = 5;
constexpr uint16_t kLinkStatusUri = 6;
constexpr uint16_t kUdpPacketUri = 7;
constexpr uint16_t kTcpPacketUri = 8;
constexpr uint16_t kPingUri = 9;
constexpr uint16_t kPongUri = 10;
constexpr uint8_t kChannelTcp = 1;
constexpr uint8_t kChannelUdp = 2;
constexpr uint8_t kTlsHandshakeRecord = 0x16;
// The most a payload may hold for its frame to fit the u16 length.
constexpr size_t kMaxUdpPayload = 65519;
constexpr size_t kMaxTcpPayload = 65525;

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
  bool send(const RecordBuilder& message) {
    const std::vector<uint8_t> bytes = message.bytes();
    const int size = static_cast<int>(bytes.size());
    if (ssl_ != nullptr) return SSL_write(ssl_, bytes.data(), size) == size;
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == size;
  }

  int fd_;
  SSL* ssl_;
  uint16_t next_link_ = 1;
  std::map<uint16_t, int> udp_links_;  // link id -> relay socket
  std::map<uint16_t, int> tcp_links_;  // link id -> socket to the destination
};

}  // namespace

TcpProxyServer::TcpProxyServer(bool tls) : TcpProxyServer(tls, testPki().good) {}

TcpProxyServer::TcpProxyServer(bool tls, TestCertificate certificate)
    : tls_(tls), certificate_(std::move(certificate)) {}

TcpProxyServer::~TcpProxyServer() { stop(); }

bool TcpProxyServer::start() {
  if (tls_) {
    ctx_ = makeTestServerContext(certificate_);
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
std::set<uint16_t> TcpProxyServer::relayPorts() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return relay_ports_;
}
std::string TcpProxyServer::lastRefusal() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return last_refusal_;
}

void TcpProxyServer::refuse(const std::string& why) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    last_refusal_ = why;
    refusals_.fetch_add(1);
  }
  changed_.notify_all();
}

void TcpProxyServer::serve(int fd) {
  SSL* ssl = nullptr;
  bool ok = true;
  if (tls_) {
    // A client that begins with anything but a handshake record talks in
    // the clear to a TLS proxy: counted and cut off.
    uint8_t first = 0;
    if (recv(fd, &first, 1, MSG_PEEK) != 1) return;
    if (first != kTlsHandshakeRecord) {
      count(&clear_connections_);
      return;
    }
    ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
    SSL_set_fd(ssl, fd);
    ok = SSL_accept(ssl) == 1;
    if (!ok) count(&failed_handshakes_);
  }
  if (ok) count(&connections_count_);
  Session session(fd, ssl);
  std::vector<uint8_t> stream;
  std::vector<uint8_t> buffer(65536);

  auto on_message = [&](const uint8_t* frame, size_t size) {
    WireReader in(frame, size);
    uint16_t uri = 0;
    if (!in.frame(kServerType, &uri)) {
      refuse(in.fault());
      return;
    }
    switch (uri) {
      case kLoginUri: {
        uint32_t version = 0;
        std::string sid;
        std::string ticket;
        std::map<uint32_t, std::string> details;
        if (!in.u32("version", &version) || !in.text("sid", &sid) || !in.text("ticket", &ticket) ||
            !in.detailMap("details", &details) || !in.end()) {
          refuse("login: " + in.fault());
          return;
        }
        if (version != 1 || details.size() != 1 || details.count(1) == 0) {
          refuse("login: version " + std::to_string(version) + ", " +
                 std::to_string(details.size()) + " details");
          return;
        }
        {
          std::lock_guard<std::mutex> lock(mutex_);
          sid_ = sid;
          ticket_ = ticket;
          app_id_ = details[1];
        }
        count(&logins_);  // before the answer, so a client that has it sees the count
        session.send(RecordBuilder(kServerType, kJoinUri).u32(join_code_.load()).u16(0));
        break;
      }
      case kCreateChannelUri: {
        uint32_t request_id = 0;
        uint8_t type = 0;
        uint32_t ip = 0;
        uint16_t port = 0;
        if (!in.u32("request id", &request_id) || !in.u8("channel type", &type) ||
            !in.u32("ip", &ip) || !in.u16("port", &port) || !in.end()) {
          refuse("create channel: " + in.fault());
          return;
        }
        if ((type != kChannelTcp && type != kChannelUdp) ||
            (type == kChannelUdp && (ip != 0 || port != 0))) {
          refuse("create channel: type " + std::to_string(type));
          return;
        }
        uint16_t code = 1;
        uint16_t link_id = 0;
        if (!refuse_channels_.load()) {
          if (type == kChannelUdp) {
            int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_in local = ipv4(INADDR_LOOPBACK, 0);
            socklen_t local_size = sizeof(local);
            if (s >= 0 && bind(s, reinterpret_cast<sockaddr*>(&local), sizeof(local)) == 0 &&
                getsockname(s, reinterpret_cast<sockaddr*>(&local), &local_size) == 0) {
              code = 0;
              link_id = session.next_link_++;
              session.udp_links_[link_id] = s;
              std::lock_guard<std::mutex> lock(mutex_);
              relay_ports_.insert(ntohs(local.sin_port));
            } else if (s >= 0) {
              close(s);
            }
          } else {
            int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in to = ipv4(ip, port);
            if (s >= 0 && connect(s, reinterpret_cast<sockaddr*>(&to), sizeof(to)) == 0) {
              code = 0;
              link_id = session.next_link_++;
              session.tcp_links_[link_id] = s;
            } else if (s >= 0) {
              close(s);
            }
          }
        }
        count(&channel_requests_);  // before the answer, so a client that has it sees the count
        session.send(RecordBuilder(kServerType, kCreateChannelAnswerUri)
                         .u32(request_id)
                         .u16(code)
                         .u16(link_id));
        break;
      }
      case kReleaseLinkUri: {
        uint16_t link_id = 0;
        if (!in.u16("link id", &link_id) || !in.end()) {
          refuse("release: " + in.fault());
          return;
        }
        for (auto* links : {&session.tcp_links_, &session.udp_links_}) {
          auto it = links->find(link_id);
          if (it == links->end()) continue;
          close(it->second);
          links->erase(it);
        }
        count(&releases_);  // before the answer, so a client that has it sees the count
        session.send(RecordBuilder(kServerType, kLinkStatusUri).u16(link_id).u16(0).text(""));
        break;
      }
      case kUdpPacketUri: {
        uint32_t ip = 0;
        uint16_t port = 0;
        uint16_t link_id = 0;
        std::string payload;
        if (!in.u32("ip", &ip) || !in.u16("port", &port) || !in.u16("link id", &link_id) ||
            !in.text("payload", &payload) || !in.end()) {
          refuse("udp packet: " + in.fault());
          return;
        }
        auto it = session.udp_links_.find(link_id);
        if (it == session.udp_links_.end()) return;
        sockaddr_in to = ipv4(ip, port);
        sendto(it->second, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&to),
               sizeof(to));
        count(&udp_relayed_);
        break;
      }
      case kTcpPacketUri: {
        uint16_t link_id = 0;
        std::string payload;
        if (!in.u16("link id", &link_id) || !in.text("payload", &payload) || !in.end()) {
          refuse("tcp packet: " + in.fault());
          return;
        }
        auto it = session.tcp_links_.find(link_id);
        if (it == session.tcp_links_.end()) return;
        ::send(it->second, payload.data(), payload.size(), MSG_NOSIGNAL);
        count(&tcp_relayed_);
        break;
      }
      case kPingUri: {
        uint64_t timestamp = 0;
        if (!in.u64("timestamp", &timestamp) || !in.end()) {
          refuse("ping: " + in.fault());
          return;
        }
        count(&pings_);
        if (silent_.load()) return;
        session.send(RecordBuilder(kServerType, kPongUri).u64(timestamp));
        break;
      }
      default:
        refuse("uri " + std::to_string(uri));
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
      // Whole frames: a u16 length that counts itself, server type and uri
      // (6 bytes at least).
      size_t used = 0;
      while (stream.size() - used >= 2) {
        const size_t length = static_cast<size_t>(stream[used] | (stream[used + 1] << 8));
        if (length < 6) {
          refuse("frame length " + std::to_string(length));
          ok = false;
          break;
        }
        if (stream.size() - used < length) break;
        on_message(stream.data() + used, length);
        used += length;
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
      if (n <= 0 || static_cast<size_t>(n) > kMaxUdpPayload) continue;
      session.send(RecordBuilder(kServerType, kUdpPacketUri)
                       .u32(ntohl(from.sin_addr.s_addr))
                       .u16(ntohs(from.sin_port))
                       .u16(udp_ids[i])
                       .text(std::string(reinterpret_cast<const char*>(buffer.data()),
                                         static_cast<size_t>(n))));
    }
    for (size_t i = 0; i < tcp_ids.size(); ++i, ++next) {
      if (fds[next].revents == 0) continue;
      int s = session.tcp_links_[tcp_ids[i]];
      ssize_t n = recv(s, buffer.data(), kMaxTcpPayload, 0);
      if (n <= 0) {
        // The destination closed: the proxy reports the link gone.
        close(s);
        session.tcp_links_.erase(tcp_ids[i]);
        session.send(RecordBuilder(kServerType, kLinkStatusUri).u16(tcp_ids[i]).u16(1).text(""));
        break;
      }
      session.send(RecordBuilder(kServerType, kTcpPacketUri)
                       .u16(tcp_ids[i])
                       .text(std::string(reinterpret_cast<const char*>(buffer.data()),
                                         static_cast<size_t>(n))));
    }
  }
  if (ssl != nullptr) SSL_free(ssl);
  ERR_clear_error();
}

}  // namespace testing
}  // namespace qovix
