#include "media_engine2/webrtc/system_wrappers/source/rw_lock.h"

#include <pthread.h>

namespace webrtc {

namespace {

class RwLockPosix : public RwLock {
 public:
  ~RwLockPosix() override {
    if (initialized_) pthread_rwlock_destroy(&lock_);
  }
  bool Init() {
    initialized_ = pthread_rwlock_init(&lock_, nullptr) == 0;
    return initialized_;
  }
  void LockExclusive() override { pthread_rwlock_wrlock(&lock_); }
  void UnlockExclusive() override { pthread_rwlock_unlock(&lock_); }
  void LockShared() override { pthread_rwlock_rdlock(&lock_); }
  void UnlockShared() override { pthread_rwlock_unlock(&lock_); }

 private:
  pthread_rwlock_t lock_;
  bool initialized_ = false;
};

}  // namespace

std::unique_ptr<RwLock> RwLock::Create() {
  auto lock = std::make_unique<RwLockPosix>();
  if (!lock->Init()) return nullptr;
  return lock;
}

}  // namespace webrtc
