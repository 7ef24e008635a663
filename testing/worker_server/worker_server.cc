#include "testing/worker_server/worker_server.h"

#include <cjson/cJSON.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include "platform/boringssl/boringssl.h"
#include "testing/runtime/wait.h"
#include "testing/tls_server/test_certificates.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

namespace qovix {
namespace testing {
namespace {

constexpr uint16_t kUri = 1000;
constexpr size_t kHeader = 8;

uint16_t u16At(const std::vector<uint8_t>& bytes, size_t at) {
  return static_cast<uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

std::string stringMember(const cJSON* object, const char* name) {
  const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, name);
  return cJSON_IsString(item) && item->valuestring != nullptr ? item->valuestring : "";
}

}  // namespace

struct WorkerServer::Connection {
  int fd = -1;
  SSL* ssl = nullptr;
  int pipe[2] = {-1, -1};
  std::mutex mutex;
  std::vector<std::vector<uint8_t>> outbox;  // behind mutex

  void queue(std::vector<uint8_t> bytes) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      outbox.push_back(std::move(bytes));
    }
    const char one = 1;
    (void)!::write(pipe[1], &one, 1);
  }
  bool write(const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      const int n = ssl != nullptr
                        ? SSL_write(ssl, bytes.data() + done, static_cast<int>(bytes.size() - done))
                        : static_cast<int>(
                              ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL));
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }
  int read(uint8_t* buffer, size_t size) {
    return ssl != nullptr ? SSL_read(ssl, buffer, static_cast<int>(size))
                          : static_cast<int>(::recv(fd, buffer, size, 0));
  }
};

WorkerServer::WorkerServer(Transport transport, uint16_t server_type)
    : transport_(transport), server_type_(server_type) {}

WorkerServer::~WorkerServer() {
  stop();
  if (ctx_ != nullptr) SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

bool WorkerServer::start() {
  if (transport_ == kTls) {
    ctx_ = makeTestServerContext(testPki().good);
    if (ctx_ == nullptr) return false;
  }
  return listener_.start([this](int fd, int wake_fd) { serve(fd, wake_fd); });
}

void WorkerServer::stop() { listener_.stop(); }

void WorkerServer::setResponder(Responder responder) {
  std::lock_guard<std::mutex> lock(mutex_);
  responder_ = std::move(responder);
}

void WorkerServer::setAnswerPings(bool answer) {
  std::lock_guard<std::mutex> lock(mutex_);
  answer_pings_ = answer;
}

void WorkerServer::push(const std::string& text) { pushRaw(frame(text, server_type_)); }

void WorkerServer::pushRaw(const std::vector<uint8_t>& bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& connection : live_) connection->queue(bytes);
}

void WorkerServer::dropConnections() { listener_.dropConnections(); }

std::string WorkerServer::requestCommand(const std::string& text) {
  cJSON* root = cJSON_ParseWithLength(text.data(), text.size());
  std::string command;
  if (cJSON_IsObject(root)) {
    command = stringMember(root, "command");
    const cJSON* inner = cJSON_GetObjectItemCaseSensitive(root, "clientRequest");
    if (command.empty() && cJSON_IsObject(inner)) command = stringMember(inner, "command");
  }
  cJSON_Delete(root);
  return command;
}

std::vector<uint8_t> WorkerServer::frame(const std::string& text, uint16_t server_type) {
  const size_t total = kHeader + text.size();
  // Sized once and filled in place: gcc's bounds check misreads an insert
  // behind a vector built from a list.
  std::vector<uint8_t> out(total);
  const uint16_t header[] = {static_cast<uint16_t>(total), server_type, kUri,
                             static_cast<uint16_t>(text.size())};
  for (size_t i = 0; i < 4; ++i) {
    out[2 * i] = static_cast<uint8_t>(header[i]);
    out[2 * i + 1] = static_cast<uint8_t>(header[i] >> 8);
  }
  std::copy(text.begin(), text.end(), out.begin() + kHeader);
  return out;
}

std::vector<std::string> WorkerServer::texts() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return texts_;
}

int WorkerServer::count(const std::string& command) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(std::count_if(texts_.begin(), texts_.end(), [&](const std::string& t) {
    return requestCommand(t) == command;
  }));
}

int WorkerServer::connections() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return connections_;
}

int WorkerServer::handshakesFailed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return handshakes_failed_;
}

std::string WorkerServer::lastServerName() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return last_server_name_;
}

int WorkerServer::refusals() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return refusals_;
}

std::string WorkerServer::lastRefusal() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return last_refusal_;
}

bool WorkerServer::waitUntil(const std::function<bool()>& done) {
  // `done` reads through the locking getters, so it runs unlocked; a change
  // made meanwhile bumps the generation and is not slept through.
  const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
  while (true) {
    uint64_t seen = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      seen = generation_;
    }
    if (done()) return true;
    std::unique_lock<std::mutex> lock(mutex_);
    if (!changed_.wait_until(lock, deadline, [&] { return generation_ != seen; })) {
      lock.unlock();
      return done();
    }
  }
}

