#include "sek_sdk/src/utils/log/log_line_subscribers.h"

#include <utility>

namespace qovix {
namespace commons {

struct LogLineSubscribers::Entry {
  Entry(int64_t id_in, uint32_t mask_in, LogLineSubscriber subscriber_in)
      : id(id_in), mask(mask_in), subscriber(std::move(subscriber_in)) {}
  const int64_t id;
  const uint32_t mask;
  const LogLineSubscriber subscriber;
  // Calls in progress, counted before `removed` is read: remove() sets
  // `removed` before it reads the count, so either the caller sees the
  // removal and skips the call, or the remover sees the call and waits.
  std::atomic<int> calls{0};
  std::atomic<bool> removed{false};
};

namespace {

// The subscriber this thread is calling, if any.
thread_local const void* t_calling = nullptr;

}  // namespace

LogLineSubscribers::LogLineSubscribers() : list_(std::make_shared<const List>()) {}

LogLineSubscribers::~LogLineSubscribers() = default;

int64_t LogLineSubscribers::add(uint32_t mask, LogLineSubscriber subscriber) {
  if (!subscriber || mask == 0) return kNoSubscriberId;
  MutexLock lock(&mutex_);
  auto list = std::make_shared<List>(*list_);
  int64_t id = next_id_++;
  list->push_back(std::make_shared<Entry>(id, mask, std::move(subscriber)));
  mask_.fetch_or(mask, std::memory_order_relaxed);
  std::atomic_store(&list_, std::shared_ptr<const List>(std::move(list)));
  return id;
}

bool LogLineSubscribers::remove(int64_t id) {
  std::shared_ptr<Entry> entry;
  std::unique_lock<std::mutex> lock(mutex_.native());
  mutex_.assertHeld();
  auto list = std::make_shared<List>();
  uint32_t mask = 0;
  for (const auto& e : *list_) {
    if (e->id == id) {
      entry = e;
    } else {
      list->push_back(e);
      mask |= e->mask;
    }
  }
  if (!entry) return false;
  entry->removed.store(true);
  mask_.store(mask, std::memory_order_relaxed);
  std::atomic_store(&list_, std::shared_ptr<const List>(std::move(list)));
  const int own = t_calling == entry.get() ? 1 : 0;
  call_ended_.wait(lock, [&] { return entry->calls.load() <= own; });
  return true;
}

void LogLineSubscribers::dispatch(uint32_t level, std::string_view text) const {
  if (t_calling != nullptr) return;
  std::shared_ptr<const List> list = std::atomic_load(&list_);
  for (const auto& entry : *list) {
    if ((entry->mask & level) == 0) continue;
    entry->calls.fetch_add(1);
    if (!entry->removed.load()) {
      t_calling = entry.get();
      entry->subscriber(level, text);
      t_calling = nullptr;
    }
    entry->calls.fetch_sub(1);
    if (entry->removed.load()) {
      // Taken so that the wake cannot fall between the remover's test and
      // its wait.
      MutexLock lock(&mutex_);
      call_ended_.notify_all();
    }
  }
}

}  // namespace commons
}  // namespace qovix
