#include "sek_sdk/src/main/core/media_packet_observer_wrapper.h"

#include <utility>

#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/thread/base_worker.h"

namespace qovix {
namespace rtc {

MediaPacketObserverWrapper::MediaPacketObserverWrapper(std::shared_ptr<commons::BaseWorker> worker)
    : worker_(std::move(worker)) {}

MediaPacketObserverWrapper::~MediaPacketObserverWrapper() {
  observers_.clear();
  bool wait = false;
  {
    std::lock_guard<std::recursive_mutex> lock(queue_mutex_);
    // A task that has already taken the queue still runs: wait for it too,
    // not only for one that has not started.
    wait = deliveries_in_flight_ > 0;
  }
  if (wait && worker_ && !worker_->onOwnThread()) {
    worker_->syncCall(QOVIX_FROM_HERE, [] { return 0; });
  }
}

int MediaPacketObserverWrapper::addObserver(IMediaPacketObserver* observer) {
  return observers_.add(observer);
}

int MediaPacketObserverWrapper::removeObserver(IMediaPacketObserver* observer) {
  if (observer == nullptr) {
    observers_.clear();
    return 0;
  }
  return observers_.remove(observer);
}

int MediaPacketObserverWrapper::observerCount() { return observers_.distinctCount(); }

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
  {
    std::lock_guard<std::recursive_mutex> lock(queue_mutex_);
    pending_.push_back(Entry{std::move(bytes), kind});
    while (pending_.size() > kMaxPending) pending_.pop_front();
    if (drain_pending_ || observers_.distinctCount() == 0) return;
    drain_pending_ = true;
    if (worker_) {
      ++deliveries_in_flight_;
      if (worker_->asyncCall(QOVIX_FROM_HERE, [this] { deliver(true); }) != 0) {
        // The worker is gone: nothing will take the queue.
        --deliveries_in_flight_;
        drain_pending_ = false;
      }
    } else {
      deliver_here = true;
    }
  }
  // Observers are never called under the queue's lock.
  if (deliver_here) deliver(false);
}

void MediaPacketObserverWrapper::deliver(bool posted) {
  std::deque<Entry> taken;
  {
    std::lock_guard<std::recursive_mutex> lock(queue_mutex_);
    taken.swap(pending_);
    drain_pending_ = false;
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
    observers_.notify([&](IMediaPacketObserver* observer) {
      observer->onMediaPacketReceived(data, size, options);
    });
  }
  if (posted) {
    std::lock_guard<std::recursive_mutex> lock(queue_mutex_);
    --deliveries_in_flight_;
  }
}

}  // namespace rtc
}  // namespace qovix
