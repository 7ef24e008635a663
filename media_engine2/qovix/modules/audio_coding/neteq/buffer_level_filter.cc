#include "media_engine2/qovix/modules/audio_coding/neteq/buffer_level_filter.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace webrtc {

void BufferLevelFilter::Reset() {
  level_factor_ = 253;
  filtered_current_level_ = 0;
}

void BufferLevelFilter::Update(size_t buffer_size_packets, int time_stretched_samples,
                               size_t packet_len_samples) {
  // 64-bit so a huge packet count cannot overflow; the level saturates.
  int64_t filtered = ((static_cast<int64_t>(level_factor_) * filtered_current_level_) >> 8) +
                     static_cast<int64_t>(256 - level_factor_) *
                         static_cast<int64_t>(std::min<size_t>(buffer_size_packets, 1u << 20));
  if (time_stretched_samples != 0 && packet_len_samples > 0) {
    filtered -= (static_cast<int64_t>(time_stretched_samples) * 256) /
                static_cast<int64_t>(packet_len_samples);
    filtered = std::max<int64_t>(0, filtered);
  }
  filtered_current_level_ =
      static_cast<int>(std::min<int64_t>(filtered, std::numeric_limits<int>::max()));
}

void BufferLevelFilter::SetTargetBufferLevel(int target_buffer_level) {
  if (target_buffer_level <= 1) {
    level_factor_ = 251;
  } else if (target_buffer_level <= 3) {
    level_factor_ = 252;
  } else if (target_buffer_level <= 7) {
    level_factor_ = 253;
  } else {
    level_factor_ = 254;
  }
}

}  // namespace webrtc
