#include "sek_sdk/src/engine_adapter/base/audio_video_synchronizer.h"

#include <iterator>
#include <map>

#include "sek_sdk/src/engine_adapter/base/audio_rtp_record.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/sync/thread_annotations.h"
#include "sek_sdk/src/utils/system/clock.h"

namespace qovix {
namespace rtc {
namespace {

constexpr char kName[] = "Audio Video Synchronizer";
constexpr int64_t kHalfRange = 32768;
constexpr int64_t kRange = 65536;
// At most one line about ignored users per this many ms.
constexpr int64_t kUserLimitLogIntervalMs = 10000;

struct SyncEntry {
  int64_t raw = 0;
  int64_t offset = 0;
  int64_t local = 0;  // 0 until known
  uint32_t rtp_timestamp = 0;
};

// Entries by key (the unwrapped send time: raw + offset).
using Timeline = std::map<int64_t, SyncEntry>;

// The offset that unwraps `send_time` against the timeline's newest entry.
int64_t offsetFor(const Timeline& timeline, int64_t send_time, int64_t now) {
  if (timeline.empty()) return now;
  const SyncEntry& last = timeline.rbegin()->second;
  const int64_t distance = send_time - last.raw;
  if (distance > kHalfRange) return last.offset - kRange;
  if (distance < -kHalfRange) return last.offset + kRange;
  return last.offset;
}

// True when an entry was added.
bool insert(Timeline* timeline, int64_t send_time, uint32_t rtp_timestamp, int64_t now) {
  const int64_t offset = offsetFor(*timeline, send_time, now);
  SyncEntry entry;
  entry.raw = send_time;
  entry.offset = offset;
  entry.rtp_timestamp = rtp_timestamp;
  return timeline->emplace(send_time + offset, entry).second;
}

struct SyncUser {
  commons::Mutex mutex;
  uint32_t rendered_audio_frames GUARDED_BY(mutex) = 0;
  uint32_t rendered_video_frames GUARDED_BY(mutex) = 0;
  Timeline audio GUARDED_BY(mutex);
  Timeline video GUARDED_BY(mutex);
  std::unordered_map<uint32_t, int64_t> video_index
      GUARDED_BY(mutex);  // RTP timestamp -> send time
};

class Synchronizer : public AudioVideoSynchronizer,
                     public std::enable_shared_from_this<Synchronizer> {
 public:
  explicit Synchronizer(std::function<int64_t()> clock) : clock_(std::move(clock)) {}

  void onAudioPacket(uint32_t uid, uint64_t send_time) override {
    if (send_time > kMaxSendTime) {
      commons::log(commons::kLogWarning, "%s: Receive invalid audio packet send ts %llu", kName,
                   static_cast<unsigned long long>(send_time));
      return;
    }
    std::shared_ptr<SyncUser> user = findUser(uid, true);
    if (!user) return;
    const int64_t now = clock_();
    commons::MutexLock lock(&user->mutex);
    insert(&user->audio, static_cast<int64_t>(send_time), 0, now);
    while (user->audio.size() > kMaxTimelineEntries) user->audio.erase(user->audio.begin());
  }

  void onVideoPacket(uint32_t uid, uint64_t send_time, const uint8_t* packet,
                     size_t length) override {
    if (send_time > kMaxSendTime) return;
    std::shared_ptr<SyncUser> user = findUser(uid, true);
    if (!user) return;
    const uint32_t rtp_timestamp = AudioRtpRecord::timestampOf(packet, length);
    const int64_t now = clock_();
    commons::MutexLock lock(&user->mutex);
    if (user->video_index.count(rtp_timestamp) == 0 &&
        insert(&user->video, static_cast<int64_t>(send_time), rtp_timestamp, now)) {
      user->video_index[rtp_timestamp] = static_cast<int64_t>(send_time);
    }
    while (user->video.size() > kMaxTimelineEntries) {
      user->video_index.erase(user->video.begin()->second.rtp_timestamp);
      user->video.erase(user->video.begin());
    }
  }

  void onAudioFramePlayed(uint32_t uid, int64_t /*ignored*/, int64_t local_ms) override {
    std::shared_ptr<SyncUser> user = findUser(uid, false);
    if (!user) return;
    commons::MutexLock lock(&user->mutex);
    Timeline& audio = user->audio;
    if (audio.empty() || audio.rbegin()->second.local != 0) return;
    ++user->rendered_audio_frames;
    auto target = audio.begin();
    if (target->second.local != 0) {
      // The entry after the newest played one (the newest is unplayed).
      auto played = std::prev(audio.end());
      while (played->second.local == 0) --played;
      target = std::next(played);
    }
    target->second.local = local_ms;
  }

  uint64_t getVideoSyncTime(uint32_t uid, int64_t /*ignored*/, uint32_t rtp_timestamp) override {
    std::shared_ptr<SyncUser> user = findUser(uid, false);
    if (!user) return 0;
    commons::MutexLock lock(&user->mutex);
    auto found = user->video_index.find(rtp_timestamp);
    return found != user->video_index.end() ? static_cast<uint64_t>(found->second) : 0;
  }

  int64_t getVideoRenderTime(uint32_t uid, int64_t /*ignored*/, uint32_t rtp_timestamp) override {
    const int64_t now = clock_();
    std::shared_ptr<SyncUser> user = findUser(uid, false);
    if (!user) return now;
    commons::MutexLock lock(&user->mutex);
    ++user->rendered_video_frames;
    auto indexed = user->video_index.find(rtp_timestamp);
    if (indexed == user->video_index.end() || indexed->second == 0) return now;
    const int64_t send_time = indexed->second;
    const int64_t from_audio = audioEstimate(user.get(), send_time, now);
    if (from_audio != 0) return from_audio;
    const int64_t from_video = videoEstimate(user.get(), send_time, now);
    return from_video != 0 ? from_video : now;
  }

  void resetAudio(uint32_t uid) override {
    std::shared_ptr<SyncUser> user = findUser(uid, false);
    if (!user) return;
    commons::MutexLock lock(&user->mutex);
    user->audio.clear();
  }

  void removeUser(uint32_t uid) override {
    std::shared_ptr<SyncUser> removed;
    commons::MutexLock lock(&users_mutex_);
    auto found = users_.find(uid);
    if (found == users_.end()) return;
    removed = std::move(found->second);
    users_.erase(found);
  }

  AudioVideoSyncStats getStats() override {
    AudioVideoSyncStats stats;
    commons::MutexLock lock(&users_mutex_);
    stats.number_of_users = static_cast<uint32_t>(users_.size());
    for (const auto& [uid, user] : users_) {
      commons::MutexLock user_lock(&user->mutex);
      AudioVideoSyncUserStats& out = stats.users[uid];
      out.audio_packets = static_cast<uint32_t>(user->audio.size());
      out.video_packets = static_cast<uint32_t>(user->video.size());
      out.rendered_audio_frames = user->rendered_audio_frames;
      out.rendered_video_frames = user->rendered_video_frames;
    }
    return stats;
  }

 private:
  std::shared_ptr<SyncUser> findUser(uint32_t uid, bool create) EXCLUDES(users_mutex_) {
    commons::MutexLock lock(&users_mutex_);
    auto found = users_.find(uid);
    if (found != users_.end()) return found->second;
    if (!create) return nullptr;
    if (users_.size() >= kMaxUsers) {
      const int64_t now = clock_();
      if (last_user_limit_log_ms_ == 0 ||
          now - last_user_limit_log_ms_ >= kUserLimitLogIntervalMs) {
        last_user_limit_log_ms_ = now;
        commons::log(commons::kLogWarning, "%s: %zu users tracked, uid %u ignored", kName,
                     users_.size(), uid);
      }
      return nullptr;
    }
    auto user = std::make_shared<SyncUser>();
    users_.emplace(uid, user);
    return user;
  }

  // The playout time of the audio sent just before `send_time`, plus the
  // distance; 0 when no played audio anchors it. Entries older than the
  // anchor go.
  static int64_t audioEstimate(SyncUser* user, int64_t send_time, int64_t now)
      REQUIRES(user->mutex) {
    Timeline& audio = user->audio;
    if (audio.empty()) return 0;
    const int64_t key = send_time + offsetFor(audio, send_time, now);
    auto walk = audio.lower_bound(key);
    if (walk != audio.begin()) --walk;
    while (walk->second.local == 0) {
      if (walk == audio.begin()) return 0;
      --walk;
    }
    const int64_t estimate = walk->second.local + (key - walk->first);
    audio.erase(audio.begin(), walk);
    return estimate;
  }

  // Extrapolates from the newest earlier frame with a render time; stores
  // the answer as the frame's own and drops the older frames.
  static int64_t videoEstimate(SyncUser* user, int64_t send_time, int64_t now)
      REQUIRES(user->mutex) {
    Timeline& video = user->video;
    if (video.empty()) return now;
    const int64_t key = send_time + offsetFor(video, send_time, now);
    auto frame = video.find(key);
    if (frame == video.end()) return now;
    int64_t estimate = 0;
    for (auto walk = frame;; --walk) {
      if (walk->second.local != 0) {
        estimate = walk->second.local + (key - walk->first);
        break;
      }
      if (walk == video.begin()) break;
    }
    if (estimate == 0) estimate = now;
    frame->second.local = estimate;
    for (auto older = video.begin(); older != frame;) {
      user->video_index.erase(older->second.rtp_timestamp);
      older = video.erase(older);
    }
    return estimate;
  }

  const std::function<int64_t()> clock_;
  commons::Mutex users_mutex_;
  std::unordered_map<uint32_t, std::shared_ptr<SyncUser>> users_ GUARDED_BY(users_mutex_);
  int64_t last_user_limit_log_ms_ GUARDED_BY(users_mutex_) = 0;
};

}  // namespace

std::shared_ptr<AudioVideoSynchronizer> createAudioVideoSynchronizer(
    std::function<int64_t()> clock) {
  if (!clock) clock = [] { return static_cast<int64_t>(commons::nowMs()); };
  return std::make_shared<Synchronizer>(std::move(clock));
}

}  // namespace rtc
}  // namespace qovix
