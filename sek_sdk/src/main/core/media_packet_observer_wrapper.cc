#include "sek_sdk/src/main/core/media_packet_observer_wrapper.h"

#include <utility>

#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/thread/base_worker.h"

namespace qovix {
namespace rtc {

MediaPacketObserverWrapper::MediaPacketObserverWrapper(std::shared_ptr<commons::BaseWorker> worker)
    : worker_(std::move(worker)), core_(std::make_shared<Core>()) {}

MediaPacketObserverWrapper::~MediaPacketObserverWrapper() {
  core_->observers.clear();
  bool wait = false;
  {
    commons::MutexLock lock(&core_->queue_mutex);
    // A task that has already taken the queue still runs: wait for it too,
    // not only for one that has not started.
    wait = core_->deliveries_in_flight > 0;
  }
  if (wait && worker_ && !worker_->onOwnThread()) {
    worker_->syncCall(QOVIX_FROM_HERE, [] { return 0; });
  }
}

int MediaPacketObserverWrapper::addObserver(IMediaPacketObserver* observer) {
  return core_->observers.add(observer);
}

int MediaPacketObserverWrapper::removeObserver(IMediaPacketObserver* observer) {
  if (observer == nullptr) {
    core_->observers.clear();
    return 0;
  }
  return core_->observers.remove(observer);
}

int MediaPacketObserverWrapper::observerCount() { return core_->observers.distinctCount(); }

void MediaPacketObserverWrapper::onMediaPacket(const uint8_t* payload, size_t length,
                                               uint8_t kind) {
  if (kind == kHeaderKind && (payload == nullptr || length < kHeaderSize)) {
    uint64_t dropped = dropped_short_.fetch_add(1, std::memory_order_relaxed);
    // Powers of two only: a peer sending such packets at a high rate leaves
    // a few lines.
    if ((dropped & (dropped + 1)) == 0) {
      commons::log(commons::kLogWarning,
                   "MediaPacketObserverWrapper: media packet of %zu bytes shorter than its "
                   "header dropped (%llu so far)",
                   length, static_cast<unsigned long long>(dropped) + 1);  // NOLINT(runtime/int)
    }
    return;
  }
  auto bytes = std::make_shared<const std::string>(
      payload != nullptr ? std::string(reinterpret_cast<const char*>(payload), length)
                         : std::string());
  bool deliver_here = false;
  Core& core = *core_;
  {
    commons::MutexLock lock(&core.queue_mutex);
    core.pending.push_back(Entry{std::move(bytes), kind});
    while (core.pending.size() > kMaxPending) core.pending.pop_front();
    if (core.drain_pending || core.observers.distinctCount() == 0) return;
    core.drain_pending = true;
    if (worker_) {
      ++core.deliveries_in_flight;
      if (worker_->asyncCall(QOVIX_FROM_HERE, [core = core_] { deliver(*core, true); }) != 0) {
        // The worker is gone: nothing will take the queue.
        --core.deliveries_in_flight;
        core.drain_pending = false;
      }
    } else {
      deliver_here = true;
    }
  }
  // Observers are never called under the queue's lock.
  if (deliver_here) deliver(core, false);
}

void MediaPacketObserverWrapper::deliver(Core& core, bool posted) {
  std::deque<Entry> taken;
  {
    commons::MutexLock lock(&core.queue_mutex);
    taken.swap(core.pending);
    core.drain_pending = false;
  }
  for (const Entry& entry : taken) {
    const uint8_t* data = reinterpret_cast<const uint8_t*>(entry.payload->data());
    size_t size = entry.payload->size();
    media::base::PacketOptions options;
    if (entry.kind == kHeaderKind) {
      // Packets too short for the header never enter the queue.
      options.audioLevelIndication = data[0];
      options.tag = static_cast<uint32_t>(data[1]) | (static_cast<uint32_t>(data[2]) << 8) |
                    (static_cast<uint32_t>(data[3]) << 16) | (static_cast<uint32_t>(data[4]) << 24);
      data += kHeaderSize;
      size -= kHeaderSize;
    }
    core.observers.notify([&](IMediaPacketObserver* observer) {
      observer->onMediaPacketReceived(data, size, options);
    });
  }
  if (posted) {
    commons::MutexLock lock(&core.queue_mutex);
    --core.deliveries_in_flight;
  }
}

}  // namespace rtc
}  // namespace qovix
