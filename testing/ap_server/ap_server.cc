#include "testing/ap_server/ap_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "platform/boringssl/boringssl.h"
#include "sek_sdk/src/main/ap_client/ap_messages.h"
#include "sek_sdk/src/utils/net/deployment/deployment_settings.h"
#include "testing/ap_server/ap_request_check.h"
#include "testing/loopback/loopback.h"
#include "testing/runtime/wait.h"
#include "testing/tls_server/test_certificates.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

namespace qovix {
namespace testing {
namespace {

using base::unscrambleConfigText;

std::vector<uint8_t> packed(const commons::PackableMessage& message) {
  commons::Packer packer;
  if (message.pack(packer) != 0) return {};
  return std::vector<uint8_t>(packer.data(), packer.data() + packer.length());
}

void sendUdp(int fd, uint16_t port, const std::vector<uint8_t>& bytes) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
}

}  // namespace

ApServer::ApServer() = default;

ApServer::~ApServer() {
  stop();
  if (tls_ctx_ != nullptr) SSL_CTX_free(static_cast<SSL_CTX*>(tls_ctx_));
}

bool ApServer::start() {
  const commons::DeploymentSettings settings = commons::DeploymentSettings::current();
  scramble_byte_ = settings.apScrambleByte;
  scramble_key_ = settings.apScrambleKey;
  tls_ctx_ = makeTestServerContext(testPki().good);
  if (tls_ctx_ == nullptr || !tls_.start([this](int fd, int) { serveStream(fd, true); })) {
    return false;
  }
  // UDP and TCP share one port number. Tests run side by side, so the UDP
  // port the system hands out may be taken for TCP: take another then.
  for (int attempt = 0; attempt < 64 && udp_fd_ < 0; ++attempt) {
    uint16_t udp_port = 0;
    udp_fd_ = bindLoopback(SOCK_DGRAM, &udp_port);
    if (udp_fd_ < 0) return false;
    if (!tcp_.start([this](int fd, int) { serveStream(fd, false); }, udp_port)) {
      close(udp_fd_);
      udp_fd_ = -1;
    }
  }
  if (udp_fd_ < 0) return false;
  uint16_t other_port = 0;
  other_fd_ = bindLoopback(SOCK_DGRAM, &other_port);
  if (other_fd_ < 0 || pipe(wake_) != 0) return false;
  udp_thread_ = std::thread([this] { udpLoop(); });
  return true;
}

void ApServer::stop() {
  tcp_.stop();
  tls_.stop();
  if (udp_thread_.joinable()) {
    const char byte = 0;
    (void)!write(wake_[1], &byte, 1);
    udp_thread_.join();
  }
  for (int* fd : {&udp_fd_, &other_fd_, &wake_[0], &wake_[1]}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

void ApServer::setScript(uint16_t uri, const Script& script) {
  std::lock_guard<std::mutex> lock(mutex_);
  scripts_[uri] = script;
}
void ApServer::setServers(std::vector<commons::ApAddressEntry> servers) {
  std::lock_guard<std::mutex> lock(mutex_);
  servers_ = std::move(servers);
}
void ApServer::setDetails(std::map<uint32_t, std::string> details) {
  std::lock_guard<std::mutex> lock(mutex_);
  details_ = std::move(details);
}
void ApServer::setCdsText(std::string text) {
  std::lock_guard<std::mutex> lock(mutex_);
  cds_text_ = std::move(text);
}
void ApServer::setTdsItems(std::map<std::string, std::string> items) {
  std::lock_guard<std::mutex> lock(mutex_);
  tds_items_ = std::move(items);
}
void ApServer::setAccountUids(std::map<std::string, uint32_t> uids) {
  std::lock_guard<std::mutex> lock(mutex_);
  account_uids_ = std::move(uids);
}

void ApServer::setWorkerManagerAnswer(std::string text) {
  std::lock_guard<std::mutex> lock(mutex_);
  worker_manager_answer_ = std::move(text);
}

void ApServer::setUid(uint32_t uid) {
  std::lock_guard<std::mutex> lock(mutex_);
  uid_ = uid;
}

void ApServer::setUniLbsServers(uint32_t flag, std::vector<commons::ApAddressEntry> servers) {
  std::lock_guard<std::mutex> lock(mutex_);
  uni_lbs_servers_[flag] = std::move(servers);
}

void ApServer::setUniLbsPayloadType(uint16_t type) {
  std::lock_guard<std::mutex> lock(mutex_);
  uni_lbs_payload_type_ = type;
}

void ApServer::releaseHeld() {
  std::vector<Held> held;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    held.swap(held_);
  }
  for (const Held& h : held) sendUdp(udp_fd_, h.port, h.bytes);
}

void ApServer::clearRecords() {
  std::lock_guard<std::mutex> lock(mutex_);
  received_.clear();
}

int ApServer::count(uint16_t uri) const {
  std::lock_guard<std::mutex> lock(mutex_);
  int n = 0;
  for (const Received& r : received_) n += r.uri == uri ? 1 : 0;
  return n;
}

int ApServer::count(uint16_t uri, Transport transport) const {
  std::lock_guard<std::mutex> lock(mutex_);
  int n = 0;
  for (const Received& r : received_) n += r.uri == uri && r.transport == transport ? 1 : 0;
  return n;
}

int ApServer::refusals() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return refusals_;
}

std::string ApServer::lastRefusal() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return last_refusal_;
}

