#ifndef SEK_SDK_PRIVATE_SRC_SERVER_CHANNEL_KEM_TRANSPORT_FRAMES_KEM_TRANSPORT_FRAMES_H_
#define SEK_SDK_PRIVATE_SRC_SERVER_CHANNEL_KEM_TRANSPORT_FRAMES_KEM_TRANSPORT_FRAMES_H_

// What the media-relay client over the transport reads off its control and
// media streams before any message class sees the bytes, and the peer
// receive report (payload of peer feedback type 7).
//
//   KemDelivery d = checkKemDelivery(data, size);
//   if (d.verdict != KemDeliveryVerdict::kOk) drop(d);  // logged by the caller
//   commons::Unpacker reader(data, d.length, 2);
//
// One stream delivery holds one message: its declared length must be at
// least the 6-byte header and at most the delivered bytes; bytes behind it
// are not read. The element counts of uris 134, 147 and 159 are checked
// against the bytes that are left before anything is allocated for them.
//
// Thread: pure functions and plain records.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "sek_sdk/src/utils/packer/packer.h"

namespace qovix {
namespace rtc {

enum class KemDeliveryVerdict {
  kOk,
  // Fewer than 6 bytes, or a declared length below the header.
  kTooShort,
  // The declared length passes the delivered bytes.
  kTruncated,
  // A count of uri 134, 147 or 159 needs more bytes than are left.
  kCountOverrun,
};

struct KemDelivery {
  KemDeliveryVerdict verdict = KemDeliveryVerdict::kTooShort;
  uint16_t length = 0;  // declared
  uint16_t serverType = 0;
  uint16_t uri = 0;
};

KemDelivery checkKemDelivery(const uint8_t* data, size_t size);
const char* kemDeliveryVerdictText(KemDeliveryVerdict verdict);

// uri 159: a u8 value and a map of uid to u8 value.
struct KemStreamValuesNotification {
  static constexpr uint16_t kUri = 159;
  uint8_t value = 0;
  std::map<uint32_t, uint8_t> values;

  // `in` positioned at 6 (after the header). False on short data.
  bool read(commons::Unpacker& in);
  void write(commons::Packer& out) const;
};

// Peer receive report: ten u16 slots, one entry per received stream of the
// remote user, and two maps (sent empty).
struct PeerReceiveReport {
  // Caps of what a report read off the wire may hold.
  static constexpr size_t kMaxEntries = 64;
  static constexpr size_t kFixedSize = 2 + 10 * 2 + 2 + 2 + 2;
  static constexpr size_t kEntrySize = 6;

  struct Entry {
    uint16_t rate = 0;  // kbit/s
    uint8_t kind = 0;   // 1 audio, 2 video high, 3 video low
    uint8_t receivedKind = 0;
    std::map<uint8_t, uint16_t> values;
  };

  uint16_t slots[10] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  std::vector<Entry> entries;
  std::map<uint8_t, uint16_t> mapA;
  std::map<uint8_t, uint64_t> mapB;

  // The payload with its u16 total length first; empty when it passes
  // 65535 bytes.
  std::string write() const;
  // Reads a payload; false (report unchanged or partly filled: drop it)
  // when it is short, its length field does not match, or a count needs
  // more bytes than are left or passes kMaxEntries.
  bool read(const std::string& payload);
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_PRIVATE_SRC_SERVER_CHANNEL_KEM_TRANSPORT_FRAMES_KEM_TRANSPORT_FRAMES_H_
