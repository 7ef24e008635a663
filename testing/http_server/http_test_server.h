#ifndef TESTING_HTTP_SERVER_HTTP_TEST_SERVER_H_
#define TESTING_HTTP_SERVER_HTTP_TEST_SERVER_H_

// A loopback HTTP/1.1 server for tests, on its own thread and event loop.
// Answers each request target from a table of canned responses (404 for
// targets it does not know) and records every request it received, body
// included, so tests can check what a client sent byte for byte.

#include <event2/event.h>
#include <event2/http.h>

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace qovix {
namespace testing {

struct HttpTestResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

struct HttpTestRequest {
  std::string method;
  // The request target as sent: path and query.
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first header of that name (compared without case), or "".
  std::string header(const std::string& name) const;
};

class HttpTestServer {
 public:
  // `bind_ip` must be a loopback address (127.x.y.z).
  explicit HttpTestServer(std::string bind_ip = "127.0.0.1");
  ~HttpTestServer();
  HttpTestServer(const HttpTestServer&) = delete;
  HttpTestServer& operator=(const HttpTestServer&) = delete;

  bool start();
  void stop();

  uint16_t port() const { return port_; }
  // "http://<ip>:<port>".
  std::string baseUrl() const;
  // "<ip>:<port>".
  std::string hostPort() const;

  // The response for a target; an exact match of path and query is tried
  // first, then the path alone.
  void setResponse(const std::string& target, HttpTestResponse response);
  void setRedirect(const std::string& target, int status, const std::string& location);

  std::vector<HttpTestRequest> requests() const;
  // Waits (at most `timeout_ms`) until `count` requests have been received.
  bool waitForRequests(size_t count, int timeout_ms) const;

 private:
  static void onRequest(evhttp_request* request, void* arg);
  void handle(evhttp_request* request);

  std::string bind_ip_;
  uint16_t port_ = 0;
  event_base* base_ = nullptr;
  evhttp* http_ = nullptr;
  event* stop_event_ = nullptr;
  std::thread thread_;
  mutable std::mutex mutex_;
  mutable std::condition_variable cond_;
  std::map<std::string, HttpTestResponse> responses_;
  std::vector<HttpTestRequest> requests_;
};

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_HTTP_SERVER_HTTP_TEST_SERVER_H_