std::vector<ApServer::Received> ApServer::received(uint16_t uri) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<Received> result;
  for (const Received& r : received_) {
    if (r.uri == uri) result.push_back(r);
  }
  return result;
}

bool ApServer::waitUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitLimitMs);
  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    lock.unlock();
    const bool ok = done();
    lock.lock();
    if (ok) return true;
    if (changed_.wait_until(lock, deadline) == std::cv_status::timeout) {
      lock.unlock();
      return done();
    }
  }
}

std::vector<std::vector<uint8_t>> ApServer::answerFrame(Transport transport, const uint8_t* data,
                                                        size_t size) {
  Script script;
  return answer(transport, data, size, &script);
}

std::vector<std::vector<uint8_t>> ApServer::answer(Transport transport, const uint8_t* data,
                                                   size_t size, Script* script) {
  std::vector<std::vector<uint8_t>> answers;
  if (size < commons::kFrameHeaderSize) return answers;
  const uint16_t uri = static_cast<uint16_t>(data[4] | (data[5] << 8));
  const std::string fault = checkApRequest(data, size);
  std::lock_guard<std::mutex> lock(mutex_);
  received_.push_back(Received{transport, uri, std::vector<uint8_t>(data, data + size)});
  changed_.notify_all();
  // An access point drops what it cannot read; the test sees why.
  if (!fault.empty()) {
    ++refusals_;
    last_refusal_ = fault;
    std::fprintf(stderr, "[ap stand-in] request refused: %s\n", fault.c_str());
    return answers;
  }
  *script = scripts_[uri];
  if (script->silent || (script->silentOverStream && transport != kUdp)) return answers;
  commons::Unpacker in(data, size, 2);
  const uint32_t code = script->code;
  switch (uri) {
    case base::kApCdsTdsReqUri: {
      base::ApCdsTdsReq request;
      if (!request.unmarshal(in)) break;
      if (request.flags & base::kApKindCds) {
        base::ApCdsRes res;
        res.code = code;
        res.config = unscrambleConfigText(cds_text_, scramble_byte_, scramble_key_);
        answers.push_back(packed(res));
      }
      if (request.flags & base::kApKindTds) {
        base::ApTdsRes res;
        res.code = code;
        for (const auto& item : tds_items_) {
          res.configs[unscrambleConfigText(item.first, scramble_byte_, scramble_key_)] =
              unscrambleConfigText(item.second, scramble_byte_, scramble_key_);
        }
        answers.push_back(packed(res));
      }
      break;
    }
    case base::kApWorkerManagerReqUri: {
      base::ApWorkerManagerReq request;
      if (!request.unmarshal(in)) break;
      base::ApWorkerManagerRes res;
      res.code = code;
      res.name = request.name;
      res.response =
          worker_manager_answer_.empty() ? "answer to " + request.req : worker_manager_answer_;
      answers.push_back(packed(res));
      break;
    }
    case base::kApLastmileTestReqUri: {
      base::ApLastmileTestReq request;
      if (!request.unmarshal(in)) break;
      base::ApLastmileTestRes res;
      res.code = code;
      res.flags = request.flags;
      res.servers = servers_;
      answers.push_back(packed(res));
      break;
    }
    case base::kApRequireAddressReqUri: {
      base::ApRequireAddressReq request;
      if (!request.unmarshal(in)) break;
      base::ApGetAddressRes res;
      res.code = code;
      res.flags = request.flags;
      res.cid = 77;
      res.uid = request.uid != 0 ? request.uid : uid_;
      res.value64 = 0x1122334455667788ull;
      res.channel = script->wrongChannel ? "other-" + request.channel : request.channel;
      res.servers = servers_;
      res.details = details_;
      answers.push_back(packed(res));
      break;
    }
    case base::kApUserAccountReqUri: {
      base::ApUserAccountReq request;
      if (!request.unmarshal(in)) break;
      base::ApUserAccountRes res;
      res.code = code;
      const auto listed = account_uids_.find(request.userAccount);
      res.uid = listed != account_uids_.end() ? listed->second : uid_;
      res.userAccount = request.userAccount;
      res.appId = request.appId;
      answers.push_back(packed(res));
      break;
    }
    case base::kApGenericUniLbsReqUri: {
      base::ApGenericUniLbsReq request;
      if (!request.unmarshal(in)) break;
      base::ApGenericUniLbsRes res;
      res.code = code;
      base::UniLbsQuery query;
      if (!request.payloads.empty()) {
        commons::Unpacker inner(request.payloads[0].second, 2);
        if (!query.unmarshal(inner)) break;
      }
      res.flag = query.flag;
      res.payloadType = uni_lbs_payload_type_;
      base::UniLbsAnswer lbs;
      lbs.ticket = "lbs-ticket";
      const auto by_flag = uni_lbs_servers_.find(query.flag);
      for (const commons::ApAddressEntry& server :
           by_flag != uni_lbs_servers_.end() ? by_flag->second : servers_) {
        lbs.addresses.emplace_back(std::string(server.ip.begin(), server.ip.end()), server.port);
      }
      std::vector<uint8_t> inner = packed(lbs);
      res.payload.assign(inner.begin(), inner.end());
      answers.push_back(packed(res));
      break;
    }
    default:
      break;
  }
  return answers;
}

