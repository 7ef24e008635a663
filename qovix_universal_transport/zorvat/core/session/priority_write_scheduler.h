#ifndef QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_SESSION_PRIORITY_WRITE_SCHEDULER_H_
#define QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_SESSION_PRIORITY_WRITE_SCHEDULER_H_

// Chooses which stream of a session writes next. Streams are registered
// with a priority from 0 (served first) to 8 (served last); a stream with
// data to send is marked ready and the session pops ready streams one at a
// time. Within one level the order is first-in-first-out (type 0) or
// byte-fair (type 1: the stream that has sent the fewest bytes goes first).
//
//   PriorityWriteScheduler scheduler(kByteFairScheduler);
//   scheduler.AddStream(3, 2);
//   scheduler.SetStreamReady(3, 0, true);
//   while (scheduler.AnyStreamReady()) WriteSome(scheduler.PopReadyStreamId());
//
// Misuse (unknown ids, registering twice, popping with nothing ready) is
// logged and otherwise ignored.
// Thread: the session's thread only.

#include <cstdint>
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace qovix {
namespace zorvat {

enum WriteSchedulerType : int32_t {
  kFifoScheduler = 0,
  kByteFairScheduler = 1,
};

constexpr uint8_t kLowestStreamPriority = 8;
constexpr int kPriorityLevels = 9;

struct StreamInfo {
  uint8_t priority = kLowestStreamPriority;
  uint16_t stream_id = 0;
  bool ready = false;
  uint32_t bytes = 0;
};

// The ready streams of one priority level.
class ReadyList {
 public:
  virtual ~ReadyList() = default;
  virtual bool Remove(StreamInfo* info) = 0;
  virtual bool IsEmpty() const = 0;
  virtual void PushBack(StreamInfo* info) = 0;
  virtual void PushFront(StreamInfo* info) = 0;
  virtual StreamInfo* Front() const = 0;
  virtual void PopFront() = 0;
  virtual void Clear() = 0;
};

// Null for a type other than kFifoScheduler and kByteFairScheduler.
std::unique_ptr<ReadyList> CreateReadyList(int32_t type);

class PriorityWriteScheduler {
 public:
  struct Popped {
    uint16_t stream_id = 0;
    uint8_t priority = kLowestStreamPriority;
  };

  // A type other than 0 or 1 is refused with a log line; byte-fair is used.
  explicit PriorityWriteScheduler(int32_t type);
  virtual ~PriorityWriteScheduler();
  PriorityWriteScheduler(const PriorityWriteScheduler&) = delete;
  PriorityWriteScheduler& operator=(const PriorityWriteScheduler&) = delete;

  virtual void AddStream(uint16_t stream_id, uint8_t priority);
  virtual void RemoveStream(uint16_t stream_id);
  virtual void SetStreamPriority(uint16_t stream_id, uint8_t priority);
  virtual uint16_t PopReadyStreamId();
  // {0, 8} when nothing is ready.
  virtual Popped PopReadyStream();
  virtual void SetStreamReady(uint16_t stream_id, uint32_t bytes, bool add_to_front);
  // SetStreamPriority then SetStreamReady (to the back), with one look-up.
  void SetStreamPriorityAndReady(uint16_t stream_id, uint8_t priority, uint32_t bytes);
  virtual void SetStreamNotReady(uint16_t stream_id);
  virtual bool HasStream(uint16_t stream_id) const;
  // 8 for an unregistered stream.
  virtual uint8_t StreamPriority(uint16_t stream_id) const;
  // True when a stream of a better level is ready, or another stream of the
  // same level is at its front.
  virtual bool MustYield(uint16_t stream_id) const;
  virtual bool AnyStreamReady() const { return ready_count_ > 0; }
  virtual uint32_t ReadyStreamCount() const { return ready_count_; }
  virtual bool StreamReady(uint16_t stream_id) const;
  virtual uint32_t StreamCount() const { return static_cast<uint32_t>(stream_infos_.size()); }
  virtual std::string DebugString() const;
  virtual void Clear();

  int32_t type() const { return type_; }

 private:
  StreamInfo* Find(uint16_t stream_id);
  const StreamInfo* Find(uint16_t stream_id) const;
  // Takes a ready stream off its level's list.
  void Unqueue(StreamInfo* info);
  void SetPriorityOf(StreamInfo* info, uint8_t priority);
  void SetReadyOf(StreamInfo* info, uint32_t bytes, bool add_to_front);
  static uint8_t Level(uint8_t priority) {
    return priority < kLowestStreamPriority ? priority : kLowestStreamPriority;
  }

  int32_t type_;
  uint32_t ready_count_ = 0;
  // Ready streams per level, so pops skip empty levels without asking them.
  uint32_t level_ready_[kPriorityLevels] = {};
  std::vector<std::unique_ptr<ReadyList>> ready_lists_;
  // Node-based: the lists keep pointers to the entries.
  std::unordered_map<uint16_t, StreamInfo> stream_infos_;
};

}  // namespace zorvat
}  // namespace qovix

#endif  // QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_SESSION_PRIORITY_WRITE_SCHEDULER_H_
