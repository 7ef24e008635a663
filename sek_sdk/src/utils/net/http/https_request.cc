#include "sek_sdk/src/utils/net/http/https_request.h"

#include <netdb.h>
#include <strings.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

#include "sek_sdk/src/utils/address/socket_address.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/net/http/http_client.h"
#include "sek_sdk/src/utils/net/tls/tls_context.h"

namespace qovix {
namespace commons {
namespace {

// Large enough for the biggest upload (a 10 MiB archive) with its framing.
constexpr uint32_t kMaxQueuedBytes = 32 * 1024 * 1024;

const char* methodName(int index) {
  switch (index) {
    case kHttpGet:
      return "GET";
    case kHttpPut:
      return "PUT";
    case kHttpDelete:
      return "DELETE";
    default:
      return "POST";
  }
}

bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Header values and targets never carry line breaks into the request.
bool plainText(const std::string& text) { return text.find_first_of("\r\n") == std::string::npos; }

SocketAddress resolve(const std::string& host, uint16_t port) {
  SocketAddress address = makeSocketAddress(host, port);
  if (!sockaddrToIpText(address).empty()) return address;
  addrinfo hints;
  memset(&hints, 0, sizeof(hints));
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
    return SocketAddress();
  }
  SocketAddress first = SocketAddress::fromSockaddr(found->ai_addr, found->ai_addrlen);
  freeaddrinfo(found);
  return makeSocketAddress(sockaddrToIpText(first), port);
}

bool isLoopback(const SocketAddress& address) {
  const std::string ip = sockaddrToIpText(address);
  return ip == "::1" || ip.compare(0, 4, "127.") == 0;
}

std::string trim(const std::string& text) {
  size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return std::string();
  size_t end = text.find_last_not_of(" \t");
  return text.substr(begin, end - begin + 1);
}

}  // namespace

std::string HttpResponseHead::header(const std::string& name) const {
  for (const auto& entry : headers) {
    if (strcasecmp(entry.first.c_str(), name.c_str()) == 0) return entry.second;
  }
  return std::string();
}

int parseHttpResponseHead(const char* data, size_t length, HttpResponseHead* head) {
  *head = HttpResponseHead();
  const size_t window = length < kMaxResponseHeadBytes ? length : kMaxResponseHeadBytes;
  const std::string text(data, window);
  const size_t end = text.find("\r\n\r\n");
  if (end == std::string::npos) return length >= kMaxResponseHeadBytes ? kHeadBad : kHeadIncomplete;
  size_t line_end = text.find("\r\n");
  const std::string status_line = text.substr(0, line_end);
  // "HTTP/1.x NNN reason"
  if (status_line.size() < 12 || status_line.compare(0, 7, "HTTP/1.") != 0 ||
      status_line[8] != ' ') {
    return kHeadBad;
  }
  int status = 0;
  for (size_t i = 9; i < 12; ++i) {
    const char c = status_line[i];
    if (c < '0' || c > '9') return kHeadBad;
    status = status * 10 + (c - '0');
  }
  if (status < 100 || (status_line.size() > 12 && status_line[12] != ' ')) return kHeadBad;
  head->status = status;
  size_t pos = line_end + 2;
  while (pos < end + 2) {
    line_end = text.find("\r\n", pos);
    const std::string line = text.substr(pos, line_end - pos);
    pos = line_end + 2;
    if (line.empty()) break;
    const size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0) return kHeadBad;
    head->headers.emplace_back(line.substr(0, colon), trim(line.substr(colon + 1)));
  }
  return kHeadComplete;
}

