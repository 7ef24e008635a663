#include "testing/neteq/gliding_tones_recording.h"

#include "testing/neteq/gliding_tones_clip.h"
#include "testing/pcap/pcap_reader.h"
#include "testing/pcap/pcap_writer.h"

namespace qovix {
namespace testing {
namespace {

// The datagrams' ends: loopback, the sender's port, then the receiver's.
constexpr PcapEndpoint kFrom{0x7F000001, 5004};
constexpr PcapEndpoint kTo{0x7F000001, 5006};

}  // namespace

std::string glidingTonesRecordingPath() {
  return std::string(QOVIX_SOURCE_ROOT) + "/testing/neteq/gliding_tones_opus.pcap";
}

bool readGlidingTonesRecording(std::vector<std::vector<uint8_t>>* packets, std::string* error) {
  std::vector<PcapDatagram> datagrams;
  if (!readPcapUdp(glidingTonesRecordingPath(), &datagrams, error)) return false;
  packets->clear();
  for (PcapDatagram& datagram : datagrams) {
    if (datagram.source_port != kFrom.port || datagram.destination_port != kTo.port) continue;
    packets->push_back(std::move(datagram.payload));
  }
  if (packets->size() != kGlidingTonesPackets) {
    *error = glidingTonesRecordingPath() + " holds " + std::to_string(packets->size()) +
             " packets of the clip, not " + std::to_string(kGlidingTonesPackets);
    return false;
  }
  return true;
}

bool writeGlidingTonesRecording(const std::string& path, std::string* error) {
  const std::vector<std::vector<uint8_t>> packets = glidingTonesOpusPackets();
  if (packets.size() != kGlidingTonesPackets) {
    *error = "the clip encoded to " + std::to_string(packets.size()) + " packets";
    return false;
  }
  PcapWriter pcap;
  if (!pcap.open(path)) {
    *error = "cannot write " + path;
    return false;
  }
  // 20 ms apart, as they were sent.
  int64_t stamp_us = 1700000000LL * 1000000;
  for (const std::vector<uint8_t>& packet : packets) {
    if (!pcap.writeUdp(kFrom, kTo, packet.data(), packet.size(), stamp_us)) {
      *error = "cannot write " + path;
      return false;
    }
    stamp_us += 20000;
  }
  if (!pcap.close()) {
    *error = "cannot write " + path;
    return false;
  }
  return true;
}

}  // namespace testing
}  // namespace qovix
