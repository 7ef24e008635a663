#include "sek_sdk/src/engine_adapter/base/audio_rtp_record.h"

namespace qovix {
namespace rtc {
namespace {

constexpr size_t kFixedHeader = 12;

uint16_t read16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint32_t read32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}
void write16(uint8_t* p, uint32_t value) {
  p[0] = static_cast<uint8_t>(value >> 8);
  p[1] = static_cast<uint8_t>(value);
}
void write32(uint8_t* p, uint32_t value) {
  write16(p, value >> 16);
  write16(p + 2, value);
}

}  // namespace

uint32_t AudioRtpRecord::timestampOf(const uint8_t* data, size_t length) {
  if (data == nullptr || length < kFixedHeader || (data[0] >> 6) != 2) return 0;
  return read32(data + 4);
}

AudioRtpRecord AudioRtpRecord::parse(const uint8_t* data, size_t length) {
  AudioRtpRecord record;
  if (data == nullptr) length = 0;
  if (length > 0) record.packet.assign(reinterpret_cast<const char*>(data), length);
  if (length < kFixedHeader) return record;
  record.version = data[0] >> 6;
  if (record.version != 2) return record;
  record.padding = (data[0] >> 5) & 1;
  record.extension = (data[0] >> 4) & 1;
  record.count = data[0] & 0x0f;
  record.marker = data[1] >> 7;
  record.payloadType = data[1] & 0x7f;
  record.sequenceNumber = read16(data + 2);
  record.timestamp = read32(data + 4);
  record.ssrc = read32(data + 8);

  // Every CSRC and entry must end before the end of the packet; each bound
  // is checked before the bytes are read.
  size_t p = kFixedHeader;
  for (int i = 0; i < record.count; ++i) {
    if (p + 4 >= length) return record;
    record.csrcs.push_back(read32(data + p));
    p += 4;
  }
  if (record.extension) {
    for (int i = 0; i < record.count; ++i) {
      if (p + 2 >= length || p + 4 >= length) return record;
      AudioRtpExtension entry;
      entry.id = read16(data + p);
      const size_t size = read16(data + p + 2);
      if (p + 4 + size >= length) return record;
      entry.data.assign(reinterpret_cast<const char*>(data + p + 4), size);
      record.extensions.push_back(std::move(entry));
      p += 4 + size;
    }
  }
  record.headerLength = static_cast<int32_t>(p);
  size_t payload = length - p;
  if (record.padding) {
    // A padding count beyond the bytes after the header makes the packet
    // invalid rather than reading before the payload.
    const size_t padding = data[length - 1];
    if (padding > payload) return record;
    payload -= padding;
  }
  if (payload != 0) record.payload.assign(reinterpret_cast<const char*>(data + p), payload);
  record.valid = true;
  return record;
}

AudioRtpRecord AudioRtpRecord::build(const AudioRtpRecord& header, const std::string& payload) {
  AudioRtpRecord record;
  record.headerLength = header.headerLength;
  record.version = header.version;
  record.padding = header.padding;
  record.extension = header.extension;
  record.count = header.count;
  record.marker = header.marker;
  record.payloadType = header.payloadType;
  record.sequenceNumber = header.sequenceNumber;
  record.timestamp = header.timestamp;
  record.ssrc = header.ssrc;
  record.csrcs = header.csrcs;
  record.extensions = header.extensions;
  record.payload = payload;
  if (record.headerLength < static_cast<int32_t>(kFixedHeader) || record.version != 2) {
    return record;
  }

  std::string buffer(static_cast<size_t>(record.headerLength) + payload.size(), '\0');
  auto* out = reinterpret_cast<uint8_t*>(&buffer[0]);
  const size_t size = buffer.size();
  const int count = record.count & 0x0f;
  out[0] = static_cast<uint8_t>(0x80 | (record.padding << 5) | (record.extension << 4) | count);
  out[1] = static_cast<uint8_t>((record.marker << 7) | (record.payloadType & 0x7f));
  write16(out + 2, record.sequenceNumber);
  write32(out + 4, record.timestamp);
  write32(out + 8, record.ssrc);

  size_t p = kFixedHeader;
  if (record.csrcs.size() < static_cast<size_t>(count)) return record;
  for (int i = 0; i < count; ++i) {
    if (p + 4 >= size) return record;
    write32(out + p, record.csrcs[i]);
    p += 4;
  }
  if (record.extension && count > 0) {
    if (record.extensions.size() < static_cast<size_t>(count)) return record;
    for (int i = 0; i < count; ++i) {
      const AudioRtpExtension& entry = record.extensions[i];
      if (entry.data.size() > 0xffff) return record;
      if (p + 2 >= size || p + 4 >= size || p + 4 + entry.data.size() >= size) return record;
      write16(out + p, static_cast<uint32_t>(entry.id));
      write16(out + p + 2, static_cast<uint32_t>(entry.data.size()));
      entry.data.copy(reinterpret_cast<char*>(out + p + 4), entry.data.size());
      p += 4 + entry.data.size();
    }
  }
  if (p + payload.size() > buffer.size()) buffer.resize(p + payload.size());
  buffer.replace(p, payload.size(), payload);
  record.packet = std::move(buffer);
  record.valid = true;
  return record;
}

}  // namespace rtc
}  // namespace qovix
