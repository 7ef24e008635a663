#ifndef SEK_SDK_SRC_UTILS_SYNC_DEFERRED_DELETE_H_
#define SEK_SDK_SRC_UTILS_SYNC_DEFERRED_DELETE_H_

// An object that may be deleted from inside one of its own callbacks. Every
// callback, and every call out that may come back into the object, holds a
// CallbackScope on it; a deletion asked for inside a scope is carried out
// when the outermost scope ends, once nothing of the object is on the stack:
//
//   void Link::onData() {
//     CallbackScope scope(this);
//     listener_->onLinkData(this);  // may release the link
//   }                               // deleted here if it did
//
// Used on the thread that owns the object.

namespace qovix {
namespace commons {

class DeferredDeletable {
 public:
  DeferredDeletable(const DeferredDeletable&) = delete;
  DeferredDeletable& operator=(const DeferredDeletable&) = delete;

  bool inCallback() const { return depth_ != 0; }
  bool deletionPending() const { return pending_; }

 protected:
  DeferredDeletable() = default;
  virtual ~DeferredDeletable() = default;

  // Deletes the object now when no scope is open on it (true), otherwise
  // when the outermost scope ends (false).
  bool deleteOrDefer() {
    if (depth_ == 0) {
      delete this;
      return true;
    }
    pending_ = true;
    return false;
  }
  // Withdraws a deletion asked for inside a scope: the object stays in use.
  void keepAlive() { pending_ = false; }

 private:
  friend class CallbackScope;
  int depth_ = 0;
  bool pending_ = false;
};

class CallbackScope {
 public:
  explicit CallbackScope(DeferredDeletable* object) : object_(object) { ++object_->depth_; }
  ~CallbackScope() {
    if (--object_->depth_ == 0 && object_->pending_) delete object_;
  }
  CallbackScope(const CallbackScope&) = delete;
  CallbackScope& operator=(const CallbackScope&) = delete;

 private:
  DeferredDeletable* object_;
};

}  // namespace commons
}  // namespace qovix

#endif  // SEK_SDK_SRC_UTILS_SYNC_DEFERRED_DELETE_H_
