#include "qovix_universal_transport/zorvat/core/guarded_object.h"

namespace qovix {
namespace zorvat {

CallbackScope::CallbackScope(GuardedObject* object)
    : object_(object), was_in_callback_(object->in_callback_) {
  object_->in_callback_ = 1;
}

CallbackScope::~CallbackScope() {
  if (was_in_callback_ != 0) return;
  object_->in_callback_ = 0;
  if (object_->delete_pending_ != 0) delete object_;
}

void DestroyOrDefer(GuardedObject* object) {
  if (object == nullptr) return;
  if (object->in_callback_ == 0) {
    delete object;
  } else {
    object->delete_pending_ = 1;
  }
}

}  // namespace zorvat
}  // namespace qovix
