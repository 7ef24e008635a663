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
// Belongs to the thread of the worker that owns the transport session.

#include <cstdint>

namespace qovix {
namespace zorvat {

class GuardedObject {
 public:
  GuardedObject() = default;
  GuardedObject(const GuardedObject&) = delete;
  GuardedObject& operator=(const GuardedObject&) = delete;
  virtual ~GuardedObject() = default;

  bool in_callback() const { return in_callback_ != 0; }
  bool delete_pending() const { return delete_pending_ != 0; }

 private:
  friend class CallbackScope;
  friend void DestroyOrDefer(GuardedObject* object);

  uint8_t in_callback_ = 0;
  uint8_t delete_pending_ = 0;
};

class CallbackScope {
 public:
  explicit CallbackScope(GuardedObject* object);
  // The outermost scope clears the flag and destroys the object when a
  // destruction was deferred.
  ~CallbackScope();
  CallbackScope(const CallbackScope&) = delete;
  CallbackScope& operator=(const CallbackScope&) = delete;

 private:
  GuardedObject* object_;
  uint8_t was_in_callback_;
};

// Destroys `object` now, or marks it for the outermost CallbackScope on it.
void DestroyOrDefer(GuardedObject* object);

}  // namespace zorvat
}  // namespace qovix

#endif  // QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_GUARDED_OBJECT_H_
