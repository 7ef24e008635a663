#include "sek_sdk/src/utils/net/http/http_client.h"

#include <event2/buffer.h>
#include <event2/keyvalq_struct.h>
#include <strings.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "sek_sdk/src/utils/io_engine/network_engine.h"
#include "sek_sdk/src/utils/log/logger.h"

namespace qovix {
namespace commons {

namespace {

struct UriDeleter {
  void operator()(evhttp_uri* uri) const { evhttp_uri_free(uri); }
};
using UriPtr = std::unique_ptr<evhttp_uri, UriDeleter>;

event_base* baseOf(NetworkEngine* engine) { return engine != nullptr ? engine->base() : nullptr; }

int portOf(const evhttp_uri* uri) {
  int port = evhttp_uri_get_port(uri);
  return port < 0 ? 80 : port;
}

// The value of a Host header for a URI: its host, with the port when the
// URI names one other than 80.
std::string authorityOf(const evhttp_uri* uri) {
  std::string host = evhttp_uri_get_host(uri);
  int port = evhttp_uri_get_port(uri);
  if (port >= 0 && port != 80) host += ":" + std::to_string(port);
  return host;
}

// A redirect target, resolving a Location without scheme or host against the
// URL it answers (RFC 7231 allows relative references there).
UriPtr resolveLocation(const char* location, const std::string& current_url) {
  UriPtr parsed(evhttp_uri_parse(location));
  if (parsed != nullptr && evhttp_uri_get_scheme(parsed.get()) != nullptr) return parsed;
  UriPtr base(evhttp_uri_parse(current_url.c_str()));
  if (base == nullptr || location[0] == '\0') return nullptr;
  std::string loc = location;
  loc = loc.substr(0, loc.find('#'));
  std::string resolved = std::string(evhttp_uri_get_scheme(base.get())) + ":";
  if (loc.compare(0, 2, "//") == 0) {
    resolved += loc;
  } else {
    resolved += "//" + authorityOf(base.get());
    if (loc[0] == '/') {
      resolved += loc;
    } else {
      std::string path = evhttp_uri_get_path(base.get());
      if (loc[0] == '?') {
        resolved += (path.empty() ? "/" : path) + loc;
      } else {
        // The reference replaces the last segment of the current path
        // (npos + 1 wraps to 0 for a path without a slash).
        resolved += path.substr(0, path.rfind('/') + 1);
        if (resolved.back() != '/') resolved += "/";
        resolved += loc;
      }
    }
  }
  return UriPtr(evhttp_uri_parse(resolved.c_str()));
}

std::string uriText(const evhttp_uri* uri) {
  char buffer[4096];
  const char* text = evhttp_uri_join(const_cast<evhttp_uri*>(uri), buffer, sizeof(buffer));
  return text != nullptr ? text : "";
}

}  // namespace

// ---------------------------------------------------------------------------
// HttpGetRequest

HttpGetRequest::HttpGetRequest(NetworkEngine* engine, std::string url, DoneCallback on_done,
                               ChunkCallback on_chunk, std::string host)
    : engine_(engine),
      url_(std::move(url)),
      host_(std::move(host)),
      on_done_(std::move(on_done)),
      on_chunk_(std::move(on_chunk)) {}

HttpGetRequest::~HttpGetRequest() = default;

int HttpGetRequest::start() {
  connection_.reset();
  redirects_ = 0;
  UriPtr uri(evhttp_uri_parse(url_.c_str()));
  if (uri == nullptr) {
    commons::log(kLogError, "malformed url: '%s'", url_.c_str());
    return kHttpFailed;
  }
  const char* host = evhttp_uri_get_host(uri.get());
  origin_host_ = host != nullptr ? host : "";
  origin_port_ = portOf(uri.get());
  return issue(uri.get());
}

void HttpGetRequest::setCallbacks(DoneCallback on_done, ChunkCallback on_chunk) {
  on_done_ = std::move(on_done);
  on_chunk_ = std::move(on_chunk);
}

int HttpGetRequest::readBody(void* buffer, int length) {
  evhttp_request* request = connection_.request();
  if (request == nullptr) return kHttpFailed;
  if (buffer == nullptr || length <= 0) return 0;
  int n = evbuffer_remove(evhttp_request_get_input_buffer(request), buffer,
                          static_cast<size_t>(length));
  return n < 0 ? kHttpFailed : n;
}

int HttpGetRequest::issue(const evhttp_uri* uri) {
  event_base* base = baseOf(engine_);
  HttpConnectionSlot::Context* context = connection_.renew(base, this);
  current_url_ = uriText(uri);
  const char* scheme = evhttp_uri_get_scheme(uri);
  if (scheme == nullptr || strcasecmp(scheme, "http") != 0) {
    commons::log(kLogError, "url must be http");
    return kHttpFailed;
  }
  const char* host = evhttp_uri_get_host(uri);
  if (host == nullptr || host[0] == '\0') {
    commons::log(kLogError, "url must have a host");
    return kHttpFailed;
  }
  int port = portOf(uri);
  const char* path = evhttp_uri_get_path(uri);
  std::string target = path != nullptr && path[0] != '\0' ? path : "/";
  const char* query = evhttp_uri_get_query(uri);
  if (query != nullptr) target += std::string("?") + query;

  // libevent keeps IPv6 literals in brackets; the connection wants them bare.
  std::string connect_host = host;
  if (connect_host.size() > 2 && connect_host.front() == '[' && connect_host.back() == ']') {
    connect_host = connect_host.substr(1, connect_host.size() - 2);
  }
  // No asynchronous resolver: a named host is looked up by libevent itself.
  // A TLS transport slots in here as the buffer event of the connection.
  context->connection = base != nullptr ? evhttp_connection_base_bufferevent_new(
                                              base, nullptr, nullptr, connect_host.c_str(),
                                              static_cast<uint16_t>(port))
                                        : nullptr;
  if (context->connection == nullptr) {
    commons::log(kLogError, "evhttp_connection_base_bufferevent_new() failed");
    return kHttpFailed;
  }
  evhttp_request* request = evhttp_request_new(&HttpGetRequest::onDoneThunk, context);
  if (request == nullptr) {
    commons::log(kLogError, "evhttp_request_new() failed");
    return kHttpFailed;
  }
  if (on_chunk_) evhttp_request_set_chunked_cb(request, &HttpGetRequest::onChunkThunk);

  // The caller's Host stands for the server of the URL it gave; a redirect
  // to another server is sent that server's own name.
  if (!host_.empty() && strcasecmp(origin_host_.c_str(), host) == 0 && origin_port_ == port) {
    sent_host_ = host_;
  } else {
    sent_host_ = authorityOf(uri);
  }
  evkeyvalq* headers = evhttp_request_get_output_headers(request);
  evhttp_add_header(headers, "Host", sent_host_.c_str());
  evhttp_add_header(headers, "Connection", "close");

  context->request = request;
  if (evhttp_make_request(context->connection, request, EVHTTP_REQ_GET, target.c_str()) != 0) {
    // libevent has freed the request.
    context->request = nullptr;
    commons::log(kLogError, "evhttp_make_request() failed");
    return kHttpFailed;
  }
  return 0;
}

int HttpGetRequest::resultOf(evhttp_request* request, bool final) {
  if (request == nullptr) {
    int error = errno;
    commons::log(kLogError, "some request failed - no idea which one though!");
    commons::log(kLogError, "socket error = %s (%d)", strerror(error), error);
    return kHttpTransportError;
  }
  if (request != connection_.request()) return kHttpTransportError;
  int status = evhttp_request_get_response_code(request);
  if (status == 301 || status == 302) {
    // A redirect's body is not the body the owner asked for.
    if (!final) return kRedirectIssued;
    const char* location =
        evhttp_find_header(evhttp_request_get_input_headers(request), "Location");
    if (location == nullptr || redirects_ >= kMaxRedirects) return kHttpTransportError;
    UriPtr next = resolveLocation(location, current_url_);
    if (next == nullptr) return kHttpTransportError;
    ++redirects_;
    return issue(next.get()) == 0 ? kRedirectIssued : kHttpTransportError;
  }
  if (status == 200) return 0;
  if (status == 0) return kHttpTransportError;
  return status;
}

void HttpGetRequest::onDoneThunk(evhttp_request* request, void* arg) {
  auto* context = static_cast<HttpConnectionSlot::Context*>(arg);
  if (context->owner == nullptr) return;
  auto* self = static_cast<HttpGetRequest*>(context->owner);
  HttpConnectionSlot::enter(context);
  if (self->on_done_) {
    int code = self->resultOf(request, true);
    if (code >= 0 && context->owner != nullptr) {
      DoneCallback done = self->on_done_;
      done(code);
    }
  }
  // libevent frees the request once this returns; so does a failed
  // connection before calling here.
  if (HttpConnectionSlot::leave(context)) context->request = nullptr;
}

void HttpGetRequest::onChunkThunk(evhttp_request* request, void* arg) {
  auto* context = static_cast<HttpConnectionSlot::Context*>(arg);
  if (context->owner == nullptr) return;
  auto* self = static_cast<HttpGetRequest*>(context->owner);
  HttpConnectionSlot::enter(context);
  if (self->on_chunk_) {
    int code = self->resultOf(request, false);
    if (code >= 0) {
      ChunkCallback chunk = self->on_chunk_;
      chunk(code);
    }
  }
  HttpConnectionSlot::leave(context);
}

// ---------------------------------------------------------------------------
// HttpClient

HttpClient::HttpClient(NetworkEngine* engine, std::string uri, StateCallback on_state,
                       BodyCallback on_body, std::string host, uint16_t port)
    : engine_(engine),
      on_state_(std::move(on_state)),
      on_body_(std::move(on_body)),
      host_(std::move(host)),
      uri_(std::move(uri)),
      port_(port) {}

HttpClient::~HttpClient() = default;

void HttpClient::setHeader(const std::string& name, const std::string& value) {
  headers_[name] = value;
}

void HttpClient::addBodyPart(const std::string& part) { body_parts_.push_back(part); }

void HttpClient::setCallbacks(StateCallback on_state, BodyCallback on_body) {
  on_state_ = std::move(on_state);
  on_body_ = std::move(on_body);
}

int HttpClient::makeRequest(int method_index) {
  static const char kWhere[] = "make_request";
  event_base* base = baseOf(engine_);
  HttpConnectionSlot::Context* context = connection_.renew(base, this);
  context->connection = base != nullptr ? evhttp_connection_base_bufferevent_new(
                                              base, nullptr, nullptr, host_.c_str(), port_)
                                        : nullptr;
  if (context->connection == nullptr) {
    commons::log(kLogError, "%s, evhttp_connection_base_new() failed.", kWhere);
    return kHttpFailed;
  }
  evhttp_request* request = evhttp_request_new(&HttpClient::onResponseThunk, context);
  if (request == nullptr) {
    commons::log(kLogError, "%s, evhttp_request_new failed.", kWhere);
    return kHttpFailed;
  }
  evkeyvalq* headers = evhttp_request_get_output_headers(request);
  evhttp_add_header(headers, "host", host_.c_str());
  for (const auto& header : headers_)
    evhttp_add_header(headers, header.first.c_str(), header.second.c_str());

  evhttp_cmd_type command = EVHTTP_REQ_POST;
  switch (method_index) {
    case kHttpGet:
      command = EVHTTP_REQ_GET;
      break;
    case kHttpPut:
      command = EVHTTP_REQ_PUT;
      break;
    case kHttpDelete:
      command = EVHTTP_REQ_DELETE;
      break;
    default:
      command = EVHTTP_REQ_POST;
      break;
  }
  if (command == EVHTTP_REQ_PUT || command == EVHTTP_REQ_POST) {
    evbuffer* body = evhttp_request_get_output_buffer(request);
    if (body == nullptr) {
      evhttp_request_free(request);
      commons::log(kLogError, "%s, evhttp_request_get_output_buffer failed.", kWhere);
      return kHttpFailed;
    }
    for (const auto& part : body_parts_) evbuffer_add(body, part.data(), part.size());
  }
  context->request = request;
  if (evhttp_make_request(context->connection, request, command, uri_.c_str()) != 0) {
    context->request = nullptr;
    commons::log(kLogError, "%s, evhttp_make_request fail", kWhere);
    return kHttpFailed;
  }
  if (on_state_) {
    StateCallback state = on_state_;
    state(0, 0);
  }
  return 0;
}

void HttpClient::onResponseThunk(evhttp_request* request, void* arg) {
  auto* context = static_cast<HttpConnectionSlot::Context*>(arg);
  if (context->owner == nullptr) return;
  HttpConnectionSlot::enter(context);
  static_cast<HttpClient*>(context->owner)->onResponse(request);
  if (HttpConnectionSlot::leave(context)) context->request = nullptr;
}

void HttpClient::onResponse(evhttp_request* request) {
  if (!on_state_) return;
  HttpConnectionSlot::Context* context = connection_.context();
  StateCallback state = on_state_;
  if (request == nullptr || request != connection_.request()) {
    state(2, 0);
    return;
  }
  int status = evhttp_request_get_response_code(request);
  state(status == 200 ? 1 : 2, status == 0 ? 1 : status);
  // The owner may have destroyed this object or started another request.
  if (context->owner == nullptr || status != 200 || !on_body_) return;
  switch (evhttp_request_get_command(request)) {
    case EVHTTP_REQ_GET:
    case EVHTTP_REQ_POST:
    case EVHTTP_REQ_PUT:
    case EVHTTP_REQ_DELETE:
      break;
    default:
      return;
  }
  evbuffer* input = evhttp_request_get_input_buffer(request);
  size_t length = evbuffer_get_length(input);
  if (length == 0 || length > static_cast<size_t>(INT32_MAX) - 1) return;
  std::unique_ptr<char[]> body(new char[length + 1]);
  evbuffer_copyout(input, body.get(), length);
  body[length] = '\0';
  BodyCallback deliver = on_body_;
  deliver(body.get(), static_cast<int>(length));
}

}  // namespace commons
}  // namespace qovix
