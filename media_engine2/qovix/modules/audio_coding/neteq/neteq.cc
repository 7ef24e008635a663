#include "media_engine2/qovix/modules/audio_coding/neteq/neteq.h"

#include <cstdio>

namespace webrtc {

std::string NetEq::Config::ToString() const {
  char buffer[1024];
  snprintf(buffer, sizeof(buffer),
           "sample_rate_hz=%d, enable_post_decode_vad=%s, max_packets_in_buffer=%zu, "
           "enable_fast_accelerate=%s, enable_muted_state=%s",
           sample_rate_hz, enable_post_decode_vad ? "true" : "false", max_packets_in_buffer,
           enable_fast_accelerate ? " true" : "false", enable_muted_state ? " true" : "false");
  return buffer;
}

}  // namespace webrtc