void ApServer::udpLoop() {
  nameStandInThread("Ap");
  std::vector<uint8_t> buffer(65536);
  while (true) {
    pollfd fds[2] = {{udp_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents != 0) return;
    sockaddr_in from{};
    socklen_t length = sizeof(from);
    ssize_t n = recvfrom(udp_fd_, buffer.data(), buffer.size(), 0,
                         reinterpret_cast<sockaddr*>(&from), &length);
    if (n <= 0) continue;
    Script script;
    std::vector<std::vector<uint8_t>> answers =
        answer(kUdp, buffer.data(), static_cast<size_t>(n), &script);
    const uint16_t port = ntohs(from.sin_port);
    for (const std::vector<uint8_t>& bytes : answers) {
      if (script.hold) {
        std::lock_guard<std::mutex> lock(mutex_);
        held_.push_back(Held{bytes, port});
      } else {
        sendUdp(script.fromOtherSocket ? other_fd_ : udp_fd_, port, bytes);
      }
    }
  }
}

void ApServer::serveStream(int fd, bool tls) {
  SSL* ssl = nullptr;
  if (tls) {
    ssl = SSL_new(static_cast<SSL_CTX*>(tls_ctx_));
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) != 1) {
      SSL_free(ssl);
      ERR_clear_error();
      return;
    }
  }
  auto read_some = [&](uint8_t* to, size_t size) -> ssize_t {
    return ssl != nullptr ? SSL_read(ssl, to, static_cast<int>(size)) : recv(fd, to, size, 0);
  };
  auto write_all = [&](const std::vector<uint8_t>& bytes) {
    if (ssl != nullptr) {
      SSL_write(ssl, bytes.data(), static_cast<int>(bytes.size()));
    } else {
      (void)!send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }
  };
  std::vector<uint8_t> pending;
  uint8_t chunk[16384];
  while (true) {
    const ssize_t n = read_some(chunk, sizeof(chunk));
    if (n <= 0) break;
    pending.insert(pending.end(), chunk, chunk + n);
    while (pending.size() >= 2) {
      const size_t length = pending[0] | (pending[1] << 8);
      if (length < commons::kFrameHeaderSize) {
        pending.clear();
        break;
      }
      if (pending.size() < length) break;
      Script script;
      for (const auto& bytes : answer(tls ? kTls : kTcp, pending.data(), length, &script)) {
        write_all(bytes);
      }
      pending.erase(pending.begin(), pending.begin() + static_cast<long>(length));
    }
  }
  if (ssl != nullptr) SSL_free(ssl);
  ERR_clear_error();
}

}  // namespace testing
}  // namespace qovix
