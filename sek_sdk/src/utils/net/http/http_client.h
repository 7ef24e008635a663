#ifndef SEK_SDK_SRC_UTILS_NET_HTTP_HTTP_CLIENT_H_
#define SEK_SDK_SRC_UTILS_NET_HTTP_HTTP_CLIENT_H_

// Plain HTTP/1.1 requests over libevent's HTTP client on a worker's
// NetworkEngine.
//
// HttpGetRequest fetches a URL with GET, follows up to kMaxRedirects 301/302
// redirects and lets its owner read the body as it arrives:
//
//   HttpGetRequest get(engine, "http://host/path?x=1",
//                      [&](int code) { /* 0 for 200, 14 transport failure, else the status */ },
//                      [&](int) { get.readBody(buf, sizeof(buf)); }, "");
//   get.start();
//
// HttpClient sends GET, PUT, POST or DELETE to a fixed host and port with
// headers and a body made of parts and hands the body of a 200 answer over.
//
// Both resolve host names with libevent's own blocking lookup, do not speak
// TLS, and are used only on their engine's thread, where all their callbacks
// run. An owner may destroy the object or start a new request from inside a
// callback.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "sek_sdk/src/utils/net/http/http_connection.h"
#include "sek_sdk/src/utils/net/net_result.h"

struct evhttp_uri;

namespace qovix {
namespace commons {

class NetworkEngine;

// Result of the starting operations and of readBody() when the request
// cannot be made (the network layer's kNetFailed); code of the callbacks for
// a transport failure or an unusable redirect (else the HTTP status).
constexpr int kHttpFailed = kNetFailed;
constexpr int kHttpTransportError = 14;

// Thread: its engine's thread.
class HttpGetRequest {
 public:
  using DoneCallback = std::function<void(int code)>;
  using ChunkCallback = std::function<void(int code)>;

  static constexpr int kMaxRedirects = 5;
  // resultOf() when the answer was a redirect that has been followed.
  static constexpr int kRedirectIssued = -1;

  // `host`, when not empty, is sent as the Host header in place of the URL's
  // host (for requests to an address standing for a named host).
  HttpGetRequest(NetworkEngine* engine, std::string url, DoneCallback on_done,
                 ChunkCallback on_chunk, std::string host);
  virtual ~HttpGetRequest();
  HttpGetRequest(const HttpGetRequest&) = delete;
  HttpGetRequest& operator=(const HttpGetRequest&) = delete;

  // Sends the GET; 0, or kHttpFailed when the URL is unusable or the request
  // cannot be made (logged). Starting again drops the request in progress.
  virtual int start();
  virtual void setCallbacks(DoneCallback on_done, ChunkCallback on_chunk);
  // Moves up to `length` bytes of the response body received so far into
  // `buffer`; the number moved, or kHttpFailed without a request.
  virtual int readBody(void* buffer, int length);

  // The Host header value of the request last sent.
  const std::string& hostHeader() const { return sent_host_; }

 private:
  static void onDoneThunk(evhttp_request* request, void* arg);
  static void onChunkThunk(evhttp_request* request, void* arg);
  int issue(const evhttp_uri* uri);
  // The code for a finished request, or kRedirectIssued.
  int resultOf(evhttp_request* request, bool final);

  NetworkEngine* engine_;
  HttpConnectionSlot connection_;
  std::string url_;
  std::string host_;
  DoneCallback on_done_;
  ChunkCallback on_chunk_;
  // Host and port of the URL given to start(): the caller's Host applies to
  // requests to that server only.
  std::string origin_host_;
  int origin_port_ = 80;
  // The URL of the request last sent, against which a relative redirect
  // target is resolved.
  std::string current_url_;
  std::string sent_host_;
  int redirects_ = 0;
};

// The request methods by index; any other index means POST.
enum HttpMethodIndex { kHttpGet = 0, kHttpPut = 1, kHttpPost = 2, kHttpDelete = 3 };

// Thread: its engine's thread.
class HttpClient {
 public:
  // State codes of the state callback: (0, 0) sent, (1, 200) success,
  // (2, status) any other answer, with 1 when no status came (a refused or
  // broken connection), (2, 0) a callback without or for another request.
  using StateCallback = std::function<void(int state, int code)>;
  // The body of a 200 answer; `data` holds `length` bytes and a zero byte.
  using BodyCallback = std::function<void(const char* data, int length)>;

  HttpClient(NetworkEngine* engine, std::string uri, StateCallback on_state, BodyCallback on_body,
             std::string host, uint16_t port);
  virtual ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Inserts or replaces a header sent with every request.
  virtual void setHeader(const std::string& name, const std::string& value);
  // Appends a part of the body sent with PUT and POST.
  virtual void addBodyPart(const std::string& part);
  virtual void setCallbacks(StateCallback on_state, BodyCallback on_body);
  // Sends the request with the method of `method_index` (HttpMethodIndex);
  // 0, or kHttpFailed when it cannot be made (logged).
  virtual int makeRequest(int method_index);

 private:
  static void onResponseThunk(evhttp_request* request, void* arg);
  void onResponse(evhttp_request* request);

  NetworkEngine* engine_;
  HttpConnectionSlot connection_;
  StateCallback on_state_;
  BodyCallback on_body_;
  std::string host_;
  std::string uri_;
  uint16_t port_;
  std::map<std::string, std::string> headers_;
  std::vector<std::string> body_parts_;
};

}  // namespace commons
}  // namespace qovix

#endif  // SEK_SDK_SRC_UTILS_NET_HTTP_HTTP_CLIENT_H_
