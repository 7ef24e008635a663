#ifndef SEK_SDK_SRC_MAIN_CORE_MEDIA_PACKET_OBSERVER_WRAPPER_H_
#define SEK_SDK_SRC_MAIN_CORE_MEDIA_PACKET_OBSERVER_WRAPPER_H_

// The receiving end of an application's media packets inside a remote track:
// packets are queued (at most 30, the oldest dropped) on the thread that
// receives them and delivered to the application's packet observers on the
// track's pipeline worker, one delivery task at a time. A packet of kind 127
// starts with a 5-byte header (audio level, then the tag, little-endian);
// other kinds are delivered whole with tag 0 and level 127.
//
//   MediaPacketObserverWrapper wrapper(pipeline_worker);
//   wrapper.addObserver(&observer);
//   wrapper.onMediaPacket(payload, size, kind);  // observer called on the worker

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "sek_sdk/src/main/core/media_node_interfaces.h"
#include "sek_sdk/src/utils/observer/observer_set.h"
#include "sek_sdk/src/utils/sync/thread_annotations.h"

namespace qovix {
namespace commons {
class BaseWorker;
}

namespace rtc {

// Thread: packets arrive on the track's receive thread; observers are called
// on `worker` (inline on the receive thread without one); registration from
// any thread.
class MediaPacketObserverWrapper {
 public:
  static constexpr size_t kMaxPending = 30;
  static constexpr uint8_t kHeaderKind = 127;
  static constexpr size_t kHeaderSize = 5;

  explicit MediaPacketObserverWrapper(std::shared_ptr<commons::BaseWorker> worker);
  // Waits for a delivery that has been posted and not yet finished, except
  // on the worker itself: a delivery queued there then reaches no observer.
  ~MediaPacketObserverWrapper();
  MediaPacketObserverWrapper(const MediaPacketObserverWrapper&) = delete;
  MediaPacketObserverWrapper& operator=(const MediaPacketObserverWrapper&) = delete;

  // The registrations in the set.
  int addObserver(IMediaPacketObserver* observer);
  // The registrations left; a null observer removes all. Once it returns
  // the observer is not called again, so the application may free it at
  // once: a delivery in progress on the worker is waited for (except by a
  // removal made from inside that delivery's own observer call).
  int removeObserver(IMediaPacketObserver* observer);
  // Distinct observers; 0 while the set is changing.
  int observerCount();

  void onMediaPacket(const uint8_t* payload, size_t length, uint8_t kind);

  // Kind-127 packets too short for their header, dropped unread.
  uint64_t droppedShortPackets() const { return dropped_short_.load(); }

 private:
  struct Entry {
    std::shared_ptr<const std::string> payload;
    uint8_t kind;
  };
  // What a delivery task reaches. A posted task holds it, so a task still
  // queued when the wrapper goes (destroyed on its own worker, where the
  // wrapper cannot wait) finds the observers cleared instead of freed memory.
  struct Core {
    // Never held while an observer runs or while a delivery is waited for.
    commons::Mutex queue_mutex;
    bool drain_pending GUARDED_BY(queue_mutex) = false;
    // Delivery tasks posted and not yet finished.
    int deliveries_in_flight GUARDED_BY(queue_mutex) = 0;
    commons::ObserverSet<IMediaPacketObserver> observers;
    std::deque<Entry> pending GUARDED_BY(queue_mutex);
  };

  // `posted`: run as the worker task counted in deliveries_in_flight.
  static void deliver(Core& core, bool posted);

  std::shared_ptr<commons::BaseWorker> worker_;
  const std::shared_ptr<Core> core_;
  std::atomic<uint64_t> dropped_short_{0};
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_CORE_MEDIA_PACKET_OBSERVER_WRAPPER_H_
