#ifndef SEK_SDK_SRC_UTILS_OBJECT_OBJECT_TABLE_H_
#define SEK_SDK_SRC_UTILS_OBJECT_OBJECT_TABLE_H_

// Object lifetimes across boundaries: 32-bit handles for objects named by Java
// or the video pipeline (ObjectTable, this header: any thread, swept on
// "QovixObjMgrWorker"), the process-wide maker slots that let a lower layer
// create what a higher one implements (maker_slot.h), and owning pointers to
// objects ended by release() (released_ptr.h).
//
// Hands out 32-bit handles for objects that must be named across a boundary
// (Java observers, native objects of the video pipeline) without being kept
// alive by the name. The table keeps a weak form of each object; a lookup
// gives a strong form while the object lives and forgets it once it is gone.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "sek_sdk/src/utils/io_engine/network_engine.h"
#include "sek_sdk/src/utils/sync/thread_annotations.h"

namespace qovix {
namespace commons {

class BaseWorker;
class ThreadPool;

constexpr int kObjectKindNative = 1;
constexpr int kObjectKindJava = 2;

// What the table stores (weak form) and hands back (strong form).
class ObjectRef {
 public:
  virtual ~ObjectRef() = default;
  // Identifies the referenced object (its address, or a Java identity hash);
  // equal for the strong and the weak form of one object.
  virtual uintptr_t identity() const = 0;
  virtual int kind() const = 0;
  // Strong form: a new weak form. Weak form: a new strong form while the
  // object lives, else null. Owned by the caller. Must not call the table.
  virtual ObjectRef* counterpart() const = 0;
  // Whether both refer to one object (either may be the weak form). Equal
  // kind and identity by default; references whose identities can collide
  // (Java identity hashes) compare the objects themselves. Must not call the
  // table.
  virtual bool sameObject(const ObjectRef& other) const {
    return kind() == other.kind() && identity() == other.identity();
  }
};

// A reference to a native object held by std::shared_ptr.
template <typename T>
class SharedObjectRef : public ObjectRef {
 public:
  explicit SharedObjectRef(std::shared_ptr<T> strong)
      : strong_(std::move(strong)), weak_(strong_) {}
  explicit SharedObjectRef(std::weak_ptr<T> weak, uintptr_t identity)
      : weak_(std::move(weak)), identity_(identity) {
    if (identity_ == 0) identity_ = reinterpret_cast<uintptr_t>(weak_.lock().get());
  }
  uintptr_t identity() const override {
    return strong_ ? reinterpret_cast<uintptr_t>(strong_.get()) : identity_;
  }
  int kind() const override { return kObjectKindNative; }
  ObjectRef* counterpart() const override {
    if (strong_) return new SharedObjectRef<T>(weak_, identity());
    std::shared_ptr<T> strong = weak_.lock();
    return strong ? new SharedObjectRef<T>(std::move(strong)) : nullptr;
  }
  // The object, in the strong form; null in the weak form.
  const std::shared_ptr<T>& get() const { return strong_; }

 private:
  std::shared_ptr<T> strong_;
  std::weak_ptr<T> weak_;
  uintptr_t identity_ = 0;
};

// Thread: any; the periodic sweep runs on "QovixObjMgrWorker".
class ObjectTable {
 public:
  static constexpr uint64_t kSweepIntervalMs = 60000;

  // With a pool, sweeps every `sweep_interval_ms` on the pool's object
  // manager worker; without one, only on request.
  explicit ObjectTable(ThreadPool* pool, uint64_t sweep_interval_ms = kSweepIntervalMs);
  ~ObjectTable();
  ObjectTable(const ObjectTable&) = delete;
  ObjectTable& operator=(const ObjectTable&) = delete;

  // Stores the weak form and answers its handle (never 0 or 1); an object
  // added again keeps its handle. 0 when the table is full or `weak` is null.
  uint32_t add(std::unique_ptr<ObjectRef> weak);
  // Stores the weak form under its identity as the handle, for objects whose
  // handle is a well-known value (a Java view's identity hash). The same
  // object added again keeps its handle; a different live object of the same
  // identity gets the next free handle after it (0 and 1 are skipped);
  // entries of that identity whose objects are gone are dropped on the way.
  // 0 when the table is full or `weak` is null.
  uint32_t addUnderIdentity(std::unique_ptr<ObjectRef> weak);
  // A strong form owned by the caller, or null (the entry is then forgotten).
  std::unique_ptr<ObjectRef> find(uint32_t handle);
  // Shows the stored weak form of the entry to `visitor` under the table's
  // lock, for callers that take a short-lived reference of their own on
  // every call (a strong form costs an allocation); the visitor must not
  // call the table. False when there is no entry. Dead entries stay until
  // the next find() or sweep().
  bool visit(uint32_t handle, const std::function<void(const ObjectRef&)>& visitor);
  // Forgets the entries whose objects are gone.
  void sweep();
  size_t size();

 private:
  void erase(uint32_t handle) REQUIRES(lock_);

  std::shared_ptr<BaseWorker> worker_;
  IoTimerPtr sweep_timer_;
  ThreadPool* pool_ = nullptr;
  Mutex lock_;
  std::map<uint32_t, std::unique_ptr<ObjectRef>> objects_ GUARDED_BY(lock_);
  // The handle of each identity added with add().
  std::map<uintptr_t, uint32_t> handles_ GUARDED_BY(lock_);
  // The handles of each identity added with addUnderIdentity().
  std::multimap<uintptr_t, uint32_t> keyed_handles_ GUARDED_BY(lock_);
  std::map<uint32_t, uintptr_t> identities_ GUARDED_BY(lock_);
};

}  // namespace commons
}  // namespace qovix

#endif  // SEK_SDK_SRC_UTILS_OBJECT_OBJECT_TABLE_H_
