#ifndef SEK_SDK_SRC_UTILS_NET_HTTP_HTTP_CONNECTION_H_
#define SEK_SDK_SRC_UTILS_NET_HTTP_HTTP_CONNECTION_H_

// The one libevent HTTP connection and outgoing request an HTTP object holds.
// libevent calls back into the object through a small context record rather
// than the object itself, so that the object may start a new request or be
// destroyed from inside one of its own callbacks: the old connection is then
// detached (its callbacks fall silent) and freed once libevent has left the
// callback. Used only on the engine's thread.

#include <event2/event.h>
#include <event2/http.h>

namespace qovix {
namespace commons {

class HttpConnectionSlot {
 public:
  // What libevent's callbacks receive as their argument.
  struct Context {
    void* owner = nullptr;
    event_base* base = nullptr;
    evhttp_connection* connection = nullptr;
    evhttp_request* request = nullptr;
    int callbackDepth = 0;
  };

  HttpConnectionSlot() = default;
  ~HttpConnectionSlot() { reset(); }
  HttpConnectionSlot(const HttpConnectionSlot&) = delete;
  HttpConnectionSlot& operator=(const HttpConnectionSlot&) = delete;

  // Frees the current connection and request (later, when inside one of
  // their callbacks) and starts a new empty context for `owner`.
  Context* renew(event_base* base, void* owner);
  // Frees the current connection and request and leaves the slot empty.
  void reset();

  Context* context() const { return context_; }
  evhttp_connection* connection() const { return context_ ? context_->connection : nullptr; }
  evhttp_request* request() const { return context_ ? context_->request : nullptr; }

  // Wraps the entry into an owner's callback; the owner may renew or reset
  // the slot, or be destroyed, between enter() and leave(). leave() answers
  // false when the context was detached meanwhile (the owner must then not
  // be touched any more).
  static void enter(Context* context) { context->callbackDepth++; }
  static bool leave(Context* context);

 private:
  static void release(Context* context);
  static void freeNow(Context* context);
  static void freeLater(evutil_socket_t fd, short what, void* arg);

  Context* context_ = nullptr;
};

}  // namespace commons
}  // namespace qovix

#endif  // SEK_SDK_SRC_UTILS_NET_HTTP_HTTP_CONNECTION_H_
