#ifndef TESTING_PCAP_PCAP_READER_H_
#define TESTING_PCAP_PCAP_READER_H_

// Reads the UDP datagrams over IPv4 of a classic pcap file (Ethernet
// frames, microsecond stamps, either byte order), for tests that replay a
// capture kept in the tree:
//
//   std::vector<PcapDatagram> datagrams;
//   std::string error;
//   if (!readPcapUdp(path, &datagrams, &error)) FAIL() << error;
//
// Every length is checked against what the file holds: a cut or malformed
// record fails the read, and frames that are not UDP over IPv4 are skipped.

#include <cstdint>
#include <string>
#include <vector>

namespace qovix {
namespace testing {

struct PcapDatagram {
  int64_t timestamp_us = 0;  // since 1970
  uint16_t source_port = 0;
  uint16_t destination_port = 0;
  std::vector<uint8_t> payload;
};

// Parses pcap bytes; false with a reason on anything malformed.
bool parsePcapUdp(const std::vector<uint8_t>& file, std::vector<PcapDatagram>* datagrams,
                  std::string* error);
bool readPcapUdp(const std::string& path, std::vector<PcapDatagram>* datagrams, std::string* error);

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_PCAP_PCAP_READER_H_
