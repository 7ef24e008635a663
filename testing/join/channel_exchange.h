#ifndef TESTING_JOIN_CHANNEL_EXCHANGE_H_
#define TESTING_JOIN_CHANNEL_EXCHANGE_H_

// Many connections of one service in one channel, each publishing a tone of
// its own (a PCM track, 48 kHz mono) and a moving 640x360 pattern (a
// custom-frame track; ffmpeg's testsrc2 with a block in the corner whose
// grey level names the sender), each rendering every other's video and
// playing every other's audio mixed. What each user got of each other is
// counted per pair: frames rendered (and those whose corner names the right
// sender, the frame decoded whole enough to read it), 10 ms frames played,
// and the 100 ms windows of the playout that held the sender's tone at about
// the level it was sent (every tone makes whole cycles in a window, so each
// shows at its frequency alone).
//
//   ChannelExchange channel(service);
//   ASSERT_EQ(channel.prepare(users, folder, 15), "");
//   ASSERT_EQ(channel.joinAndPublish(kChannel), "");
//   bool got = channel.run(std::chrono::seconds(60), std::chrono::seconds(2), 15, 5);
//   for (const ChannelPair& p : channel.pairs()) ...
//
// The media makers must be installed before the service starts
// (rtc::installConnectionMedia()). Audio is pushed and pulled every 10 ms
// on a clock worker of its own, video pushed from the caller's thread on the
// pattern's clock; rendering arrives on the tracks' workers.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sek_sdk/src/utils/io_engine/network_engine.h"
#include "testing/join/video_exchange.h"

namespace qovix {
namespace base {
class QovixService;
}  // namespace base

namespace testing {

class TestWorker;

struct ChannelUser {
  uint32_t uid = 0;
  double toneHz = 0;
};

// What user `uid` got of user `fromUid`.
struct ChannelPair {
  uint32_t uid = 0;
  uint32_t fromUid = 0;
  size_t frames = 0;
  // Frames whose corner names `fromUid` (none counted in count-only mode).
  size_t markedFrames = 0;
  bool sizesRight = true;
  // 10 ms frames of the receiver's playout pulled (all its pairs alike).
  uint64_t audioFrames = 0;
  // Windows in which the sender's tone was heard (none counted in
  // count-only mode), and its level in the last of them against the level
  // sent.
  uint64_t toneWindows = 0;
  double toneLevel = 0;
};

// Tones for `count` users, far enough apart for a 100 ms window to tell.
std::vector<ChannelUser> channelUsers(size_t count, uint32_t first_uid);

class ChannelExchange {
 public:
  // Users beyond this would need corner levels too close to read.
  static constexpr size_t kMaxUsers = 16;

  explicit ChannelExchange(base::QovixService* service);
  ~ChannelExchange();
  ChannelExchange(const ChannelExchange&) = delete;
  ChannelExchange& operator=(const ChannelExchange&) = delete;

  // Makes each user's connection (playout pulled at 48 kHz mono), tracks
  // and observers, and the pattern (two seconds at `fps`, looped): "" or
  // what failed.
  std::string prepare(const std::vector<ChannelUser>& users, const std::string& folder, int fps);
  // After prepare(): frames and audio are counted, not read (a benchmark's
  // sinks, which drop what they are given).
  void countOnly();
  // Before run(): the rate stated to each call as its link's (the video's
  // rate follows; kVideoLinkBps unless set).
  void setLinkRate(int64_t bps) { link_bps_ = bps; }
  // Joins everyone, waits until each is connected and sees every other,
  // then publishes every track: "" or what failed.
  std::string joinAndPublish(const std::string& channel);
  // Pushes media for at least `at_least` and until every pair has
  // `min_frames` frames (marked ones, unless counting only) and `min_windows`
  // tone windows (heard audio frames when counting only), at most `limit`;
  // true when every pair got there.
  bool run(std::chrono::milliseconds limit, std::chrono::milliseconds at_least, size_t min_frames,
           uint64_t min_windows);
  std::vector<ChannelPair> pairs();
  // Unpublishes, leaves and releases every connection.
  void stop();

  struct User;

 private:
  bool allGot(size_t min_frames, uint64_t min_windows);
  void stepAudio();
  void pushVideo(int index);

  base::QovixService* const service_;
  std::vector<std::unique_ptr<User>> users_;
  std::vector<uint8_t> pattern_;
  int fps_ = 15;
  int pattern_frames_ = 0;
  bool count_only_ = false;
  int64_t link_bps_ = kVideoLinkBps;
  // Each tone's peak: the others' together stay below full scale.
  double amplitude_ = 0;
  std::unique_ptr<TestWorker> clock_;
  commons::IoTimerPtr timer_;
};

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_JOIN_CHANNEL_EXCHANGE_H_
