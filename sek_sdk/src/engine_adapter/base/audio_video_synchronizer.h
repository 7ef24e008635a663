#ifndef SEK_SDK_SRC_ENGINE_ADAPTER_BASE_AUDIO_VIDEO_SYNCHRONIZER_H_
#define SEK_SDK_SRC_ENGINE_ADAPTER_BASE_AUDIO_VIDEO_SYNCHRONIZER_H_

// Lines remote video up with the audio already heard. Senders stamp audio
// and video packets with a 16-bit send time on a common clock; per remote
// user the synchroniser keeps the send times of arriving audio with the
// local times it was played out, and the send times of arriving video keyed
// by RTP timestamp. A frame renders at the playout time of the audio sent
// just before it plus the send-time distance; without audio it extrapolates
// from earlier frames, and failing that answers the current time.
//
// Send times wrap at 65536: each timeline unwraps them against its newest
// entry (a jump of more than half the range is read as a wrap). Timelines
// hold at most 500 entries; at most 1024 users are tracked.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace qovix {
namespace rtc {

// The name under which the statistics dump reports the synchroniser.
constexpr char kAudioVideoSynchronizerStatsName[] = "AudioVdieoSynchronizer";

struct AudioVideoSyncUserStats {
  uint32_t audio_packets = 0;
  uint32_t video_packets = 0;
  uint32_t rendered_audio_frames = 0;
  uint32_t rendered_video_frames = 0;
};

struct AudioVideoSyncStats {
  uint32_t number_of_users = 0;
  std::unordered_map<uint32_t, AudioVideoSyncUserStats> users;
};

// What the statistics collector keeps of a synchroniser (the collector
// sees only this name; its reader reads the synchroniser behind it).
class UserAvSyncStats {
 public:
  virtual ~UserAvSyncStats() = default;
};

// Thread: any. The users lock guards only the table; each user has its own
// lock, taken after the users lock is released (getStats alone takes user
// locks under the users lock).
class AudioVideoSynchronizer : public UserAvSyncStats {
 public:
  static constexpr size_t kMaxTimelineEntries = 500;
  static constexpr size_t kMaxUsers = 1024;
  static constexpr uint64_t kMaxSendTime = 65535;

  ~AudioVideoSynchronizer() override = default;

  // Records the audio packet's send time (above 65535: logged, ignored).
  virtual void onAudioPacket(uint32_t uid, uint64_t send_time) = 0;
  // Records the send time of the video RTP packet's timestamp (above 65535:
  // ignored).
  virtual void onVideoPacket(uint32_t uid, uint64_t send_time, const uint8_t* packet,
                             size_t length) = 0;
  // Gives `local_ms` to the oldest audio entry not yet played.
  virtual void onAudioFramePlayed(uint32_t uid, int64_t ignored, int64_t local_ms) = 0;
  // The send time recorded for `rtp_timestamp`, 0 when unknown.
  virtual uint64_t getVideoSyncTime(uint32_t uid, int64_t ignored, uint32_t rtp_timestamp) = 0;
  // The local time (ms) at which the frame should render.
  virtual int64_t getVideoRenderTime(uint32_t uid, int64_t ignored, uint32_t rtp_timestamp) = 0;
  // Empties the user's audio timeline.
  virtual void resetAudio(uint32_t uid) = 0;
  virtual void removeUser(uint32_t uid) = 0;
  virtual AudioVideoSyncStats getStats() = 0;
};

// `clock` answers the wall clock in ms (nowMs when empty).
std::shared_ptr<AudioVideoSynchronizer> createAudioVideoSynchronizer(
    std::function<int64_t()> clock = nullptr);

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_ENGINE_ADAPTER_BASE_AUDIO_VIDEO_SYNCHRONIZER_H_