bool resolveRedirect(const HttpsTarget& current, const std::string& location, HttpsTarget* next) {
  if (location.empty() || !plainText(location)) return false;
  if (location[0] == '/') {
    if (location.size() > 1 && location[1] == '/') return false;  // scheme-relative
    *next = current;
    next->path = location;
    return true;
  }
  static const char kHttps[] = "https://";
  if (strncasecmp(location.c_str(), kHttps, sizeof(kHttps) - 1) != 0) return false;
  const std::string rest = location.substr(sizeof(kHttps) - 1);
  const size_t slash = rest.find('/');
  const std::string authority = rest.substr(0, slash);
  if (authority.empty() || authority.find('@') != std::string::npos) return false;
  HttpsTarget target;
  target.tls = true;
  target.path = slash == std::string::npos ? "/" : rest.substr(slash);
  const size_t colon = authority.rfind(':');
  const bool bracketed = authority[0] == '[';
  if (colon != std::string::npos && (!bracketed || authority.find(']') < colon)) {
    const std::string port_text = authority.substr(colon + 1);
    if (port_text.empty() || port_text.size() > 5) return false;
    uint32_t port = 0;
    for (char c : port_text) {
      if (c < '0' || c > '9') return false;
      port = port * 10 + static_cast<uint32_t>(c - '0');
    }
    if (port == 0 || port > 65535) return false;
    target.port = static_cast<uint16_t>(port);
    target.host = authority.substr(0, colon);
  } else {
    target.port = 443;
    target.host = authority;
  }
  if (bracketed) {
    if (target.host.size() < 3 || target.host.back() != ']') return false;
    target.host = target.host.substr(1, target.host.size() - 2);
  }
  if (target.host.empty()) return false;
  *next = target;
  return true;
}

HttpsRequest::HttpsRequest(NetworkEngine* engine, TlsContext* tls, DoneCallback done)
    : engine_(engine), tls_context_(tls), done_(std::move(done)) {}

HttpsRequest::~HttpsRequest() {
  tls_.reset();
  client_.reset();
}

int HttpsRequest::start(const HttpsTarget& target, int method_index,
                        std::vector<std::pair<std::string, std::string>> headers,
                        std::string body) {
  for (const auto& header : headers) {
    if (!plainText(header.first) || !plainText(header.second)) return kNetFailed;
  }
  method_ = method_index;
  headers_ = std::move(headers);
  body_ = std::move(body);
  redirects_ = 0;
  visited_.clear();
  return connectTo(target);
}

int HttpsRequest::connectTo(const HttpsTarget& target) {
  tls_.reset();
  client_.reset();
  answer_.clear();
  finished_ = false;
  request_sent_ = false;
  tls_failed_ = false;
  if (engine_ == nullptr || target.host.empty() || target.port == 0 || target.path.empty() ||
      target.path[0] != '/' || !plainText(target.host) || !plainText(target.path)) {
    return kNetFailed;
  }
  const SocketAddress remote = resolve(target.host, target.port);
  if (sockaddrToIpText(remote).empty()) {
    log(kLogWarning, "[https] cannot resolve the upload host");
    return kNetFailed;
  }
  if (!target.tls && !(target.allowPlainLoopback && isLoopback(remote))) {
    log(kLogError, "[https] plain http refused");
    return kNetFailed;
  }
  if (target.tls) {
    if (tls_context_ == nullptr || !tls_context_->isValid()) return kNetFailed;
    tls_ = tls_context_->createTransport(this);
    if (!tls_ || !tls_->init(target.host)) {
      tls_.reset();
      return kNetFailed;
    }
  }
  target_ = target;
  visited_.push_back(target);
  client_.reset(new TcpClient(
      engine_, remote,
      [this](TcpClient*, bool connected) {
        if (!connected) {
          finish(2, kNoAnswer);
          return;
        }
        if (tls_) {
          if (!tls_->startHandshake()) tls_failed_ = true;
          advance();
        } else {
          sendRequest();
        }
      },
      [this](TcpClient*, const uint8_t* data, uint32_t length) {
        onBytes(data, length);
        return static_cast<int>(length);
      },
      [this](TcpClient*) { onClosed(); }, nullptr, false));
  client_->setMaxQueuedBytes(kMaxQueuedBytes);
  if (!client_->connect()) {
    tls_.reset();
    client_.reset();
    return kNetFailed;
  }
  return 0;
}

