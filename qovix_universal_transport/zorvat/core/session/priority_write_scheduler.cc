#include "qovix_universal_transport/zorvat/core/session/priority_write_scheduler.h"

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

#include "qovix_universal_transport/zorvat/core/transport_log.h"

namespace qovix {
namespace zorvat {
namespace {

class FifoReadyList final : public ReadyList {
 public:
  bool Remove(StreamInfo* info) override {
    auto it = std::find(list_.begin(), list_.end(), info);
    if (it == list_.end()) return false;
    list_.erase(it);
    return true;
  }
  bool IsEmpty() const override { return list_.empty(); }
  void PushBack(StreamInfo* info) override { list_.push_back(info); }
  void PushFront(StreamInfo* info) override { list_.push_front(info); }
  StreamInfo* Front() const override { return list_.empty() ? nullptr : list_.front(); }
  void PopFront() override {
    if (!list_.empty()) list_.pop_front();
  }
  void Clear() override { list_.clear(); }

 private:
  std::deque<StreamInfo*> list_;
};

// Entries are ordered by the byte count a stream had when it was queued
// (ties in arrival order). The key is kept in the entry: a stream's count
// keeps growing while it waits, and re-reading it would disorder the set.
class ByteFairReadyList final : public ReadyList {
 public:
  static constexpr uint32_t kMarkAllowance = 1400;

  bool Remove(StreamInfo* info) override {
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->info == info) {
        Recycle(it);
        return true;
      }
    }
    return false;
  }
  bool IsEmpty() const override { return entries_.empty(); }
  void PushBack(StreamInfo* info) override { Insert(info); }
  void PushFront(StreamInfo* info) override { Insert(info); }
  StreamInfo* Front() const override { return entries_.empty() ? nullptr : entries_.begin()->info; }
  void PopFront() override {
    if (entries_.empty()) return;
    StreamInfo* info = entries_.begin()->info;
    // A stream that sat idle does not get to catch up all at once: it
    // starts no further back than one allowance below the level's mark.
    info->bytes = std::max(info->bytes, mark_ - kMarkAllowance);
    mark_ = std::max(mark_, info->bytes);
    Recycle(entries_.begin());
  }
  void Clear() override { entries_.clear(); }

 private:
  struct Entry {
    uint32_t key;
    uint64_t sequence;
    StreamInfo* info;
    bool operator<(const Entry& other) const {
      return key != other.key ? key < other.key : sequence < other.sequence;
    }
  };

  void Insert(StreamInfo* info) {
    const Entry entry{info->bytes, next_sequence_++, info};
    if (spare_.empty()) {
      entries_.insert(entry);
      return;
    }
    // A node a stream left before: a stream queued after every write then
    // costs no allocation.
    std::set<Entry>::node_type node = std::move(spare_.back());
    spare_.pop_back();
    node.value() = entry;
    entries_.insert(std::move(node));
  }
  void Recycle(std::set<Entry>::iterator it) {
    std::set<Entry>::node_type node = entries_.extract(it);
    if (spare_.size() < kSpareNodes) spare_.push_back(std::move(node));
  }

  static constexpr size_t kSpareNodes = 8;
  std::set<Entry> entries_;
  std::vector<std::set<Entry>::node_type> spare_;
  uint64_t next_sequence_ = 0;
  uint32_t mark_ = kMarkAllowance;
};

}  // namespace

std::unique_ptr<ReadyList> CreateReadyList(int32_t type) {
  if (type == kFifoScheduler) return std::make_unique<FifoReadyList>();
  if (type == kByteFairScheduler) return std::make_unique<ByteFairReadyList>();
  return nullptr;
}

PriorityWriteScheduler::PriorityWriteScheduler(int32_t type) : type_(type) {
  if (type_ != kFifoScheduler && type_ != kByteFairScheduler) {
    ZORVAT_LOG(kTransportLogWarning)
        << "unknown write scheduler type " << type_ << ", byte-fair used";
    type_ = kByteFairScheduler;
  }
  stream_infos_.max_load_factor(1.0F);
  for (int level = 0; level < kPriorityLevels; ++level) {
    ready_lists_.push_back(CreateReadyList(type_));
  }
}

PriorityWriteScheduler::~PriorityWriteScheduler() = default;

StreamInfo* PriorityWriteScheduler::Find(uint16_t stream_id) {
  auto it = stream_infos_.find(stream_id);
  return it != stream_infos_.end() ? &it->second : nullptr;
}

const StreamInfo* PriorityWriteScheduler::Find(uint16_t stream_id) const {
  auto it = stream_infos_.find(stream_id);
  return it != stream_infos_.end() ? &it->second : nullptr;
}

void PriorityWriteScheduler::Unqueue(StreamInfo* info) {
  const bool erased = ready_lists_[Level(info->priority)]->Remove(info);
  ZORVAT_CHECK(erased);
  if (erased) {
    --ready_count_;
    --level_ready_[Level(info->priority)];
  }
}

void PriorityWriteScheduler::AddStream(uint16_t stream_id, uint8_t priority) {
  if (Find(stream_id) != nullptr) {
    ZORVAT_LOG(kTransportLogFatal) << "Stream " << unsigned{stream_id} << " already registered";
    return;
  }
  StreamInfo info;
  info.priority = Level(priority);
  info.stream_id = stream_id;
  stream_infos_.emplace(stream_id, info);
}

