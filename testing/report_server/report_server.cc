#include "testing/report_server/report_server.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/boringssl/boringssl.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <utility>

#include "testing/runtime/wait.h"

namespace qovix {
namespace testing {
namespace {

uint64_t readLe(const uint8_t* p, size_t width) {
  uint64_t value = 0;
  for (size_t i = width; i > 0; --i) value = (value << 8) | p[i - 1];
  return value;
}

void putLe(std::vector<uint8_t>* out, uint64_t value, size_t width) {
  for (size_t i = 0; i < width; ++i) out->push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void putText(std::vector<uint8_t>* out, const std::string& text) {
  putLe(out, text.size(), 2);
  out->insert(out->end(), text.begin(), text.end());
}

// A bounded reader of the little-endian fields of the lookup request.
class Fields {
 public:
  Fields(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool take(size_t width, uint64_t* value) {
    if (size_ - at_ < width) return ok_ = false;
    *value = readLe(data_ + at_, width);
    at_ += width;
    return true;
  }
  bool text(std::string* out) {
    uint64_t n = 0;
    if (!take(2, &n) || size_ - at_ < n) return ok_ = false;
    out->assign(reinterpret_cast<const char*>(data_ + at_), static_cast<size_t>(n));
    at_ += static_cast<size_t>(n);
    return true;
  }
  bool done() const { return ok_ && at_ == size_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
  bool ok_ = true;
};

void wake(const int* pipe_fds) {
  const char byte = 0;
  (void)!write(pipe_fds[1], &byte, 1);
}

void closeAll(std::initializer_list<int*> fds) {
  for (int* fd : fds) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

}  // namespace

ReportServer::~ReportServer() { stop(); }

bool ReportServer::start(uint16_t port) {
  stop();
  fd_ = parked_.unpark(port);
  if (fd_ >= 0) {
    port_ = port;
  } else {
    fd_ = bindLoopbackAt(SOCK_DGRAM, port, &port_);
  }
  if (fd_ < 0 || pipe(wake_) != 0) return false;
  thread_ = std::thread([this] { loop(); });
  return true;
}

void ReportServer::stop() {
  if (thread_.joinable()) {
    wake(wake_);
    thread_.join();
  }
  if (fd_ >= 0) parked_.park(fd_);
  fd_ = -1;
  closeAll({&wake_[0], &wake_[1]});
}

void ReportServer::setMode(Mode mode) {
  std::lock_guard<std::mutex> lock(mutex_);
  mode_ = mode;
}

void ReportServer::dropNext(int count) {
  std::lock_guard<std::mutex> lock(mutex_);
  drop_ = count;
}

std::vector<ReceivedReport> ReportServer::packets() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return packets_;
}

int ReportServer::acksSent() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return acks_;
}

bool ReportServer::waitUntil(const std::function<bool()>& done) {
  std::unique_lock<std::mutex> lock(mutex_);
  // `done` reads through the locking getters: check it unlocked.
  return changed_.wait_for(lock, kWaitLimit, [&] {
    lock.unlock();
    const bool result = done();
    lock.lock();
    return result;
  });
}

void ReportServer::loop() {
  std::vector<uint8_t> buffer(65536);
  while (true) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents != 0) return;
    sockaddr_in from{};
    socklen_t from_length = sizeof(from);
    const ssize_t n = recvfrom(fd_, buffer.data(), buffer.size(), 0,
                               reinterpret_cast<sockaddr*>(&from), &from_length);
    if (n < 20) continue;  // not a report packet
    const uint8_t* p = buffer.data();
    ReceivedReport report;
    report.totalLength = static_cast<uint16_t>(readLe(p, 2));
    report.version = p[2];
    report.flags = p[3];
    report.sequence = static_cast<uint32_t>(readLe(p + 4, 4));
    report.time = static_cast<uint32_t>(readLe(p + 8, 4));
    report.word4 = static_cast<uint32_t>(readLe(p + 12, 4));
    report.word5 = static_cast<uint32_t>(readLe(p + 16, 4));
    size_t payload_at = 20;
    if (report.version == 6 && n >= 22 && readLe(p + 20, 2) == static_cast<uint64_t>(n) - 22) {
      report.mode2Length = true;
      payload_at = 22;
    }
    report.payload.assign(reinterpret_cast<const char*>(p + payload_at),
                          static_cast<size_t>(n) - payload_at);
    bool answer = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      packets_.push_back(report);
      if (drop_ > 0) {
        --drop_;
      } else if (mode_ == kAck) {
        answer = true;
        ++acks_;
      }
    }
    if (answer) {
      std::vector<uint8_t> ack(p, p + 20);
      ack[0] = 20;
      ack[1] = 0;
      sendto(fd_, ack.data(), ack.size(), 0, reinterpret_cast<sockaddr*>(&from), from_length);
    }
    changed_.notify_all();
  }
}

ReportLbServer::~ReportLbServer() { stop(); }

bool ReportLbServer::start() {
  for (int attempt = 0; attempt < 20; ++attempt) {
    uint16_t port = 0;
    udp_fd_ = bindLoopback(SOCK_DGRAM, &port);
    if (udp_fd_ < 0) return false;
    if (tcp_.start([this](int fd, int wake_fd) { serveStream(fd, wake_fd); }, port)) {
      port_ = port;
      break;
    }
    close(udp_fd_);
    udp_fd_ = -1;
  }
  if (udp_fd_ < 0 || pipe(wake_) != 0) return false;
  udp_thread_ = std::thread([this] { udpLoop(); });
  return true;
}

bool ReportLbServer::startTls(const TestCertificate& certificate) {
  tls_ctx_ = makeTestServerContext(certificate);
  return tls_ctx_ != nullptr && tls_.start([this](int fd, int) { serveTls(fd); });
}

int ReportLbServer::tlsHandshakesFailed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return tls_failures_;
}

