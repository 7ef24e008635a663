#include "media_engine2/webrtc/modules/video_coding/vdf/video_decode_fb_writer.h"

#include <algorithm>
#include <cstring>

namespace webrtc {

VideoDecodeFbWriter::VideoDecodeFbWriter() = default;

std::vector<uint8_t> VideoDecodeFbWriter::Build(int32_t frame_id, bool continuous, int32_t age_ms) {
  // Ids are 32-bit frame numbers: unsigned arithmetic keeps the window right
  // across every value.
  const uint32_t id = static_cast<uint32_t>(frame_id);
  if (!started_) {
    started_ = true;
    last_id_ = id - 1;
  } else if (id - 1 - last_id_ >= static_cast<uint32_t>(kMaxNewFrames)) {
    last_id_ = id - 1;
    std::memset(history_, 0, sizeof(history_));
  }
  pending_[id - 1 - last_id_] = continuous ? 1 : 0;

  const int count = static_cast<int>(id - last_id_);
  const uint32_t first = last_id_ + 1;
  uint8_t flags[kMaxNewFrames];
  std::memcpy(flags, pending_, count);
  std::memset(pending_, 0, sizeof(pending_));

  const int bitmap_bytes = (count + kHistoryFrames + 7) / 8;
  std::vector<uint8_t> payload(7 + bitmap_bytes, 0);
  payload[0] = static_cast<uint8_t>(count);
  payload[1] = static_cast<uint8_t>(first >> 24);
  payload[2] = static_cast<uint8_t>(first >> 16);
  payload[3] = static_cast<uint8_t>(first >> 8);
  payload[4] = static_cast<uint8_t>(first);
  int bit = 0;
  auto put = [&](uint8_t value) {
    if (value) payload[5 + bit / 8] |= static_cast<uint8_t>(0x80 >> (bit % 8));
    ++bit;
  };
  for (int i = 0; i < count; ++i) put(flags[i]);
  for (int i = kHistoryFrames - 1; i >= 0; --i) put(history_[i]);
  const uint16_t age = static_cast<uint16_t>(age_ms);
  payload[5 + bitmap_bytes] = static_cast<uint8_t>(age >> 8);
  payload[6 + bitmap_bytes] = static_cast<uint8_t>(age);

  for (int i = std::max(0, count - kHistoryFrames); i < count; ++i) {
    std::memmove(history_, history_ + 1, kHistoryFrames - 1);
    history_[kHistoryFrames - 1] = flags[i];
  }
  last_id_ = id;
  return payload;
}

}  // namespace webrtc
