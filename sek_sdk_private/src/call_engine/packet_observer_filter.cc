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

template <typename Call>
int PacketObserverCounts::show(Call&& call) {
  const uint64_t started = steadyUs();
  const bool kept = call();
  spent_us_ += steadyUs() - started;
  if (kept) {
    ++passed_;
    return 0;
  }
  ++dropped_;
  return 1;
}

int PacketObserverFilter::filter(AudioPacketRecord& packet) {
  ITransportPacketObserver* shown = observer();
  if (shown == nullptr || !packet.relay) return 0;
  return show([&] {
    return packet.uid != 0 ? shown->onReceiveAudioPacket(packet.payload)
                           : shown->onSendAudioPacket(packet.payload);
  });
}

int PacketObserverFilter::filter(VideoPacketRecord& packet) {
  ITransportPacketObserver* shown = observer();
  if (shown == nullptr) return 0;
  return show([&] {
    return packet.uid != 0 ? shown->onReceiveVideoPacket(packet.payload)
                           : shown->onSendVideoPacket(packet.payload);
  });
}

int FrameObserverFilter::filter(AudioFrameRecord& frame) {
  ITransportPacketObserver* shown = observer();
  if (shown == nullptr) return 0;
  return show([&] { return shown->onSendAudioPacket(frame.payload); });
}

}  // namespace rtc
}  // namespace qovix