void WorkerServer::changed() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++generation_;
  }
  changed_.notify_all();
}

void WorkerServer::refuse(const std::string& why) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++refusals_;
    last_refusal_ = why;
  }
  changed();
}

std::string WorkerServer::pongFor(const std::string& text) {
  cJSON* root = cJSON_ParseWithLength(text.data(), text.size());
  cJSON* out = cJSON_CreateObject();
  cJSON_AddStringToObject(out, "command", "pong");
  for (const char* key : {"sid", "cname", "uid"}) {
    cJSON_AddStringToObject(out, key, stringMember(root, key).c_str());
  }
  const cJSON* id = cJSON_GetObjectItemCaseSensitive(root, "requestId");
  cJSON_AddNumberToObject(out, "requestId", cJSON_IsNumber(id) ? id->valuedouble : 0);
  char* printed = cJSON_PrintUnformatted(out);
  std::string reply = printed != nullptr ? printed : "";
  cJSON_free(printed);
  cJSON_Delete(out);
  cJSON_Delete(root);
  return reply;
}

std::vector<std::string> WorkerServer::answer(const std::string& text) {
  const std::string command = requestCommand(text);
  Responder responder;
  bool pong = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    texts_.push_back(text);
    responder = responder_;
    pong = answer_pings_;
  }
  changed();
  if (command == "ping") {
    if (!pong) return {};
    return {pongFor(text)};
  }
  return responder ? responder(command, text) : std::vector<std::string>();
}

void WorkerServer::serve(int fd, int wake_fd) {
  auto connection = std::make_shared<Connection>();
  connection->fd = fd;
  if (::pipe2(connection->pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  bool ok = true;
  if (transport_ == kTls) {
    connection->ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
    SSL_set_fd(connection->ssl, fd);
    ok = SSL_accept(connection->ssl) == 1;
    std::lock_guard<std::mutex> lock(mutex_);
    if (!ok) {
      ++handshakes_failed_;
    } else {
      const char* name = SSL_get_servername(connection->ssl, TLSEXT_NAMETYPE_host_name);
      last_server_name_ = name != nullptr ? name : "";
    }
  }
  if (!ok) changed();
  if (ok) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++connections_;
      live_.push_back(connection);
    }
    changed();
  }
  std::vector<uint8_t> inbound;
  uint8_t buffer[16384];
  while (ok) {
    const bool buffered = connection->ssl != nullptr && SSL_pending(connection->ssl) > 0;
    pollfd fds[3] = {{fd, POLLIN, 0}, {wake_fd, POLLIN, 0}, {connection->pipe[0], POLLIN, 0}};
    if (!buffered && ::poll(fds, 3, -1) < 0) continue;
    if (fds[1].revents != 0) break;
    if (fds[2].revents != 0) {
      char drain[64];
      while (::read(connection->pipe[0], drain, sizeof(drain)) > 0) {
      }
      std::vector<std::vector<uint8_t>> out;
      {
        std::lock_guard<std::mutex> lock(connection->mutex);
        out.swap(connection->outbox);
      }
      for (const auto& bytes : out) ok = ok && connection->write(bytes);
    }
    if (!buffered && fds[0].revents == 0) continue;
    const int n = connection->read(buffer, sizeof(buffer));
    if (n <= 0) break;
    inbound.insert(inbound.end(), buffer, buffer + n);
    // Frames follow each other in the stream, cut by their total length.
    while (ok && inbound.size() >= 2) {
      const size_t total = u16At(inbound, 0);
      if (total < kHeader) {
        refuse("total length " + std::to_string(total) + " below the header");
        ok = false;
        break;
      }
      if (inbound.size() < total) break;
      const uint16_t type = u16At(inbound, 2);
      const uint16_t uri = u16At(inbound, 4);
      const size_t length = u16At(inbound, 6);
      std::string text(inbound.begin() + kHeader, inbound.begin() + total);
      inbound.erase(inbound.begin(), inbound.begin() + total);
      if (type != server_type_ || uri != kUri) {
        refuse("server type " + std::to_string(type) + " uri " + std::to_string(uri));
        continue;
      }
      if (length != total - kHeader) {
        refuse("text length " + std::to_string(length) + " in a frame of " + std::to_string(total));
        continue;
      }
      for (const std::string& reply : answer(text)) {
        ok = ok && connection->write(frame(reply, server_type_));
      }
    }
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    live_.erase(std::remove(live_.begin(), live_.end(), connection), live_.end());
  }
  changed();
  if (connection->ssl != nullptr) SSL_free(connection->ssl);
  ::close(connection->pipe[0]);
  ::close(connection->pipe[1]);
  ERR_clear_error();
}

}  // namespace testing
}  // namespace qovix
