#ifndef MEDIA_ENGINE2_WEBRTC_SYSTEM_WRAPPERS_SOURCE_RW_LOCK_H_
#define MEDIA_ENGINE2_WEBRTC_SYSTEM_WRAPPERS_SOURCE_RW_LOCK_H_

#include <memory>

namespace webrtc {

// The media engine's read-write lock.
class RwLock {
 public:
  // A new lock, or null when the system cannot make one.
  static std::unique_ptr<RwLock> Create();
  virtual ~RwLock() = default;
  virtual void LockExclusive() = 0;
  virtual void UnlockExclusive() = 0;
  virtual void LockShared() = 0;
  virtual void UnlockShared() = 0;
};

class ReadLockScoped {
 public:
  explicit ReadLockScoped(RwLock* lock) : lock_(lock) { lock_->LockShared(); }
  ~ReadLockScoped() { lock_->UnlockShared(); }
  ReadLockScoped(const ReadLockScoped&) = delete;
  ReadLockScoped& operator=(const ReadLockScoped&) = delete;

 private:
  RwLock* const lock_;
};

class WriteLockScoped {
 public:
  explicit WriteLockScoped(RwLock* lock) : lock_(lock) { lock_->LockExclusive(); }
  ~WriteLockScoped() { lock_->UnlockExclusive(); }
  WriteLockScoped(const WriteLockScoped&) = delete;
  WriteLockScoped& operator=(const WriteLockScoped&) = delete;

 private:
  RwLock* const lock_;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_SYSTEM_WRAPPERS_SOURCE_RW_LOCK_H_
