#include "testing/neteq/neteq_player.h"

#include <cstdlib>

#include "media_engine2/webrtc/api/audio_frame.h"
#include "media_engine2/webrtc/rtc_base/received_packet_header.h"
#include "media_engine2/webrtc/system_wrappers/source/simulated_clock.h"

namespace qovix {
namespace testing {

Playout playThroughNetEq(webrtc::NetEq* neteq, const std::vector<StreamPacket>& packets,
                         const PacketSchedule& schedule, const PlayoutOptions& options) {
  Playout playout;
  webrtc::SimulatedClock clock(0);
  const int64_t last_arrival_ms =
      schedule.arrivals.empty() ? 0 : schedule.arrivals.back().arrival_ms;
  const int64_t end_ms = last_arrival_ms + options.tail_ms;
  size_t next = 0;
  webrtc::AudioFrame frame;
  for (int64_t now_ms = 0; now_ms <= end_ms; now_ms += 10) {
    while (next < schedule.arrivals.size() && schedule.arrivals[next].arrival_ms <= now_ms) {
      const size_t index = schedule.arrivals[next++].index;
      if (index >= packets.size()) continue;
      const StreamPacket& packet = packets[index];
      webrtc::ReceivedPacketHeader header;
      header.payload_type = packet.payload_type;
      header.sequence_number = static_cast<uint16_t>(options.first_sequence_number + index);
      header.timestamp = packet.timestamp;
      header.ssrc = options.ssrc;
      const uint32_t receive_timestamp =
          static_cast<uint32_t>(clock.TimeInMilliseconds() * (options.clock_rate_hz / 1000));
      if (neteq->InsertPacket(header, packet.payload.data(), packet.payload.size(),
                              receive_timestamp) != 0) {
        ++playout.failed_inserts;
      }
    }
    bool muted = false;
    if (neteq->GetAudio(&frame, &muted) != 0) ++playout.failed_gets;
    ++playout.blocks;
    if (muted) ++playout.muted_blocks;
    const bool layout_changed =
        playout.channels != 0 && (playout.channels != frame.num_channels_ ||
                                  playout.sample_rate_hz != frame.sample_rate_hz_);
    if (layout_changed) ++playout.layout_changes;
    if (frame.sample_rate_hz_ <= 0 ||
        frame.samples_per_channel_ != static_cast<size_t>(frame.sample_rate_hz_ / 100)) {
      ++playout.wrong_length_blocks;
    }
    playout.channels = frame.num_channels_;
    playout.sample_rate_hz = frame.sample_rate_hz_;
    const size_t count = frame.samples_per_channel_ * frame.num_channels_;
    const int16_t* samples = frame.ReadSamples();  // zeros while muted
    playout.audio.insert(playout.audio.end(), samples, samples + count);
    clock.AdvanceTimeMilliseconds(10);
  }
  return playout;
}

std::vector<int16_t> channelOf(const std::vector<int16_t>& interleaved, size_t channels,
                               size_t channel) {
  std::vector<int16_t> out;
  if (channels == 0) return out;
  out.reserve(interleaved.size() / channels);
  for (size_t i = channel; i < interleaved.size(); i += channels) out.push_back(interleaved[i]);
  return out;
}

long findMatchingDelay(const std::vector<int16_t>& reference, const std::vector<int16_t>& played,
                       size_t from, size_t length, size_t max_delay, int tolerance) {
  if (from + length > played.size()) return -1;
  for (size_t delay = 0; delay <= max_delay && delay <= from; ++delay) {
    if (from - delay + length > reference.size()) continue;
    const int16_t* a = &played[from];
    const int16_t* b = &reference[from - delay];
    size_t i = 0;
    while (i < length && std::abs(a[i] - b[i]) <= tolerance) ++i;
    if (i == length) return static_cast<long>(delay);
  }
  return -1;
}

size_t firstAbove(const std::vector<int16_t>& samples, int level) {
  size_t i = 0;
  while (i < samples.size() && std::abs(samples[i]) <= level) ++i;
  return i;
}

}  // namespace testing
}  // namespace qovix
