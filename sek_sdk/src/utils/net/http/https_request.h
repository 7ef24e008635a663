#ifndef SEK_SDK_SRC_UTILS_NET_HTTP_HTTPS_REQUEST_H_
#define SEK_SDK_SRC_UTILS_NET_HTTP_HTTPS_REQUEST_H_

// One HTTP/1.1 request with a body, over TLS on a worker's engine: the
// libevent client of http_client.h speaks no TLS, so this one runs its own
// TCP client and TLS transport. The server's certificate is checked against
// the TLS context's roots and the request's host; redirects are followed up
// to kMaxRedirects times and only to https targets. Plain HTTP is used only
// when the request allows it and the host is a loopback address (tests).
//
//   HttpsRequest request(engine, &tls_context, [](int state, int status) {...});
//   request.start(target, kHttpPost, headers, body);
//
// Only the status of the answer is read; its body is not kept.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sek_sdk/src/utils/net/socket/tcp_client.h"
#include "sek_sdk/src/utils/net/tls/tls_transport.h"

namespace qovix {
namespace commons {

class NetworkEngine;
class TlsContext;

struct HttpsTarget {
  std::string host;  // a name or an IP literal
  uint16_t port = 443;
  std::string path = "/";
  // False: plain HTTP, honoured only for a loopback host and only when
  // allowPlainLoopback is set.
  bool tls = true;
  bool allowPlainLoopback = false;
};

// The status line and headers of an answer.
struct HttpResponseHead {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  // The first header of that name (compared without case), or "".
  std::string header(const std::string& name) const;
};

enum HttpHeadParse : int { kHeadIncomplete = 0, kHeadComplete = 1, kHeadBad = 2 };
// Longest status line and header block read before the answer is refused.
constexpr size_t kMaxResponseHeadBytes = 16384;

// Reads the head at the start of `data`: kHeadIncomplete until the blank
// line has arrived (and while it fits kMaxResponseHeadBytes), kHeadBad for a
// malformed or oversized head.
int parseHttpResponseHead(const char* data, size_t length, HttpResponseHead* head);

// Where a redirect's Location leads from `current`: an https URL or a path
// on the same server. False for anything else, plain http included (a
// plain-HTTP target may redirect to a path of its own loopback server).
bool resolveRedirect(const HttpsTarget& current, const std::string& location, HttpsTarget* next);

// Thread: its engine's thread owns it; every call and callback happens there.
// The owner may destroy the request from inside the done callback.
class HttpsRequest : public ITlsTransportOwner {
 public:
  // Callback codes as HttpClient's: (1, 200) success; (2, status) another
  // answer; (2, 1) no answer: the connection, the certificate check or a
  // redirect failed.
  using DoneCallback = std::function<void(int state, int status)>;
  static constexpr int kMaxRedirects = 5;
  static constexpr int kNoAnswer = 1;

  HttpsRequest(NetworkEngine* engine, TlsContext* tls, DoneCallback done);
  ~HttpsRequest() override;
  HttpsRequest(const HttpsRequest&) = delete;
  HttpsRequest& operator=(const HttpsRequest&) = delete;

  // `method_index` as HttpMethodIndex. 0 when the request is under way (the
  // callback follows), kNetFailed when it cannot be made (no callback).
  int start(const HttpsTarget& target, int method_index,
            std::vector<std::pair<std::string, std::string>> headers, std::string body);

  // The targets connected to so far, the redirects' included.
  const std::vector<HttpsTarget>& visited() const { return visited_; }

  // ITlsTransportOwner
  void onTlsHandshakeDone(bool ok) override;
  void onTlsData(const uint8_t* data, size_t length) override;
  int sendTlsRecord(const uint8_t* data, size_t length) override;

 private:
  int connectTo(const HttpsTarget& target);
  // False when the request failed and the owner has been told.
  bool sendRequest();
  void onBytes(const uint8_t* data, size_t length);
  void onClosed();
  // Acts on what the TLS callbacks noted; runs once the TLS call has
  // returned, so that the owner may destroy everything from the callback.
  void advance();
  void finish(int state, int status);

  NetworkEngine* engine_;
  TlsContext* tls_context_;
  DoneCallback done_;
  TcpClientPtr client_;
  std::unique_ptr<TlsTransport> tls_;
  HttpsTarget target_;
  int method_ = 2;
  std::vector<std::pair<std::string, std::string>> headers_;
  std::string body_;
  std::string answer_;
  std::vector<HttpsTarget> visited_;
  int redirects_ = 0;
  bool finished_ = false;
  bool request_sent_ = false;
  bool tls_failed_ = false;
};

}  // namespace commons
}  // namespace qovix

#endif  // SEK_SDK_SRC_UTILS_NET_HTTP_HTTPS_REQUEST_H_
