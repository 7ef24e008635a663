#include "testing/vesk_server/vesk_server.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <utility>

#include "platform/boringssl/boringssl.h"
#include "testing/runtime/wait.h"
#include "testing/tls_server/test_certificates.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

namespace qovix {
namespace testing {
namespace {

constexpr uint16_t kServerType = 40;
constexpr uint16_t kLoginUri = 1;
constexpr uint16_t kLoginAnswerUri = 2;
constexpr uint16_t kUserMessageUri = 3;
constexpr uint16_t kSendStateUri = 4;
constexpr uint16_t kLogoutUri = 5;
constexpr size_t kHeader = 6;

// Little-endian writer of one frame.
class Frame {
 public:
  explicit Frame(uint16_t uri) {
    u16(0);
    u16(kServerType);
    u16(uri);
  }
  Frame& u16(uint16_t v) {
    bytes_.push_back(static_cast<uint8_t>(v));
    bytes_.push_back(static_cast<uint8_t>(v >> 8));
    return *this;
  }
  Frame& u32(uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
  }
  Frame& u64(uint64_t v) {
    for (int i = 0; i < 8; ++i) bytes_.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
  }
  Frame& text(const std::string& s) {
    u16(static_cast<uint16_t>(s.size()));
    bytes_.insert(bytes_.end(), s.begin(), s.end());
    return *this;
  }
  std::vector<uint8_t> done() {
    bytes_[0] = static_cast<uint8_t>(bytes_.size());
    bytes_[1] = static_cast<uint8_t>(bytes_.size() >> 8);
    return bytes_;
  }

 private:
  std::vector<uint8_t> bytes_;
};

// Bounded reader of one body; any overrun makes ok() false.
class Body {
 public:
  explicit Body(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}
  uint64_t number(int size) {
    if (at_ + static_cast<size_t>(size) > bytes_.size()) {
      ok_ = false;
      return 0;
    }
    uint64_t v = 0;
    for (int i = 0; i < size; ++i) v |= static_cast<uint64_t>(bytes_[at_ + i]) << (8 * i);
    at_ += static_cast<size_t>(size);
    return v;
  }
  std::string text() {
    const size_t size = static_cast<size_t>(number(2));
    if (!ok_ || at_ + size > bytes_.size()) {
      ok_ = false;
      return std::string();
    }
    std::string s(bytes_.begin() + at_, bytes_.begin() + at_ + size);
    at_ += size;
    return s;
  }
  bool ok() const { return ok_ && at_ == bytes_.size(); }

 private:
  const std::vector<uint8_t>& bytes_;
  size_t at_ = 0;
  bool ok_ = true;
};

}  // namespace

struct VeskServer::Connection {
  SSL* ssl = nullptr;
  std::string account;  // the serving thread's
  bool write(const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      const int n = SSL_write(ssl, bytes.data() + done, static_cast<int>(bytes.size() - done));
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }
};

VeskServer::VeskServer() = default;

VeskServer::~VeskServer() {
  stop();
  if (ctx_ != nullptr) SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

bool VeskServer::start() {
  ctx_ = makeTestServerContext(testPki().good);
  if (ctx_ == nullptr) return false;
  return listener_.start([this](int fd, int wake_fd) { serve(fd, wake_fd); });
}

void VeskServer::stop() { listener_.stop(); }

void VeskServer::addPeer(const std::string& account, Peer peer) {
  std::lock_guard<std::mutex> lock(mutex_);
  peers_[account] = std::move(peer);
}

void VeskServer::refuseLogins(uint32_t code) {
  std::lock_guard<std::mutex> lock(mutex_);
  refusal_code_ = code;
}

std::vector<VeskServer::Login> VeskServer::logins() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return logins_;
}

std::vector<VeskServer::Message> VeskServer::messages() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return messages_;
}

int VeskServer::refusals() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return refusals_;
}

bool VeskServer::waitUntil(const std::function<bool()>& done) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, kWaitLimit * 6, [&] {
    lock.unlock();
    const bool result = done();
    lock.lock();
    return result;
  });
}

void VeskServer::changed() { changed_.notify_all(); }

void VeskServer::serve(int fd, int wake_fd) {
  auto connection = std::make_shared<Connection>();
  connection->ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
  SSL_set_fd(connection->ssl, fd);
  bool ok = SSL_accept(connection->ssl) == 1;
  std::vector<uint8_t> inbound;
  uint8_t buffer[16384];
  while (ok) {
    if (SSL_pending(connection->ssl) == 0) {
      pollfd fds[2] = {{fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents != 0) break;
    }
    const int n = SSL_read(connection->ssl, buffer, sizeof(buffer));
    if (n <= 0) break;
    inbound.insert(inbound.end(), buffer, buffer + n);
    while (inbound.size() >= 2) {
      const size_t total = static_cast<size_t>(inbound[0] | (inbound[1] << 8));
      if (total < kHeader) {
        ok = false;
        break;
      }
      if (inbound.size() < total) break;
      const uint16_t type = static_cast<uint16_t>(inbound[2] | (inbound[3] << 8));
      const uint16_t uri = static_cast<uint16_t>(inbound[4] | (inbound[5] << 8));
      std::vector<uint8_t> body(inbound.begin() + kHeader, inbound.begin() + total);
      inbound.erase(inbound.begin(), inbound.begin() + total);
      if (type != kServerType) {
        std::lock_guard<std::mutex> lock(mutex_);
        ++refusals_;
        continue;
      }
      handle(connection, uri, body);
    }
  }
  changed();
  SSL_free(connection->ssl);
  ERR_clear_error();
}

void VeskServer::handle(const std::shared_ptr<Connection>& connection, uint16_t uri,
                        const std::vector<uint8_t>& body) {
  Body in(body);
  if (uri == kLoginUri) {
    Login login;
    login.appIdentifier = in.text();
    login.account = in.text();
    uint32_t code = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!in.ok()) {
        ++refusals_;
        return;
      }
      logins_.push_back(login);
      code = refusal_code_;
      if (code == 0) connection->account = login.account;
    }
    connection->write(Frame(kLoginAnswerUri).u32(code).done());
    changed();
    return;
  }
  if (uri == kLogoutUri) {
    connection->account.clear();
    return;
  }
  if (uri != kUserMessageUri) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++refusals_;
    return;
  }
  const uint64_t id = in.number(8);
  Message message;
  message.to = in.text();
  message.text = in.text();
  Peer peer;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!in.ok() || connection->account.empty()) {
      ++refusals_;
      return;
    }
    message.from = connection->account;
    messages_.push_back(message);
    auto found = peers_.find(message.to);
    if (found != peers_.end()) peer = found->second;
  }
  changed();
  connection->write(Frame(kSendStateUri).u64(id).u32(peer ? 0 : 1).done());
  if (!peer) return;
  uint64_t reply_id = 0;
  for (const std::string& reply : peer(message.from, message.text)) {
    connection->write(Frame(kUserMessageUri).u64(++reply_id).text(message.to).text(reply).done());
  }
}

}  // namespace testing
}  // namespace qovix
