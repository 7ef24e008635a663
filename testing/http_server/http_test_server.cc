#include "testing/http_server/http_test_server.h"

#include <event2/buffer.h>
#include <event2/keyvalq_struct.h>
#include <event2/thread.h>
#include <strings.h>

#include <chrono>

namespace qovix {
namespace testing {

std::string HttpTestRequest::header(const std::string& name) const {
  for (const auto& h : headers) {
    if (strcasecmp(h.first.c_str(), name.c_str()) == 0) return h.second;
  }
  return "";
}

HttpTestServer::HttpTestServer(std::string bind_ip) : bind_ip_(std::move(bind_ip)) {}

HttpTestServer::~HttpTestServer() { stop(); }

bool HttpTestServer::start() {
  if (base_ != nullptr) return true;
  evthread_use_pthreads();
  base_ = event_base_new();
  if (base_ == nullptr) return false;
  http_ = evhttp_new(base_);
  evhttp_bound_socket* bound =
      http_ != nullptr ? evhttp_bind_socket_with_handle(http_, bind_ip_.c_str(), 0) : nullptr;
  if (bound == nullptr) {
    if (http_ != nullptr) evhttp_free(http_);
    event_base_free(base_);
    http_ = nullptr;
    base_ = nullptr;
    return false;
  }
  sockaddr_storage addr{};
  socklen_t len = sizeof(addr);
  getsockname(evhttp_bound_socket_get_fd(bound), reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
  evhttp_set_allowed_methods(http_, EVHTTP_REQ_GET | EVHTTP_REQ_POST | EVHTTP_REQ_PUT |
                                        EVHTTP_REQ_DELETE | EVHTTP_REQ_HEAD);
  evhttp_set_gencb(http_, &HttpTestServer::onRequest, this);
  // Stopping goes through an event: a loop break asked for before the loop
  // has started would be forgotten when it starts.
  stop_event_ = event_new(
      base_, -1, 0,
      [](evutil_socket_t, short, void* base) {
        event_base_loopbreak(static_cast<event_base*>(base));
      },
      base_);
  thread_ = std::thread([this] { event_base_loop(base_, EVLOOP_NO_EXIT_ON_EMPTY); });
  return true;
}

void HttpTestServer::stop() {
  if (base_ == nullptr) return;
  event_active(stop_event_, EV_TIMEOUT, 0);
  if (thread_.joinable()) thread_.join();
  event_free(stop_event_);
  stop_event_ = nullptr;
  evhttp_free(http_);
  event_base_free(base_);
  http_ = nullptr;
  base_ = nullptr;
}

std::string HttpTestServer::baseUrl() const { return "http://" + hostPort(); }

std::string HttpTestServer::hostPort() const { return bind_ip_ + ":" + std::to_string(port_); }

void HttpTestServer::setResponse(const std::string& target, HttpTestResponse response) {
  std::lock_guard<std::mutex> lock(mutex_);
  responses_[target] = std::move(response);
}

void HttpTestServer::setRedirect(const std::string& target, int status,
                                 const std::string& location) {
  HttpTestResponse response;
  response.status = status;
  response.headers.emplace_back("Location", location);
  response.body = "moved";
  setResponse(target, std::move(response));
}

std::vector<HttpTestRequest> HttpTestServer::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

bool HttpTestServer::waitForRequests(size_t count, int timeout_ms) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return cond_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                        [&] { return requests_.size() >= count; });
}

void HttpTestServer::onRequest(evhttp_request* request, void* arg) {
  static_cast<HttpTestServer*>(arg)->handle(request);
}

void HttpTestServer::handle(evhttp_request* request) {
  HttpTestRequest seen;
  switch (evhttp_request_get_command(request)) {
    case EVHTTP_REQ_GET:
      seen.method = "GET";
      break;
    case EVHTTP_REQ_POST:
      seen.method = "POST";
      break;
    case EVHTTP_REQ_PUT:
      seen.method = "PUT";
      break;
    case EVHTTP_REQ_DELETE:
      seen.method = "DELETE";
      break;
    case EVHTTP_REQ_HEAD:
      seen.method = "HEAD";
      break;
    default:
      seen.method = "OTHER";
      break;
  }
  seen.target = evhttp_request_get_uri(request);
  evkeyvalq* headers = evhttp_request_get_input_headers(request);
  for (evkeyval* h = headers->tqh_first; h != nullptr; h = h->next.tqe_next) {
    seen.headers.emplace_back(h->key, h->value);
  }
  evbuffer* input = evhttp_request_get_input_buffer(request);
  size_t length = evbuffer_get_length(input);
  seen.body.resize(length);
  if (length > 0) evbuffer_copyout(input, &seen.body[0], length);

  std::string path = seen.target.substr(0, seen.target.find('?'));
  HttpTestResponse response;
  response.status = 404;
  response.body = "not found";
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = responses_.find(seen.target);
    if (it == responses_.end()) it = responses_.find(path);
    if (it != responses_.end()) response = it->second;
    requests_.push_back(std::move(seen));
  }
  cond_.notify_all();

  evkeyvalq* out_headers = evhttp_request_get_output_headers(request);
  for (const auto& h : response.headers)
    evhttp_add_header(out_headers, h.first.c_str(), h.second.c_str());
  evbuffer* body = evbuffer_new();
  evbuffer_add(body, response.body.data(), response.body.size());
  evhttp_send_reply(request, response.status, "", body);
  evbuffer_free(body);
}

}  // namespace testing
}  // namespace qovix