void ReportLbServer::serveTls(int fd) {
  SSL* ssl = SSL_new(tls_ctx_);
  SSL_set_fd(ssl, fd);
  if (SSL_accept(ssl) != 1) {
    SSL_free(ssl);
    ERR_clear_error();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++tls_failures_;
    }
    changed_.notify_all();
    return;
  }
  std::vector<uint8_t> pending;
  uint8_t chunk[4096];
  while (true) {
    const int n = SSL_read(ssl, chunk, sizeof(chunk));
    if (n <= 0) break;
    pending.insert(pending.end(), chunk, chunk + n);
    while (pending.size() >= 2) {
      const size_t length = static_cast<size_t>(readLe(pending.data(), 2));
      if (length < 6) {
        pending.clear();
        break;
      }
      if (pending.size() < length) break;
      const std::vector<uint8_t> reply = answer(true, true, pending.data(), length);
      pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(length));
      if (!reply.empty()) SSL_write(ssl, reply.data(), static_cast<int>(reply.size()));
      changed_.notify_all();
    }
  }
  SSL_free(ssl);
  ERR_clear_error();
}

void ReportLbServer::stop() {
  tls_.stop();
  if (tls_ctx_ != nullptr) SSL_CTX_free(tls_ctx_);
  tls_ctx_ = nullptr;
  tcp_.stop();
  if (udp_thread_.joinable()) {
    wake(wake_);
    udp_thread_.join();
  }
  closeAll({&udp_fd_, &wake_[0], &wake_[1]});
}

void ReportLbServer::setCode(uint32_t code) {
  std::lock_guard<std::mutex> lock(mutex_);
  code_ = code;
}
void ReportLbServer::setFlag(uint32_t flag) {
  std::lock_guard<std::mutex> lock(mutex_);
  flag_ = flag;
}
void ReportLbServer::setEntries(std::vector<Entry> entries) {
  std::lock_guard<std::mutex> lock(mutex_);
  entries_ = std::move(entries);
}
void ReportLbServer::setDetails(std::map<uint32_t, std::string> details) {
  std::lock_guard<std::mutex> lock(mutex_);
  details_ = std::move(details);
}
void ReportLbServer::setSilent(bool silent) {
  std::lock_guard<std::mutex> lock(mutex_);
  silent_ = silent;
}

std::vector<ReportLbServer::Request> ReportLbServer::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

bool ReportLbServer::waitUntil(const std::function<bool()>& done) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, kWaitLimit, [&] {
    lock.unlock();
    const bool result = done();
    lock.lock();
    return result;
  });
}

