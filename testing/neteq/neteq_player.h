#ifndef TESTING_NETEQ_NETEQ_PLAYER_H_
#define TESTING_NETEQ_NETEQ_PLAYER_H_

// Plays an encoded audio stream through a NetEq as a receiver would, on a
// simulated clock: every 10 ms the packets that have arrived by then (after
// a scripted schedule) are inserted and one block is taken out.
//
//   const Playout playout = playThroughNetEq(neteq.get(), packets, schedule, PlayoutOptions());
//   EXPECT_EQ(playout.failed_gets, 0u);

#include <cstddef>
#include <cstdint>
#include <vector>

#include "media_engine2/qovix/modules/audio_coding/neteq/neteq.h"
#include "testing/neteq/packet_schedule.h"

namespace qovix {
namespace testing {

// One encoded packet of a stream; sequence numbers follow the stream order.
struct StreamPacket {
  uint8_t payload_type = 0;
  uint32_t timestamp = 0;
  std::vector<uint8_t> payload;
};

struct PlayoutOptions {
  uint32_t ssrc = 0x51A7E;
  uint16_t first_sequence_number = 65500;  // wraps within the first seconds
  int clock_rate_hz = 48000;               // RTP clock of the receive timestamps
  int tail_ms = 300;                       // played after the last arrival
};

struct Playout {
  std::vector<int16_t> audio;  // interleaved, block after block
  size_t channels = 0;
  int sample_rate_hz = 0;
  size_t blocks = 0;
  size_t failed_inserts = 0;
  size_t failed_gets = 0;  // GetAudio answered -1
  size_t muted_blocks = 0;
  size_t wrong_length_blocks = 0;  // not exactly 10 ms
  size_t layout_changes = 0;       // rate or channel count unlike the block before
};

Playout playThroughNetEq(webrtc::NetEq* neteq, const std::vector<StreamPacket>& packets,
                         const PacketSchedule& schedule, const PlayoutOptions& options);

// The channel `channel` of interleaved audio.
std::vector<int16_t> channelOf(const std::vector<int16_t>& interleaved, size_t channels,
                               size_t channel);

// Where `played` (from `from` on) matches `reference`: the delay d with
// |played[n] - reference[n - d]| <= `tolerance` over `length` samples, or -1
// when no delay up to `max_delay` fits.
long findMatchingDelay(const std::vector<int16_t>& reference, const std::vector<int16_t>& played,
                       size_t from, size_t length, size_t max_delay, int tolerance = 0);

// The first sample of `samples` whose magnitude exceeds `level`, or its size.
size_t firstAbove(const std::vector<int16_t>& samples, int level);

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_NETEQ_NETEQ_PLAYER_H_
