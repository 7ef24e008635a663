#ifndef QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_GUARDED_OBJECT_H_
#define QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_GUARDED_OBJECT_H_

// Lets a transport object be destroyed from inside one of its own callbacks.
// The object opens a CallbackScope around every call out to its owner; an
// owner that wants it gone calls DestroyOrDefer, which destroys it at once
// outside any scope and otherwise when the outermost scope closes:
//
//   void Builder::OnDone() {
//     CallbackScope scope(this);
//     delegate_->OnBuilt(this);   // may call DestroyOrDefer(this)
//   }                             // destroyed here if it did
//
// Thread: the worker that owns the transport session.

#include "sek_sdk/src/utils/sync/deferred_delete.h"

namespace qovix {
namespace zorvat {

using commons::CallbackScope;

class GuardedObject : public commons::DeferredDeletable {
 public:
  GuardedObject() = default;
  ~GuardedObject() override = default;

  bool in_callback() const { return inCallback(); }
  bool delete_pending() const { return deletionPending(); }

 private:
  friend void DestroyOrDefer(GuardedObject* object);
};

// Destroys `object` now, or marks it for the outermost CallbackScope on it.
inline void DestroyOrDefer(GuardedObject* object) {
  if (object != nullptr) object->deleteOrDefer();
}

}  // namespace zorvat
}  // namespace qovix

#endif  // QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_GUARDED_OBJECT_H_