ReportLbServer::Request parseReportLbRequest(const uint8_t* data, size_t size) {
  // Request: u16 length, u16 server type, u16 uri 63, u32 flag, u64 time,
  // u32 reserved, string app id, string channel, u16 count of {u32, string}.
  ReportLbServer::Request request;
  Fields in(data, size);
  uint64_t v = 0;
  bool ok = in.take(2, &v) && v == size;
  ok = ok && in.take(2, &v);
  request.serverType = static_cast<uint16_t>(v);
  ok = ok && in.take(2, &v);
  request.uri = static_cast<uint16_t>(v);
  ok = ok && in.take(4, &v);
  request.flag = static_cast<uint32_t>(v);
  ok = ok && in.take(8, &request.timeStamp);
  ok = ok && in.take(4, &v);
  request.reserved = static_cast<uint32_t>(v);
  ok = ok && in.text(&request.appId) && in.text(&request.channel);
  uint64_t count = 0;
  ok = ok && in.take(2, &count);
  for (uint64_t i = 0; ok && i < count; ++i) {
    std::string text;
    ok = in.take(4, &v) && in.text(&text);
    if (ok) request.details[static_cast<uint32_t>(v)] = text;
  }
  request.wellFormed = ok && in.done() && request.uri == 63;
  return request;
}

std::vector<uint8_t> reportLbAnswer(uint32_t code, uint32_t flag, uint64_t time,
                                    const std::vector<ReportLbServer::Entry>& entries,
                                    const std::map<uint32_t, std::string>& details) {
  // Answer: u16 length, u16 server type, u16 uri 64, u32 code, u32 flag,
  // u64 time, three u32, u64, string, u16 count of {u16, u16 n + n IP
  // bytes, u16 port, string}, u16 count of {u32 key, string}.
  std::vector<uint8_t> out;
  putLe(&out, 0, 2);
  putLe(&out, 0, 2);
  putLe(&out, 64, 2);
  putLe(&out, code, 4);
  putLe(&out, flag, 4);
  putLe(&out, time, 8);
  for (int i = 0; i < 3; ++i) putLe(&out, 0, 4);
  putLe(&out, 0, 8);
  putText(&out, "");
  putLe(&out, entries.size(), 2);
  for (const ReportLbServer::Entry& entry : entries) {
    putLe(&out, 0, 2);
    putLe(&out, entry.ip.size(), 2);
    out.insert(out.end(), entry.ip.begin(), entry.ip.end());
    putLe(&out, entry.port, 2);
    putText(&out, "ticket");
  }
  putLe(&out, details.size(), 2);
  for (const auto& detail : details) {
    putLe(&out, detail.first, 4);
    putText(&out, detail.second);
  }
  out[0] = static_cast<uint8_t>(out.size());
  out[1] = static_cast<uint8_t>(out.size() >> 8);
  return out;
}

std::vector<uint8_t> ReportLbServer::answer(bool tcp, bool tls, const uint8_t* data, size_t size) {
  Request request = parseReportLbRequest(data, size);
  request.tcp = tcp;
  request.tls = tls;
  std::lock_guard<std::mutex> lock(mutex_);
  requests_.push_back(request);
  if (!request.wellFormed || silent_) return {};
  return reportLbAnswer(code_, flag_, request.timeStamp, entries_, details_);
}

void ReportLbServer::udpLoop() {
  std::vector<uint8_t> buffer(65536);
  while (true) {
    pollfd fds[2] = {{udp_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents != 0) return;
    sockaddr_in from{};
    socklen_t from_length = sizeof(from);
    const ssize_t n = recvfrom(udp_fd_, buffer.data(), buffer.size(), 0,
                               reinterpret_cast<sockaddr*>(&from), &from_length);
    if (n <= 0) continue;
    const std::vector<uint8_t> reply = answer(false, false, buffer.data(), static_cast<size_t>(n));
    if (!reply.empty()) {
      sendto(udp_fd_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from),
             from_length);
    }
    changed_.notify_all();
  }
}

void ReportLbServer::serveStream(int fd, int wake_fd) {
  std::vector<uint8_t> pending;
  std::vector<uint8_t> buffer(4096);
  while (true) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents != 0) return;
    const ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
    if (n <= 0) return;
    pending.insert(pending.end(), buffer.begin(), buffer.begin() + n);
    while (pending.size() >= 2) {
      const size_t length = static_cast<size_t>(readLe(pending.data(), 2));
      if (length < 6) return;  // cannot be a message: end the connection
      if (pending.size() < length) break;
      const std::vector<uint8_t> reply = answer(true, false, pending.data(), length);
      pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(length));
      if (!reply.empty()) (void)!send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
      changed_.notify_all();
    }
  }
}

}  // namespace testing
}  // namespace qovix
