#ifndef SEK_SDK_SRC_FACILITIES_STATS_EVENTS_REPORTER_STATS_SERVICE_WIRE_H_
#define SEK_SDK_SRC_FACILITIES_STATS_EVENTS_REPORTER_STATS_SERVICE_WIRE_H_

// The statistics-service tool's datagrams. Requests come in as one JSON
// object per datagram ({"req": name, "params": {...}}); every message going
// out is cut into 1024-byte fragments, each sent as a fixed 1048-byte
// datagram behind a 24-byte little-endian header (magic, kind, sequence,
// fragment count, index and length).
//
//   forEachStatsServiceDatagram(kind, sequence, text,
//       [&](const uint8_t* datagram, size_t size) { socket.sendTo(...); });
//
// Pure functions; any thread.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace qovix {
namespace rtc {

constexpr uint32_t kStatsServiceMagic = 0x5158444C;
constexpr size_t kStatsServiceHeaderSize = 24;
constexpr size_t kStatsServicePayloadSize = 1024;
constexpr size_t kStatsServiceDatagramSize = kStatsServiceHeaderSize + kStatsServicePayloadSize;

enum class StatsServiceMessageKind : uint32_t {
  kResponse = 0,
  kStatsDump = 1,
  kLogLine = 2,
  kInvokers = 3,
  kConnections = 4,
  kAudioDumpResult = 7,
  kFileData = 8,
};

struct StatsServiceHeader {
  uint32_t magic = 0;
  uint32_t kind = 0;
  uint32_t sequence = 0;
  uint32_t fragmentCount = 0;
  uint32_t fragmentIndex = 0;
  uint32_t fragmentLength = 0;
};

// ((length - 1) >> 10) + 1 fragments; 0 for an empty text.
uint32_t statsServiceFragmentCount(size_t length);

// Calls `send` once per fragment with the 1048 bytes of its datagram (the
// same buffer each time; bytes past a fragment's length are left over from
// earlier fragments). Nothing for an empty text.
void forEachStatsServiceDatagram(StatsServiceMessageKind kind, uint32_t sequence,
                                 const std::string& text,
                                 const std::function<void(const uint8_t*, size_t)>& send);

// Reads a datagram's header; false when `size` is not a full datagram, the
// magic differs or the fragment fields are inconsistent.
bool readStatsServiceHeader(const uint8_t* datagram, size_t size, StatsServiceHeader* header);

struct StatsServiceRequest {
  std::string name;
  // String members as their text, other members as their unformatted JSON;
  // a later member with the same key replaces an earlier one.
  std::map<std::string, std::string> params;
};

// False when the bytes are not a JSON object; a missing or non-string "req"
// leaves the name empty. Member names compare exactly.
bool parseStatsServiceRequest(const uint8_t* data, size_t length, StatsServiceRequest* request);

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_FACILITIES_STATS_EVENTS_REPORTER_STATS_SERVICE_WIRE_H_
