#ifndef SEK_SDK_SRC_MAIN_BASE_CONTEXT_EVENT_RECORDS_H_
#define SEK_SDK_SRC_MAIN_BASE_CONTEXT_EVENT_RECORDS_H_

// Packed event records: one engine event as one byte string, travelling
// beside its numeric event id (the id is not in the record). A record is a
// u16 total length that counts its own two bytes, then the event's fields
// little-endian and unpadded; a text is a u16 byte count and the bytes
// without terminator (a null text is written empty). Java receives records
// unchanged, so the layout is a wire format: never reorder a writer.
//
//   commons::Packer out;
//   writeStringStringU32Byte(out, "abc", "12", 5, 1);
//   std::string record;
//   if (finishRecord(out, 13001, &record) == kRecordOk) deliver(13001, record);
//
// The writers ride on the wire Packer, which refuses to pass 65535 bytes:
// a record or text that would not fit its 16-bit count is never handed on
// with a wrapped length; finishRecord() answers kRecordTooBig instead and
// the event is dropped with one error line.
//
// Which callback each id comes back as: event_table.h.

#include <cstdint>
#include <string>

#include "sek_sdk/src/main/base_context/rtc_engine_event_handler.h"
#include "sek_sdk/src/utils/packer/packer.h"

namespace qovix {
namespace rtc {

// Results of finishRecord().
constexpr int kRecordOk = 0;
constexpr int kRecordTooBig = -1;

// Total size of the fixed statistics record (13006, 13010).
constexpr size_t kStatisticsRecordSize = 68;
// Total size of the last-mile probe record (13020).
constexpr size_t kProbeRecordSize = 32;

// A double as the u32 of its value truncated toward zero (-3.7 gives the
// bits of -3); values outside the 64-bit range and NaN give 0.
uint32_t truncateToU32(double value);

// A text field: u16 count and bytes; null is the empty text.
void writeText(commons::Packer& out, const char* text);

void writeStringStringU32Byte(commons::Packer& out, const char* a, const char* b, uint32_t c,
                              uint8_t d);
// The statistics layout (13006, 13010).
void writeEight32Nine16Four32(commons::Packer& out, const EventStatistics& stats);
void writeStringByte(commons::Packer& out, const char* a, uint8_t b);
void writeStringU32U32(commons::Packer& out, const char* a, uint32_t b, uint32_t c);
void writeStringU32(commons::Packer& out, const char* a, uint32_t b);
void writeStringU32U16U16(commons::Packer& out, const char* a, uint32_t b, uint16_t c, uint16_t d);
void writeByteStringU32U16U16(commons::Packer& out, uint8_t form, const char* a, uint32_t b,
                              uint16_t c, uint16_t d);
// The last-mile probe layout (13020).
void writeU16Seven32(commons::Packer& out, const LastmileProbeResult& result);
void writeU32StringString(commons::Packer& out, uint32_t a, const char* b, const char* c);
// One 14001 list entry.
void writeU32StringU32(commons::Packer& out, uint32_t a, const char* b, uint32_t c);
void writeStringThree32(commons::Packer& out, const char* a, uint32_t b, uint32_t c, uint32_t d);
void writeStringByteByteU32(commons::Packer& out, const char* a, uint8_t b, uint8_t c, uint32_t d);
void writeTwelve32(commons::Packer& out, const EventTwelve32& values);
void writeEleven32(commons::Packer& out, const EventEleven32& values);
void writeTen32(commons::Packer& out, const EventTen32& values);
void writeStringU32Bytes(commons::Packer& out, const char* a, uint32_t b, const void* data,
                         size_t size);
void writeStringFour32(commons::Packer& out, const char* a, uint32_t b, uint32_t c, uint32_t d,
                       uint32_t e);

// Stores the total length and copies the record into `record`. A writer that
// went past the 16-bit limits answers kRecordTooBig, leaves `record` alone
// and logs one error line naming `event_id`.
int finishRecord(commons::Packer& out, int event_id, std::string* record);

// Bounded reader of one record: reads from offset 2 inside the record's
// actual size. An absent or empty record reads as zeros and empty texts and
// stays good; any other read past the end makes the reader bad (and every
// later read answers zero), so a short record is never half-used.
class RecordReader {
 public:
  explicit RecordReader(const std::string* record);
  RecordReader(const void* data, size_t size);

  uint8_t u8();
  uint16_t u16();
  uint32_t u32();
  int32_t i32() { return static_cast<int32_t>(u32()); }
  std::string text();
  bool good() const { return empty_ || in_.ok(); }
  bool empty() const { return empty_; }

 private:
  const bool empty_;
  commons::Unpacker in_;
};

// The statistics layout read back; members the record leaves out are 0.
EventStatistics readStatistics(RecordReader& in);
LastmileProbeResult readProbeResult(RecordReader& in);

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_BASE_CONTEXT_EVENT_RECORDS_H_
