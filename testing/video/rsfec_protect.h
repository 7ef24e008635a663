#ifndef TESTING_VIDEO_RSFEC_PROTECT_H_
#define TESTING_VIDEO_RSFEC_PROTECT_H_

// A test sender's Reed-Solomon block: `payloads` laid into rows
// (length-prefixed unless `equal_length`), m parity rows added; answers all
// k + m packets, the data ones as given.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "media_engine2/webrtc/modules/video_coding/rsfec_codec.h"

namespace qovix {
namespace testing {

inline std::vector<std::vector<uint8_t>> protectRsfec(
    const std::vector<std::vector<uint8_t>>& payloads, int m, bool equal_length) {
  webrtc::RsfecEncoder encoder;
  const int k = static_cast<int>(payloads.size());
  size_t block_length = 0;
  for (int i = 0; i < k; ++i) {
    uint8_t* row = encoder.Row(i);
    std::memset(row, 0, webrtc::kRsfecRowSize);
    const size_t size = payloads[i].size();
    if (equal_length) {
      std::memcpy(row, payloads[i].data(), size);
      block_length = std::max(block_length, size);
    } else {
      row[0] = static_cast<uint8_t>(size & 0xFF);
      row[1] = static_cast<uint8_t>(size >> 8);
      std::memcpy(row + 2, payloads[i].data(), size);
      block_length = std::max(block_length, size + 2);
    }
  }
  // A block that does not fit the rows yields no parity.
  if (encoder.EncodeRows(k, m, static_cast<int>(block_length), 0) !=
      static_cast<int>(block_length)) {
    return {};
  }
  std::vector<std::vector<uint8_t>> packets(payloads);
  for (int t = 0; t < m; ++t) {
    packets.emplace_back(encoder.Row(k + t), encoder.Row(k + t) + block_length);
  }
  return packets;
}

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_VIDEO_RSFEC_PROTECT_H_
