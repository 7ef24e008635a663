#ifndef TESTING_PCAP_PCAP_WRITER_H_
#define TESTING_PCAP_PCAP_WRITER_H_

// Writes a classic pcap file (microsecond stamps, Ethernet frames) of UDP
// datagrams over IPv4, for tests that hand packets they built to a dissector
// such as tshark:
//
//   PcapWriter pcap;
//   pcap.open(path);
//   pcap.writeUdp({0x7F000001, 5000}, {0x7F000001, 6000}, bytes.data(), bytes.size());
//   pcap.close();

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace qovix {
namespace testing {

struct PcapEndpoint {
  uint32_t ip;  // IPv4 address in host order
  uint16_t port;
};

class PcapWriter {
 public:
  PcapWriter() = default;
  ~PcapWriter();
  PcapWriter(const PcapWriter&) = delete;
  PcapWriter& operator=(const PcapWriter&) = delete;

  // Creates (or truncates) `path` and writes the file header.
  bool open(const std::string& path);
  // Appends one datagram. Stamps advance by 1 ms per datagram unless given
  // (microseconds since 1970). False for a payload larger than a datagram
  // can carry or a write error.
  bool writeUdp(const PcapEndpoint& from, const PcapEndpoint& to, const uint8_t* payload,
                size_t size, int64_t timestamp_us = -1);
  // Flushes and closes; answers whether every write succeeded.
  bool close();

 private:
  FILE* file_ = nullptr;
  bool ok_ = false;
  int64_t next_timestamp_us_ = 1700000000LL * 1000000;
};

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_PCAP_PCAP_WRITER_H_
