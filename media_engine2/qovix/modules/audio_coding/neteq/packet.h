#ifndef MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_CODING_NETEQ_PACKET_H_
#define MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_CODING_NETEQ_PACKET_H_

// One encoded audio unit waiting in the jitter buffer. Packets are moved,
// never copied.

#include <cstdint>
#include <list>
#include <memory>

#include "media_engine2/qovix/modules/audio_coding/neteq/tick_timer.h"
#include "media_engine2/webrtc/api/audio_decoder.h"
#include "media_engine2/webrtc/rtc_base/buffer.h"

namespace webrtc {

struct Packet {
  // Lower values are better: codec_level > 0 marks forward-error-correction
  // data, red_level counts RED blocks back from the primary one.
  struct Priority {
    Priority() = default;
    Priority(int codec_level, int red_level) : codec_level(codec_level), red_level(red_level) {}
    bool operator==(const Priority& b) const {
      return codec_level == b.codec_level && red_level == b.red_level;
    }
    bool operator!=(const Priority& b) const { return !(*this == b); }
    bool operator<(const Priority& b) const {
      return codec_level != b.codec_level ? codec_level < b.codec_level : red_level < b.red_level;
    }

    int codec_level = 0;
    int red_level = 0;
  };

  Packet();
  Packet(Packet&& b) noexcept;
  Packet& operator=(Packet&& b) noexcept;
  ~Packet();

  // Playout order: by timestamp (wrap-aware), then sequence number
  // (wrap-aware), then priority.
  bool operator==(const Packet& rhs) const {
    return timestamp == rhs.timestamp && sequence_number == rhs.sequence_number &&
           priority == rhs.priority;
  }
  bool operator!=(const Packet& rhs) const { return !(*this == rhs); }
  bool operator<(const Packet& rhs) const {
    if (timestamp == rhs.timestamp) {
      if (sequence_number == rhs.sequence_number) return priority < rhs.priority;
      return static_cast<uint16_t>(rhs.sequence_number - sequence_number) < 0x7FFF;
    }
    return static_cast<uint32_t>(rhs.timestamp - timestamp) < 0x7FFFFFFF;
  }
  bool operator>(const Packet& rhs) const { return rhs.operator<(*this); }
  bool operator<=(const Packet& rhs) const { return !operator>(rhs); }
  bool operator>=(const Packet& rhs) const { return !operator<(rhs); }

  bool empty() const { return !frame && payload.empty(); }

  uint32_t timestamp = 0;
  uint16_t sequence_number = 0;
  uint8_t payload_type = 0;
  rtc::Buffer payload;
  Priority priority;
  std::unique_ptr<TickTimer::Stopwatch> waiting_time;
  std::unique_ptr<AudioPayloadFrame> frame;
};

using PacketList = std::list<Packet>;

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_CODING_NETEQ_PACKET_H_
