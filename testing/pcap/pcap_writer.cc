#include "testing/pcap/pcap_writer.h"

#include <cstring>
#include <vector>

namespace qovix {
namespace testing {

namespace {

constexpr uint32_t kMagicMicroseconds = 0xA1B2C3D4;
constexpr uint32_t kLinkTypeEthernet = 1;
constexpr uint32_t kSnapLength = 65535;
constexpr size_t kEthernetHeaderSize = 14;
constexpr size_t kIpv4HeaderSize = 20;
constexpr size_t kUdpHeaderSize = 8;
constexpr size_t kMaxUdpPayload = 65535 - kIpv4HeaderSize - kUdpHeaderSize;

// Native order for the pcap headers (readers detect it from the magic);
// network order for the packet headers.
void putNative16(std::vector<uint8_t>* out, uint16_t v) {
  const size_t at = out->size();
  out->resize(at + 2);
  memcpy(out->data() + at, &v, 2);
}
void putNative32(std::vector<uint8_t>* out, uint32_t v) {
  const size_t at = out->size();
  out->resize(at + 4);
  memcpy(out->data() + at, &v, 4);
}
void putNet16(std::vector<uint8_t>* out, uint16_t v) {
  out->push_back(static_cast<uint8_t>(v >> 8));
  out->push_back(static_cast<uint8_t>(v));
}
void putNet32(std::vector<uint8_t>* out, uint32_t v) {
  putNet16(out, static_cast<uint16_t>(v >> 16));
  putNet16(out, static_cast<uint16_t>(v));
}

uint16_t ipv4Checksum(const uint8_t* header) {
  uint32_t sum = 0;
  for (size_t i = 0; i < kIpv4HeaderSize; i += 2) sum += header[i] << 8 | header[i + 1];
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

}  // namespace

PcapWriter::~PcapWriter() { close(); }

bool PcapWriter::open(const std::string& path) {
  close();
  file_ = fopen(path.c_str(), "wb");
  if (file_ == nullptr) return false;
  std::vector<uint8_t> header;
  putNative32(&header, kMagicMicroseconds);
  putNative16(&header, 2);  // version 2.4
  putNative16(&header, 4);
  putNative32(&header, 0);  // time zone
  putNative32(&header, 0);  // stamp accuracy
  putNative32(&header, kSnapLength);
  putNative32(&header, kLinkTypeEthernet);
  ok_ = fwrite(header.data(), 1, header.size(), file_) == header.size();
  return ok_;
}

bool PcapWriter::writeUdp(const PcapEndpoint& from, const PcapEndpoint& to, const uint8_t* payload,
                          size_t size, int64_t timestamp_us) {
  if (file_ == nullptr || size > kMaxUdpPayload || (payload == nullptr && size > 0)) return false;
  if (timestamp_us < 0) {
    timestamp_us = next_timestamp_us_;
    next_timestamp_us_ += 1000;
  }
  const size_t frame_size = kEthernetHeaderSize + kIpv4HeaderSize + kUdpHeaderSize + size;

  std::vector<uint8_t> record;
  record.reserve(16 + frame_size);
  putNative32(&record, static_cast<uint32_t>(timestamp_us / 1000000));
  putNative32(&record, static_cast<uint32_t>(timestamp_us % 1000000));
  putNative32(&record, static_cast<uint32_t>(frame_size));
  putNative32(&record, static_cast<uint32_t>(frame_size));

  // Ethernet: locally administered addresses, IPv4.
  const uint8_t macs[12] = {0x02, 0, 0, 0, 0, 0x02, 0x02, 0, 0, 0, 0, 0x01};
  record.insert(record.end(), macs, macs + sizeof(macs));
  putNet16(&record, 0x0800);

  const size_t ip_at = record.size();
  record.push_back(0x45);  // version 4, 5 words
  record.push_back(0);
  putNet16(&record, static_cast<uint16_t>(kIpv4HeaderSize + kUdpHeaderSize + size));
  putNet16(&record, 0);       // identification
  putNet16(&record, 0x4000);  // don't fragment
  record.push_back(64);       // TTL
  record.push_back(17);       // UDP
  putNet16(&record, 0);       // checksum, below
  putNet32(&record, from.ip);
  putNet32(&record, to.ip);
  const uint16_t checksum = ipv4Checksum(record.data() + ip_at);
  record[ip_at + 10] = static_cast<uint8_t>(checksum >> 8);
  record[ip_at + 11] = static_cast<uint8_t>(checksum);

  putNet16(&record, from.port);
  putNet16(&record, to.port);
  putNet16(&record, static_cast<uint16_t>(kUdpHeaderSize + size));
  putNet16(&record, 0);  // no UDP checksum (allowed over IPv4)
  if (size > 0) record.insert(record.end(), payload, payload + size);

  if (fwrite(record.data(), 1, record.size(), file_) != record.size()) ok_ = false;
  return ok_;
}

bool PcapWriter::close() {
  if (file_ == nullptr) return ok_;
  if (fclose(file_) != 0) ok_ = false;
  file_ = nullptr;
  return ok_;
}

}  // namespace testing
}  // namespace qovix
