#include "testing/pcap/pcap_reader.h"

#include <cstdio>
#include <memory>
#include <utility>

namespace qovix {
namespace testing {

namespace {

constexpr size_t kFileHeaderSize = 24;
constexpr size_t kRecordHeaderSize = 16;
constexpr size_t kEthernetHeaderSize = 14;
constexpr size_t kUdpHeaderSize = 8;
constexpr uint32_t kMagic = 0xA1B2C3D4;
constexpr uint32_t kMagicSwapped = 0xD4C3B2A1;
constexpr uint32_t kLinkTypeEthernet = 1;

uint32_t little32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
uint32_t big32(const uint8_t* p) {
  return static_cast<uint32_t>(p[3]) | static_cast<uint32_t>(p[2]) << 8 |
         static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[0]) << 24;
}
uint16_t big16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

bool fail(std::string* error, const std::string& reason) {
  if (error != nullptr) *error = reason;
  return false;
}

}  // namespace

bool parsePcapUdp(const std::vector<uint8_t>& file, std::vector<PcapDatagram>* datagrams,
                  std::string* error) {
  if (file.size() < kFileHeaderSize) return fail(error, "shorter than a pcap header");
  const uint32_t magic = little32(file.data());
  if (magic != kMagic && magic != kMagicSwapped) {
    return fail(error, "not a microsecond pcap file");
  }
  auto read32 = [magic](const uint8_t* p) { return magic == kMagic ? little32(p) : big32(p); };
  if (read32(file.data() + 20) != kLinkTypeEthernet) return fail(error, "not Ethernet frames");
  std::vector<PcapDatagram> out;
  size_t at = kFileHeaderSize;
  while (at < file.size()) {
    if (file.size() - at < kRecordHeaderSize) return fail(error, "record header cut");
    const uint8_t* record = file.data() + at;
    const uint32_t seconds = read32(record);
    const uint32_t micros = read32(record + 4);
    const uint32_t captured = read32(record + 8);
    at += kRecordHeaderSize;
    if (captured > file.size() - at) return fail(error, "record cut");
    const uint8_t* frame = file.data() + at;
    at += captured;
    if (micros >= 1000000) return fail(error, "microseconds out of range");
    // Only whole UDP datagrams over IPv4 are kept.
    if (captured < kEthernetHeaderSize || big16(frame + 12) != 0x0800) continue;
    const uint8_t* ip = frame + kEthernetHeaderSize;
    const size_t ip_room = captured - kEthernetHeaderSize;
    if (ip_room < 20 || (ip[0] >> 4) != 4) return fail(error, "bad IPv4 header");
    const size_t ip_header = static_cast<size_t>(ip[0] & 0x0F) * 4;
    const size_t ip_total = big16(ip + 2);
    if (ip_header < 20 || ip_total < ip_header || ip_total > ip_room) {
      return fail(error, "IPv4 lengths do not fit the frame");
    }
    if (ip[9] != 17) continue;
    const uint8_t* udp = ip + ip_header;
    const size_t udp_room = ip_total - ip_header;
    if (udp_room < kUdpHeaderSize) return fail(error, "UDP header cut");
    const size_t udp_length = big16(udp + 4);
    if (udp_length < kUdpHeaderSize || udp_length > udp_room) {
      return fail(error, "UDP length does not fit the packet");
    }
    PcapDatagram datagram;
    datagram.timestamp_us = static_cast<int64_t>(seconds) * 1000000 + micros;
    datagram.source_port = big16(udp);
    datagram.destination_port = big16(udp + 2);
    datagram.payload.assign(udp + kUdpHeaderSize, udp + udp_length);
    out.push_back(std::move(datagram));
  }
  *datagrams = std::move(out);
  return true;
}

bool readPcapUdp(const std::string& path, std::vector<PcapDatagram>* datagrams,
                 std::string* error) {
  std::unique_ptr<FILE, int (*)(FILE*)> file(fopen(path.c_str(), "rb"), fclose);
  if (!file) return fail(error, "cannot open " + path);
  std::vector<uint8_t> bytes;
  uint8_t chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof(chunk), file.get())) > 0) {
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  if (ferror(file.get())) return fail(error, "cannot read " + path);
  return parsePcapUdp(bytes, datagrams, error);
}

}  // namespace testing
}  // namespace qovix
