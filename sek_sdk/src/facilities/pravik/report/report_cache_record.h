#ifndef SEK_SDK_SRC_FACILITIES_PRAVIK_REPORT_REPORT_CACHE_RECORD_H_
#define SEK_SDK_SRC_FACILITIES_PRAVIK_REPORT_REPORT_CACHE_RECORD_H_

// An unacknowledged report as the report cache keeps it, and the report cache
// document ("qovixreport.dat" after its file header) that holds one packed
// record per entry. Packed form, little-endian, 40 + n bytes:
//
//   u16 length | u16 tag1 = 1 | u16 tag2 = 7 | u64 key | u64 sendTime |
//   u16 n | payload (n) | i32 priority | u32 word4 | u32 word5 | i32 kind

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qovix {
namespace rtc {

constexpr int32_t kReportKindEvent = 1;
constexpr int32_t kReportKindCounter = 2;

struct ReportCacheRecord {
  static constexpr size_t kFixedSize = 40;  // a packed record without its payload

  uint64_t key = 0;       // keyOf(payload)
  uint64_t sendTime = 0;  // wall-clock ms of the first send
  std::string payload;    // the packed envelope
  int32_t priority = 0;
  uint32_t word4 = 0;
  uint32_t word5 = 0;
  int32_t kind = kReportKindEvent;

  // The cache key of a payload: CityHash64 with seed 17.
  static uint64_t keyOf(const std::string& payload);

  // The packed record; empty when the payload does not fit a record's 16-bit
  // lengths.
  std::string pack() const;
  // Reads one packed record. Refuses (false, `out` untouched) an entry whose
  // length field is not its size, whose size is not 40 + its payload length,
  // or whose tag2 is not 7.
  static bool unpack(const uint8_t* data, size_t size, ReportCacheRecord* out);

  bool operator==(const ReportCacheRecord& o) const {
    return key == o.key && sendTime == o.sendTime && payload == o.payload &&
           priority == o.priority && word4 == o.word4 && word5 == o.word5 && kind == o.kind;
  }
};

// A packed io.qovix.pb.cache.ReportCacheDocument of `records`, in order.
// Records that cannot be packed are left out. No records pack to nothing.
std::string packReportCacheDocument(const std::vector<ReportCacheRecord>& records);

// The records of a packed ReportCacheDocument, in order. Bad entries are
// skipped and logged; a document that does not parse gives no records and
// false.
bool unpackReportCacheDocument(const uint8_t* data, size_t size,
                               std::vector<ReportCacheRecord>* records);

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_FACILITIES_PRAVIK_REPORT_REPORT_CACHE_RECORD_H_
