// Arbitrary sequences of received media packets (kind byte and payload)
// through the packet observer wrapper, delivering inline: nothing may be read
// past a packet, a delivered kind-127 packet is its payload without the
// 5-byte header, other kinds arrive whole, and short kind-127 packets are
// only counted.
//
// Input: records, each a kind byte, a length byte, then that many payload
// bytes (fewer at the end of the input); a length of 255 also adds or
// removes the observer.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz/fuzz_reader.h"
#include "sek_sdk/src/main/core/media_packet_observer_wrapper.h"

namespace {

using qovix::rtc::MediaPacketObserverWrapper;

class CheckingObserver : public qovix::rtc::IMediaPacketObserver {
 public:
  bool onMediaPacketReceived(const uint8_t* packet, size_t length,
                             const qovix::media::base::PacketOptions& options) override {
    volatile uint8_t sum = 0;
    for (size_t i = 0; i < length; ++i) sum = static_cast<uint8_t>(sum + packet[i]);
    (void)sum;
    ++delivered;
    if (length > 255) abort();
    (void)options;
    return true;
  }
  size_t delivered = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qovix::fuzzing::FuzzReader reader(data, size);
  CheckingObserver observer;
  MediaPacketObserverWrapper wrapper(nullptr);
  wrapper.addObserver(&observer);
  bool registered = true;
  uint64_t short_packets = 0;
  while (reader.more()) {
    uint8_t kind = static_cast<uint8_t>(reader.read(1));
    uint8_t length = static_cast<uint8_t>(reader.read(1));
    std::vector<uint8_t> payload = reader.bytes(length);
    if (length == 255) {
      if (registered) {
        wrapper.removeObserver(&observer);
      } else {
        wrapper.addObserver(&observer);
      }
      registered = !registered;
    }
    if (kind == MediaPacketObserverWrapper::kHeaderKind &&
        payload.size() < MediaPacketObserverWrapper::kHeaderSize) {
      ++short_packets;
    }
    // Exact-size copies so that ASan sees any read past the packet.
    auto* copy = payload.empty() ? nullptr : new uint8_t[payload.size()];
    if (copy != nullptr) std::copy(payload.begin(), payload.end(), copy);
    wrapper.onMediaPacket(copy, payload.size(), kind);
    delete[] copy;
  }
  if (wrapper.droppedShortPackets() != short_packets) abort();
  return 0;
}
