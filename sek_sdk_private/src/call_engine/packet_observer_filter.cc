#include "sek_sdk_private/src/call_engine/packet_observer_filter.h"

#include <chrono>

#include "sek_sdk_private/src/call_engine/call_context.h"

namespace qovix {
namespace rtc {
namespace {

uint64_t steadyUs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

}  // namespace

int PacketObserverFilter::count(bool kept, uint64_t started_us) {
  spent_us_ += steadyUs() - started_us;
  if (kept) {
    ++passed_;
    return 0;
  }
  ++dropped_;
  return 1;
}

int PacketObserverFilter::filter(AudioPacketRecord& packet) {
  if (observer_ == nullptr || !packet.relay) return 0;
  const uint64_t started = steadyUs();
  const bool kept = packet.uid != 0 ? observer_->onReceiveAudioPacket(packet.payload)
                                    : observer_->onSendAudioPacket(packet.payload);
  return count(kept, started);
}

int PacketObserverFilter::filter(VideoPacketRecord& packet) {
  if (observer_ == nullptr) return 0;
  const uint64_t started = steadyUs();
  const bool kept = packet.uid != 0 ? observer_->onReceiveVideoPacket(packet.payload)
                                    : observer_->onSendVideoPacket(packet.payload);
  return count(kept, started);
}

}  // namespace rtc
}  // namespace qovix