bool HttpsRequest::sendRequest() {
  if (request_sent_) return true;
  request_sent_ = true;
  std::string head = std::string(methodName(method_)) + " " + target_.path + " HTTP/1.1\r\n";
  const bool default_port = target_.port == (target_.tls ? 443 : 80);
  const bool ipv6 = target_.host.find(':') != std::string::npos;
  const std::string host = ipv6 ? "[" + target_.host + "]" : target_.host;
  head += "Host: " + host + (default_port ? "" : ":" + std::to_string(target_.port)) + "\r\n";
  for (const auto& header : headers_) head += header.first + ": " + header.second + "\r\n";
  head += "Content-Length: " + std::to_string(body_.size()) + "\r\nConnection: close\r\n\r\n";
  std::string bytes = head + body_;
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  bool ok;
  if (tls_) {
    ok = tls_->send(data, bytes.size()) == static_cast<int>(bytes.size());
  } else {
    ok = client_->sendData(data, static_cast<uint32_t>(bytes.size())) == kNetOk;
  }
  if (ok) return true;
  finish(2, kNoAnswer);
  return false;
}

void HttpsRequest::onTlsHandshakeDone(bool ok) {
  if (!ok) tls_failed_ = true;
}

void HttpsRequest::onTlsData(const uint8_t* data, size_t length) {
  // Only the head is read; the rest of the answer is not kept.
  if (answer_.size() < kMaxResponseHeadBytes) {
    answer_.append(reinterpret_cast<const char*>(data),
                   std::min(length, kMaxResponseHeadBytes - answer_.size()));
  }
}

int HttpsRequest::sendTlsRecord(const uint8_t* data, size_t length) {
  if (!client_ || length > kMaxQueuedBytes) return 0;
  return client_->sendData(data, static_cast<uint32_t>(length)) == kNetOk ? static_cast<int>(length)
                                                                          : 0;
}

void HttpsRequest::onBytes(const uint8_t* data, size_t length) {
  if (finished_) return;
  if (tls_) {
    tls_->onReceived(data, length);
  } else {
    onTlsData(data, length);
  }
  advance();
}

void HttpsRequest::advance() {
  if (finished_) return;
  if (tls_failed_ || (tls_ && tls_->isFailed())) {
    log(kLogWarning, "[https] TLS handshake with the upload server failed");
    finish(2, kNoAnswer);
    return;
  }
  if (tls_ && tls_->isEstablished() && !sendRequest()) return;
  if (answer_.empty()) return;
  HttpResponseHead head;
  const int parsed = parseHttpResponseHead(answer_.data(), answer_.size(), &head);
  if (parsed == kHeadIncomplete) return;
  if (parsed == kHeadBad) {
    finish(2, kNoAnswer);
    return;
  }
  if (isRedirect(head.status)) {
    HttpsTarget next;
    if (redirects_ >= kMaxRedirects || !resolveRedirect(target_, head.header("Location"), &next)) {
      log(kLogWarning, "[https] redirect %d not followed (%d so far)", head.status, redirects_);
      finish(2, head.status);
      return;
    }
    ++redirects_;
    // A relative target stays with the current server and its scheme; an
    // absolute one is always https.
    next.allowPlainLoopback = target_.allowPlainLoopback;
    if (connectTo(next) != 0) finish(2, kNoAnswer);
    return;
  }
  finish(head.status == 200 ? 1 : 2, head.status);
}

void HttpsRequest::onClosed() {
  if (finished_) return;
  finish(2, kNoAnswer);
}

void HttpsRequest::finish(int state, int status) {
  if (finished_) return;
  finished_ = true;
  DoneCallback done = done_;
  // The owner may destroy this object from the callback: nothing of it is
  // used afterwards.
  if (done) done(state, status);
}

}  // namespace commons
}  // namespace qovix
