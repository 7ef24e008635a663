#ifndef TESTING_NETEQ_NETEQ_PEERS_H_
#define TESTING_NETEQ_NETEQ_PEERS_H_

// Encoded streams for the jitter buffer's peer tests and their reference
// decodes: our Opus encoder, GStreamer's opusenc, and bare libopus decoding
// the same packets. GStreamer and ffmpeg are installed by
// scripts/install-deps.sh; a missing peer fails the test.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "testing/neteq/neteq_player.h"

namespace qovix {
namespace testing {

struct OpusStreamOptions {
  size_t channels = 1;
  int bitrate_bps = 32000;
  bool fec = false;
  // The loss the encoder is told to expect (in-band FEC needs some).
  float expected_loss = 0;
  bool dtx = false;
  uint8_t payload_type = 111;
};

// Our Opus encoder over interleaved 48 kHz `pcm`, 20 ms per packet; the RTP
// timestamps start at 0.
std::vector<StreamPacket> encodeWithOurOpus(const std::vector<int16_t>& pcm,
                                            const OpusStreamOptions& options);

// GStreamer's opusenc (with `opusenc_options`, "name=value") and
// rtpopuspay over mono 48 kHz `pcm`; the RTP timestamps are made to start
// at 0, one packet before the second, and the payload type is set to
// `payload_type`.
bool encodeWithGstreamerOpus(const std::vector<int16_t>& pcm,
                             const std::vector<std::string>& opusenc_options,
                             const std::string& dir, uint8_t payload_type,
                             std::vector<StreamPacket>* packets);

// Bare libopus at 48 kHz: every packet in stream order through opus_decode;
// a packet marked in `lost` is concealed by opus_decode without data for as
// long as the previous packet lasted. Interleaved.
std::vector<int16_t> decodeWithLibopus(const std::vector<StreamPacket>& packets, size_t channels,
                                       const std::vector<bool>& lost = {});

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_NETEQ_NETEQ_PEERS_H_
