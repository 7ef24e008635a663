#ifndef SEK_SDK_PRIVATE_SRC_CALL_ENGINE_PACKET_OBSERVER_FILTER_H_
#define SEK_SDK_PRIVATE_SRC_CALL_ENGINE_PACKET_OBSERVER_FILTER_H_

// Shows media packets to the application's transport packet observer: a
// packet with a sender uid is received, one without is sent. The observer
// may replace the payload, or refuse the packet (the filter then answers 1).
// Audio packets that do not go through the relays are not shown. The second
// filter shows the encoded audio frames the call sends (they carry no uid)
// as sent audio.
//
//   PacketObserverFilter filter([&] { return context.transportPacketObserver(); });
//   if (filter.filter(audio_packet) != 0) return;  // dropped by the app
//
// Thread: the major worker.

#include <cstdint>
#include <functional>
#include <utility>

#include "sek_sdk/src/engine_adapter/base/media_packet_records.h"
#include "sek_sdk/src/engine_adapter/base/packet_filter.h"
#include "sek_sdk_private/src/call_types/audio_frame_record.h"

namespace qovix {
namespace rtc {

class ITransportPacketObserver;

// Where a filter finds the observer at each packet: the application may
// register it, or another in its place, while the call runs.
using PacketObserverSource = std::function<ITransportPacketObserver*()>;

// What both filters count.
class PacketObserverCounts {
 public:
  uint64_t passed() const { return passed_; }
  uint64_t dropped() const { return dropped_; }
  // Microseconds spent in the observer.
  uint64_t spentUs() const { return spent_us_; }

 protected:
  explicit PacketObserverCounts(PacketObserverSource source) : source_(std::move(source)) {}
  ITransportPacketObserver* observer() const { return source_ ? source_() : nullptr; }
  // Times one observer call; 0 when it kept the packet, 1 when it refused.
  template <typename Call>
  int show(Call&& call);

 private:
  PacketObserverSource source_;
  uint64_t passed_ = 0;
  uint64_t dropped_ = 0;
  uint64_t spent_us_ = 0;
};

class PacketObserverFilter : public PacketObserverCounts,
                             public IPacketFilter<AudioPacketRecord>,
                             public IPacketFilter<VideoPacketRecord> {
 public:
  explicit PacketObserverFilter(PacketObserverSource source)
      : PacketObserverCounts(std::move(source)) {}
  // A fixed observer (not owned, outliving the filter).
  explicit PacketObserverFilter(ITransportPacketObserver* observer)
      : PacketObserverCounts([observer] { return observer; }) {}
  ~PacketObserverFilter() override = default;

  int filter(AudioPacketRecord& packet) override;
  int filter(VideoPacketRecord& packet) override;
};

// The second filter: the audio frames the call sends.
class FrameObserverFilter : public PacketObserverCounts, public IPacketFilter<AudioFrameRecord> {
 public:
  explicit FrameObserverFilter(PacketObserverSource source)
      : PacketObserverCounts(std::move(source)) {}
  ~FrameObserverFilter() override = default;

  int filter(AudioFrameRecord& frame) override;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_PRIVATE_SRC_CALL_ENGINE_PACKET_OBSERVER_FILTER_H_