void PriorityWriteScheduler::RemoveStream(uint16_t stream_id) {
  StreamInfo* info = Find(stream_id);
  if (info == nullptr) return;
  if (info->ready) Unqueue(info);
  stream_infos_.erase(stream_id);
}

void PriorityWriteScheduler::SetStreamPriority(uint16_t stream_id, uint8_t priority) {
  StreamInfo* info = Find(stream_id);
  if (info != nullptr) SetPriorityOf(info, priority);
}

void PriorityWriteScheduler::SetPriorityOf(StreamInfo* info, uint8_t priority) {
  const uint8_t level = Level(priority);
  if (info->priority == level) return;
  if (info->ready) {
    Unqueue(info);
    ready_lists_[level]->PushBack(info);
    ++ready_count_;
    ++level_ready_[level];
  }
  info->priority = level;
}

uint16_t PriorityWriteScheduler::PopReadyStreamId() { return PopReadyStream().stream_id; }

PriorityWriteScheduler::Popped PriorityWriteScheduler::PopReadyStream() {
  for (int level = 0; level < kPriorityLevels; ++level) {
    if (level_ready_[level] == 0) continue;
    ReadyList* list = ready_lists_[level].get();
    StreamInfo* info = list->Front();
    list->PopFront();
    --ready_count_;
    --level_ready_[level];
    ZORVAT_CHECK(stream_infos_.find(info->stream_id) != stream_infos_.end());
    info->ready = false;
    return Popped{info->stream_id, info->priority};
  }
  ZORVAT_LOG(kTransportLogFatal) << "No ready streams available";
  return Popped{};
}

void PriorityWriteScheduler::SetStreamReady(uint16_t stream_id, uint32_t bytes, bool add_to_front) {
  StreamInfo* info = Find(stream_id);
  if (info == nullptr) {
    ZORVAT_LOG_RATE_LIMITED(kTransportLogFatal)
        << "Stream " << unsigned{stream_id} << " not registered";
    return;
  }
  SetReadyOf(info, bytes, add_to_front);
}

void PriorityWriteScheduler::SetStreamPriorityAndReady(uint16_t stream_id, uint8_t priority,
                                                       uint32_t bytes) {
  StreamInfo* info = Find(stream_id);
  if (info == nullptr) {
    ZORVAT_LOG_RATE_LIMITED(kTransportLogFatal)
        << "Stream " << unsigned{stream_id} << " not registered";
    return;
  }
  SetPriorityOf(info, priority);
  SetReadyOf(info, bytes, false);
}

void PriorityWriteScheduler::SetReadyOf(StreamInfo* info, uint32_t bytes, bool add_to_front) {
  info->bytes += bytes;
  if (info->ready) return;
  ReadyList* list = ready_lists_[info->priority].get();
  if (add_to_front) {
    list->PushFront(info);
  } else {
    list->PushBack(info);
  }
  ++ready_count_;
  ++level_ready_[info->priority];
  info->ready = true;
}

void PriorityWriteScheduler::SetStreamNotReady(uint16_t stream_id) {
  StreamInfo* info = Find(stream_id);
  if (info == nullptr) {
    ZORVAT_LOG_RATE_LIMITED(kTransportLogFatal)
        << "Stream " << unsigned{stream_id} << " not registered";
    return;
  }
  if (!info->ready) return;
  Unqueue(info);
  info->ready = false;
}

bool PriorityWriteScheduler::HasStream(uint16_t stream_id) const {
  return Find(stream_id) != nullptr;
}

uint8_t PriorityWriteScheduler::StreamPriority(uint16_t stream_id) const {
  const StreamInfo* info = Find(stream_id);
  return info != nullptr ? info->priority : kLowestStreamPriority;
}

bool PriorityWriteScheduler::MustYield(uint16_t stream_id) const {
  const StreamInfo* info = Find(stream_id);
  if (info == nullptr) {
    ZORVAT_LOG_RATE_LIMITED(kTransportLogFatal)
        << "Stream " << unsigned{stream_id} << " not registered";
    return false;
  }
  for (uint8_t level = 0; level < info->priority; ++level) {
    if (level_ready_[level] != 0) return true;
  }
  const ReadyList& own = *ready_lists_[info->priority];
  if (own.IsEmpty()) return false;
  return own.Front()->stream_id != stream_id;
}

bool PriorityWriteScheduler::StreamReady(uint16_t stream_id) const {
  const StreamInfo* info = Find(stream_id);
  return info != nullptr && info->ready;
}

std::string PriorityWriteScheduler::DebugString() const {
  return "PriorityWriteScheduler {num_streams=" + std::to_string(stream_infos_.size()) +
         " num_ready_streams=" + std::to_string(ready_count_) + "}";
}

void PriorityWriteScheduler::Clear() {
  ready_count_ = 0;
  for (uint32_t& count : level_ready_) count = 0;
  for (const auto& list : ready_lists_) list->Clear();
  stream_infos_.clear();
}

}  // namespace zorvat
}  // namespace qovix
