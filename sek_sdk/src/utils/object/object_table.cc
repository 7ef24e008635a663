#include "sek_sdk/src/utils/object/object_table.h"

#include <vector>

#include "sek_sdk/src/utils/system/random.h"
#include "sek_sdk/src/utils/thread/base_worker.h"
#include "sek_sdk/src/utils/thread/thread_pool.h"

namespace qovix {
namespace commons {
namespace {

constexpr int64_t kFirstHandle = 2;
constexpr int64_t kLastHandle = 4294967295LL;
constexpr size_t kHandleCount = static_cast<size_t>(kLastHandle - kFirstHandle + 1);

}  // namespace

ObjectTable::ObjectTable(ThreadPool* pool, uint64_t sweep_interval_ms) : pool_(pool) {
  if (pool_ == nullptr || !pool_->majorWorker()) return;
  pool_->majorWorker()->syncCall(
      QOVIX_FROM_HERE,
      [this, sweep_interval_ms] {
        worker_ = pool_->getOrCreateWorker("QovixObjMgrWorker", 0);
        if (worker_)
          sweep_timer_ = worker_->createTimer([this] { sweep(); }, sweep_interval_ms, true);
        return 0;
      },
      -1);
}

ObjectTable::~ObjectTable() {
  auto release = [this] {
    if (sweep_timer_ != nullptr) {
      sweep_timer_->stop();
      sweep_timer_.reset();
    }
    worker_.reset();
    return 0;
  };
  bool released = false;
  if (pool_ != nullptr && pool_->majorWorker()) {
    released = pool_->majorWorker()->syncCall(QOVIX_FROM_HERE, release, -1).ran() && !worker_;
  }
  // The major worker is gone already: release here. The sweep worker is kept
  // by worker_ until then, so its engine outlives the timer.
  if (!released) release();
}

uint32_t ObjectTable::add(std::unique_ptr<ObjectRef> weak) {
  if (!weak) return 0;
  uintptr_t identity = weak->identity();
  MutexLock lock(&lock_);
  uint32_t handle = 0;
  auto known = handles_.find(identity);
  if (known != handles_.end() && known->second != 0) {
    handle = known->second;
  } else {
    if (objects_.size() >= kHandleCount) return 0;
    do {
      handle = static_cast<uint32_t>(uniformIntFromEngine(kFirstHandle, kLastHandle));
    } while (objects_.count(handle) != 0);
  }
  objects_[handle] = std::move(weak);
  handles_[identity] = handle;
  identities_[handle] = identity;
  return handle;
}

uint32_t ObjectTable::addUnderIdentity(std::unique_ptr<ObjectRef> weak) {
  if (!weak) return 0;
  uintptr_t identity = weak->identity();
  MutexLock lock(&lock_);
  std::vector<uint32_t> gone;
  uint32_t own = 0;
  auto range = keyed_handles_.equal_range(identity);
  for (auto it = range.first; it != range.second && own == 0; ++it) {
    auto entry = objects_.find(it->second);
    if (entry == objects_.end()) continue;
    std::unique_ptr<ObjectRef> strong(entry->second->counterpart());
    if (!strong) {
      gone.push_back(it->second);
    } else if (weak->sameObject(*strong)) {
      own = it->second;
    }
  }
  for (uint32_t handle : gone) erase(handle);
  if (own != 0) return own;
  if (objects_.size() >= kHandleCount) return 0;
  auto handle = static_cast<uint32_t>(identity);
  while (handle < kFirstHandle || objects_.count(handle) != 0) {
    handle = handle == kLastHandle ? static_cast<uint32_t>(kFirstHandle) : handle + 1;
  }
  objects_[handle] = std::move(weak);
  identities_[handle] = identity;
  keyed_handles_.emplace(identity, handle);
  return handle;
}

void ObjectTable::erase(uint32_t handle) {
  objects_.erase(handle);
  auto identity = identities_.find(handle);
  if (identity == identities_.end()) return;
  auto plain = handles_.find(identity->second);
  if (plain != handles_.end() && plain->second == handle) handles_.erase(plain);
  auto range = keyed_handles_.equal_range(identity->second);
  for (auto it = range.first; it != range.second; ++it) {
    if (it->second == handle) {
      keyed_handles_.erase(it);
      break;
    }
  }
  identities_.erase(identity);
}

std::unique_ptr<ObjectRef> ObjectTable::find(uint32_t handle) {
  if (handle == 0) return nullptr;
  MutexLock lock(&lock_);
  auto entry = objects_.find(handle);
  if (entry == objects_.end()) return nullptr;
  std::unique_ptr<ObjectRef> strong(entry->second->counterpart());
  if (!strong) erase(handle);
  return strong;
}

bool ObjectTable::visit(uint32_t handle, const std::function<void(const ObjectRef&)>& visitor) {
  if (handle == 0) return false;
  MutexLock lock(&lock_);
  auto entry = objects_.find(handle);
  if (entry == objects_.end()) return false;
  visitor(*entry->second);
  return true;
}

void ObjectTable::sweep() {
  std::vector<uint32_t> handles;
  {
    MutexLock lock(&lock_);
    handles.reserve(objects_.size());
    for (const auto& entry : objects_) handles.push_back(entry.first);
  }
  for (uint32_t handle : handles) find(handle);
}

size_t ObjectTable::size() {
  MutexLock lock(&lock_);
  return objects_.size();
}

}  // namespace commons
}  // namespace qovix
