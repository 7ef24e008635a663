#include "sek_sdk/src/utils/net/http/http_connection.h"

namespace qovix {
namespace commons {

HttpConnectionSlot::Context* HttpConnectionSlot::renew(event_base* base, void* owner) {
  reset();
  context_ = new Context;
  context_->owner = owner;
  context_->base = base;
  return context_;
}

void HttpConnectionSlot::reset() {
  Context* context = context_;
  context_ = nullptr;
  if (context != nullptr) release(context);
}

bool HttpConnectionSlot::leave(Context* context) {
  context->callbackDepth--;
  if (context->owner != nullptr) return true;
  if (context->callbackDepth == 0) {
    // Still inside libevent's callback: the connection is freed once it is left.
    if (event_base_once(context->base, -1, EV_TIMEOUT, &HttpConnectionSlot::freeLater, context,
                        nullptr) != 0) {
      // Without a deferred event the connection cannot be freed safely here;
      // leaking it is the lesser harm.
      context->connection = nullptr;
      delete context;
    }
  }
  return false;
}

void HttpConnectionSlot::release(Context* context) {
  context->owner = nullptr;
  // Inside a callback of this context leave() takes care of it.
  if (context->callbackDepth == 0) freeNow(context);
}

void HttpConnectionSlot::freeNow(Context* context) {
  // Requests still queued on the connection are freed with it, without
  // calling their callbacks.
  if (context->connection != nullptr) evhttp_connection_free(context->connection);
  delete context;
}

void HttpConnectionSlot::freeLater(evutil_socket_t, short, void* arg) {
  freeNow(static_cast<Context*>(arg));
}

}  // namespace commons
}  // namespace qovix
