#ifndef TESTING_NETEQ_GLIDING_TONES_RECORDING_H_
#define TESTING_NETEQ_GLIDING_TONES_RECORDING_H_

// The benchmark clip's Opus packets as recorded once, kept in the tree
// (gliding_tones_opus.pcap, one payload per datagram). libopus's encoder
// reaches for the processor's approximate reciprocals (rcpps, rsqrtps),
// whose last bits differ between processor makers, so the same clip encodes
// to slightly different packets on different machines; its decoder does
// not. Runs that must give the same result everywhere decode these packets.
//
// To record again (after a change to the clip or its encoder settings):
//   build/<folder>/testing/neteq/qovix_record_gliding_tones testing/neteq/gliding_tones_opus.pcap

#include <cstdint>
#include <string>
#include <vector>

namespace qovix {
namespace testing {

// Where the recording lies in the source tree.
std::string glidingTonesRecordingPath();

// The recorded packets in order; false with a reason when the file is
// missing or malformed.
bool readGlidingTonesRecording(std::vector<std::vector<uint8_t>>* packets, std::string* error);

// Encodes the clip on this machine and writes its packets to `path`.
bool writeGlidingTonesRecording(const std::string& path, std::string* error);

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_NETEQ_GLIDING_TONES_RECORDING_H_
