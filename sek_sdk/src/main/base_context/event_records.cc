#include "sek_sdk/src/main/base_context/event_records.h"

#include <cmath>
#include <cstring>

#include "sek_sdk/src/utils/log/logger.h"

namespace qovix {
namespace rtc {

uint32_t truncateToU32(double value) {
  // Converting a double outside int64_t's range is undefined; such values
  // (and NaN) carry nothing meaningful in a 32-bit field anyway.
  if (!std::isfinite(value) || value >= 9.2e18 || value <= -9.2e18) return 0;
  return static_cast<uint32_t>(static_cast<int64_t>(value));
}

void writeText(commons::Packer& out, const char* text) {
  if (text == nullptr) {
    out.putBytes(nullptr, 0);
    return;
  }
  out.putBytes(text, std::strlen(text));
}

void writeStringStringU32Byte(commons::Packer& out, const char* a, const char* b, uint32_t c,
                              uint8_t d) {
  writeText(out, a);
  writeText(out, b);
  out.putUint32(c).putUint8(d);
}

void writeEight32Nine16Four32(commons::Packer& out, const EventStatistics& s) {
  // The counters' order in the record differs from the structure's (6 and 7
  // swap, and so do the pairs 3/4 and 5/6 of the u16 values and the two
  // doubles); Java reads them at these offsets.
  for (int i = 0; i < 5; ++i) out.putUint32(s.counters[i]);
  out.putUint32(s.counters[6]).putUint32(s.counters[5]).putUint32(s.counters[7]);
  out.putUint16(s.values[0]).putUint16(s.values[1]).putUint16(s.values[3]);
  out.putUint16(s.values[2]).putUint16(s.values[5]).putUint16(s.values[4]);
  out.putUint16(s.values[6]);
  out.putUint16(static_cast<uint16_t>(s.extra1)).putUint16(static_cast<uint16_t>(s.extra2));
  out.putUint32(truncateToU32(s.double2)).putUint32(truncateToU32(s.double1));
  out.putUint32(s.counter9).putUint32(s.counter10);
}

void writeStringByte(commons::Packer& out, const char* a, uint8_t b) {
  writeText(out, a);
  out.putUint8(b);
}

void writeStringU32U32(commons::Packer& out, const char* a, uint32_t b, uint32_t c) {
  writeText(out, a);
  out.putUint32(b).putUint32(c);
}

void writeStringU32(commons::Packer& out, const char* a, uint32_t b) {
  writeText(out, a);
  out.putUint32(b);
}

void writeStringU32U16U16(commons::Packer& out, const char* a, uint32_t b, uint16_t c, uint16_t d) {
  writeText(out, a);
  out.putUint32(b).putUint16(c).putUint16(d);
}

void writeByteStringU32U16U16(commons::Packer& out, uint8_t form, const char* a, uint32_t b,
                              uint16_t c, uint16_t d) {
  out.putUint8(form);
  writeStringU32U16U16(out, a, b, c, d);
}

void writeU16Seven32(commons::Packer& out, const LastmileProbeResult& r) {
  out.putUint16(static_cast<uint16_t>(r.state));
  out.putUint32(r.uplinkReport.packetLossRate)
      .putUint32(r.uplinkReport.jitter)
      .putUint32(r.uplinkReport.availableBandwidth);
  out.putUint32(r.downlinkReport.packetLossRate)
      .putUint32(r.downlinkReport.jitter)
      .putUint32(r.downlinkReport.availableBandwidth);
  out.putUint32(r.rtt);
}

void writeU32StringString(commons::Packer& out, uint32_t a, const char* b, const char* c) {
  out.putUint32(a);
  writeText(out, b);
  writeText(out, c);
}

void writeU32StringU32(commons::Packer& out, uint32_t a, const char* b, uint32_t c) {
  out.putUint32(a);
  writeText(out, b);
  out.putUint32(c);
}

void writeStringThree32(commons::Packer& out, const char* a, uint32_t b, uint32_t c, uint32_t d) {
  writeText(out, a);
  out.putUint32(b).putUint32(c).putUint32(d);
}

void writeStringByteByteU32(commons::Packer& out, const char* a, uint8_t b, uint8_t c, uint32_t d) {
  writeText(out, a);
  out.putUint8(b).putUint8(c).putUint32(d);
}

void writeTwelve32(commons::Packer& out, const EventTwelve32& v) {
  for (uint32_t x : v.values) out.putUint32(x);
}
void writeEleven32(commons::Packer& out, const EventEleven32& v) {
  for (uint32_t x : v.values) out.putUint32(x);
}
void writeTen32(commons::Packer& out, const EventTen32& v) {
  for (uint32_t x : v.values) out.putUint32(x);
}

void writeStringU32Bytes(commons::Packer& out, const char* a, uint32_t b, const void* data,
                         size_t size) {
  writeText(out, a);
  out.putUint32(b);
  out.putBytes(data, data == nullptr ? 0 : size);
}

void writeStringFour32(commons::Packer& out, const char* a, uint32_t b, uint32_t c, uint32_t d,
                       uint32_t e) {
  writeText(out, a);
  out.putUint32(b).putUint32(c).putUint32(d).putUint32(e);
}

int finishRecord(commons::Packer& out, int event_id, std::string* record) {
  if (out.finish() != 0) {
    commons::log(commons::kLogError, "event %d dropped: its record passes 65535 bytes", event_id);
    return kRecordTooBig;
  }
  *record = out.packed();
  return kRecordOk;
}

RecordReader::RecordReader(const std::string* record)
    : RecordReader(record == nullptr ? nullptr : record->data(),
                   record == nullptr ? 0 : record->size()) {}

RecordReader::RecordReader(const void* data, size_t size)
    : empty_(data == nullptr || size == 0), in_(data, size, 2) {}

uint8_t RecordReader::u8() { return empty_ ? 0 : in_.getUint8(); }
uint16_t RecordReader::u16() { return empty_ ? 0 : in_.getUint16(); }
uint32_t RecordReader::u32() { return empty_ ? 0 : in_.getUint32(); }
std::string RecordReader::text() { return empty_ ? std::string() : in_.getString(); }

EventStatistics readStatistics(RecordReader& in) {
  EventStatistics s;
  for (int i = 0; i < 5; ++i) s.counters[i] = in.u32();
  s.counters[6] = in.u32();
  s.counters[5] = in.u32();
  s.counters[7] = in.u32();
  s.values[0] = in.u16();
  s.values[1] = in.u16();
  s.values[3] = in.u16();
  s.values[2] = in.u16();
  s.values[5] = in.u16();
  s.values[4] = in.u16();
  s.values[6] = in.u16();
  s.extra1 = in.u16();
  s.extra2 = in.u16();
  s.double2 = static_cast<double>(in.i32());
  s.double1 = static_cast<double>(in.i32());
  s.counter9 = in.u32();
  s.counter10 = in.u32();
  return s;
}

LastmileProbeResult readProbeResult(RecordReader& in) {
  LastmileProbeResult r;
  r.state = in.u16();
  r.uplinkReport.packetLossRate = in.u32();
  r.uplinkReport.jitter = in.u32();
  r.uplinkReport.availableBandwidth = in.u32();
  r.downlinkReport.packetLossRate = in.u32();
  r.downlinkReport.jitter = in.u32();
  r.downlinkReport.availableBandwidth = in.u32();
  r.rtt = in.u32();
  return r;
}

}  // namespace rtc
}  // namespace qovix
