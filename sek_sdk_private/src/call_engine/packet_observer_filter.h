#ifndef SEK_SDK_PRIVATE_SRC_CALL_ENGINE_PACKET_OBSERVER_FILTER_H_
#define SEK_SDK_PRIVATE_SRC_CALL_ENGINE_PACKET_OBSERVER_FILTER_H_

// Shows media packets to the application's transport packet observer: a
// packet with a sender uid is received, one without is sent. The observer
// may replace the payload, or refuse the packet (the filter then answers 1).
// Audio packets that do not go through the relays are not shown.
//
//   PacketObserverFilter filter(observer);
//   if (filter.filter(audio_packet) != 0) return;  // dropped by the app
//
// Thread: the major worker.

#include <cstdint>

#include "sek_sdk_private/src/call_engine/media_packet_records.h"
#include "sek_sdk_private/src/call_engine/packet_filter.h"

namespace qovix {
namespace rtc {

class ITransportPacketObserver;

class PacketObserverFilter : public IPacketFilter<AudioPacketRecord>,
                             public IPacketFilter<VideoPacketRecord> {
 public:
  // `observer` is not owned and outlives the filter.
  explicit PacketObserverFilter(ITransportPacketObserver* observer) : observer_(observer) {}
  ~PacketObserverFilter() override = default;

  int filter(AudioPacketRecord& packet) override;
  int filter(VideoPacketRecord& packet) override;

  uint64_t passed() const { return passed_; }
  uint64_t dropped() const { return dropped_; }
  // Microseconds spent in the observer.
  uint64_t spentUs() const { return spent_us_; }

 private:
  int count(bool kept, uint64_t started_us);

  ITransportPacketObserver* observer_;
  uint64_t passed_ = 0;
  uint64_t dropped_ = 0;
  uint64_t spent_us_ = 0;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_PRIVATE_SRC_CALL_ENGINE_PACKET_OBSERVER_FILTER_H_
