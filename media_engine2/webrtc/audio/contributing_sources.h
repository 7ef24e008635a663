#ifndef MEDIA_ENGINE2_WEBRTC_AUDIO_CONTRIBUTING_SOURCES_H_
#define MEDIA_ENGINE2_WEBRTC_AUDIO_CONTRIBUTING_SOURCES_H_

#include <cstdint>
#include <map>
#include <vector>

#include "absl/types/optional.h"

namespace webrtc {

enum class RtpSourceType { SSRC = 0, CSRC = 1 };

// A source seen in received RTP packets.
struct RtpSource {
  RtpSource(int64_t timestamp_ms, uint32_t source_id, RtpSourceType source_type,
            absl::optional<uint8_t> audio_level = absl::nullopt)
      : timestamp_ms(timestamp_ms),
        source_id(source_id),
        source_type(source_type),
        audio_level(audio_level) {}
  int64_t timestamp_ms;
  uint32_t source_id;
  RtpSourceType source_type;
  absl::optional<uint8_t> audio_level;  // absent for CSRCs
};

// When each contributing source of one audio receive channel was last seen.
// No lock of its own: the channel calls it under its lock.
class ContributingSources {
 public:
  ContributingSources();
  ~ContributingSources();

  void Update(int64_t now_ms, const std::vector<uint32_t>& csrcs);
  // In CSRC order, every source seen in the last 10 seconds.
  std::vector<RtpSource> GetSources(int64_t now_ms) const;

 private:
  void DeleteOldEntries(int64_t now_ms);

  std::map<uint32_t, int64_t> last_seen_ms_;
  absl::optional<int64_t> next_pruning_ms_;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_AUDIO_CONTRIBUTING_SOURCES_H_
